#include "ui/Views/MetricExplanations.h"

#include "support/QStringPrinter.h"
#include "ui/Views/Breakdown.h"

#include <gtest/gtest.h>

namespace {

TEST(MetricExplanationsTest, EveryBreakdownRowHasItsExplanation) {
    QStringList headings;
    for (const auto& card : breakdown::connectionBreakdownCards(breakdown::BreakdownInputs{}))
        for (const auto& row : card.rows) {
            const auto info = explanations::metricInfo(row.title);
            ASSERT_TRUE(info) << row.title.toStdString();
            EXPECT_FALSE(info->explanation.isEmpty());
            if (info->title != row.title)
                headings << row.title + " -> " + info->title;
        }
    EXPECT_EQ(headings, QStringList({"Path -> Likely issue source", "VPN / tunnel -> VPN or tunnel",
                                     "Signal / noise -> Signal and noise"}));
}

TEST(MetricExplanationsTest, TextsAreKeptVerbatim) {
    EXPECT_EQ(explanations::metricInfo("Band")->explanation,
              QString::fromUtf8(
                  "Band shows which Wi-Fi frequency you\u2019re using. 5 or 6 GHz is often faster, while "
                  "2.4 GHz reaches farther but can be more crowded."));
    EXPECT_EQ(
        explanations::metricInfo("VPN / tunnel"),
        (explanations::MetricInfo{
            "VPN or tunnel",
            "Corvane checks whether traffic is routed through an active tunnel interface. This can include VPNs "
            "and private relay style tunnels, so reliability reflects the connection path as used now."}));
    EXPECT_EQ(
        explanations::metricInfo("Packet loss to internet")->explanation,
        QStringLiteral("Loss to internet reflects issues after traffic leaves your local router. If this is "
                       "elevated while router loss is low, ISP/public path is likely unstable."));
}

TEST(MetricExplanationsTest, OnlyTheExactTitleMatches) {
    for (const char* title : {"path", "PATH", "Path ", " Path", "Signal/noise", "Signal  / noise", "snr", ""})
        EXPECT_FALSE(explanations::metricInfo(QString::fromUtf8(title))) << '"' << title << '"';
}

} // namespace

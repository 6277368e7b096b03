#include "core/AnalyticsToken.h"

#include "support/QStringPrinter.h"

#include <gtest/gtest.h>

namespace {

TEST(AnalyticsTokenTest, Examples) {
    struct Case {
        QString text;
        QString token;
    };
    const std::vector<Case> cases{
        {"  Very Fast \n", "very_fast"},
        {QString::fromUtf8("Scan failed: R\xC3\xA9sum\xC3\xA9 (x)"), "scan_failed__r_sum___x_"},
        // A decomposed accent (two code points) and an emoji flag (four code units) are one character each.
        {QString::fromUtf8("Cafe\xCC\x81 \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7!"), "caf____"},
        {"Location Services required", "location_services_required"},
        {"WPA2", "wpa2"},
        {"a.b-c_d\tE", "a.b-c_d_e"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(analyticsToken(c.text), c.token) << c.text.toStdString();

    const QString seventy = QString("x").repeated(60) + QString::fromUtf8("\xC3\xA9").repeated(10);
    EXPECT_EQ(analyticsToken(seventy), QString("x").repeated(60) + "____");
}

TEST(AnalyticsTokenTest, RoundsToTwoDecimalsHalfAwayFromZero) {
    const std::vector<std::pair<double, double>> cases{
        {0.125, 0.13}, {-0.125, -0.13}, {87.456, 87.46}, {2.5, 2.5}, {0.0, 0.0}, {1.004, 1.0}, {-1.005, -1.0},
    };
    for (const auto& [in, out] : cases)
        EXPECT_DOUBLE_EQ(roundedToTwoDecimals(in), out) << in;
}

} // namespace

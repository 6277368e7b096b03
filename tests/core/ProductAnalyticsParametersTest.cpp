#include "core/ProductAnalytics.h"
#include "support/QStringPrinter.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using Monitor = NetworkQualityMonitor;

Network network(int rssi, int noise, int channel = 36, int width = 80) {
    Network n;
    n.id = "aa:bb:cc:00:11:22";
    n.ssid = "Office";
    n.rssi = rssi;
    n.noise = noise;
    n.channel = channel;
    n.channelWidth = width;
    n.security = Network::SecurityType::wpa3;
    n.isKnown = true;
    return n;
}

TEST(ProductAnalyticsParametersTest, NetworkParametersCarryNoNameOrBssid) {
    const AnalyticsParameters p = ProductAnalytics::analyticsParameters(network(-55, -95));
    const AnalyticsParameters expected{
        {"network_band", QString("5")},
        {"network_security", QString("wpa3")},
        {"network_known", qint64{1}},
        {"network_signal_bars", qint64{3}},
        {"network_signal_quality", QString("good")},
        {"network_snr_bucket", QString("excellent")},
        {"network_channel_width", qint64{80}},
        {"network_speed_tier", QString("fast")},
    };
    EXPECT_EQ(p, expected);

    Network sixGHz = network(-40, -90, 200, 160);
    sixGHz.security = Network::SecurityType::enterprise;
    sixGHz.isKnown = false;
    const AnalyticsParameters q = ProductAnalytics::analyticsParameters(sixGHz);
    EXPECT_EQ(q.value("network_speed_tier"), AnalyticsValue(QString("very_fast")));
    EXPECT_EQ(q.value("network_band"), AnalyticsValue(QString("6")));
    EXPECT_EQ(q.value("network_security"), AnalyticsValue(QString("enterprise")));
    EXPECT_EQ(q.value("network_known"), AnalyticsValue(qint64{0}));
}

TEST(ProductAnalyticsParametersTest, SnrBuckets) {
    const std::vector<std::pair<int, const char*>> cases{
        {40, "excellent"}, {60, "excellent"}, {39, "good"}, {25, "good"},  {24, "usable"},
        {15, "usable"},    {14, "noisy"},     {0, "noisy"}, {-5, "noisy"},
    };
    for (const auto& [snr, bucket] : cases)
        EXPECT_EQ(ProductAnalytics::snrBucket(-95 + snr, -95), bucket) << snr;
}

TEST(ProductAnalyticsParametersTest, ConfidenceLabels) {
    const std::vector<std::pair<double, const char*>> cases{
        {100, "high"},
        {80, "high"},
        {79.99, "medium"},
        {60, "medium"},
        {59.99, "low"},
        {0, "low"},
        {std::numeric_limits<double>::quiet_NaN(), "low"},
    };
    for (const auto& [score, label] : cases)
        EXPECT_EQ(ProductAnalytics::confidenceLabel(score), label) << score;
}

ProductAnalytics::CompletedCheck sampleCheck() {
    ProductAnalytics::CompletedCheck c;
    c.trigger = Monitor::RunTrigger::connectionChange;
    c.successfulRuns = 1;
    c.trafficAffectedRuns = 1;
    c.figures.confidenceScore = 72.345;
    c.reliabilityScore = 87.456;
    c.reliabilityLabel = " Very stable\n";
    c.figures.downloadMbps = 412.125;
    c.figures.uploadMbps = 38.004;
    c.figures.responsiveness = 1234;
    c.figures.baseRTTMs = 12.5;
    c.figures.loadedLatencyP95Ms = 88.885;
    c.figures.latencyInflation = 7.1111;
    c.figures.internetPacketLossPercent = 2.5;
    c.figures.captivePortalStatus = Monitor::CaptivePortalStatus::clear;
    c.connectionIssue = Monitor::ConnectionIssue::ispProblem;
    c.workloadState = Monitor::WorkloadState::vpnBusy;
    c.figures.hasActiveTunnel = true;
    c.figures.tunnelInterfaceNames = {QStringLiteral("utun3"), QStringLiteral("utun4")};
    return c;
}

TEST(ProductAnalyticsParametersTest, CompletedCheckParameters) {
    const AnalyticsParameters p = ProductAnalytics::completedParameters(sampleCheck(), 31250);
    const AnalyticsParameters expected{
        {"trigger", QString("connection_change")},
        {"source", QString("apple_networkquality")},
        {"quality_running", qint64{0}},
        {"has_fresh_quality_result", qint64{1}},
        {"successful_runs", qint64{1}},
        {"traffic_affected_runs", qint64{1}},
        {"confidence_score", 72.35},
        {"confidence_label", QString("medium")},
        {"reliability_score", 8.75},
        {"reliability_label", QString("very_stable")},
        {"download_mbps", 412.13},
        {"upload_mbps", 38.0},
        {"responsiveness", qint64{1234}},
        {"base_latency_ms", 12.5},
        {"loaded_latency_p95_ms", 88.89},
        {"latency_inflation", 7.11},
        {"packet_loss_percent", 2.5},
        {"dns_lookup_ms", 0.0},
        {"captive_portal", QString("clear")},
        {"connection_issue", QString("isp_problem")},
        {"workload_state", QString("vpn_busy")},
        {"vpn_active", qint64{1}},
        {"vpn_interface_count", qint64{2}},
        {"duration_ms", qint64{31250}},
    };
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        ASSERT_TRUE(p.contains(it.key())) << it.key().toStdString();
        if (std::holds_alternative<double>(it.value()) && std::holds_alternative<double>(p.value(it.key())))
            EXPECT_DOUBLE_EQ(std::get<double>(p.value(it.key())), std::get<double>(it.value()))
                << it.key().toStdString();
        else
            EXPECT_EQ(p.value(it.key()), it.value()) << it.key().toStdString();
    }
    EXPECT_EQ(p.size(), expected.size());
}

TEST(ProductAnalyticsParametersTest, CompletedCheckEdgeValues) {
    struct Case {
        double score;
        std::optional<double> gatewayLoss;
        std::optional<double> internetLoss;
        double reliability;
        double loss;
    };
    const std::vector<Case> cases{
        {87.456, std::nullopt, 2.5, 8.75, 2.5},
        {140, std::nullopt, std::nullopt, 10, 0},
        {-12, 4.125, 1, 0, 4.13},
        {55, 0.5, 0.75, 5.5, 0.75},
    };
    for (const auto& c : cases) {
        auto check = sampleCheck();
        check.reliabilityScore = c.score;
        check.figures.gatewayPacketLossPercent = c.gatewayLoss;
        check.figures.internetPacketLossPercent = c.internetLoss;
        const AnalyticsParameters p = ProductAnalytics::completedParameters(check, std::nullopt);
        EXPECT_DOUBLE_EQ(std::get<double>(p.value("reliability_score")), c.reliability) << c.score;
        EXPECT_DOUBLE_EQ(std::get<double>(p.value("packet_loss_percent")), c.loss) << c.score;
        EXPECT_FALSE(p.contains("duration_ms"));
    }

    auto check = sampleCheck();
    check.figures.dnsLookupMs = 23.455;
    EXPECT_DOUBLE_EQ(std::get<double>(ProductAnalytics::completedParameters(check, 0).value("dns_lookup_ms")),
                     23.46);
    EXPECT_EQ(ProductAnalytics::completedParameters(check, 0).value("duration_ms"),
              AnalyticsValue(qint64{0}));
}

TEST(ProductAnalyticsParametersTest, FixedWords) {
    using I = Monitor::ConnectionIssue;
    using W = Monitor::WorkloadState;
    EXPECT_EQ(ProductAnalytics::text(I::none), "none");
    EXPECT_EQ(ProductAnalytics::text(I::wifiProblem), "wifi_problem");
    EXPECT_EQ(ProductAnalytics::text(I::ispProblem), "isp_problem");
    EXPECT_EQ(ProductAnalytics::text(I::bothProblems), "both_problems");
    EXPECT_EQ(ProductAnalytics::text(W::quiet), "quiet");
    EXPECT_EQ(ProductAnalytics::text(W::busy), "busy");
    EXPECT_EQ(ProductAnalytics::text(W::vpn), "vpn");
    EXPECT_EQ(ProductAnalytics::text(W::vpnBusy), "vpn_busy");
    EXPECT_TRUE(ProductAnalytics::appStateParameters(nullptr).isEmpty());
}

} // namespace

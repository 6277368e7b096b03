#include "core/ReliabilityScore.h"

#include "QualityTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Inputs = NetworkQualityMonitor::ScoreInputs;
using Figures = NetworkQualityMonitor::CheckFigures;
using Issue = NetworkQualityMonitor::ConnectionIssue;
using Workload = NetworkQualityMonitor::WorkloadState;
using Trend = NetworkQualityMonitor::ReliabilityTrend;
using Captive = NetworkQualityMonitor::CaptivePortalStatus;

Inputs withFigures(const Figures& figures) {
    Inputs in;
    in.figures = figures;
    return in;
}

Figures bestCase() {
    Figures in;
    in.responsiveness = 1200;
    in.loadedLatencyP95Ms = 60;
    in.loadedJitterMs = 6;
    in.latencyInflation = 1.8;
    in.gatewayLatencyMs = 3;
    in.internetLatencyMs = 14;
    in.gatewayPacketLossPercent = 0;
    in.internetPacketLossPercent = 0;
    in.dnsLookupMs = 12;
    in.downloadMbps = 300;
    in.uploadMbps = 40;
    return in;
}

TEST(ReliabilityScore, AnEmptyMonitorScores5335) {
    QualityTestEnvironment env;
    NetworkQualityMonitor monitor(env.services());
    const Figures in = monitor.scoreInputs().figures;
    EXPECT_EQ(reliability::rpmReliabilityScore(in), 0);
    EXPECT_EQ(reliability::loadedLatencyReliabilityScore(in), 50);
    EXPECT_EQ(reliability::jitterReliabilityScore(in), 50);
    EXPECT_EQ(reliability::packetLossReliabilityScore(in), 100);
    EXPECT_EQ(reliability::pathIssueReliabilityScore(in), 95);
    EXPECT_EQ(reliability::dnsReliabilityScore(in), 75);
    EXPECT_EQ(reliability::consistencyReliabilityScore(in), 100);
    EXPECT_DOUBLE_EQ(monitor.reliabilityScore(), 53.35);
    EXPECT_EQ(monitor.reliabilityLabel(), QStringLiteral("Unstable"));
    EXPECT_EQ(monitor.connectionIssue(), Issue::none);
    EXPECT_EQ(monitor.workloadState(), Workload::quiet);
}

TEST(ReliabilityScore, WholeScoresFromFigures) {
    Figures mixed;
    mixed.responsiveness = 750;
    mixed.loadedLatencyP95Ms = 120;
    mixed.loadedJitterMs = 15;
    mixed.latencyInflation = 3;
    mixed.gatewayPacketLossPercent = 0.5;
    mixed.internetPacketLossPercent = 0.5;
    mixed.gatewayLatencyMs = 4;
    mixed.internetLatencyMs = 20;
    mixed.dnsLookupMs = 50;

    Figures poor;
    poor.downloadMbps = 60;
    poor.uploadMbps = 12;
    poor.responsiveness = 120;
    poor.loadedLatencyP95Ms = 500;
    poor.loadedJitterMs = 60;
    poor.latencyInflation = 12;
    poor.gatewayPacketLossPercent = 4;
    poor.internetPacketLossPercent = 4;
    poor.gatewayLatencyMs = 60;
    poor.internetLatencyMs = 150;
    poor.dnsLookupMs = 200;
    Figures poorTunnel = poor;
    poorTunnel.hasActiveTunnel = true;

    Figures portal = bestCase();
    portal.captivePortalStatus = Captive::detected;
    Figures unreachable = bestCase();
    unreachable.captivePortalStatus = Captive::unreachable;

    struct Case {
        const char* name;
        Figures in;
        double sum;
        double score;
    };
    const Case cases[] = {
        {"best case", bestCase(), 99.6, 99.6},
        {"captive portal", portal, 99.6, 18},
        {"portal unreachable", unreachable, 99.6, 35},
        {"mixed", mixed, 86.4, 86.4},
        {"poor, raised to the floor", poor, 25.75, 55},
        {"poor with a tunnel: no floor, vpn cap does not bite", poorTunnel, 25.75, 25.75},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(reliability::weightedReliabilitySum(c.in), c.sum, 1e-9) << c.name;
        EXPECT_NEAR(reliability::reliabilityScore(withFigures(c.in)), c.score, 1e-9) << c.name;
    }
    EXPECT_EQ(reliability::reliabilityLabel(reliability::reliabilityScore(withFigures(bestCase()))),
              QStringLiteral("Very stable"));
}

TEST(ReliabilityScore, ComponentRules) {
    auto rpm = [](qint64 r) {
        Figures in;
        in.responsiveness = r;
        return reliability::rpmReliabilityScore(in);
    };
    EXPECT_DOUBLE_EQ(rpm(750), 85);
    EXPECT_DOUBLE_EQ(rpm(350), 55);
    EXPECT_DOUBLE_EQ(rpm(100), 20);
    EXPECT_DOUBLE_EQ(rpm(1000), 100);
    EXPECT_DOUBLE_EQ(rpm(999), 99.94);
    EXPECT_DOUBLE_EQ(rpm(-5), 0);

    Figures jitter;
    jitter.loadedJitterMs = 5;
    jitter.latencyInflation = 7;
    EXPECT_EQ(reliability::jitterReliabilityScore(jitter), 45); // the inflation caps it

    Figures loss;
    loss.gatewayPacketLossPercent = 0.5;
    EXPECT_EQ(reliability::packetLossReliabilityScore(loss), 85);

    Figures dns;
    for (auto [ms, score] : {std::pair{0.0, 100.0}, {34.9, 100}, {35, 82}, {79.9, 82}, {80, 58}, {160, 35}}) {
        dns.dnsLookupMs = ms;
        EXPECT_EQ(reliability::dnsReliabilityScore(dns), score) << ms;
    }

    Figures varied;
    varied.throughputVariation = 0.1;
    varied.responsivenessVariation = 0.2;
    EXPECT_DOUBLE_EQ(reliability::consistencyReliabilityScore(varied), 67);
    varied.throughputVariation = 2;
    EXPECT_EQ(reliability::consistencyReliabilityScore(varied), 20);
}

TEST(ReliabilityScore, FloorAndCaps) {
    struct Case {
        double dl, ul;
        qint64 rpm;
        double loss;
        bool tunnel;
        double floor;
    };
    const Case floors[] = {
        {50, 10, 100, 4.9, false, 55}, {50, 10, 100, 5, false, 50}, {25, 5, 60, 0, false, 48},
        {25, 5, 60, 5, false, 44},     {50, 10, 99, 0, false, 48},  {24, 50, 1000, 0, false, 0},
        {500, 50, 1000, 15, false, 0}, {500, 50, 1000, 0, true, 0},
    };
    for (const Case& c : floors) {
        Figures in;
        in.downloadMbps = c.dl;
        in.uploadMbps = c.ul;
        in.responsiveness = c.rpm;
        in.internetPacketLossPercent = c.loss;
        in.hasActiveTunnel = c.tunnel;
        EXPECT_EQ(reliability::everydayUsabilityScoreFloor(in), c.floor)
            << c.dl << "/" << c.ul << " " << c.loss;
    }

    struct Radio {
        int rssi, noise;
        double cap;
    };
    for (const Radio& r : {Radio{-56, -96, 92}, Radio{-80, -90, 28}, Radio{-40, -95, 100},
                           Radio{-81, -120, 38}, Radio{-60, -88, 86}}) {
        Inputs in;
        in.wifiSignalSnapshot = NetworkQualityMonitor::WiFiSignalSnapshot{r.rssi, r.noise};
        EXPECT_EQ(reliability::wifiRadioReliabilityScore(in), r.cap) << r.rssi << " " << r.noise;
    }
    EXPECT_EQ(reliability::wifiRadioReliabilityScore(Inputs{}), 100);

    struct Load {
        double down, up;
        bool tunnel;
        double inflation, p95;
        Workload state;
        double cap;
    };
    const Load loads[] = {
        {8.0, 0, false, 0, 0, Workload::busy, 92},     {7.9, 2.5, false, 5, 0, Workload::busy, 72},
        {8.0, 0, true, 0, 220, Workload::vpnBusy, 58}, {7.9, 2.4, true, 0, 0, Workload::vpn, 90},
        {0, 0, true, 0, 260, Workload::vpn, 68},       {0, 0, false, 50, 900, Workload::quiet, 100},
        {9, 0, false, 4.9, 239, Workload::busy, 92},
    };
    for (const Load& l : loads) {
        Inputs in;
        in.sustainedDownloadMbps = l.down;
        in.sustainedUploadMbps = l.up;
        in.figures.hasActiveTunnel = l.tunnel;
        in.figures.latencyInflation = l.inflation;
        in.figures.loadedLatencyP95Ms = l.p95;
        EXPECT_EQ(reliability::workloadState(in), l.state) << l.down << " " << l.up;
        EXPECT_EQ(reliability::workloadReliabilityScore(in), l.cap) << l.down << " " << l.up;
    }
    EXPECT_EQ(NetworkQualityMonitor::displayLabel(Workload::vpnBusy),
              QStringLiteral("VPN/tunnel + app traffic"));
    EXPECT_EQ(NetworkQualityMonitor::displayLabel(Workload::busy), QStringLiteral("Apps competing"));
}

TEST(ReliabilityScore, ConnectionIssueSplitsRouterFromInternet) {
    struct Case {
        std::optional<double> gateway, internet;
        qint64 rpm;
        double inflation;
        std::optional<double> gatewayLoss;
        Issue issue;
    };
    const Case cases[] = {
        {60, 30, 800, 2, std::nullopt, Issue::wifiProblem},
        {60, 30, 400, 2, std::nullopt, Issue::bothProblems},
        {20, 30, 800, 7, std::nullopt, Issue::ispProblem},
        {20, 30, 500, 6, 2.0, Issue::none}, // boundaries are stable
        {20, std::nullopt, 100, 9, 40.0, Issue::none},
        {20, 30, 800, 2, 2.1, Issue::wifiProblem},
    };
    for (const Case& c : cases) {
        Figures in;
        in.gatewayLatencyMs = c.gateway;
        in.internetLatencyMs = c.internet;
        in.responsiveness = c.rpm;
        in.latencyInflation = c.inflation;
        in.gatewayPacketLossPercent = c.gatewayLoss;
        EXPECT_EQ(reliability::connectionIssue(in), c.issue) << c.rpm << " " << c.inflation;
    }
}

TEST(ReliabilityScore, LabelThresholds) {
    for (auto [score, label] : {std::pair{85.0, "Very stable"},
                                {84.99, "Stable"},
                                {70, "Stable"},
                                {55, "Mixed"},
                                {54.99, "Unstable"},
                                {-3, "Unstable"}})
        EXPECT_EQ(reliability::reliabilityLabel(score), QString::fromLatin1(label)) << score;
}

TEST(ReliabilityScore, TrendComparesTheOldestAndNewestSamplesInTheWindow) {
    QualityTestEnvironment env;
    NetworkQualityMonitor monitor(env.services());
    using A = NetworkQualityMonitorTestAccess;
    const QDateTime now = env.clock->now();
    EXPECT_EQ(monitor.reliabilityTrend(300), Trend::buildingTrend);

    A::appendReliability(monitor, now.addSecs(-400), 9.9); // outside the window
    A::appendReliability(monitor, now.addSecs(-300), 5);   // exactly at the cut-off: kept
    EXPECT_EQ(monitor.reliabilityTrend(300), Trend::buildingTrend);
    A::appendReliability(monitor, now.addSecs(-200), 6);
    A::appendReliability(monitor, now.addSecs(-100), 5.2);
    EXPECT_EQ(monitor.reliabilityTrend(300), Trend::stable); // 5.2 - 5, not 5.2 - 6
    A::appendReliability(monitor, now, 5.4);
    EXPECT_EQ(monitor.reliabilityTrend(300), Trend::improving);
    A::appendReliability(monitor, now, 4.6);
    EXPECT_EQ(monitor.reliabilityTrend(300), Trend::worsening);
    EXPECT_EQ(monitor.reliabilityTrend(0), Trend::worsening); // the two samples taken now
}

} // namespace

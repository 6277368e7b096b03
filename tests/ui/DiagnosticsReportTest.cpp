#include "ui/Views/DiagnosticsReport.h"

#include "platform/DefaultsStore.h"
#include "support/QStringPrinter.h"
#include "support/WiFiTestEnvironment.h"
#include "ui/Views/Breakdown.h"
#include "ui/Views/PrintfFormat.h"
#include "ui/Views/Verdicts.h"

#include <clocale>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

using namespace std::chrono_literals;

namespace {

using Inputs = report::DiagnosticsReportInputs;
using Trend = NetworkQualityMonitor::ReliabilityTrend;
using Portal = NetworkQualityMonitor::CaptivePortalStatus;

const QDateTime now(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);

Inputs connected() {
    Network n;
    n.id = QStringLiteral("office");
    n.ssid = QStringLiteral("Office");
    n.rssi = -60;
    n.noise = -92;
    n.channel = 149;
    n.channelWidth = 80;
    Inputs in;
    in.network = n;
    in.transmitRateMbps = 866.7;
    in.figures.downloadMbps = 9.5;
    in.figures.uploadMbps = 10;
    in.figures.gatewayLatencyMs = 3.4;
    in.figures.internetLatencyMs = 18.5;
    in.figures.loadedLatencyP95Ms = 142.2;
    in.figures.dnsLookupMs = 12;
    in.figures.captivePortalStatus = Portal::clear;
    in.vpnWorkload = QStringLiteral("VPN/tunnel active (wg0)");
    in.figures.internetJitterMs = 4.4;
    in.figures.loadedJitterMs = 30;
    in.figures.gatewayPacketLossPercent = 2.5;
    in.figures.internetPacketLossPercent = std::nullopt;
    in.jitterHistoryMs = {1, 2, 3, 4, 5, 6, 7, 8};
    in.packetLossHistoryPercent = {0, 1.25};
    in.reliabilityScore = 87.4;
    in.reliabilityLabel = QStringLiteral("Very stable");
    in.reliabilityTrend = Trend::improving;
    in.lastTestTime = now.addSecs(-180);
    return in;
}

TEST(DiagnosticsReportTest, ReportLinesForAConnectedAndANotConnectedState) {
    Inputs offline;
    offline.figures.downloadMbps = -3;
    offline.reliabilityScore = 0;
    offline.reliabilityLabel = QStringLiteral("Unstable");
    offline.vpnWorkload = QStringLiteral("Quiet");

    const struct {
        const char* name;
        Inputs inputs;
        const char* expected;
    } cases[] = {
        {"connected", connected(),
         "Corvane Diagnostics\n"
         "SSID: Office\n"
         "Band: 5 GHz\n"
         "Signal: -60 dBm\n"
         "Noise: -92 dBm\n"
         "SNR: 32 dB\n"
         "Channel: 149 (80 MHz)\n"
         "PHY rate: 867 Mbps\n"
         "MCS: Not exposed by CoreWLAN\n"
         "Download: 9.5 Mbps\n"
         "Upload: 10 Mbps\n"
         "Router ping: 3 ms\n"
         "Internet ping: 18 ms\n"
         "Loaded latency P95: 142 ms\n"
         "DNS time: 12 ms\n"
         "Captive portal: Clear\n"
         "VPN/tunnel: VPN/tunnel active (wg0)\n"
         "Jitter: 4 ms\n"
         "Packet loss: 2.5%\n"
         "Jitter history: 4 \u00B7 5 \u00B7 6 \u00B7 7 \u00B7 8 ms\n"
         "Packet loss history: 0.0 \u00B7 1.2 %\n"
         "Reliability: 8.7/10 (Very stable)\n"
         "Trend: \u2191 improving (last 5 min)\n"
         "Tested: 3m ago"},
        {"not connected", offline,
         "Corvane Diagnostics\n"
         "SSID: Not connected\n"
         "Band: --\n"
         "Signal: --\n"
         "Noise: --\n"
         "SNR: --\n"
         "Channel: --\n"
         "PHY rate: --\n"
         "MCS: Not exposed by CoreWLAN\n"
         "Download: 0.0 Mbps\n"
         "Upload: 0.0 Mbps\n"
         "Router ping: --\n"
         "Internet ping: --\n"
         "Loaded latency P95: --\n"
         "DNS time: --\n"
         "Captive portal: Not checked\n"
         "VPN/tunnel: Quiet\n"
         "Jitter: --\n"
         "Packet loss: 0.0%\n"
         "Jitter history: --\n"
         "Packet loss history: --\n"
         "Reliability: 0.0/10 (Unstable)\n"
         "Trend: \u2192 stable (building trend)\n"
         "Tested: --"},
    };
    for (const auto& c : cases) {
        const QStringList lines = report::diagnosticsReportLines(c.inputs, now);
        EXPECT_EQ(lines.size(), 24) << c.name;
        EXPECT_EQ(lines.join('\n'), QString::fromUtf8(c.expected)) << c.name;
    }
}

// The application object makes the C library follow the user's locale; what the report, the log and
// the view identities write must not.
TEST(DiagnosticsReportTest, FiguresDoNotFollowTheUsersLocale) {
    const QStringList reportInC = report::diagnosticsReportLines(connected(), now);
    const QString identityInC = verdicts::primaryLineIdentity(86.5);
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (scripts/setup.sh installs it)";
    char german[16];
    std::snprintf(german, sizeof german, "%.1f", 0.25);
    const QStringList report = report::diagnosticsReportLines(connected(), now);
    const QString identity = verdicts::primaryLineIdentity(86.5);
    const QString tie = ui::printfFormat("%.1f", 0.25);
    const double stored = platform::DefaultsStore::toDouble(QStringLiteral("1800.5"));
    std::setlocale(LC_NUMERIC, previous.c_str());

    ASSERT_STREQ(german, "0,2") << "the C library follows the German locale";
    EXPECT_EQ(report, reportInC);
    EXPECT_TRUE(report.contains("Packet loss: 2.5%"));
    EXPECT_EQ(identity, identityInC);
    EXPECT_EQ(tie, "0.2"); // an exact tie still rounds to even
    EXPECT_EQ(stored, 1800.5);
}

TEST(DiagnosticsReportTest, NumberFormats) {
    EXPECT_EQ(report::formatSpeedNumber(9.5), QStringLiteral("9.5"));
    EXPECT_EQ(report::formatSpeedNumber(9.96), QStringLiteral("10.0"));
    EXPECT_EQ(report::formatSpeedNumber(10), QStringLiteral("10"));
    EXPECT_EQ(report::formatSpeedNumber(250.4), QStringLiteral("250"));
    EXPECT_EQ(report::formatSpeedNumber(-1), QStringLiteral("0.0"));
    EXPECT_EQ(report::formatSpeedNumber(std::nan("")), QStringLiteral("0.0"));

    // A present internet jitter wins, even at 0.
    EXPECT_EQ(report::jitterLabel(std::nullopt, 12.6), QStringLiteral("13 ms"));
    EXPECT_EQ(report::jitterLabel(0.0, 12.6), QStringLiteral("--"));
    EXPECT_EQ(report::jitterLabel(std::nullopt, 0), QStringLiteral("--"));

    EXPECT_EQ(report::packetLossLabel(2.5, std::nullopt), QStringLiteral("2.5%"));
    EXPECT_EQ(report::packetLossLabel(0.4, 1.0), QStringLiteral("1.0%"));
    EXPECT_EQ(report::packetLossLabel(-3.0, std::nullopt), QStringLiteral("0.0%"));
    EXPECT_EQ(report::packetLossLabel(std::nullopt, std::nullopt), QStringLiteral("0.0%"));

    EXPECT_EQ(report::jitterHistoryLabel({1, 2, 3, 4, 5, 6, 7, 8}),
              QString::fromUtf8("4 \u00B7 5 \u00B7 6 \u00B7 7 \u00B7 8 ms"));
    EXPECT_EQ(report::jitterHistoryLabel({7.6, 2}), QString::fromUtf8("8 \u00B7 2 ms"));
    EXPECT_EQ(report::jitterHistoryLabel(QList<double>{}), QStringLiteral("--"));
    EXPECT_EQ(report::packetLossHistoryLabel({0.25, 3}), QString::fromUtf8("0.2 \u00B7 3.0 %"));

    Inputs in = connected();
    const auto line = [&](int number) { return report::diagnosticsReportLines(in, now)[number - 1]; };
    in.reliabilityScore = 130;
    EXPECT_EQ(line(22), QStringLiteral("Reliability: 10.0/10 (Very stable)"));
    in.figures.gatewayLatencyMs = 0;
    EXPECT_EQ(line(12), QStringLiteral("Router ping: --"));
    for (auto [trend, text] : {std::pair{Trend::worsening, "\u2193 worsening (last 5 min)"},
                               std::pair{Trend::stable, "\u2192 stable (last 5 min)"}}) {
        in.reliabilityTrend = trend;
        EXPECT_EQ(line(23), QStringLiteral("Trend: ") + QString::fromUtf8(text));
    }
}

TEST(DiagnosticsReportTest, RelativeTimeIsWholeMinutesAndAtLeastOne) {
    const std::pair<qint64, const char*> cases[] = {{59'999, "1m ago"},      {119'000, "1m ago"},
                                                    {120'000, "2m ago"},     {180'000, "3m ago"},
                                                    {7'200'000, "120m ago"}, {-30'000, "1m ago"}};
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(report::relativeTimeString(now.addMSecs(-ms), now), QString::fromUtf8(text)) << ms;
}

// The report reads the live manager: a connected machine after one check.
TEST(DiagnosticsReportTest, ReportReadsTheManagerAndItsMonitor) {
    testsupport::WiFiTestEnvironment env;
    platform::SimAssociation office;
    office.rssi = -60;
    office.noise = -92;
    env.associate(office);
    WiFiManager& manager = env.launch();
    ASSERT_TRUE(manager.qualityMonitor().isRunning());
    ASSERT_TRUE(env.finishCheck(manager));
    env.clock->advance(61s);

    const QStringList lines = report::diagnosticsReport(manager, env.clock->now()).split('\n');
    ASSERT_EQ(lines.size(), 24);
    const NetworkQualityMonitor& monitor = manager.qualityMonitor();
    const QStringList expected{
        "SSID: Office",
        "Band: 5 GHz",
        "Signal: -60 dBm",
        "Noise: -92 dBm",
        "SNR: 32 dB",
        "Channel: 36 (80 MHz)",
        "PHY rate: 867 Mbps",
        "Download: 250 Mbps",
        "Upload: 40 Mbps",
        "VPN/tunnel: " + breakdown::vpnWorkloadLabel(monitor),
        "Jitter: " + report::jitterLabel(monitor),
        "Packet loss: " + report::packetLossLabel(monitor),
        "Jitter history: " + report::jitterHistoryLabel(monitor),
        "Packet loss history: " + report::packetLossHistoryLabel(monitor),
        "Tested: 1m ago",
    };
    for (const QString& line : expected)
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << lines.join('\n').toStdString();
    EXPECT_EQ(lines[21], QString::asprintf("Reliability: %.1f/10 (",
                                           std::clamp(monitor.reliabilityScore() / 10, 0.0, 10.0)) +
                             monitor.reliabilityLabel() + ")");
}

} // namespace

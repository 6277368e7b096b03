// A noise floor of 0 dBm means the interface measured none, and so does a signal of 0 dBm (a station
// dump without a signal figure): every reader of the figure treats it as unknown, while every
// measured figure keeps its grading.
#include "BreakdownTestSupport.h"
#include "core/ProductAnalytics.h"
#include "core/ReliabilityScore.h"
#include "support/QStringPrinter.h"
#include "ui/Views/Breakdown.h"
#include "ui/Views/DiagnosticsReport.h"

#include <gtest/gtest.h>

namespace {

using Tone = breakdown::MetricTone;
using breakdowntest::network;

QString reportLine(const Network& n, const QString& label) {
    report::DiagnosticsReportInputs in;
    in.network = n;
    for (const QString& line : report::diagnosticsReportLines(in, QDateTime::currentDateTimeUtc()))
        if (line.startsWith(label))
            return line.mid(label.size());
    ADD_FAILURE() << "no line " << label.toStdString();
    return {};
}

breakdown::MetricRowModel row(const Network& n, const QString& title) {
    breakdown::BreakdownInputs in;
    in.network = n;
    in.signal = ConnectionDiagnosis::Signal{n.rssi, n.noise};
    return breakdowntest::row(in, title);
}

} // namespace

TEST(NoiseRuleTest, UnknownNoiseAgainstMeasuredNoise) {
    struct Case {
        int rssi, noise;
        const char* snrLabel;
        Tone snrTone;
        const char* signalAndNoise;
        double radioCap;
        const char* snrBucket;
        const char* reportNoise;
        const char* reportSNR;
    };
    const Case cases[] = {
        // Not measured: no SNR anywhere; the signal alone caps the radio.
        {-55, 0, "--", Tone::unknown, "-55 dBm / --", 100, "unknown", "--", "--"},
        {-70, 0, "--", Tone::unknown, "-70 dBm / --", 78, "unknown", "--", "--"},
        {-80, 0, "--", Tone::unknown, "-80 dBm / --", 58, "unknown", "--", "--"},
        // Measured: graded as before.
        {-55, -95, "40 dB \u00B7 Excellent", Tone::good, "-55 / -95 dBm", 100, "excellent", "-95 dBm",
         "40 dB"},
        {-70, -92, "22 dB \u00B7 Usable", Tone::warning, "-70 / -92 dBm", 68, "usable", "-92 dBm", "22 dB"},
        {-80, -90, "10 dB \u00B7 Noisy", Tone::bad, "-80 / -90 dBm", 28, "noisy", "-90 dBm", "10 dB"},
        // Any other figure, however unlikely, is a measurement.
        {-55, -1, "-54 dB \u00B7 Noisy", Tone::bad, "-55 / -1 dBm", 28, "noisy", "-1 dBm", "-54 dB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rssi " << c.rssi << ", noise " << c.noise);
        const Network n = network(c.rssi, c.noise);
        const auto snr = row(n, QStringLiteral("SNR"));
        EXPECT_EQ(snr.value, QString::fromUtf8(c.snrLabel));
        EXPECT_EQ(snr.tone, c.snrTone);
        const auto signalAndNoise = row(n, QStringLiteral("Signal / noise"));
        EXPECT_EQ(signalAndNoise.value, QString::fromUtf8(c.signalAndNoise));

        NetworkQualityMonitor::ScoreInputs in;
        in.wifiSignalSnapshot = NetworkQualityMonitor::WiFiSignalSnapshot{c.rssi, c.noise};
        EXPECT_EQ(reliability::wifiRadioReliabilityScore(in), c.radioCap);

        const AnalyticsParameters p = ProductAnalytics::analyticsParameters(n);
        EXPECT_EQ(std::get<QString>(p.value(QStringLiteral("network_snr_bucket"))),
                  QString::fromUtf8(c.snrBucket));
        EXPECT_EQ(p.size(), 8) << "every network event keeps its eight network parameters";

        EXPECT_EQ(reportLine(n, QStringLiteral("Noise: ")), QString::fromUtf8(c.reportNoise));
        EXPECT_EQ(reportLine(n, QStringLiteral("SNR: ")), QString::fromUtf8(c.reportSNR));
    }
}

TEST(NoiseRuleTest, UnknownNoiseNoLongerCapsTheScoreAsNoisy) {
    // A good connection on a driver without a channel survey: the score is the one its figures earn.
    NetworkQualityMonitor::ScoreInputs in;
    in.figures.downloadMbps = 300;
    in.figures.uploadMbps = 50;
    in.figures.responsiveness = 1200;
    in.figures.loadedLatencyP95Ms = 40;
    in.figures.loadedJitterMs = 5;
    in.figures.latencyInflation = 1.5;
    in.figures.gatewayLatencyMs = 3;
    in.figures.internetLatencyMs = 15;
    in.figures.dnsLookupMs = 10;
    in.wifiSignalSnapshot = NetworkQualityMonitor::WiFiSignalSnapshot{-55, 0};
    EXPECT_GT(reliability::reliabilityScore(in), 90);
    in.wifiSignalSnapshot = NetworkQualityMonitor::WiFiSignalSnapshot{-55, -60};
    EXPECT_EQ(reliability::reliabilityScore(in), 28) << "a measured SNR of 5 dB still caps it";
}

TEST(SignalRuleTest, UnknownSignalAgainstMeasuredSignal) {
    struct Case {
        int rssi, noise;
        const char* snrLabel;
        const char* signalAndNoise;
        Tone signalTone;
        double radioCap;
        qint64 bars;
        const char* quality;
        const char* snrBucket;
        const char* reportSignal;
        const char* reportSNR;
    };
    const Case cases[] = {
        // Not measured: no SNR, no bars, no grade, no cap, whatever the noise.
        {0, -92, "--", "-- / -92 dBm", Tone::unknown, 100, 0, "unknown", "unknown", "--", "--"},
        {0, 0, "--", "-- / --", Tone::unknown, 100, 0, "unknown", "unknown", "--", "--"},
        // Measured: graded as before, the unlikely figures included.
        {-55, -95, "40 dB \u00B7 Excellent", "-55 / -95 dBm", Tone::good, 100, 3, "good", "excellent",
         "-55 dBm", "40 dB"},
        {-75, -92, "17 dB \u00B7 Usable", "-75 / -92 dBm", Tone::bad, 48, 1, "weak", "usable", "-75 dBm",
         "17 dB"},
        {-1, -92, "91 dB \u00B7 Excellent", "-1 / -92 dBm", Tone::good, 100, 4, "excellent", "excellent",
         "-1 dBm", "91 dB"},
        {3, -92, "95 dB \u00B7 Excellent", "3 / -92 dBm", Tone::good, 100, 0, "poor", "excellent", "3 dBm",
         "95 dB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rssi " << c.rssi << ", noise " << c.noise);
        const Network n = network(c.rssi, c.noise);
        EXPECT_EQ(row(n, QStringLiteral("SNR")).value, QString::fromUtf8(c.snrLabel));
        const auto signalAndNoise = row(n, QStringLiteral("Signal / noise"));
        EXPECT_EQ(signalAndNoise.value, QString::fromUtf8(c.signalAndNoise));
        EXPECT_EQ(signalAndNoise.tone, c.signalTone);

        NetworkQualityMonitor::ScoreInputs in;
        in.wifiSignalSnapshot = NetworkQualityMonitor::WiFiSignalSnapshot{c.rssi, c.noise};
        EXPECT_EQ(reliability::wifiRadioReliabilityScore(in), c.radioCap);

        const AnalyticsParameters p = ProductAnalytics::analyticsParameters(n);
        EXPECT_EQ(std::get<qint64>(p.value(QStringLiteral("network_signal_bars"))), c.bars);
        EXPECT_EQ(std::get<QString>(p.value(QStringLiteral("network_signal_quality"))),
                  QString::fromUtf8(c.quality));
        EXPECT_EQ(std::get<QString>(p.value(QStringLiteral("network_snr_bucket"))),
                  QString::fromUtf8(c.snrBucket));

        EXPECT_EQ(reportLine(n, QStringLiteral("Signal: ")), QString::fromUtf8(c.reportSignal));
        EXPECT_EQ(reportLine(n, QStringLiteral("SNR: ")), QString::fromUtf8(c.reportSNR));
    }
}

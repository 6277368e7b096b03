#include "ui/Views/DiagnosticsReport.h"

#include "ui/Views/Breakdown.h"
#include "ui/Views/PrintfFormat.h"

#include <algorithm>
#include <cmath>

using Trend = NetworkQualityMonitor::ReliabilityTrend;

namespace {

const QString missing = QStringLiteral("--");

// The last five entries, oldest first, each in `format`, joined by middle dots.
QString historyLabel(const QList<double>& history, const char* format, const QString& unit) {
    if (history.isEmpty())
        return missing;
    QStringList parts;
    for (qsizetype i = std::max<qsizetype>(0, history.size() - 5); i < history.size(); ++i)
        parts << ui::printfFormat(format, history[i]);
    return parts.join(QStringLiteral(" \u00B7 ")) + unit;
}

} // namespace

namespace report {

QString formatSpeedNumber(double mbps) {
    const double v = mbps >= 0 ? mbps : 0; // negative or not a number
    return v < 10 ? ui::printfFormat("%.1f", v) : ui::printfFormat("%.0f", v);
}

QString jitterLabel(const NetworkQualityMonitor& monitor) {
    return jitterLabel(monitor.internetJitterMs(), monitor.loadedJitterMs());
}

QString jitterLabel(std::optional<double> internetJitterMs, double loadedJitterMs) {
    const double value = internetJitterMs ? *internetJitterMs : loadedJitterMs;
    if (!(value > 0))
        return missing;
    return ui::printfFormat("%.0f ms", value);
}

QString packetLossLabel(const NetworkQualityMonitor& monitor) {
    return packetLossLabel(monitor.gatewayPacketLossPercent(), monitor.internetPacketLossPercent());
}

QString packetLossLabel(std::optional<double> gatewayPercent, std::optional<double> internetPercent) {
    const auto figure = [](std::optional<double> v) { return v && *v > 0 ? *v : 0.0; };
    return ui::printfFormat("%.1f%%", std::max(figure(gatewayPercent), figure(internetPercent)));
}

QString jitterHistoryLabel(const NetworkQualityMonitor& monitor) {
    return jitterHistoryLabel(monitor.jitterHistoryMs());
}

QString jitterHistoryLabel(const QList<double>& jitterHistoryMs) {
    return historyLabel(jitterHistoryMs, "%.0f", QStringLiteral(" ms"));
}

QString packetLossHistoryLabel(const NetworkQualityMonitor& monitor) {
    return packetLossHistoryLabel(monitor.packetLossHistoryPercent());
}

QString packetLossHistoryLabel(const QList<double>& packetLossHistoryPercent) {
    return historyLabel(packetLossHistoryPercent, "%.1f", QStringLiteral(" %"));
}

QString relativeTimeString(const QDateTime& since, const QDateTime& now) {
    const qint64 seconds = since.msecsTo(now) / 1000; // the fraction cut off
    const qint64 minutes = seconds < 60 ? 1 : seconds / 60;
    return QString::number(minutes) + QStringLiteral("m ago");
}

QString reliabilityTrendText(Trend trend) {
    switch (trend) {
    case Trend::improving:
        return QStringLiteral("\u2191 improving (last 5 min)");
    case Trend::worsening:
        return QStringLiteral("\u2193 worsening (last 5 min)");
    case Trend::stable:
        return QStringLiteral("\u2192 stable (last 5 min)");
    case Trend::buildingTrend:
        return QStringLiteral("\u2192 stable (building trend)");
    }
    return QStringLiteral("\u2192 stable (building trend)");
}

DiagnosticsReportInputs DiagnosticsReportInputs::from(const WiFiManager& manager) {
    const NetworkQualityMonitor& monitor = manager.qualityMonitor();
    DiagnosticsReportInputs in;
    in.network = manager.currentNetwork();
    in.transmitRateMbps = manager.transmitRateMbps();
    in.figures = monitor.checkFigures();
    in.vpnWorkload = breakdown::vpnWorkloadLabel(monitor);
    in.jitterHistoryMs = monitor.jitterHistoryMs();
    in.packetLossHistoryPercent = monitor.packetLossHistoryPercent();
    in.reliabilityScore = monitor.reliabilityScore();
    in.reliabilityLabel = monitor.reliabilityLabel();
    in.reliabilityTrend = monitor.reliabilityTrend(300);
    in.lastTestTime = monitor.lastTestTime();
    return in;
}

QStringList diagnosticsReportLines(const DiagnosticsReportInputs& in, const QDateTime& now) {
    const std::optional<Network>& network = in.network;
    const auto fromNetwork = [&](auto&& text) { return network ? text(*network) : missing; };
    const auto ms = [](std::optional<double> v) {
        return v && *v > 0 ? ui::printfFormat("%.0f ms", *v) : missing; // absent, not above 0 or not a number
    };
    double outOfTen = in.reliabilityScore / 10;
    outOfTen = std::isnan(outOfTen) ? 0 : std::clamp(outOfTen, 0.0, 10.0);

    return {
        QStringLiteral("Corvane Diagnostics"),
        QStringLiteral("SSID: ") + (network ? network->ssid : QStringLiteral("Not connected")),
        QStringLiteral("Band: ") +
            fromNetwork([](const Network& n) { return breakdown::bandText(n.band()); }),
        QStringLiteral("Signal: ") + fromNetwork([](const Network& n) {
            return Network::isSignalMeasured(n.rssi) ? QString::number(n.rssi) + " dBm" : missing;
        }),
        QStringLiteral("Noise: ") + fromNetwork([](const Network& n) {
            return Network::isNoiseMeasured(n.noise) ? QString::number(n.noise) + " dBm" : missing;
        }),
        QStringLiteral("SNR: ") + fromNetwork([](const Network& n) {
            const auto snr = Network::signalToNoiseDb(n.rssi, n.noise);
            return snr ? QString::number(*snr) + " dB" : missing;
        }),
        QStringLiteral("Channel: ") + fromNetwork([](const Network& n) {
            return QString::number(n.channel) + " (" + QString::number(n.channelWidth) + " MHz)";
        }),
        QStringLiteral("PHY rate: ") +
            (in.transmitRateMbps ? ui::printfFormat("%.0f Mbps", *in.transmitRateMbps) : missing),
        QStringLiteral("MCS: Not exposed by CoreWLAN"),
        QStringLiteral("Download: ") + formatSpeedNumber(in.figures.downloadMbps) + QStringLiteral(" Mbps"),
        QStringLiteral("Upload: ") + formatSpeedNumber(in.figures.uploadMbps) + QStringLiteral(" Mbps"),
        QStringLiteral("Router ping: ") + ms(in.figures.gatewayLatencyMs),
        QStringLiteral("Internet ping: ") + ms(in.figures.internetLatencyMs),
        QStringLiteral("Loaded latency P95: ") + ms(in.figures.loadedLatencyP95Ms),
        QStringLiteral("DNS time: ") + ms(in.figures.dnsLookupMs),
        QStringLiteral("Captive portal: ") + breakdown::captivePortalText(in.figures.captivePortalStatus),
        QStringLiteral("VPN/tunnel: ") + in.vpnWorkload,
        QStringLiteral("Jitter: ") + jitterLabel(in.figures.internetJitterMs, in.figures.loadedJitterMs),
        QStringLiteral("Packet loss: ") +
            packetLossLabel(in.figures.gatewayPacketLossPercent, in.figures.internetPacketLossPercent),
        QStringLiteral("Jitter history: ") + jitterHistoryLabel(in.jitterHistoryMs),
        QStringLiteral("Packet loss history: ") + packetLossHistoryLabel(in.packetLossHistoryPercent),
        QStringLiteral("Reliability: ") + ui::printfFormat("%.1f", outOfTen) + QStringLiteral("/10 (") +
            in.reliabilityLabel + QStringLiteral(")"),
        QStringLiteral("Trend: ") + reliabilityTrendText(in.reliabilityTrend),
        QStringLiteral("Tested: ") + (in.lastTestTime ? relativeTimeString(*in.lastTestTime, now) : missing),
    };
}

QString diagnosticsReport(const WiFiManager& manager, const QDateTime& now) {
    return diagnosticsReportLines(DiagnosticsReportInputs::from(manager), now).join(QLatin1Char('\n'));
}

} // namespace report

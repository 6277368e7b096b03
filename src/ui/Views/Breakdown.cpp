#include "ui/Views/Breakdown.h"

#include "ui/Views/PrintfFormat.h"

#include <QStringList>

using Issue = NetworkQualityMonitor::ConnectionIssue;
using Portal = NetworkQualityMonitor::CaptivePortalStatus;
using Workload = NetworkQualityMonitor::WorkloadState;

namespace breakdown {

using Tone = MetricTone;

namespace {
const QString missing = QStringLiteral("--");

// A signed decimal integer: "-55", "0", "12".
QString integer(int value) {
    return QString::number(value);
}
} // namespace

QColor toneColor(MetricTone tone, ui::ColorScheme scheme) {
    switch (tone) {
    case MetricTone::neutral:
        return ui::SystemColors::labelPrimary.resolved(scheme);
    case MetricTone::good:
        return AppPalette::accent.resolved(scheme);
    case MetricTone::warning:
        return AppPalette::accentMedium.resolved(scheme);
    case MetricTone::bad:
        return AppPalette::critical.resolved(scheme);
    case MetricTone::unknown:
        return ui::SystemColors::labelSecondary.resolved(scheme);
    }
    return ui::SystemColors::labelSecondary.resolved(scheme);
}

PathDiagnosis pathDiagnosis(const NetworkQualityMonitor& monitor, const ConnectionDiagnosis& diagnosis) {
    return pathDiagnosis(monitor.connectionIssue(), monitor.gatewayLatencyMs(), monitor.internetLatencyMs(),
                         diagnosis);
}

PathDiagnosis pathDiagnosis(Issue issue, std::optional<double> gatewayLatencyMs,
                            std::optional<double> internetLatencyMs, const ConnectionDiagnosis& diagnosis) {
    switch (issue) {
    case Issue::none:
        if (!gatewayLatencyMs && !internetLatencyMs)
            return {QStringLiteral("Not enough path data yet"), MetricTone::unknown};
        return {QStringLiteral("No clear split; path looks stable"), MetricTone::good};
    case Issue::wifiProblem:
        if (diagnosis.signal && diagnosis.signal->rssi < -70)
            return {QStringLiteral("Wi-Fi weak signal / local interference"), MetricTone::bad};
        return {QStringLiteral("Wi-Fi/local network issue"), MetricTone::warning};
    case Issue::ispProblem:
        return {QStringLiteral("ISP/public internet path unstable"), MetricTone::warning};
    case Issue::bothProblems:
        return {QStringLiteral("Both Wi-Fi and ISP path have issues"), MetricTone::bad};
    }
    return {QStringLiteral("Not enough path data yet"), MetricTone::unknown};
}

QString vpnWorkloadLabel(const NetworkQualityMonitor& monitor) {
    return vpnWorkloadLabel(monitor.workloadState(), monitor.hasActiveTunnel(),
                            monitor.tunnelInterfaceNames());
}

QString vpnWorkloadLabel(Workload state, bool hasActiveTunnel, const QStringList& tunnelInterfaceNames) {
    QString label = NetworkQualityMonitor::displayLabel(state);
    if (hasActiveTunnel && !tunnelInterfaceNames.isEmpty())
        label += QStringLiteral(" (") + tunnelInterfaceNames.mid(0, 2).join(QStringLiteral(", ")) +
                 QStringLiteral(")");
    return label;
}

QString wifiSNRLabel(const std::optional<Network>& network) {
    const auto measured = network ? Network::signalToNoiseDb(network->rssi, network->noise) : std::nullopt;
    if (!measured)
        return missing;
    const int snr = *measured;
    QString grade;
    if (snr >= 40)
        grade = QStringLiteral("Excellent");
    else if (snr >= 25)
        grade = QStringLiteral("Good");
    else if (snr >= 15)
        grade = QStringLiteral("Usable");
    else
        grade = QStringLiteral("Noisy");
    return integer(snr) + QStringLiteral(" dB \u00B7 ") + grade;
}

MetricTone snrTone(const std::optional<Network>& network) {
    const auto measured = network ? Network::signalToNoiseDb(network->rssi, network->noise) : std::nullopt;
    if (!measured)
        return MetricTone::unknown;
    const int snr = *measured;
    if (snr >= 25)
        return MetricTone::good;
    if (snr >= 15)
        return MetricTone::warning;
    return MetricTone::bad;
}

QString wifiSignalAndNoiseLabel(const std::optional<Network>& network) {
    if (!network)
        return missing;
    const bool signal = Network::isSignalMeasured(network->rssi);
    const bool noise = Network::isNoiseMeasured(network->noise);
    if (signal && noise)
        return integer(network->rssi) + QStringLiteral(" / ") + integer(network->noise) +
               QStringLiteral(" dBm");
    return (signal ? integer(network->rssi) + QStringLiteral(" dBm") : missing) + QStringLiteral(" / ") +
           (noise ? integer(network->noise) + QStringLiteral(" dBm") : missing);
}

QString latencyText(std::optional<double> ms) {
    // Written so that a value that is not a number also counts as missing.
    if (!ms || !(*ms > 0))
        return missing;
    return ui::printfFormat("%.0f ms", *ms);
}

MetricTone latencyTone(std::optional<double> ms, double goodBelow, double warningBelow) {
    if (!ms || !(*ms > 0))
        return MetricTone::unknown;
    if (*ms < goodBelow)
        return MetricTone::good;
    if (*ms < warningBelow)
        return MetricTone::warning;
    return MetricTone::bad;
}

QString packetLossText(std::optional<double> percent) {
    if (!percent || !(*percent >= 0))
        return missing;
    return ui::printfFormat("%.1f%%", *percent);
}

MetricTone packetLossTone(std::optional<double> percent) {
    if (!percent || !(*percent >= 0))
        return MetricTone::unknown;
    if (*percent < 0.5)
        return MetricTone::good;
    if (*percent < 2)
        return MetricTone::warning;
    return MetricTone::bad;
}

QString captivePortalText(Portal status) {
    switch (status) {
    case Portal::unknown:
        return QStringLiteral("Not checked");
    case Portal::clear:
        return QStringLiteral("Clear");
    case Portal::detected:
        return QStringLiteral("Login needed");
    case Portal::unreachable:
        return QStringLiteral("Unreachable");
    }
    return QStringLiteral("Not checked");
}

QString bandText(Network::Band band) {
    switch (band) {
    case Network::Band::twoPointFourGHz:
        return QStringLiteral("2.4 GHz");
    case Network::Band::fiveGHz:
        return QStringLiteral("5 GHz");
    case Network::Band::sixGHz:
        return QStringLiteral("6 GHz");
    }
    return missing;
}

namespace {

Tone captivePortalTone(Portal status) {
    switch (status) {
    case Portal::unknown:
        return Tone::unknown;
    case Portal::clear:
        return Tone::good;
    case Portal::detected:
        return Tone::bad;
    case Portal::unreachable:
        return Tone::warning;
    }
    return Tone::unknown;
}

Tone workloadTone(Workload state) {
    switch (state) {
    case Workload::quiet:
        return Tone::good;
    case Workload::busy:
    case Workload::vpn:
        return Tone::warning;
    case Workload::vpnBusy:
        return Tone::bad;
    }
    return Tone::warning;
}

// The signal's judgement; the noise does not count.
Tone signalTone(const std::optional<ConnectionDiagnosis::Signal>& signal) {
    if (!signal || !Network::isSignalMeasured(signal->rssi))
        return Tone::unknown;
    if (signal->rssi > -61)
        return Tone::good;
    if (signal->rssi >= -70)
        return Tone::warning;
    return Tone::bad;
}

} // namespace

BreakdownInputs BreakdownInputs::from(const WiFiManager& manager, const ConnectionDiagnosis& diagnosis) {
    const NetworkQualityMonitor& monitor = manager.qualityMonitor();
    BreakdownInputs in;
    in.network = manager.currentNetwork();
    in.transmitRateMbps = manager.transmitRateMbps();
    in.signal = diagnosis.signal;
    in.figures = monitor.checkFigures();
    in.connectionIssue = monitor.connectionIssue();
    in.workloadState = monitor.workloadState();
    return in;
}

std::vector<BreakdownCardModel> connectionBreakdownCards(const WiFiManager& manager,
                                                         const ConnectionDiagnosis& diagnosis) {
    return connectionBreakdownCards(BreakdownInputs::from(manager, diagnosis));
}

std::vector<BreakdownCardModel> connectionBreakdownCards(const BreakdownInputs& in) {
    ConnectionDiagnosis diagnosis;
    diagnosis.signal = in.signal;
    const PathDiagnosis path = pathDiagnosis(in.connectionIssue, in.figures.gatewayLatencyMs,
                                             in.figures.internetLatencyMs, diagnosis);

    BreakdownCardModel issueSource{QStringLiteral("Likely issue source"), QStringLiteral("scope"), {}};
    issueSource.rows = {
        {QStringLiteral("Path"), path.label, QStringLiteral("arrow.triangle.branch"), path.tone},
        {QStringLiteral("Captive portal"), captivePortalText(in.figures.captivePortalStatus),
         QStringLiteral("person.crop.circle.badge.questionmark"),
         captivePortalTone(in.figures.captivePortalStatus)},
        {QStringLiteral("VPN / tunnel"),
         vpnWorkloadLabel(in.workloadState, in.figures.hasActiveTunnel, in.figures.tunnelInterfaceNames),
         QStringLiteral("lock.shield"), workloadTone(in.workloadState)},
    };

    const QString band = in.network ? bandText(in.network->band()) : missing;
    const QString width = in.network ? integer(in.network->channelWidth) + QStringLiteral(" MHz (ch ") +
                                           integer(in.network->channel) + QStringLiteral(")")
                                     : missing;
    const QString phy = in.transmitRateMbps ? ui::printfFormat("%.0f Mbps", *in.transmitRateMbps) : missing;
    BreakdownCardModel wifiSide{QStringLiteral("Wi-Fi side"), QStringLiteral("wifi"), {}};
    wifiSide.rows = {
        {QStringLiteral("SNR"), wifiSNRLabel(in.network), QStringLiteral("waveform.path.badge.plus"),
         snrTone(in.network)},
        {QStringLiteral("Signal / noise"), wifiSignalAndNoiseLabel(in.network),
         QStringLiteral("antenna.radiowaves.left.and.right"), signalTone(in.signal)},
        {QStringLiteral("Band"), band, QStringLiteral("dot.scope"), MetricTone::neutral},
        {QStringLiteral("Channel width"), width, QStringLiteral("point.3.connected.trianglepath.dotted"),
         MetricTone::neutral},
        {QStringLiteral("PHY rate"), phy, QStringLiteral("bolt.horizontal.circle.fill"), MetricTone::neutral},
        {QStringLiteral("Router ping"), latencyText(in.figures.gatewayLatencyMs),
         QStringLiteral("dot.radiowaves.left.and.right"), latencyTone(in.figures.gatewayLatencyMs, 70, 140)},
    };

    BreakdownCardModel internetSide{QStringLiteral("Internet side"), QStringLiteral("globe"), {}};
    internetSide.rows = {
        {QStringLiteral("Loaded latency"), latencyText(in.figures.loadedLatencyP95Ms),
         QStringLiteral("waveform.path.ecg"), latencyTone(in.figures.loadedLatencyP95Ms, 150, 260)},
        {QStringLiteral("DNS response"), latencyText(in.figures.dnsLookupMs),
         QStringLiteral("magnifyingglass"), latencyTone(in.figures.dnsLookupMs, 30, 80)},
        {QStringLiteral("ISP/public ping"), latencyText(in.figures.internetLatencyMs),
         QStringLiteral("network.badge.shield.half.filled"),
         latencyTone(in.figures.internetLatencyMs, 70, 140)},
        {QStringLiteral("Packet loss to router"), packetLossText(in.figures.gatewayPacketLossPercent),
         QStringLiteral("point.3.connected.trianglepath.dotted"),
         packetLossTone(in.figures.gatewayPacketLossPercent)},
        {QStringLiteral("Packet loss to internet"), packetLossText(in.figures.internetPacketLossPercent),
         QStringLiteral("network"), packetLossTone(in.figures.internetPacketLossPercent)},
    };

    return {issueSource, wifiSide, internetSide};
}

} // namespace breakdown

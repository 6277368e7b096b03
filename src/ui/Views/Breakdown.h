#pragma once

#include "core/ConnectionDiagnosis.h"
#include "core/Models/Network.h"
#include "core/NetworkQualityMonitor.h"
#include "core/WiFiManager.h"
#include "ui/AppPalette.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// The connection breakdown of the "Advanced info" tray: its three cards of labelled figures, each
// judged by a tone. Pure functions of the state read at one render.
namespace breakdown {

// How a breakdown figure is judged; the tone colours the row's value and symbol.
enum class MetricTone { neutral, good, warning, bad, unknown };
QColor toneColor(MetricTone tone, ui::ColorScheme scheme);

struct PathDiagnosis {
    QString label;
    MetricTone tone = MetricTone::unknown;
    bool operator==(const PathDiagnosis&) const = default;
};
// The "Path" row: where the monitor places the trouble, refined by the current signal.
PathDiagnosis pathDiagnosis(const NetworkQualityMonitor& monitor, const ConnectionDiagnosis& diagnosis);
PathDiagnosis pathDiagnosis(NetworkQualityMonitor::ConnectionIssue issue,
                            std::optional<double> gatewayLatencyMs, std::optional<double> internetLatencyMs,
                            const ConnectionDiagnosis& diagnosis);

// The workload label, with up to two active tunnel names in brackets.
QString vpnWorkloadLabel(const NetworkQualityMonitor& monitor);
QString vpnWorkloadLabel(NetworkQualityMonitor::WorkloadState state, bool hasActiveTunnel,
                         const QStringList& tunnelInterfaceNames);

// Rows fed by the current network; "--" without one.
QString wifiSNRLabel(const std::optional<Network>& network);
MetricTone snrTone(const std::optional<Network>& network);
QString wifiSignalAndNoiseLabel(const std::optional<Network>& network);

// A latency or time: "--" when absent or not above 0, else "%.0f ms".
QString latencyText(std::optional<double> ms);
// Good below `goodBelow`, warning below `warningBelow`, else bad, on the unrounded value.
MetricTone latencyTone(std::optional<double> ms, double goodBelow, double warningBelow);
// A packet loss: "--" when absent or below 0, else "%.1f%%"; 0 is a figure.
QString packetLossText(std::optional<double> percent);
MetricTone packetLossTone(std::optional<double> percent);

// Everything the breakdown shows, read from the manager at one render.
struct BreakdownInputs {
    std::optional<Network> network;
    std::optional<double> transmitRateMbps;
    std::optional<ConnectionDiagnosis::Signal> signal;
    NetworkQualityMonitor::CheckFigures figures;
    NetworkQualityMonitor::ConnectionIssue connectionIssue = NetworkQualityMonitor::ConnectionIssue::none;
    NetworkQualityMonitor::WorkloadState workloadState = NetworkQualityMonitor::WorkloadState::quiet;

    static BreakdownInputs from(const WiFiManager& manager, const ConnectionDiagnosis& diagnosis);
};
struct MetricRowModel {
    QString title;
    QString value;
    QString icon;
    MetricTone tone = MetricTone::unknown;
    bool operator==(const MetricRowModel&) const = default;
};
struct BreakdownCardModel {
    QString title;
    QString icon;
    std::vector<MetricRowModel> rows;
};
// The three cards, in order, with their rows in order.
std::vector<BreakdownCardModel> connectionBreakdownCards(const BreakdownInputs& inputs);
std::vector<BreakdownCardModel> connectionBreakdownCards(const WiFiManager& manager,
                                                         const ConnectionDiagnosis& diagnosis);
// "Not checked", "Clear", "Login needed" or "Unreachable".
QString captivePortalText(NetworkQualityMonitor::CaptivePortalStatus status);
// "2.4 GHz", "5 GHz" or "6 GHz".
QString bandText(Network::Band band);

} // namespace breakdown

#pragma once

#include "core/ConnectionDiagnosis.h"
#include "core/Models/Network.h"
#include "core/NetworkQualityMonitor.h"
#include "core/WiFiManager.h"
#include "ui/AppPalette.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class ConnectionBreakdownView;
class SpeedGraphBlock;

// The popover dashboard. It keeps no model of its own: it reads the Wi-Fi manager and its quality
// monitor, re-renders when a property it shows changes, and its decisions (what shows, which text,
// which symbol, which colour) are pure functions of that state, declared here as static members so
// they can be checked without drawing anything.
//
// The members are spread over one .cpp file per concern: the shell (MenuContent.cpp), the overview
// and verdicts (MenuContentVerdicts.cpp), the breakdown (MenuContentBreakdown.cpp), the graph
// (SpeedGraphBlock.cpp), the report (MenuContentReport.cpp) and the explanations
// (MenuContentMetricInfo.cpp).
class MenuContent final : public QWidget {
    Q_OBJECT

public:
    explicit MenuContent(WiFiManager& manager, QWidget* parent = nullptr);
    ~MenuContent() override;

    WiFiManager& manager() const { return m_manager; }
    ui::ColorScheme colorScheme() const;

    // --- shell ---------------------------------------------------------------------------------

    bool didCopyDiagnostics() const { return m_didCopyDiagnostics; }
    // Sets the "Copied" mark's flag and shows or hides the mark.
    void setDidCopyDiagnostics(bool copied);

    // --- end of shell ---

    // --- overview and verdicts -----------------------------------------------------------------

    // --- end of overview and verdicts ---

    // --- breakdown -----------------------------------------------------------------------------

    // How a breakdown figure is judged; the tone colours the row's value and symbol.
    enum class MetricTone { neutral, good, warning, bad, unknown };
    static QColor toneColor(MetricTone tone, ui::ColorScheme scheme);

    struct PathDiagnosis {
        QString label;
        MetricTone tone = MetricTone::unknown;
        bool operator==(const PathDiagnosis&) const = default;
    };
    // The "Path" row: where the monitor places the trouble, refined by the current signal.
    static PathDiagnosis pathDiagnosis(const NetworkQualityMonitor& monitor, const ConnectionDiagnosis& diagnosis);
    static PathDiagnosis pathDiagnosis(NetworkQualityMonitor::ConnectionIssue issue,
                                       std::optional<double> gatewayLatencyMs,
                                       std::optional<double> internetLatencyMs, const ConnectionDiagnosis& diagnosis);

    // The workload label, with up to two active tunnel names in brackets.
    static QString vpnWorkloadLabel(const NetworkQualityMonitor& monitor);
    static QString vpnWorkloadLabel(NetworkQualityMonitor::WorkloadState state, bool hasActiveTunnel,
                                    const QStringList& tunnelInterfaceNames);

    // Rows fed by the current network; "--" without one.
    static QString wifiSNRLabel(const std::optional<Network>& network);
    static MetricTone snrTone(const std::optional<Network>& network);
    static QString wifiSignalAndNoiseLabel(const std::optional<Network>& network);

    // A latency or time: "--" when absent or not above 0, else "%.0f ms".
    static QString latencyText(std::optional<double> ms);
    // Good below `goodBelow`, warning below `warningBelow`, else bad, on the unrounded value.
    static MetricTone latencyTone(std::optional<double> ms, double goodBelow, double warningBelow);
    // A packet loss: "--" when absent or below 0, else "%.1f%%"; 0 is a figure.
    static QString packetLossText(std::optional<double> percent);
    static MetricTone packetLossTone(std::optional<double> percent);

    // Everything the breakdown shows, read from the manager at one render.
    struct BreakdownInputs {
        std::optional<Network> network;
        std::optional<double> transmitRateMbps;
        std::optional<ConnectionDiagnosis::Signal> signal;
        NetworkQualityMonitor::ConnectionIssue connectionIssue = NetworkQualityMonitor::ConnectionIssue::none;
        std::optional<double> gatewayLatencyMs;
        std::optional<double> internetLatencyMs;
        std::optional<double> gatewayPacketLossPercent;
        std::optional<double> internetPacketLossPercent;
        std::optional<double> dnsLookupMs;
        double loadedLatencyP95Ms = 0;
        NetworkQualityMonitor::CaptivePortalStatus captivePortalStatus =
            NetworkQualityMonitor::CaptivePortalStatus::unknown;
        NetworkQualityMonitor::WorkloadState workloadState = NetworkQualityMonitor::WorkloadState::quiet;
        bool hasActiveTunnel = false;
        QStringList tunnelInterfaceNames;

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
    static std::vector<BreakdownCardModel> connectionBreakdownCards(const BreakdownInputs& inputs);
    static std::vector<BreakdownCardModel> connectionBreakdownCards(const WiFiManager& manager,
                                                                    const ConnectionDiagnosis& diagnosis);
    // "Not checked", "Clear", "Login needed" or "Unreachable".
    static QString captivePortalText(NetworkQualityMonitor::CaptivePortalStatus status);
    // "2.4 GHz", "5 GHz" or "6 GHz".
    static QString bandText(Network::Band band);

    // --- end of breakdown ---

    // --- graph ---------------------------------------------------------------------------------

    using SpeedPoint = NetworkQualityMonitor::SpeedPoint;
    // Each sample weighted 0.6 against 0.2 for each neighbour; fewer than three pass unchanged.
    static QList<SpeedPoint> smoothedHistory(const QList<SpeedPoint>& history);
    // Catmull-Rom through the points as cubic segments; empty below two points.
    static QPainterPath smoothPath(const QList<QPointF>& points);
    // Full scale of the graph: at least 10, 14 % above the larger of the peak and the monitor's scale.
    static double graphTop(const QList<SpeedPoint>& smoothed, double graphScaleMbps);
    struct GraphPoints {
        QList<QPointF> download;
        QList<QPointF> upload;
        double top = 0;
    };
    // Canvas points of both curves; none below two samples (nothing is drawn then).
    static std::optional<GraphPoints> graphPoints(const QList<SpeedPoint>& smoothed, double graphScaleMbps,
                                                  const QSizeF& canvas);
    // How the block sizes and shades the graph while a check runs and otherwise.
    struct GraphBlockLayout {
        int graphHeight = 68;
        double graphOpacity = 0.78;
        int topPadding = 2;
        int bottomPadding = 2;
        int horizontalOverhang = 12;
        bool showsProgressBar = false;
    };
    static GraphBlockLayout graphBlockLayout(bool isRunning);
    // Progress as the bar draws it: clamped to 0.04 to 0.96.
    static double clampedTestingProgress(double progress);
    // The bar's accessibility value: the whole percent, truncated, then " percent".
    static QString testingProgressAccessibilityValue(double progress);

    // --- end of graph ---

    // --- report --------------------------------------------------------------------------------

    // Builds the report, puts it on the clipboard, shows "Copied" for 1.8 s and reports the copy.
    void copyDiagnosticsToClipboard();

    // Below 10 with one decimal, otherwise none; negative or not a number counts as 0.
    static QString formatSpeedNumber(double mbps);
    static QString jitterLabel(const NetworkQualityMonitor& monitor);
    static QString jitterLabel(std::optional<double> internetJitterMs, double loadedJitterMs);
    static QString packetLossLabel(const NetworkQualityMonitor& monitor);
    static QString packetLossLabel(std::optional<double> gatewayPercent, std::optional<double> internetPercent);
    static QString jitterHistoryLabel(const NetworkQualityMonitor& monitor);
    static QString jitterHistoryLabel(const QList<double>& jitterHistoryMs);
    static QString packetLossHistoryLabel(const NetworkQualityMonitor& monitor);
    static QString packetLossHistoryLabel(const QList<double>& packetLossHistoryPercent);
    // Whole minutes since `since`, at least 1, followed by "m ago".
    static QString relativeTimeString(const QDateTime& since, const QDateTime& now);

    // Everything the report writes, read from the manager at the moment of the copy.
    struct DiagnosticsReportInputs {
        std::optional<Network> network;
        std::optional<double> transmitRateMbps;
        double downloadMbps = 0;
        double uploadMbps = 0;
        std::optional<double> gatewayLatencyMs;
        std::optional<double> internetLatencyMs;
        double loadedLatencyP95Ms = 0;
        std::optional<double> dnsLookupMs;
        NetworkQualityMonitor::CaptivePortalStatus captivePortalStatus =
            NetworkQualityMonitor::CaptivePortalStatus::unknown;
        QString vpnWorkload;
        std::optional<double> internetJitterMs;
        double loadedJitterMs = 0;
        std::optional<double> gatewayPacketLossPercent;
        std::optional<double> internetPacketLossPercent;
        QList<double> jitterHistoryMs;
        QList<double> packetLossHistoryPercent;
        double reliabilityScore = 0;
        QString reliabilityLabel;
        NetworkQualityMonitor::ReliabilityTrend reliabilityTrend =
            NetworkQualityMonitor::ReliabilityTrend::buildingTrend;
        std::optional<QDateTime> lastTestTime;

        static DiagnosticsReportInputs from(const WiFiManager& manager);
    };
    // The report's 24 lines, in order.
    static QStringList diagnosticsReportLines(const DiagnosticsReportInputs& inputs, const QDateTime& now);
    // The lines joined by single line feeds.
    static QString diagnosticsReport(const WiFiManager& manager, const QDateTime& now);
    static QString reliabilityTrendText(NetworkQualityMonitor::ReliabilityTrend trend);

    // --- end of report ---

    // --- explanations --------------------------------------------------------------------------

    // What one breakdown figure means, shown in its row's info popover.
    struct MetricInfo {
        QString title;
        QString explanation;
        bool operator==(const MetricInfo&) const = default;
    };
    // The explanation for a breakdown row, by its exact title; none for any other text.
    static std::optional<MetricInfo> metricInfo(const QString& rowTitle);
    // The row's info button and its popover (MetricInfoPopoverButton.h).
    class MetricInfoPopoverButton;

    // --- end of explanations ---

private:
    WiFiManager& m_manager;

    // --- shell state ---------------------------------------------------------------------------
    bool m_didCopyDiagnostics = false;

    // --- end of shell state ---
};

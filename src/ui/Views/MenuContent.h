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

    // The "Advanced info" dock is expanded. Every change is reported as a product event.
    bool showAdvancedTray() const { return m_showAdvancedTray; }
    void setShowAdvancedTray(bool expanded);

    // Call applications that put the dashboard into meeting mode, by exact identifier.
    static const QStringList& meetingApplicationBundleIdentifiers();
    // The identifier when it names a call application; none otherwise (letter case counts).
    static std::optional<QString> meetingAppName(const std::optional<QString>& frontmostBundleIdentifier);
    // The focused application when it is a call application; none without a workspace.
    std::optional<QString> detectedMeetingAppName() const;

    // What the dashboard shows, from the state read at one render.
    struct VisibilityInputs {
        bool hasNetwork = false;
        bool isRunning = false;
        bool hasFreshResult = false;
        qint64 successfulRuns = 0;
        double reliabilityScore = 0; // 0 to 100
        bool meetingMode = false;
    };
    struct Visibility {
        bool runAgainButton = false;
        bool overviewRow = false;
        bool graphBlock = false;
        bool activityCard = false;
        bool advancedDock = false;
        bool bandAndSecurityPills = false;
        bool modePill = false;
        bool pathPill = false;
        bool operator==(const Visibility&) const = default;
    };
    static Visibility visibility(const VisibilityInputs& inputs);

    // A pill of the identity row: symbol name, label and tooltip.
    struct MetaPill {
        QString icon;
        QString text;
        QString help;
        bool operator==(const MetaPill&) const = default;
    };
    static MetaPill bandPill(Network::Band band);
    static MetaPill securityPill(Network::SecurityType security);
    static MetaPill pathPill();

    // Opacities of the primary label colour behind the identity row and behind the pills.
    static double identityRowBackgroundOpacity(ui::ColorScheme scheme);
    static double pillBackgroundOpacity(ui::ColorScheme scheme);
    // Caption and tray text colour: the muted role in dark appearance, black at 0.62 in light.
    static QColor mutedTextColor(ui::ColorScheme scheme);

    // The header's application icon: the "AppIcon" resource, else "AppIcon.icns" beside the
    // executable; a null image when neither is readable.
    static class QImage menuHeaderAppIcon();

    // The dashboard fills its rectangle with the window colour, unless it sits on a panel of its own
    // (the popover's).
    void setDrawsBackground(bool draws);

    // Re-reads the manager and the monitor and updates every section in place.
    void render();

    // --- end of shell ---

    // --- overview and verdicts -----------------------------------------------------------------

    // One activity row with its grade.
    struct QuickActionStatus {
        // Best to worst.
        enum class Severity { smooth, good, okay, watch, risky };
        QString title;
        QString icon;
        Severity severity = Severity::smooth;
        bool operator==(const QuickActionStatus&) const = default;
    };
    using Severity = QuickActionStatus::Severity;

    // The everyday rows, then the meeting rows, each set in display order.
    enum class OutcomeRowKind {
        browsing,
        aiChats,
        streaming,
        calls,
        gaming,
        joining,
        talking,
        cameraOn,
        screenShare,
        uploadingFiles
    };
    static QString title(OutcomeRowKind kind);
    static QString icon(OutcomeRowKind kind);
    static const std::vector<OutcomeRowKind>& rowKinds(bool meetingMode);

    // The figures the verdicts are computed from: throughput, responsiveness and loaded latency from
    // the diagnosis's measurements when it has them, else from the monitor; loss (the worse of the
    // two pings) and DNS time from the monitor, a missing value counting as 0.
    struct VerdictFigures {
        double downloadMbps = 0;
        double uploadMbps = 0;
        qint64 responsiveness = 0;
        double loadedLatencyP95Ms = 0;
        double lossPercent = 0;
        double dnsMs = 0;
        bool streamingSeen = false;
        static VerdictFigures from(const ConnectionDiagnosis& diagnosis,
                                   const NetworkQualityMonitor& monitor);
    };

    // The first rule of the kind that holds decides; a figure that is not a number never earns a
    // better grade.
    static Severity outcomeSeverity(OutcomeRowKind kind, const VerdictFigures& figures);
    // The five rows of the everyday or the meeting set, in order.
    static std::vector<QuickActionStatus> practicalStatuses(const VerdictFigures& figures, bool meetingMode);
    // The grade of the overview symbol and its sentences.
    static Severity heroSeverity(const VerdictFigures& figures, bool meetingMode);

    // Everything the overview sentences depend on, read at one render.
    struct OverviewInputs {
        bool isRunning = false;
        bool hasResult = false;
        bool meetingMode = false;
        bool isPreliminaryResult = false;
        double downloadMbps = 0; // the monitor's published figures
        double uploadMbps = 0;
        double reliabilityScore = 0; // 0 to 100
        VerdictFigures figures;      // from a diagnosis read for this render
    };
    static OverviewInputs overviewInputs(const NetworkQualityMonitor& monitor,
                                         const ConnectionDiagnosis& diagnosis, bool isRunning, bool hasResult,
                                         bool meetingMode);
    static QString reliabilityPrimarySentence(const OverviewInputs& inputs);
    static QString reliabilitySecondarySentence(const OverviewInputs& inputs);
    // The score out of ten, clamped to 0 to 10.
    static double scoreOutOfTen(double reliabilityScore);
    // "live-primary-7.3" and "live-secondary-7.3": a new identity fades its line in anew.
    static QString primaryLineIdentity(double reliabilityScore);
    static QString secondaryLineIdentity(double reliabilityScore);

    // The rows split into "May be unstable" (worse than good) and "Should work" / "Looks stable".
    struct StatusSection {
        QString title;
        std::vector<QuickActionStatus> statuses;
        bool operator==(const StatusSection&) const = default;
    };
    static std::vector<StatusSection> practicalRowsGroup(const std::vector<QuickActionStatus>& statuses);
    // The call overview's sentence in meeting mode.
    static QString meetingOverviewSentence(const VerdictFigures& figures);

    // Presentation of a grade.
    static QColor severityColor(Severity severity, ui::ColorScheme scheme);
    static QString verdictWord(Severity severity);
    static QString verdictSymbol(Severity severity);
    static QString heroSymbol(Severity severity);
    // Smooth and good rows show only the check mark.
    static bool showsVerdictWord(Severity severity);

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
    static PathDiagnosis pathDiagnosis(const NetworkQualityMonitor& monitor,
                                       const ConnectionDiagnosis& diagnosis);
    static PathDiagnosis pathDiagnosis(NetworkQualityMonitor::ConnectionIssue issue,
                                       std::optional<double> gatewayLatencyMs,
                                       std::optional<double> internetLatencyMs,
                                       const ConnectionDiagnosis& diagnosis);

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
    static QString packetLossLabel(std::optional<double> gatewayPercent,
                                   std::optional<double> internetPercent);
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
    bool m_showAdvancedTray = false;
    bool m_renderPending = false;
    bool m_drawsBackground = true;

    class Pill;
    class FadingLine;
    class RoundedBackground;
    class StatusRow;
    class Chevron;

    void observe(QObject* source);
    Q_SLOT void scheduleRender();
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void buildHeader(class QVBoxLayout* root);
    void buildConnectionInfoBar(class QVBoxLayout* root);
    void buildAdvancedDock(class QVBoxLayout* root);
    void buildActivityCard(class QVBoxLayout* parent);
    void runAgain();
    void openSettings();
    void renderHeader(const Visibility& visible, ui::ColorScheme scheme);
    void renderIdentityRow(const Visibility& visible, ui::ColorScheme scheme);
    void renderOverview(const Visibility& visible, bool meetingMode, ui::ColorScheme scheme);
    void renderActivityCard(const Visibility& visible, bool meetingMode, ui::ColorScheme scheme);
    void renderAdvancedDock(const Visibility& visible, ui::ColorScheme scheme);

    QWidget* m_header = nullptr;
    class QLabel* m_appIcon = nullptr;
    class QLabel* m_title = nullptr;
    class QToolButton* m_runAgainButton = nullptr;
    class QToolButton* m_settingsButton = nullptr;

    QWidget* m_connectionInfoBar = nullptr;
    RoundedBackground* m_identityRow = nullptr;
    class QLabel* m_badge = nullptr;
    class QLabel* m_networkName = nullptr;
    Pill* m_bandPill = nullptr;
    Pill* m_securityPill = nullptr;
    Pill* m_modePill = nullptr;
    Pill* m_pathPill = nullptr;
    QWidget* m_overviewRow = nullptr;
    class RevealBox* m_overviewBox = nullptr;
    class QLabel* m_heroSymbol = nullptr;
    FadingLine* m_primaryLine = nullptr;
    FadingLine* m_secondaryLine = nullptr;
    class QSpacerItem* m_graphGap = nullptr;
    SpeedGraphBlock* m_graphBlock = nullptr;

    QWidget* m_activityCard = nullptr;
    class RevealBox* m_activityCardBox = nullptr;
    class QLabel* m_callReadiness = nullptr;
    QWidget* m_callOverview = nullptr;
    class QLabel* m_callOverviewSymbol = nullptr;
    class QLabel* m_callOverviewTitle = nullptr;
    class QLabel* m_callOverviewSentence = nullptr;
    struct SectionWidgets {
        QWidget* box = nullptr;
        class QLabel* title = nullptr;
        std::vector<StatusRow*> rows;
    };
    SectionWidgets m_sections[2];

    QWidget* m_advancedDock = nullptr;
    class QToolButton* m_advancedToggle = nullptr;
    Chevron* m_advancedChevron = nullptr;
    class QScrollArea* m_advancedTray = nullptr;
    QWidget* m_trayContent = nullptr;
    ConnectionBreakdownView* m_breakdown = nullptr;
    class QToolButton* m_copyButton = nullptr;
    class QLabel* m_copiedMark = nullptr;

    // --- end of shell state ---
};

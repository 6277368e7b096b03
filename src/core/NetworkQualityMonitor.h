#pragma once

#include "core/Published.h"
#include "core/TaskHandle.h"
#include "platform/Platform.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <concepts>
#include <cstdint>
#include <optional>
#include <variant>

class QualityCheckEvents;
class WiFiManager;

// One decoded output of the network-quality tool. The member names are the tool's JSON keys.
struct NetworkQualityResult {
    double dl_throughput = 0;  // bits per second
    double ul_throughput = 0;  // bits per second
    double responsiveness = 0; // round trips per minute
    std::optional<qint64> dl_flows;
    std::optional<qint64> ul_flows;
    std::optional<QString> interface_name;
    std::optional<double> base_rtt; // milliseconds
    std::optional<QList<double>> lud_foreign_h2_req_resp;
    std::optional<QList<double>> lud_foreign_dl_h2_req_resp;
    std::optional<QList<double>> lud_foreign_ul_h2_req_resp;

    // The preferred latency list when it holds a value, otherwise the download-load samples followed
    // by the upload-load ones.
    QList<double> loadedLatencySamples() const;

    // Strict decoding: a required key missing, null or mistyped, or an optional key present with the
    // wrong type, gives no result. JSON integers are accepted for floating-point keys.
    static std::optional<NetworkQualityResult> decode(const QByteArray& json);
};

// Why a run of the network-quality tool failed once it had been launched.
enum class SpeedTestError { processError, parseError };

// The tool could not be started; the platform's own description.
struct ToolLaunchError {
    QString message;
};

using NetworkQualityRunOutcome = std::variant<NetworkQualityResult, SpeedTestError, ToolLaunchError>;

// The figures of one successful run.
struct SingleRunMetrics {
    double downloadMbps = 0;
    double uploadMbps = 0;
    double responsiveness = 0;
    double baseRTTMs = 0;
    double loadedP50Ms = 0;
    double loadedP95Ms = 0;
    double loadedJitterMs = 0;
    double latencyInflation = 0;
};

// The quality engine's state: the published result of the current or last check, the run state, the
// live graph, the histories, the ambient-traffic view and the path figures. Confined to the main
// thread. Every stored property has its own change signal; a property whose type has equality
// notifies only when a write changes it, the others on every write.
//
// The members are spread over one .cpp file per concern: state (NetworkQualityMonitor.cpp), the tool
// run and aggregation (NetworkQualityRun.cpp), the score and verdicts (ReliabilityScore.cpp) and the
// traffic samplers (TrafficSampling.cpp), the check lifecycle (NetworkQualityMonitorLifecycle.cpp)
// and the path diagnostics (PathDiagnostics.cpp).
class NetworkQualityMonitor final : public QObject {
    Q_OBJECT

public:
    enum class RunTrigger { manual, connectionChange, scheduled };
    Q_ENUM(RunTrigger)
    enum class CaptivePortalStatus { unknown, clear, detected, unreachable };
    Q_ENUM(CaptivePortalStatus)
    enum class ConnectionIssue { none, wifiProblem, ispProblem, bothProblems };
    Q_ENUM(ConnectionIssue)
    enum class WorkloadState { quiet, busy, vpn, vpnBusy };
    Q_ENUM(WorkloadState)
    enum class ReliabilityTrend { improving, worsening, stable, buildingTrend };
    Q_ENUM(ReliabilityTrend)

    Q_PROPERTY(double downloadMbps READ downloadMbps NOTIFY downloadMbpsChanged)
    Q_PROPERTY(double uploadMbps READ uploadMbps NOTIFY uploadMbpsChanged)
    Q_PROPERTY(qint64 responsiveness READ responsiveness NOTIFY responsivenessChanged)
    Q_PROPERTY(double baseRTTMs READ baseRTTMs NOTIFY baseRTTMsChanged)
    Q_PROPERTY(double loadedLatencyP50Ms READ loadedLatencyP50Ms NOTIFY loadedLatencyP50MsChanged)
    Q_PROPERTY(double loadedLatencyP95Ms READ loadedLatencyP95Ms NOTIFY loadedLatencyP95MsChanged)
    Q_PROPERTY(double loadedJitterMs READ loadedJitterMs NOTIFY loadedJitterMsChanged)
    Q_PROPERTY(double latencyInflation READ latencyInflation NOTIFY latencyInflationChanged)
    Q_PROPERTY(double throughputVariation READ throughputVariation NOTIFY throughputVariationChanged)
    Q_PROPERTY(
        double responsivenessVariation READ responsivenessVariation NOTIFY responsivenessVariationChanged)
    Q_PROPERTY(double confidenceScore READ confidenceScore NOTIFY confidenceScoreChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(qint64 runCount READ runCount NOTIFY runCountChanged)
    Q_PROPERTY(qint64 successfulRuns READ successfulRuns NOTIFY successfulRunsChanged)
    Q_PROPERTY(qint64 trafficAffectedRuns READ trafficAffectedRuns NOTIFY trafficAffectedRunsChanged)
    Q_PROPERTY(std::optional<QDateTime> lastTestTime READ lastTestTime NOTIFY lastTestTimeChanged)
    Q_PROPERTY(RunTrigger activeRunTrigger READ activeRunTrigger NOTIFY activeRunTriggerChanged)
    Q_PROPERTY(
        RunTrigger lastCompletedRunTrigger READ lastCompletedRunTrigger NOTIFY lastCompletedRunTriggerChanged)
    Q_PROPERTY(std::optional<double> gatewayLatencyMs READ gatewayLatencyMs NOTIFY gatewayLatencyMsChanged)
    Q_PROPERTY(std::optional<double> internetLatencyMs READ internetLatencyMs NOTIFY internetLatencyMsChanged)
    Q_PROPERTY(std::optional<double> gatewayPacketLossPercent READ gatewayPacketLossPercent NOTIFY
                   gatewayPacketLossPercentChanged)
    Q_PROPERTY(std::optional<double> internetPacketLossPercent READ internetPacketLossPercent NOTIFY
                   internetPacketLossPercentChanged)
    Q_PROPERTY(std::optional<double> gatewayJitterMs READ gatewayJitterMs NOTIFY gatewayJitterMsChanged)
    Q_PROPERTY(std::optional<double> internetJitterMs READ internetJitterMs NOTIFY internetJitterMsChanged)
    Q_PROPERTY(std::optional<double> dnsLookupMs READ dnsLookupMs NOTIFY dnsLookupMsChanged)
    Q_PROPERTY(
        CaptivePortalStatus captivePortalStatus READ captivePortalStatus NOTIFY captivePortalStatusChanged)
    Q_PROPERTY(bool hasActiveTunnel READ hasActiveTunnel NOTIFY hasActiveTunnelChanged)
    Q_PROPERTY(QStringList tunnelInterfaceNames READ tunnelInterfaceNames NOTIFY tunnelInterfaceNamesChanged)
    Q_PROPERTY(QList<double> jitterHistoryMs READ jitterHistoryMs NOTIFY jitterHistoryMsChanged)
    Q_PROPERTY(QList<double> packetLossHistoryPercent READ packetLossHistoryPercent NOTIFY
                   packetLossHistoryPercentChanged)
    Q_PROPERTY(
        QList<ReliabilitySample> reliabilityHistory READ reliabilityHistory NOTIFY reliabilityHistoryChanged)
    Q_PROPERTY(double liveDownloadMbps READ liveDownloadMbps NOTIFY liveDownloadMbpsChanged)
    Q_PROPERTY(double liveUploadMbps READ liveUploadMbps NOTIFY liveUploadMbpsChanged)
    Q_PROPERTY(double graphScaleMbps READ graphScaleMbps NOTIFY graphScaleMbpsChanged)
    Q_PROPERTY(QList<SpeedPoint> speedHistory READ speedHistory NOTIFY speedHistoryChanged)
    Q_PROPERTY(double sustainedDownloadMbps READ sustainedDownloadMbps NOTIFY sustainedDownloadMbpsChanged)
    Q_PROPERTY(double sustainedUploadMbps READ sustainedUploadMbps NOTIFY sustainedUploadMbpsChanged)
    Q_PROPERTY(bool observedHDStreamingTraffic READ observedHDStreamingTraffic NOTIFY
                   observedHDStreamingTrafficChanged)
    Q_PROPERTY(bool observed4KStreamingTraffic READ observed4KStreamingTraffic NOTIFY
                   observed4KStreamingTrafficChanged)
    Q_PROPERTY(std::optional<WiFiSignalSnapshot> wifiSignalSnapshot READ wifiSignalSnapshot WRITE
                   setWifiSignalSnapshot NOTIFY wifiSignalSnapshotChanged)
    Q_PROPERTY(QObject* ownerManager READ ownerManagerObject WRITE setOwnerManager NOTIFY ownerManagerChanged)

    static QString text(RunTrigger trigger);
    static std::optional<RunTrigger> runTriggerFromText(const QString& text);
    static QString text(CaptivePortalStatus status);
    static std::optional<CaptivePortalStatus> captivePortalStatusFromText(const QString& text);
    // "Quiet", "Apps competing", ...: shown by the dashboard and written in the completion log.
    static QString displayLabel(WorkloadState state);

    // Signal of the current connection; deliberately without equality, so every status refresh
    // that writes it notifies.
    struct WiFiSignalSnapshot {
        int rssi = 0;
        int noise = 0;
    };
    struct ReliabilitySample {
        QDateTime timestamp;
        double scoreOutOfTen = 0;
    };
    // One point of the live speed graph.
    struct SpeedPoint {
        double dl = 0;
        double ul = 0;
    };
    struct AmbientTrafficSample {
        QDateTime timestamp;
        double downloadMbps = 0;
        double uploadMbps = 0;
    };
    // The figures of one check: its result and its path figures. The monitor publishes each field as
    // its own property of the same name; snapshots, score inputs, events and the dashboard take the
    // value whole.
    struct CheckFigures {
        double downloadMbps = 0;
        double uploadMbps = 0;
        qint64 responsiveness = 0;
        double baseRTTMs = 0;
        double loadedLatencyP50Ms = 0;
        double loadedLatencyP95Ms = 0;
        double loadedJitterMs = 0;
        double latencyInflation = 0;
        double throughputVariation = 0;
        double responsivenessVariation = 0;
        double confidenceScore = 0;
        std::optional<double> gatewayLatencyMs;
        std::optional<double> internetLatencyMs;
        std::optional<double> gatewayPacketLossPercent;
        std::optional<double> internetPacketLossPercent;
        std::optional<double> gatewayJitterMs;
        std::optional<double> internetJitterMs;
        std::optional<double> dnsLookupMs;
        CaptivePortalStatus captivePortalStatus = CaptivePortalStatus::unknown;
        bool hasActiveTunnel = false;
        QStringList tunnelInterfaceNames;

        // The larger of the two ping losses, an absent one counting as 0.
        double worstPacketLossPercent() const;
    };
    // The published result as it stood when a check started, put back when the check fails.
    struct ResultSnapshot {
        CheckFigures figures;
        qint64 successfulRuns = 0;
        qint64 trafficAffectedRuns = 0;
        QList<SpeedPoint> speedHistory;
        double graphScaleMbps = 25;
        std::optional<QDateTime> lastTestTime;
        RunTrigger lastCompletedRunTrigger = RunTrigger::manual;
    };
    // Every input of the reliability score, read from the monitor at one moment.
    struct ScoreInputs {
        CheckFigures figures;
        double sustainedDownloadMbps = 0;
        double sustainedUploadMbps = 0;
        std::optional<WiFiSignalSnapshot> wifiSignalSnapshot;
    };
    // Received and sent bytes of the Wi-Fi interface.
    struct ByteCounters {
        quint64 received = 0;
        quint64 sent = 0;
    };
    using PingStats = platform::PingStats;
    struct TunnelDetection {
        bool isActive = false;
        QStringList names;
    };
    // Where the path diagnostics look: settings under "diagnostics.", with public defaults.
    struct DiagnosticsTargets {
        QString resolverAddress; // pinged
        QString resolverHost;    // looked up
        QString captivePortalHost;
        QString browserPortalHost;
    };
    static inline const QString resolverAddressKey = QStringLiteral("diagnostics.resolverAddress");
    static inline const QString resolverHostKey = QStringLiteral("diagnostics.resolverHost");
    static inline const QString captivePortalHostKey = QStringLiteral("diagnostics.captivePortalHost");
    static inline const QString browserPortalHostKey = QStringLiteral("diagnostics.browserPortalHost");

    static constexpr double staleResultMaxAge = 1800; // seconds
    static constexpr int liveSamplingIntervalMilliseconds = 250;
    static constexpr int maxHistoryPoints = 240;
    static constexpr int maxAmbientSamples = 90;
    static constexpr double ambientWindowSeconds = 90;
    static constexpr double lowCrossTrafficThresholdMbps = 1.5;
    static constexpr int maxDiagnosticHistoryPoints = 8;
    static constexpr int maxReliabilityHistoryPoints = 24;

    // Takes its clock, tools, counters, resolver and settings from the platform services, and starts
    // the ambient-traffic sampler, which runs for the life of the monitor.
    explicit NetworkQualityMonitor(const platform::Services& services = platform::current(),
                                   QObject* parent = nullptr);
    ~NetworkQualityMonitor() override;

    // The result and path figures below as one value.
    CheckFigures checkFigures() const { return m_figures; }

    // Result figures.
    double downloadMbps() const { return m_figures.downloadMbps; }
    double uploadMbps() const { return m_figures.uploadMbps; }
    qint64 responsiveness() const { return m_figures.responsiveness; }
    double baseRTTMs() const { return m_figures.baseRTTMs; }
    double loadedLatencyP50Ms() const { return m_figures.loadedLatencyP50Ms; }
    double loadedLatencyP95Ms() const { return m_figures.loadedLatencyP95Ms; }
    double loadedJitterMs() const { return m_figures.loadedJitterMs; }
    double latencyInflation() const { return m_figures.latencyInflation; }
    double throughputVariation() const { return m_figures.throughputVariation; }
    double responsivenessVariation() const { return m_figures.responsivenessVariation; }
    double confidenceScore() const { return m_figures.confidenceScore; }

    // Run state.
    bool isRunning() const { return m_isRunning; }
    qint64 runCount() const { return m_runCount; }
    qint64 successfulRuns() const { return m_successfulRuns; }
    qint64 trafficAffectedRuns() const { return m_trafficAffectedRuns; }
    std::optional<QDateTime> lastTestTime() const { return m_lastTestTime; }
    RunTrigger activeRunTrigger() const { return m_activeRunTrigger; }
    RunTrigger lastCompletedRunTrigger() const { return m_lastCompletedRunTrigger; }

    // Path figures; absent when not measured in the current check.
    std::optional<double> gatewayLatencyMs() const { return m_figures.gatewayLatencyMs; }
    std::optional<double> internetLatencyMs() const { return m_figures.internetLatencyMs; }
    std::optional<double> gatewayPacketLossPercent() const { return m_figures.gatewayPacketLossPercent; }
    std::optional<double> internetPacketLossPercent() const { return m_figures.internetPacketLossPercent; }
    std::optional<double> gatewayJitterMs() const { return m_figures.gatewayJitterMs; }
    std::optional<double> internetJitterMs() const { return m_figures.internetJitterMs; }
    std::optional<double> dnsLookupMs() const { return m_figures.dnsLookupMs; }
    CaptivePortalStatus captivePortalStatus() const { return m_figures.captivePortalStatus; }
    bool hasActiveTunnel() const { return m_figures.hasActiveTunnel; }
    QStringList tunnelInterfaceNames() const { return m_figures.tunnelInterfaceNames; }

    // Histories, oldest first.
    QList<double> jitterHistoryMs() const { return m_jitterHistoryMs; }
    QList<double> packetLossHistoryPercent() const { return m_packetLossHistoryPercent; }
    QList<ReliabilitySample> reliabilityHistory() const { return m_reliabilityHistory; }

    // Live graph.
    double liveDownloadMbps() const { return m_liveDownloadMbps; }
    double liveUploadMbps() const { return m_liveUploadMbps; }
    double graphScaleMbps() const { return m_graphScaleMbps; }
    QList<SpeedPoint> speedHistory() const { return m_speedHistory; }

    // Ambient traffic.
    double sustainedDownloadMbps() const { return m_sustainedDownloadMbps; }
    double sustainedUploadMbps() const { return m_sustainedUploadMbps; }
    bool observedHDStreamingTraffic() const { return m_observedHDStreamingTraffic; }
    bool observed4KStreamingTraffic() const { return m_observed4KStreamingTraffic; }

    // Links. The Wi-Fi manager writes the signal on every status refresh (absent when not connected)
    // and sets itself as the owner; the owner is held weakly.
    std::optional<WiFiSignalSnapshot> wifiSignalSnapshot() const { return m_wifiSignalSnapshot; }
    void setWifiSignalSnapshot(std::optional<WiFiSignalSnapshot> snapshot);
    QObject* ownerManagerObject() const { return m_ownerManager.data(); }
    void setOwnerManager(QObject* manager);
    // The owner as a Wi-Fi manager; instantiated where WiFiManager is a complete type.
    template <typename Manager = WiFiManager> Manager* ownerManager() const {
        return qobject_cast<Manager*>(m_ownerManager.data());
    }

    // Derived values.
    bool hasFreshTestResults() const;
    double runProgress() const;
    bool isPreliminaryResult() const;

    // Score and verdicts, recomputed on every read.
    ScoreInputs scoreInputs() const;
    double reliabilityScore() const;
    QString reliabilityLabel() const;
    ReliabilityTrend reliabilityTrend(double window) const;
    ConnectionIssue connectionIssue() const;
    WorkloadState workloadState() const;

    // One run of the network-quality tool. The output is read to its end off the main thread and
    // the caller resumes on the main thread; there is no time-out.
    QCoro::Task<NetworkQualityRunOutcome> runAppleNetworkQualityTest();
    static SingleRunMetrics metricsFrom(const NetworkQualityResult& result);
    // Folds a check's successful runs into the published result.
    void applyAggregatedResults(const QList<SingleRunMetrics>& runs, qint64 trafficRuns, qint64 expectedRuns);
    double calculateConfidenceScore(const QList<SingleRunMetrics>& runs, qint64 plannedRuns,
                                    qint64 trafficRuns) const;

    // Traffic sampling.
    ByteCounters getNetworkBytes() const;
    void ingestAmbientTrafficSample(double downloadMbps, double uploadMbps, const QDateTime& at);
    // Received plus sent rate over the given time, in Mbps; 0 when no time passed.
    QCoro::Task<double> sampleBackgroundTrafficMbps(int durationMs);

    // Check lifecycle. start() returns at once and does nothing while a check runs; the check goes on
    // in its own task. stop() marks the monitor idle and cancels that task; a tool already launched
    // runs to its end.
    void start(RunTrigger trigger, qint64 retryAttempt);
    void stop();

    // Path diagnostics. None of them fails: no answer is an absent figure.
    QCoro::Task<std::optional<PingStats>> ping(QString host, int count, int timeoutMs);
    std::optional<QString> getGatewayIP() const;
    std::optional<QString> defaultRouteInterfaceName() const;
    TunnelDetection detectActiveTunnelInterfaces() const;
    QCoro::Task<std::optional<double>> measureDNSLookupMs(QString host);
    // Both probes; a cancelled task abandons them, which counts as unreachable.
    QCoro::Task<CaptivePortalStatus> checkCaptivePortalStatus(TaskHandlePtr cancellation = {});
    QCoro::Task<CaptivePortalStatus> fetchCaptiveProbe(QUrl url, QString expectedBodyFragment,
                                                       TaskHandlePtr cancellation = {});
    static CaptivePortalStatus combineCaptiveProbes(std::optional<CaptivePortalStatus> first,
                                                    std::optional<CaptivePortalStatus> second);
    DiagnosticsTargets diagnosticsTargets() const;

signals:
    void downloadMbpsChanged();
    void uploadMbpsChanged();
    void responsivenessChanged();
    void baseRTTMsChanged();
    void loadedLatencyP50MsChanged();
    void loadedLatencyP95MsChanged();
    void loadedJitterMsChanged();
    void latencyInflationChanged();
    void throughputVariationChanged();
    void responsivenessVariationChanged();
    void confidenceScoreChanged();

    void isRunningChanged();
    void runCountChanged();
    void successfulRunsChanged();
    void trafficAffectedRunsChanged();
    void lastTestTimeChanged();
    void activeRunTriggerChanged();
    void lastCompletedRunTriggerChanged();
    void activeRetryAttemptChanged();
    void previousResultSnapshotChanged();
    void testStartTimeChanged();
    void isExecutingSpeedRunChanged();
    void testTaskChanged();
    void ambientTrafficTaskChanged();

    void gatewayLatencyMsChanged();
    void internetLatencyMsChanged();
    void gatewayPacketLossPercentChanged();
    void internetPacketLossPercentChanged();
    void gatewayJitterMsChanged();
    void internetJitterMsChanged();
    void dnsLookupMsChanged();
    void captivePortalStatusChanged();
    void hasActiveTunnelChanged();
    void tunnelInterfaceNamesChanged();

    void jitterHistoryMsChanged();
    void packetLossHistoryPercentChanged();
    void reliabilityHistoryChanged();

    void liveDownloadMbpsChanged();
    void liveUploadMbpsChanged();
    void graphScaleMbpsChanged();
    void speedHistoryChanged();

    void sustainedDownloadMbpsChanged();
    void sustainedUploadMbpsChanged();
    void observedHDStreamingTrafficChanged();
    void observed4KStreamingTrafficChanged();
    void ambientSamplesChanged();

    void wifiSignalSnapshotChanged();
    void ownerManagerChanged();

private:
    friend class NetworkQualityMonitorTestAccess;
    using Signal = void (NetworkQualityMonitor::*)();

    // The one write path of every stored property (the core's shared write rule).
    template <typename T, typename U> void publish(T& field, U&& value, Signal changed) {
        ::publish(this, field, std::forward<U>(value), changed);
    }

    // Ambient loop: one reading a second, for the life of the monitor.
    QCoro::Task<void> startAmbientTrafficMonitoring(TaskHandlePtr handle);
    // Live sampler of one check's speed run; records only while the tool runs and the check that
    // started it is still the current one.
    QCoro::Task<void> monitorLiveSpeed(std::uint64_t generation, TaskHandlePtr handle);
    void applyLiveSpeedUpdate(double downloadMbps, double uploadMbps);
    bool isCurrentCheck(std::uint64_t generation) const { return generation == m_checkGeneration; }

    QCoro::Task<void> runCheck(std::uint64_t generation, TaskHandlePtr handle);
    QCoro::Task<void> runSpeedTest(std::uint64_t generation, TaskHandlePtr handle);
    QCoro::Task<void> runPingDiagnostics(std::uint64_t generation, TaskHandlePtr handle);
    void finishSuccessfulCheck(const QList<SingleRunMetrics>& runs, qint64 trafficRuns);
    void finishFailedCheck();
    void finishCheck();
    QCoro::Task<void> retryAfterFailure(RunTrigger trigger, qint64 attempt);
    std::optional<ResultSnapshot> captureResultSnapshot() const;
    void restorePreviousResultSnapshotIfAvailable();
    void appendDiagnosticHistorySnapshot();
    void appendReliabilitySample();
    void clearResultForNewCheck();
    // The owner's event interface, while the owner lives.
    QualityCheckEvents* ownerEvents() const;
    // Write figures through the write rule, field by field, each group in the order of its properties.
    void publishMeasuredFigures(const CheckFigures& figures);
    void publishVariationAndConfidence(const CheckFigures& figures);
    void publishPathFigures(const CheckFigures& figures);

    platform::Services m_services;
    // The missing ping tool is logged once, not at every check.
    bool m_pingUnavailableLogged = false;
    // Increased by every check's start; a task that captured an older value writes nothing.
    std::uint64_t m_checkGeneration = 0;

    // Each field is published as the property of its name.
    CheckFigures m_figures;

    bool m_isRunning = false;
    qint64 m_runCount = 0;
    qint64 m_successfulRuns = 0;
    qint64 m_trafficAffectedRuns = 0;
    std::optional<QDateTime> m_lastTestTime;
    RunTrigger m_activeRunTrigger = RunTrigger::manual;
    RunTrigger m_lastCompletedRunTrigger = RunTrigger::manual;
    qint64 m_activeRetryAttempt = 0;
    std::optional<ResultSnapshot> m_previousResultSnapshot;
    std::optional<QDateTime> m_testStartTime;
    bool m_isExecutingSpeedRun = false;
    TaskHandlePtr m_testTask;
    TaskHandlePtr m_ambientTrafficTask;

    QList<double> m_jitterHistoryMs;
    QList<double> m_packetLossHistoryPercent;
    QList<ReliabilitySample> m_reliabilityHistory;

    double m_liveDownloadMbps = 0;
    double m_liveUploadMbps = 0;
    double m_graphScaleMbps = 25;
    QList<SpeedPoint> m_speedHistory;

    double m_sustainedDownloadMbps = 0;
    double m_sustainedUploadMbps = 0;
    bool m_observedHDStreamingTraffic = false;
    bool m_observed4KStreamingTraffic = false;
    QList<AmbientTrafficSample> m_ambientSamples;

    std::optional<WiFiSignalSnapshot> m_wifiSignalSnapshot;
    QPointer<QObject> m_ownerManager;
};

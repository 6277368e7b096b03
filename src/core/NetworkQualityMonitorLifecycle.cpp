#include "core/NetworkQualityMonitor.h"
#include "core/QualityCheckEvents.h"
#include "services/AppLogger.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace {

QString twoDecimals(double value) {
    return QString::asprintf("%.2f", value);
}

constexpr auto retryDelay = 2000ms;
constexpr int crossTrafficSampleMs = 350;

} // namespace

QualityCheckEvents* NetworkQualityMonitor::ownerEvents() const {
    return dynamic_cast<QualityCheckEvents*>(m_ownerManager.data());
}

void NetworkQualityMonitor::start(RunTrigger trigger, qint64 retryAttempt) {
    using M = NetworkQualityMonitor;
    if (m_isRunning)
        return;
    // From here on every task of an earlier check is stale and writes nothing.
    const std::uint64_t generation = ++m_checkGeneration;

    publish(m_isRunning, true, &M::isRunningChanged);
    publish(m_activeRunTrigger, trigger, &M::activeRunTriggerChanged);
    publish(m_activeRetryAttempt, retryAttempt, &M::activeRetryAttemptChanged);
    publish(m_previousResultSnapshot, captureResultSnapshot(), &M::previousResultSnapshotChanged);
    publish(m_runCount, qint64(1), &M::runCountChanged);
    publish(m_successfulRuns, qint64(0), &M::successfulRunsChanged);
    publish(m_trafficAffectedRuns, qint64(0), &M::trafficAffectedRunsChanged);
    publish(m_testStartTime, std::optional(m_services.clock->now()), &M::testStartTimeChanged);
    clearResultForNewCheck();
    // A stopped check's tool may still be running; its flag must not let this check's live sampler
    // record before this check's own tool starts.
    publish(m_isExecutingSpeedRun, false, &M::isExecutingSpeedRunChanged);

    AppLogger::shared().info(QStringLiteral("Starting network quality test"), AppLogCategory::quality,
                             {{QStringLiteral("retry_attempt"), QString::number(retryAttempt)},
                              {QStringLiteral("trigger"), text(trigger)}});
    if (QualityCheckEvents* events = ownerEvents())
        events->trackQualityCheckStarted(trigger, retryAttempt);

    auto handle = std::make_shared<TaskHandle>();
    publish(m_testTask, handle, &M::testTaskChanged);
    runCheck(generation, handle);
}

void NetworkQualityMonitor::clearResultForNewCheck() {
    using M = NetworkQualityMonitor;
    const CheckFigures cleared;
    publishVariationAndConfidence(cleared);
    publishMeasuredFigures(cleared);
    publishPathFigures(cleared);
    publish(m_speedHistory, QList<SpeedPoint>(), &M::speedHistoryChanged);
    publish(m_liveDownloadMbps, 0.0, &M::liveDownloadMbpsChanged);
    publish(m_liveUploadMbps, 0.0, &M::liveUploadMbpsChanged);
    publish(m_graphScaleMbps, 25.0, &M::graphScaleMbpsChanged);
}

void NetworkQualityMonitor::stop() {
    using M = NetworkQualityMonitor;
    const bool wasRunning = m_isRunning;
    const RunTrigger trigger = m_activeRunTrigger;
    publish(m_isRunning, false, &M::isRunningChanged);
    if (m_testTask) {
        m_testTask->cancel();
        publish(m_testTask, TaskHandlePtr(), &M::testTaskChanged);
    }
    publish(m_testStartTime, std::optional<QDateTime>(), &M::testStartTimeChanged);
    AppLogger::shared().debug(QStringLiteral("Stopped network quality test"), AppLogCategory::quality);
    if (wasRunning) {
        if (QualityCheckEvents* events = ownerEvents())
            events->trackQualityCheckStopped(trigger);
    }
}

QCoro::Task<void> NetworkQualityMonitor::runCheck(std::uint64_t generation, TaskHandlePtr handle) {
    QPointer<NetworkQualityMonitor> self(this);
    // Begin on the next turn of the event loop, after start() has returned.
    co_await NextEventLoopTurn{};
    if (!self)
        co_return;
    QCoro::Task<void> diagnostics = runPingDiagnostics(generation, handle);
    QCoro::Task<void> speedRun = runSpeedTest(generation, handle);
    co_await speedRun;
    // The check has ended by now; figures the diagnostics deliver later still replace the published
    // ones while this check is the current one.
    co_await diagnostics;
}

QCoro::Task<void> NetworkQualityMonitor::runSpeedTest(std::uint64_t generation, TaskHandlePtr handle) {
    using M = NetworkQualityMonitor;
    QPointer<NetworkQualityMonitor> self(this);
    auto current = [&] { return self && isCurrentCheck(generation); };

    auto liveSampler = std::make_shared<TaskHandle>();
    monitorLiveSpeed(generation, liveSampler);
    if (current())
        publish(m_runCount, qint64(1), &M::runCountChanged);

    QList<SingleRunMetrics> runs;
    qint64 trafficRuns = 0;
    // Only a check stopped before its speed run gets here cancelled; once the sample has begun, a
    // stopped check still runs its tool and publishes what it measured.
    if (!handle->isCancelled()) {
        QCoro::Task<double> sample = sampleBackgroundTrafficMbps(crossTrafficSampleMs);
        const double background = co_await sample;
        if (background > lowCrossTrafficThresholdMbps)
            trafficRuns = 1;
        // A superseded check's run could never be published and would load the link under the
        // current check's measurement.
        if (current()) {
            publish(m_isExecutingSpeedRun, true, &M::isExecutingSpeedRunChanged);
            QCoro::Task<NetworkQualityRunOutcome> tool = runAppleNetworkQualityTest();
            const NetworkQualityRunOutcome outcome = co_await tool;
            if (current()) {
                publish(m_isExecutingSpeedRun, false, &M::isExecutingSpeedRunChanged);
                if (const auto* result = std::get_if<NetworkQualityResult>(&outcome)) {
                    runs.append(metricsFrom(*result));
                    applyAggregatedResults(runs, trafficRuns, m_runCount);
                }
            }
        }
    }
    liveSampler->cancel();
    if (!current())
        co_return;
    if (!runs.isEmpty())
        finishSuccessfulCheck(runs, trafficRuns);
    else
        finishFailedCheck();
}

void NetworkQualityMonitor::finishSuccessfulCheck(const QList<SingleRunMetrics>& runs, qint64 trafficRuns) {
    using M = NetworkQualityMonitor;
    std::optional<qint64> durationMs;
    if (m_testStartTime)
        durationMs = m_testStartTime->msecsTo(m_services.clock->now());

    applyAggregatedResults(runs, trafficRuns, std::max<qint64>(m_runCount, runs.size()));
    appendDiagnosticHistorySnapshot();
    appendReliabilitySample();
    publish(m_lastCompletedRunTrigger, m_activeRunTrigger, &M::lastCompletedRunTriggerChanged);

    const LogMetadata metadata{
        {QStringLiteral("download_mbps"), twoDecimals(m_figures.downloadMbps)},
        {QStringLiteral("upload_mbps"), twoDecimals(m_figures.uploadMbps)},
        {QStringLiteral("reliability_score"), twoDecimals(std::clamp(reliabilityScore() / 10, 0.0, 10.0))},
        {QStringLiteral("base_latency_ms"), twoDecimals(m_figures.baseRTTMs)},
        {QStringLiteral("loaded_latency_p50_ms"), twoDecimals(m_figures.loadedLatencyP50Ms)},
        {QStringLiteral("loaded_latency_p95_ms"), twoDecimals(m_figures.loadedLatencyP95Ms)},
        {QStringLiteral("responsiveness"), QString::number(m_figures.responsiveness)},
        {QStringLiteral("packet_loss_percent"), twoDecimals(m_figures.worstPacketLossPercent())},
        {QStringLiteral("dns_lookup_ms"), twoDecimals(m_figures.dnsLookupMs.value_or(0))},
        {QStringLiteral("captive_portal"), text(m_figures.captivePortalStatus)},
        {QStringLiteral("vpn_active"),
         m_figures.hasActiveTunnel ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("vpn_interfaces"), m_figures.tunnelInterfaceNames.join(QLatin1Char(','))},
        {QStringLiteral("workload"), displayLabel(workloadState())},
        {QStringLiteral("successful_runs"), QString::number(m_successfulRuns)},
        {QStringLiteral("source"), QStringLiteral("apple_networkquality")},
        {QStringLiteral("trigger"), text(m_activeRunTrigger)},
    };
    AppLogger::shared().info(QStringLiteral("Network quality test complete"), AppLogCategory::quality,
                             metadata);
    if (QualityCheckEvents* events = ownerEvents())
        events->trackQualityCheckCompleted(*this, durationMs);
    finishCheck();
}

void NetworkQualityMonitor::finishFailedCheck() {
    const RunTrigger trigger = m_activeRunTrigger;
    const qint64 attempt = m_activeRetryAttempt;
    const bool hadPreviousResult = m_previousResultSnapshot.has_value();
    restorePreviousResultSnapshotIfAvailable();
    AppLogger::shared().warning(QStringLiteral("Network quality test failed"), AppLogCategory::quality,
                                {{QStringLiteral("had_previous_result"),
                                  hadPreviousResult ? QStringLiteral("true") : QStringLiteral("false")},
                                 {QStringLiteral("retry_attempt"), QString::number(attempt)},
                                 {QStringLiteral("trigger"), text(trigger)}});
    if (QualityCheckEvents* events = ownerEvents())
        events->trackQualityCheckFailed(trigger, attempt, hadPreviousResult);
    if (attempt < 1)
        retryAfterFailure(trigger, attempt);
    finishCheck();
}

void NetworkQualityMonitor::finishCheck() {
    using M = NetworkQualityMonitor;
    publish(m_liveDownloadMbps, 0.0, &M::liveDownloadMbpsChanged);
    publish(m_liveUploadMbps, 0.0, &M::liveUploadMbpsChanged);
    publish(m_isRunning, false, &M::isRunningChanged);
    publish(m_isExecutingSpeedRun, false, &M::isExecutingSpeedRunChanged);
    publish(m_testStartTime, std::optional<QDateTime>(), &M::testStartTimeChanged);
    publish(m_lastTestTime, std::optional(m_services.clock->now()), &M::lastTestTimeChanged);
}

QCoro::Task<void> NetworkQualityMonitor::retryAfterFailure(RunTrigger trigger, qint64 attempt) {
    QPointer<NetworkQualityMonitor> self(this);
    const std::shared_ptr<platform::Clock> clock = m_services.clock;
    co_await clock->sleep(retryDelay);
    // Nothing cancels a retry; it simply stands aside when a check is already running.
    if (self && !m_isRunning)
        start(trigger, attempt + 1);
}

std::optional<NetworkQualityMonitor::ResultSnapshot> NetworkQualityMonitor::captureResultSnapshot() const {
    if (m_successfulRuns < 1 && !(m_figures.downloadMbps > 0) && !(m_figures.uploadMbps > 0))
        return std::nullopt;
    return ResultSnapshot{m_figures,        m_successfulRuns, m_trafficAffectedRuns,    m_speedHistory,
                          m_graphScaleMbps, m_lastTestTime,   m_lastCompletedRunTrigger};
}

void NetworkQualityMonitor::restorePreviousResultSnapshotIfAvailable() {
    using M = NetworkQualityMonitor;
    if (!m_previousResultSnapshot)
        return;
    const ResultSnapshot s = *m_previousResultSnapshot;
    publishMeasuredFigures(s.figures);
    publish(m_successfulRuns, s.successfulRuns, &M::successfulRunsChanged);
    publish(m_trafficAffectedRuns, s.trafficAffectedRuns, &M::trafficAffectedRunsChanged);
    publishVariationAndConfidence(s.figures);
    publishPathFigures(s.figures);
    publish(m_speedHistory, s.speedHistory, &M::speedHistoryChanged);
    publish(m_graphScaleMbps, s.graphScaleMbps, &M::graphScaleMbpsChanged);
    publish(m_lastTestTime, s.lastTestTime, &M::lastTestTimeChanged);
    publish(m_lastCompletedRunTrigger, s.lastCompletedRunTrigger, &M::lastCompletedRunTriggerChanged);
}

void NetworkQualityMonitor::appendDiagnosticHistorySnapshot() {
    using M = NetworkQualityMonitor;
    const double worstJitter = std::max({0.0, m_figures.loadedJitterMs, m_figures.gatewayJitterMs.value_or(0),
                                         m_figures.internetJitterMs.value_or(0)});
    const double worstLoss = std::max(0.0, m_figures.worstPacketLossPercent());
    auto appendCapped = [this](QList<double>& history, double value, Signal changed) {
        history.append(value);
        emit(this->*changed)();
        if (history.size() > maxDiagnosticHistoryPoints) {
            history.remove(0, history.size() - maxDiagnosticHistoryPoints);
            emit(this->*changed)();
        }
    };
    appendCapped(m_jitterHistoryMs, worstJitter, &M::jitterHistoryMsChanged);
    appendCapped(m_packetLossHistoryPercent, worstLoss, &M::packetLossHistoryPercentChanged);
}

void NetworkQualityMonitor::appendReliabilitySample() {
    m_reliabilityHistory.append({m_services.clock->now(), std::clamp(reliabilityScore() / 10, 0.0, 10.0)});
    emit reliabilityHistoryChanged();
    if (m_reliabilityHistory.size() > maxReliabilityHistoryPoints) {
        m_reliabilityHistory.remove(0, m_reliabilityHistory.size() - maxReliabilityHistoryPoints);
        emit reliabilityHistoryChanged();
    }
}

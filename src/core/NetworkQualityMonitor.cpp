#include "core/NetworkQualityMonitor.h"

#include <algorithm>

// The notification rule hangs on these: the value types compare, the records and weak links do not.
static_assert(!std::equality_comparable<std::optional<NetworkQualityMonitor::WiFiSignalSnapshot>>);
static_assert(!std::equality_comparable<QList<NetworkQualityMonitor::ReliabilitySample>>);
static_assert(!std::equality_comparable<QList<NetworkQualityMonitor::SpeedPoint>>);
static_assert(!std::equality_comparable<QList<NetworkQualityMonitor::AmbientTrafficSample>>);
static_assert(!std::equality_comparable<std::optional<NetworkQualityMonitor::ResultSnapshot>>);
static_assert(std::equality_comparable<std::optional<double>>);
static_assert(std::equality_comparable<QList<double>>);
static_assert(std::equality_comparable<TaskHandlePtr>);

NetworkQualityMonitor::NetworkQualityMonitor(const platform::Services& services, QObject* parent)
    : QObject(parent), m_services(services) {
    if (!m_ambientTrafficTask) {
        auto handle = std::make_shared<TaskHandle>();
        publish(m_ambientTrafficTask, handle, &NetworkQualityMonitor::ambientTrafficTaskChanged);
        startAmbientTrafficMonitoring(handle);
    }
}

// The tasks hold only a guarded pointer to the monitor, so one that wakes after the monitor has gone
// ends quietly.
NetworkQualityMonitor::~NetworkQualityMonitor() = default;

QString NetworkQualityMonitor::text(RunTrigger trigger) {
    switch (trigger) {
    case RunTrigger::manual:
        return QStringLiteral("manual");
    case RunTrigger::connectionChange:
        return QStringLiteral("connection_change");
    case RunTrigger::scheduled:
        return QStringLiteral("scheduled");
    }
    return {};
}

std::optional<NetworkQualityMonitor::RunTrigger>
NetworkQualityMonitor::runTriggerFromText(const QString& text) {
    for (RunTrigger t : {RunTrigger::manual, RunTrigger::connectionChange, RunTrigger::scheduled})
        if (NetworkQualityMonitor::text(t) == text)
            return t;
    return std::nullopt;
}

QString NetworkQualityMonitor::text(CaptivePortalStatus status) {
    switch (status) {
    case CaptivePortalStatus::unknown:
        return QStringLiteral("unknown");
    case CaptivePortalStatus::clear:
        return QStringLiteral("clear");
    case CaptivePortalStatus::detected:
        return QStringLiteral("detected");
    case CaptivePortalStatus::unreachable:
        return QStringLiteral("unreachable");
    }
    return {};
}

std::optional<NetworkQualityMonitor::CaptivePortalStatus>
NetworkQualityMonitor::captivePortalStatusFromText(const QString& text) {
    for (CaptivePortalStatus s : {CaptivePortalStatus::unknown, CaptivePortalStatus::clear,
                                  CaptivePortalStatus::detected, CaptivePortalStatus::unreachable})
        if (NetworkQualityMonitor::text(s) == text)
            return s;
    return std::nullopt;
}

QString NetworkQualityMonitor::displayLabel(WorkloadState state) {
    switch (state) {
    case WorkloadState::quiet:
        return QStringLiteral("Quiet");
    case WorkloadState::busy:
        return QStringLiteral("Apps competing");
    case WorkloadState::vpn:
        return QStringLiteral("VPN/tunnel active");
    case WorkloadState::vpnBusy:
        return QStringLiteral("VPN/tunnel + app traffic");
    }
    return {};
}

void NetworkQualityMonitor::setWifiSignalSnapshot(std::optional<WiFiSignalSnapshot> snapshot) {
    publish(m_wifiSignalSnapshot, std::move(snapshot), &NetworkQualityMonitor::wifiSignalSnapshotChanged);
}

void NetworkQualityMonitor::setOwnerManager(QObject* manager) {
    publish(m_ownerManager, QPointer<QObject>(manager), &NetworkQualityMonitor::ownerManagerChanged);
}

bool NetworkQualityMonitor::hasFreshTestResults() const {
    if (m_successfulRuns < 1 || !m_lastTestTime)
        return false;
    // A last test in the future (the clock was set back) counts as fresh.
    const qint64 ageMs = m_lastTestTime->msecsTo(m_services.clock->now());
    return ageMs <= static_cast<qint64>(staleResultMaxAge * 1000);
}

double NetworkQualityMonitor::runProgress() const {
    if (m_runCount < 1)
        return 0;
    if (!m_isRunning)
        return m_successfulRuns > 0 ? 1 : 0;
    double timePart = 0;
    if (m_testStartTime) {
        const double seconds =
            static_cast<double>(m_testStartTime->msecsTo(m_services.clock->now())) / 1000.0;
        timePart = std::max(0.0, std::min(seconds * 0.03125, 0.97));
    }
    const double runPart = std::max(0.0, std::min(static_cast<double>(m_successfulRuns), 0.97));
    return timePart > runPart ? timePart : runPart;
}

bool NetworkQualityMonitor::isPreliminaryResult() const {
    return m_successfulRuns >= 1 && (m_isRunning || m_successfulRuns < m_runCount);
}

double NetworkQualityMonitor::CheckFigures::worstPacketLossPercent() const {
    return std::max(gatewayPacketLossPercent.value_or(0), internetPacketLossPercent.value_or(0));
}

void NetworkQualityMonitor::publishMeasuredFigures(const CheckFigures& f) {
    using M = NetworkQualityMonitor;
    publish(m_figures.downloadMbps, f.downloadMbps, &M::downloadMbpsChanged);
    publish(m_figures.uploadMbps, f.uploadMbps, &M::uploadMbpsChanged);
    publish(m_figures.responsiveness, f.responsiveness, &M::responsivenessChanged);
    publish(m_figures.baseRTTMs, f.baseRTTMs, &M::baseRTTMsChanged);
    publish(m_figures.loadedLatencyP50Ms, f.loadedLatencyP50Ms, &M::loadedLatencyP50MsChanged);
    publish(m_figures.loadedLatencyP95Ms, f.loadedLatencyP95Ms, &M::loadedLatencyP95MsChanged);
    publish(m_figures.loadedJitterMs, f.loadedJitterMs, &M::loadedJitterMsChanged);
    publish(m_figures.latencyInflation, f.latencyInflation, &M::latencyInflationChanged);
}

void NetworkQualityMonitor::publishVariationAndConfidence(const CheckFigures& f) {
    using M = NetworkQualityMonitor;
    publish(m_figures.throughputVariation, f.throughputVariation, &M::throughputVariationChanged);
    publish(m_figures.responsivenessVariation, f.responsivenessVariation, &M::responsivenessVariationChanged);
    publish(m_figures.confidenceScore, f.confidenceScore, &M::confidenceScoreChanged);
}

void NetworkQualityMonitor::publishPathFigures(const CheckFigures& f) {
    using M = NetworkQualityMonitor;
    publish(m_figures.gatewayLatencyMs, f.gatewayLatencyMs, &M::gatewayLatencyMsChanged);
    publish(m_figures.internetLatencyMs, f.internetLatencyMs, &M::internetLatencyMsChanged);
    publish(m_figures.gatewayPacketLossPercent, f.gatewayPacketLossPercent,
            &M::gatewayPacketLossPercentChanged);
    publish(m_figures.internetPacketLossPercent, f.internetPacketLossPercent,
            &M::internetPacketLossPercentChanged);
    publish(m_figures.gatewayJitterMs, f.gatewayJitterMs, &M::gatewayJitterMsChanged);
    publish(m_figures.internetJitterMs, f.internetJitterMs, &M::internetJitterMsChanged);
    publish(m_figures.dnsLookupMs, f.dnsLookupMs, &M::dnsLookupMsChanged);
    publish(m_figures.captivePortalStatus, f.captivePortalStatus, &M::captivePortalStatusChanged);
    publish(m_figures.hasActiveTunnel, f.hasActiveTunnel, &M::hasActiveTunnelChanged);
    publish(m_figures.tunnelInterfaceNames, f.tunnelInterfaceNames, &M::tunnelInterfaceNamesChanged);
}

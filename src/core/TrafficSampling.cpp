#include "core/NetworkQualityMonitor.h"
#include "core/TrafficFigures.h"

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

using traffic::Reading;

NetworkQualityMonitor::ByteCounters NetworkQualityMonitor::getNetworkBytes() const {
    ByteCounters sums;
    if (!m_services.interfaces || !m_services.pathTools)
        return sums;
    const QString name = m_services.pathTools->trafficInterfaceName();
    if (name.isEmpty())
        return sums;
    const auto entries = m_services.interfaces->list();
    if (!entries)
        return sums;
    for (const platform::InterfaceAddress& entry : *entries) {
        if (entry.name != name || !entry.receivedBytes || !entry.sentBytes)
            continue;
        sums.received += *entry.receivedBytes;
        sums.sent += *entry.sentBytes;
    }
    return sums;
}

QCoro::Task<void> NetworkQualityMonitor::startAmbientTrafficMonitoring(TaskHandlePtr handle) {
    QPointer<NetworkQualityMonitor> self(this);
    const std::shared_ptr<platform::Clock> clock = m_services.clock;
    Reading previous{getNetworkBytes(), clock->now()};
    if (handle->isCancelled())
        co_return;
    for (;;) {
        co_await clock->sleep(1000ms);
        if (!self)
            co_return;
        const Reading current{getNetworkBytes(), clock->now()};
        // A wall clock that stood still or stepped back gives no sample.
        if (const auto rates = traffic::ratesBetween(previous, current))
            ingestAmbientTrafficSample(rates->downloadMbps, rates->uploadMbps, current.time);
        previous = current;
        if (handle->isCancelled())
            co_return;
    }
}

void NetworkQualityMonitor::ingestAmbientTrafficSample(double downloadMbps, double uploadMbps,
                                                       const QDateTime& at) {
    using M = NetworkQualityMonitor;
    m_ambientSamples.append({at, std::max(0.0, downloadMbps), std::max(0.0, uploadMbps)});
    emit ambientSamplesChanged();

    // A sample exactly as old as the window stays.
    const QDateTime oldest = at.addMSecs(-static_cast<qint64>(ambientWindowSeconds * 1000));
    const auto firstKept = std::find_if(m_ambientSamples.begin(), m_ambientSamples.end(),
                                        [&](const AmbientTrafficSample& s) { return s.timestamp >= oldest; });
    const qsizetype expired = firstKept - m_ambientSamples.begin();
    if (expired > 0) {
        m_ambientSamples.remove(0, expired);
        emit ambientSamplesChanged();
    }
    if (m_ambientSamples.size() > maxAmbientSamples) {
        m_ambientSamples.remove(0, m_ambientSamples.size() - maxAmbientSamples);
        emit ambientSamplesChanged();
    }

    const traffic::AmbientSummary summary =
        traffic::summarizeAmbient(m_ambientSamples, m_figures.worstPacketLossPercent());
    publish(m_sustainedDownloadMbps, summary.sustainedDownloadMbps, &M::sustainedDownloadMbpsChanged);
    publish(m_sustainedUploadMbps, summary.sustainedUploadMbps, &M::sustainedUploadMbpsChanged);
    publish(m_observed4KStreamingTraffic, summary.observed4KStreamingTraffic,
            &M::observed4KStreamingTrafficChanged);
    publish(m_observedHDStreamingTraffic, summary.observedHDStreamingTraffic,
            &M::observedHDStreamingTrafficChanged);
}

QCoro::Task<double> NetworkQualityMonitor::sampleBackgroundTrafficMbps(int durationMs) {
    QPointer<NetworkQualityMonitor> self(this);
    const std::shared_ptr<platform::Clock> clock = m_services.clock;
    const Reading before{getNetworkBytes(), clock->now()};
    co_await clock->sleep(std::chrono::milliseconds(durationMs));
    if (!self)
        co_return 0.0;
    const Reading after{getNetworkBytes(), clock->now()};
    co_return traffic::combinedMbpsBetween(before, after).value_or(0.0);
}

QCoro::Task<void> NetworkQualityMonitor::monitorLiveSpeed(std::uint64_t generation, TaskHandlePtr handle) {
    QPointer<NetworkQualityMonitor> self(this);
    const std::shared_ptr<platform::Clock> clock = m_services.clock;
    Reading previous{getNetworkBytes(), clock->now()};
    if (handle->isCancelled())
        co_return;
    for (;;) {
        co_await clock->sleep(std::chrono::milliseconds(liveSamplingIntervalMilliseconds));
        if (!self)
            co_return;
        const Reading current{getNetworkBytes(), clock->now()};
        // Outside the tool's run this only re-baselines, so a run's first interval holds none of the
        // traffic from before it.
        if (m_isExecutingSpeedRun && isCurrentCheck(generation)) {
            if (const auto rates = traffic::ratesBetween(previous, current))
                applyLiveSpeedUpdate(rates->downloadMbps, rates->uploadMbps);
        }
        previous = current;
        if (handle->isCancelled())
            co_return;
    }
}

void NetworkQualityMonitor::applyLiveSpeedUpdate(double downloadMbps, double uploadMbps) {
    using M = NetworkQualityMonitor;
    publish(m_liveDownloadMbps, traffic::smoothedLiveMbps(m_liveDownloadMbps, downloadMbps),
            &M::liveDownloadMbpsChanged);
    publish(m_liveUploadMbps, traffic::smoothedLiveMbps(m_liveUploadMbps, uploadMbps),
            &M::liveUploadMbpsChanged);
    publish(m_graphScaleMbps,
            traffic::nextGraphScaleMbps(m_graphScaleMbps, m_liveDownloadMbps, m_liveUploadMbps),
            &M::graphScaleMbpsChanged);

    m_speedHistory.append({m_liveDownloadMbps, m_liveUploadMbps});
    emit speedHistoryChanged();
    if (m_speedHistory.size() > maxHistoryPoints) {
        m_speedHistory.removeFirst();
        emit speedHistoryChanged();
    }
}

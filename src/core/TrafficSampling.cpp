#include "core/NetworkQualityMonitor.h"
#include "core/Statistics.h"

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {

struct Reading {
    NetworkQualityMonitor::ByteCounters counters;
    QDateTime time;
};

// A counter that went backwards (a 32-bit wrap, an interface reset, a failed read) counts as no
// traffic for that interval.
quint64 growth(quint64 before, quint64 after) {
    return after >= before ? after - before : 0;
}

double megabitsPerSecond(quint64 bytes, double seconds) {
    return static_cast<double>(bytes) * 8 / (seconds * 1'000'000);
}

double elapsedSeconds(const QDateTime& from, const QDateTime& to) {
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

} // namespace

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
        const double elapsed = elapsedSeconds(previous.time, current.time);
        // A wall clock that stood still or stepped back gives no sample.
        if (elapsed > 0) {
            ingestAmbientTrafficSample(
                megabitsPerSecond(growth(previous.counters.received, current.counters.received), elapsed),
                megabitsPerSecond(growth(previous.counters.sent, current.counters.sent), elapsed),
                current.time);
        }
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

    QList<double> downloads, uploads;
    int hdSamples = 0, uhdSamples = 0;
    for (const AmbientTrafficSample& s : m_ambientSamples) {
        downloads.append(s.downloadMbps);
        uploads.append(s.uploadMbps);
        hdSamples += s.downloadMbps >= 6.0 ? 1 : 0;
        uhdSamples += s.downloadMbps >= 18.0 ? 1 : 0;
    }
    publish(m_sustainedDownloadMbps, percentile(downloads, 0.65).value_or(0),
            &M::sustainedDownloadMbpsChanged);
    publish(m_sustainedUploadMbps, percentile(uploads, 0.65).value_or(0), &M::sustainedUploadMbpsChanged);

    // Streaming needs a clean path; on a lossy one the rates say little.
    const bool clean = m_figures.worstPacketLossPercent() < 3.0;
    const bool uhd = clean && uhdSamples >= 10;
    publish(m_observed4KStreamingTraffic, uhd, &M::observed4KStreamingTrafficChanged);
    publish(m_observedHDStreamingTraffic, clean && (hdSamples >= 10 || uhd),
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
    const double elapsed = elapsedSeconds(before.time, after.time);
    if (!(elapsed > 0))
        co_return 0.0;
    co_return megabitsPerSecond(growth(before.counters.received, after.counters.received) +
                                    growth(before.counters.sent, after.counters.sent),
                                elapsed);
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
            const double elapsed = elapsedSeconds(previous.time, current.time);
            if (elapsed > 0) {
                applyLiveSpeedUpdate(
                    megabitsPerSecond(growth(previous.counters.received, current.counters.received), elapsed),
                    megabitsPerSecond(growth(previous.counters.sent, current.counters.sent), elapsed));
            }
        }
        previous = current;
        if (handle->isCancelled())
            co_return;
    }
}

void NetworkQualityMonitor::applyLiveSpeedUpdate(double downloadMbps, double uploadMbps) {
    using M = NetworkQualityMonitor;
    publish(m_liveDownloadMbps,
            std::max(0.0, m_liveDownloadMbps + (downloadMbps - m_liveDownloadMbps) * 0.28),
            &M::liveDownloadMbpsChanged);
    publish(m_liveUploadMbps, std::max(0.0, m_liveUploadMbps + (uploadMbps - m_liveUploadMbps) * 0.28),
            &M::liveUploadMbpsChanged);

    const double target = std::max({10.0, m_liveDownloadMbps, m_liveUploadMbps});
    if (target > m_graphScaleMbps)
        publish(m_graphScaleMbps, target, &M::graphScaleMbpsChanged);
    else
        publish(m_graphScaleMbps, std::max(10.0, 0.97 * m_graphScaleMbps + 0.03 * target),
                &M::graphScaleMbpsChanged);

    m_speedHistory.append({m_liveDownloadMbps, m_liveUploadMbps});
    emit speedHistoryChanged();
    if (m_speedHistory.size() > maxHistoryPoints) {
        m_speedHistory.removeFirst();
        emit speedHistoryChanged();
    }
}

#include "core/TrafficFigures.h"

#include "core/Statistics.h"

#include <algorithm>

namespace traffic {
namespace {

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

std::optional<Rates> ratesBetween(const Reading& before, const Reading& after) {
    const double elapsed = elapsedSeconds(before.time, after.time);
    if (!(elapsed > 0))
        return std::nullopt;
    return Rates{megabitsPerSecond(growth(before.counters.received, after.counters.received), elapsed),
                 megabitsPerSecond(growth(before.counters.sent, after.counters.sent), elapsed)};
}

std::optional<double> combinedMbpsBetween(const Reading& before, const Reading& after) {
    const double elapsed = elapsedSeconds(before.time, after.time);
    if (!(elapsed > 0))
        return std::nullopt;
    return megabitsPerSecond(growth(before.counters.received, after.counters.received) +
                                 growth(before.counters.sent, after.counters.sent),
                             elapsed);
}

AmbientSummary summarizeAmbient(const QList<NetworkQualityMonitor::AmbientTrafficSample>& samples,
                                double worstPacketLossPercent) {
    QList<double> downloads, uploads;
    int hdSamples = 0, uhdSamples = 0;
    for (const NetworkQualityMonitor::AmbientTrafficSample& s : samples) {
        downloads.append(s.downloadMbps);
        uploads.append(s.uploadMbps);
        hdSamples += s.downloadMbps >= 6.0 ? 1 : 0;
        uhdSamples += s.downloadMbps >= 18.0 ? 1 : 0;
    }
    AmbientSummary summary;
    summary.sustainedDownloadMbps = percentile(downloads, 0.65).value_or(0);
    summary.sustainedUploadMbps = percentile(uploads, 0.65).value_or(0);
    // Streaming needs a clean path; on a lossy one the rates say little.
    const bool clean = worstPacketLossPercent < 3.0;
    summary.observed4KStreamingTraffic = clean && uhdSamples >= 10;
    summary.observedHDStreamingTraffic = clean && (hdSamples >= 10 || summary.observed4KStreamingTraffic);
    return summary;
}

double smoothedLiveMbps(double current, double sample) {
    return std::max(0.0, current + (sample - current) * 0.28);
}

double nextGraphScaleMbps(double scale, double liveDownloadMbps, double liveUploadMbps) {
    const double target = std::max({10.0, liveDownloadMbps, liveUploadMbps});
    if (target > scale)
        return target;
    return std::max(10.0, 0.97 * scale + 0.03 * target);
}

} // namespace traffic

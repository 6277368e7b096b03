#pragma once

#include "core/NetworkQualityMonitor.h"

#include <optional>

// The figures of traffic sampling as pure functions: rates from counter readings, what the ambient
// window says, the live graph's smoothing and scale. The monitor reads the counters, keeps the
// samples and publishes what these return.
namespace traffic {

struct Reading {
    NetworkQualityMonitor::ByteCounters counters;
    QDateTime time;
};

struct Rates {
    double downloadMbps = 0;
    double uploadMbps = 0;
};

// Rates between two readings; none when the wall clock stood still or stepped back. A counter that
// went backwards (a 32-bit wrap, an interface reset, a failed read) counts as no traffic.
std::optional<Rates> ratesBetween(const Reading& before, const Reading& after);

// Both directions together, or none as above.
std::optional<double> combinedMbpsBetween(const Reading& before, const Reading& after);

struct AmbientSummary {
    double sustainedDownloadMbps = 0;
    double sustainedUploadMbps = 0;
    bool observedHDStreamingTraffic = false;
    bool observed4KStreamingTraffic = false;
};

// What the samples of the ambient window add up to; streaming counts only on a path losing under 3 %.
AmbientSummary summarizeAmbient(const QList<NetworkQualityMonitor::AmbientTrafficSample>& samples,
                                double worstPacketLossPercent);

// The live figure after one more sample: a moving average that never goes below zero.
double smoothedLiveMbps(double current, double sample);

// The graph's scale after the live figures moved: it jumps up to fit them and eases back down, never
// below 10 Mbit/s.
double nextGraphScaleMbps(double scale, double liveDownloadMbps, double liveUploadMbps);

} // namespace traffic

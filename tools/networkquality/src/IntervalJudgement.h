#pragma once

// What each interval's figures mean, apart from the stage runner that measures them: a direction's
// goodput (moving average, saturation, collapse, whether one more connection still raises it),
// when responsiveness is stable, when failed probes fail the run, and how much confidence the
// final window's samples and bytes support. No clocks and no sockets, so it is tested on figures.

#include "RunResult.h"
#include "Statistics.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nq {

// An interval below this share of a direction's best moving average is a collapse (a stall), not
// the ups and downs of a saturated link: saturation is off until the goodput holds again.
constexpr double kCollapsedShare = 0.5;

// A confidence above "low" needs at least this many foreign and as many self probes in the final
// window: below it the trimmed means drop nothing (5 % of fewer than 20) and one slow or fast
// sample moves the RPM by a tenth or more.
constexpr std::size_t kMinProbesForConfidence = 10;
// ... and each direction must have moved this much in the final window: the load that keeps those
// probes' traffic (6000 bytes a pair, the draft's estimate) within PTC = 5 % of it. Less, and the
// probes themselves are a noticeable part of the load. It is 2.4 Mbit/s over the default 4 s window,
// where the probe budget buys 2.5 pairs per second, just the minimum above.
constexpr std::uint64_t kMinBytesForConfidence = 1'200'000;
// A direction that moved less than this in the final window moved nearly nothing: fewer bytes than
// TCP's initial window (10 segments) sends in one round trip, so its flows never got going. Such a
// run is a failure, not a result.
constexpr std::uint64_t kNearlyNothingBytes = 16 * 1024;

// One direction's goodput, interval by interval.
class GoodputTrack {
public:
    GoodputTrack(std::size_t mad, double tolerance) : mad_(mad), tolerance_(tolerance), ramp_(tolerance) {}

    struct Verdict {
        double intervalBps = 0.0;
        bool collapsed = false;       // it was saturated and is no longer
        bool becameSaturated = false; // it was not and is now
        bool gaining = false;         // the ramp asks for one more connection
    };
    // The interval that just ended: `bytes` in `seconds`, with the goodput of its two halves in
    // bits per second when they were measured.
    Verdict addInterval(std::uint64_t bytes, double seconds,
                        std::optional<double> firstHalfBps = std::nullopt,
                        std::optional<double> secondHalfBps = std::nullopt);

    bool saturated() const { return saturated_; }
    std::size_t intervals() const { return samples_.size(); }
    std::optional<double> latestAverage() const;
    // Seconds of the last `count` intervals when no payload moved in any of them, else absent.
    std::optional<double> idleFor(std::size_t count) const;
    // Over the last MAD intervals, fewer when the stage had fewer.
    double finalGoodputBps() const;
    std::uint64_t finalBytes() const;
    double finalSeconds() const;

private:
    std::size_t mad_;
    double tolerance_;
    ConnectionRamp ramp_;
    std::vector<IntervalSample> samples_;
    std::vector<double> movingAverages_; // bits per second, one per interval from the MAD-th on
    double bestAverage_ = 0.0;
    bool saturated_ = false;
};

// When responsiveness is stable: once every direction is saturated, MAD consecutive RPM values
// within SDT. A collapse starts that count over.
class ResponsivenessTrack {
public:
    ResponsivenessTrack(std::size_t mad, double tolerance) : mad_(mad), tolerance_(tolerance) {}

    // After interval `interval` (its index + 1) ended: whether every direction is saturated, and
    // the RPM of the window that just ended, when it had one.
    void addInterval(int interval, bool allSaturated, std::optional<double> rpm);

    int saturatedAt() const { return saturatedAt_; } // -1 while not saturated
    bool stable() const { return stable_; }
    const std::optional<double>& lastRpm() const { return lastRpm_; }
    int lastRpmInterval() const { return lastRpmInterval_; }
    // An RPM of the window that just ended.
    bool fresh(int interval) const { return lastRpm_ && lastRpmInterval_ == interval; }

private:
    std::size_t mad_;
    double tolerance_;
    int saturatedAt_ = -1;
    std::vector<double> sinceSaturation_;
    std::optional<double> lastRpm_;
    int lastRpmInterval_ = 0;
    bool stable_ = false;
};

// "most foreign probes failed (12 of 20), the last: ..." once at least 10 of a kind failed and
// more than completed; absent otherwise. A probe that timed out is not counted here: it never
// completed, which the time limit judges, so a hanging server gives one exit code whatever the
// time limit.
std::optional<std::string> mostProbesFailed(const char* kind, std::size_t failed, std::size_t completed,
                                            const std::string& last);

// What the final window supports: `byRules` (how the stage ended) unless it had too few probes of
// either kind or a direction moved too little, then "low".
Confidence supportedConfidence(Confidence byRules, const ProbeWindow& window,
                               const std::vector<std::uint64_t>& finalBytesPerDirection);

// Probe pairs per second so that their traffic stays within `share` (PTC) of `capacityBps`.
double affordableProbesPerSecond(double capacityBps, double share, int maxPerSecond);

// When the interval after one that was due at `due` and ended at `ended` is due. Intervals keep
// their rhythm, but one ended late must not leave the next a sliver: a sliver moves next to nothing
// and would read as a collapse of the goodput. So none is due sooner than half an interval on.
template <class TimePoint, class Duration>
TimePoint nextIntervalEnd(TimePoint due, TimePoint ended, Duration interval) {
    const TimePoint next = due + interval;
    return next < ended + interval / 2 ? ended + interval : next;
}

} // namespace nq

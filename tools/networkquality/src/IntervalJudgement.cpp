/*
 * Turns each interval's figures into verdicts. GoodputTrack keeps per-interval samples and a
 * moving average over the last MAD of them. It marks a direction saturated when the averages are
 * stable and at least half the best so far, and unsaturated when one interval falls below that
 * half. ResponsivenessTrack gathers RPM values only while every direction is saturated and starts
 * over on a collapse. The free functions judge probe failures, confidence and an affordable probe
 * rate from plain numbers.
 */
#include "IntervalJudgement.h"

#include <algorithm>

namespace nq {

// For example, 5,000,000 bytes in 2 s gives 20,000,000 bit/s. Saturation is lost only from the
// saturated state and gained only when the interval did not collapse, so one interval flips it at
// most one way.
GoodputTrack::Verdict GoodputTrack::addInterval(std::uint64_t bytes, double seconds,
                                                std::optional<double> firstHalfBps,
                                                std::optional<double> secondHalfBps) {
    Verdict verdict;
    samples_.push_back({bytes, seconds});
    verdict.intervalBps = seconds > 0 ? static_cast<double>(bytes) * 8.0 / seconds : 0.0;
    ConnectionRamp::Goodput goodput{verdict.intervalBps};
    if (firstHalfBps && secondHalfBps) {
        goodput.firstHalf = *firstHalfBps;
        goodput.secondHalf = *secondHalfBps;
    }
    // No average exists until MAD samples do, so bestAverage_ stays 0 until then and keeps
    // `collapsed` false.
    if (const auto ma = movingAverageBitsPerSecond(samples_, mad_)) {
        movingAverages_.push_back(*ma);
        bestAverage_ = std::max(bestAverage_, *ma);
    }
    const double floor = kCollapsedShare * bestAverage_;
    const bool collapsed = bestAverage_ > 0.0 && verdict.intervalBps < floor;
    if (saturated_ && collapsed) {
        saturated_ = false;
        verdict.collapsed = true;
    }
    // Stable alone is not saturated: a stall is stable too. The average must also hold at least
    // half the best one so far.
    if (!saturated_ && !collapsed && isStable(movingAverages_, mad_, tolerance_) &&
        movingAverages_.back() >= floor) {
        saturated_ = true;
        verdict.becameSaturated = true;
    }
    verdict.gaining = ramp_.addAfter(goodput);
    return verdict;
}

std::optional<double> GoodputTrack::latestAverage() const {
    if (movingAverages_.empty()) {
        return std::nullopt;
    }
    return movingAverages_.back();
}

// Sums the seconds of the last `count` intervals, or all of them when there are fewer, and returns
// absent once any of them moved bytes. For example, two samples of 0 bytes over 1 s each, with
// count 3, give 2 s.
std::optional<double> GoodputTrack::idleFor(std::size_t count) const {
    if (samples_.empty() || count == 0) {
        return std::nullopt;
    }
    double seconds = 0.0;
    for (std::size_t i = samples_.size() - std::min(count, samples_.size()); i < samples_.size(); ++i) {
        if (samples_[i].bytes != 0) {
            return std::nullopt;
        }
        seconds += samples_[i].seconds;
    }
    return seconds;
}

double GoodputTrack::finalGoodputBps() const {
    // The window is capped at the sample count, so a stage shorter than MAD intervals is averaged
    // over all of them; 0 when there is no average.
    return movingAverageBitsPerSecond(samples_, std::min(mad_, samples_.size())).value_or(0.0);
}

std::uint64_t GoodputTrack::finalBytes() const {
    std::uint64_t bytes = 0;
    // Uses the same window as finalGoodputBps: the last MAD samples, or all of them when there are
    // fewer.
    for (std::size_t i = samples_.size() - std::min(mad_, samples_.size()); i < samples_.size(); ++i) {
        bytes += samples_[i].bytes;
    }
    return bytes;
}

double GoodputTrack::finalSeconds() const {
    double seconds = 0.0;
    for (std::size_t i = samples_.size() - std::min(mad_, samples_.size()); i < samples_.size(); ++i) {
        seconds += samples_[i].seconds;
    }
    return seconds;
}

// saturatedAt_ records interval - 1, the index of the interval in which saturation was first seen.
// Once stable_ is set it stays set, even after a later collapse clears the RPM list.
void ResponsivenessTrack::addInterval(int interval, bool allSaturated, std::optional<double> rpm) {
    if (allSaturated && saturatedAt_ < 0) {
        saturatedAt_ = interval - 1;
    } else if (!allSaturated && saturatedAt_ >= 0) {
        // A collapse: the responsiveness since saturation was not measured at capacity.
        saturatedAt_ = -1;
        sinceSaturation_.clear();
    }
    if (rpm) {
        lastRpm_ = rpm;
        lastRpmInterval_ = interval;
        if (allSaturated) {
            sinceSaturation_.push_back(*rpm);
        }
    }
    if (allSaturated && isStable(sinceSaturation_, mad_, tolerance_)) {
        stable_ = true;
    }
}

// For example, 12 failed and 8 completed gives "(12 of 20)". Nine failures never report, and
// neither do 10 failed with 10 completed.
std::optional<std::string> mostProbesFailed(const char* kind, std::size_t failed, std::size_t completed,
                                            const std::string& last) {
    if (failed < 10 || failed <= completed) {
        return std::nullopt;
    }
    return std::string("most ") + kind + " probes failed (" + std::to_string(failed) + " of " +
           std::to_string(failed + completed) + "), the last: " + last;
}

Confidence supportedConfidence(Confidence byRules, const ProbeWindow& window,
                               const std::vector<std::uint64_t>& finalBytesPerDirection) {
    const bool fewProbes = window.foreignHttp.size() < kMinProbesForConfidence ||
                           window.selfHttp.size() < kMinProbesForConfidence;
    // Any one direction under kMinBytesForConfidence lowers the result to Low; an empty direction
    // list never does.
    const bool littleLoad = std::any_of(finalBytesPerDirection.begin(), finalBytesPerDirection.end(),
                                        [](std::uint64_t b) { return b < kMinBytesForConfidence; });
    return fewProbes || littleLoad ? Confidence::Low : byRules;
}

// For example, at 100 Mbit/s with share 0.05 this is 5e6 / 48000, about 104 pairs per second,
// before the clamp. The clamp allows at least one pair per second even at a tiny capacity.
double affordableProbesPerSecond(double capacityBps, double share, int maxPerSecond) {
    constexpr double kProbePairBytes = 6000.0; // the draft's estimate: 5000 foreign, 1000 self
    const double affordable = share * capacityBps / (kProbePairBytes * 8.0);
    return std::clamp(affordable, 1.0, static_cast<double>(maxPerSecond));
}

} // namespace nq

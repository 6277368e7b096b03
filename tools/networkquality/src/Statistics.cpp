/*
 * Implements the header's arithmetic as pure functions plus one stateful class. Interval samples
 * go through movingAverageBitsPerSecond, isStable rests on standardDeviation, and probe durations
 * pass through trimmedMean into responsivenessRpm. ConnectionRamp keeps state across calls, so
 * each addAfter call must come once per finished interval, in order.
 */
#include "Statistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace nq {

std::optional<double> movingAverageBitsPerSecond(const std::vector<IntervalSample>& samples,
                                                 std::size_t mad) {
    if (mad == 0 || samples.size() < mad) {
        return std::nullopt;
    }
    std::uint64_t bytes = 0;
    double seconds = 0.0;
    // The window always ends at the newest sample: six samples with mad 4 sum indices 2 to 5, and
    // 2,000,000 bytes over 2.0 s give 8,000,000 bits per second.
    for (std::size_t i = samples.size() - mad; i < samples.size(); ++i) {
        bytes += samples[i].bytes;
        seconds += samples[i].seconds;
    }
    if (seconds <= 0.0) {
        return std::nullopt;
    }
    return static_cast<double>(bytes) * 8.0 / seconds;
}

double standardDeviation(const std::vector<double>& values) {
    if (values.size() < 2) {
        return 0.0;
    }
    const double mean =
        std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    double sum = 0.0;
    for (double v : values) {
        sum += (v - mean) * (v - mean);
    }
    // Divides by n, not n - 1, so {1, 3} has mean 2 and deviation 1.
    return std::sqrt(sum / static_cast<double>(values.size()));
}

bool isStable(const std::vector<double>& series, std::size_t mad, double tolerance) {
    if (mad == 0 || series.size() < mad) {
        return false;
    }
    const std::vector<double> last(series.end() - static_cast<std::ptrdiff_t>(mad), series.end());
    const double current = last.back();
    // Written as a negation so a NaN, zero or negative last value is never stable and the relative
    // threshold below stays meaningful.
    if (!(current > 0.0)) {
        return false;
    }
    return standardDeviation(last) < tolerance * current;
}

std::optional<double> trimmedMean(std::vector<double> values, double trimFraction) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    // Example: 20 values at 0.05 keep 19, dropping the largest; 3 values keep floor(2.85) = 2.
    const double keepExact = static_cast<double>(values.size()) * (1.0 - std::clamp(trimFraction, 0.0, 1.0));
    // The small epsilon keeps 100 * 0.95 at 95 despite binary fractions.
    auto keep = static_cast<std::size_t>(std::floor(keepExact + 1e-9));
    // One value gives floor(0.95) = 0, raised to 1 so the mean never divides by zero.
    keep = std::clamp<std::size_t>(keep, 1, values.size());
    const double sum =
        std::accumulate(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(keep), 0.0);
    return sum / static_cast<double>(keep);
}

std::optional<double> responsivenessRpm(const ProbeWindow& window, double trimFraction) {
    constexpr double minimumMs = 0.001;
    const auto tcp = trimmedMean(window.foreignTcp, trimFraction);
    const auto tls = trimmedMean(window.foreignTls, trimFraction);
    const auto http = trimmedMean(window.foreignHttp, trimFraction);
    const auto self = trimmedMean(window.selfHttp, trimFraction);
    if (!tcp || !http || !self) {
        return std::nullopt;
    }
    // Without TLS samples the TCP-only formula applies; a zero must not stand in for tls_f.
    const double foreignMs = tls ? (*tcp + *tls + *http) / 3.0 : (*tcp + *http) / 2.0;
    // Example: TCP 10, TLS 20 and HTTP 30 ms average 20 ms, so foreign is 3000; a loaded GET of 60
    // ms gives 1000, and RPM is 2000.
    const double foreign = 60000.0 / std::max(foreignMs, minimumMs);
    const double loaded = 60000.0 / std::max(*self, minimumMs);
    return (foreign + loaded) / 2.0;
}

bool ConnectionRamp::addAfter(const Goodput& goodput) {
    sinceSum_ += goodput.whole;
    ++sinceCount_;
    best_ = std::max(best_, goodput.whole);
    // With tolerance 0.05, halves 90 and 110 count as rising because 110 > 94.5; the first such
    // interval returns false and is not counted as a gain yet.
    if (!added_ && std::isfinite(goodput.secondHalf)) {
        best_ = std::max(best_, goodput.secondHalf);
        const bool rising = std::isfinite(goodput.firstHalf) && goodput.whole > 0.0 &&
                            goodput.secondHalf > goodput.firstHalf * (1.0 + tolerance_);
        if (rising && !waited_) {
            waited_ = true;
            return false;
        }
    }
    // The mean includes every interval since the last addition, the waited one too; sinceCount_ is
    // at least 1 because it was just incremented.
    const double gained = sinceSum_ / sinceCount_;
    if (!(gained > 0.0 && gained > reference_ * (1.0 + tolerance_))) {
        return false;
    }
    added_ = true;
    // The next gain must beat the best single interval by the tolerance: after a best of 112, a
    // mean above 117.6.
    reference_ = best_;
    sinceSum_ = 0.0;
    sinceCount_ = 0;
    return true;
}

std::optional<double> median(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace nq

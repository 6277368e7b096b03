#pragma once

// The arithmetic of draft-ietf-ippm-responsiveness: moving averages of goodput, the stability test
// that declares saturation, single-sided trimmed means and the RPM formula. Pure functions, so the
// measurement loop stays thin and the numbers are tested on their own.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace nq {

// Bytes moved in one interval and how long the interval really lasted (the loop never wakes exactly
// on the boundary, so rates use the measured duration).
struct IntervalSample {
    std::uint64_t bytes = 0;
    double seconds = 0.0;
};

// Goodput in bits per second over the last `mad` intervals of `samples` (the draft's "moving average
// aggregate goodput"): their bytes divided by their total duration. Absent while fewer than `mad`
// intervals exist or when they add up to no time.
std::optional<double> movingAverageBitsPerSecond(const std::vector<IntervalSample>& samples, std::size_t mad);

// Population standard deviation; 0 for fewer than two values.
double standardDeviation(const std::vector<double>& values);

// The draft's stability test: with at least `mad` values, the standard deviation of the last `mad`
// values is below `tolerance` (0.05 for 5 %) times the last value.
bool isStable(const std::vector<double>& series, std::size_t mad, double tolerance);

// Single-sided trimmed mean: the largest `trimFraction` (0.05) of the values are dropped and the
// rest averaged. The number kept is floor(n * (1 - trimFraction)), at least one. Absent when empty.
std::optional<double> trimmedMean(std::vector<double> values, double trimFraction);

// Samples of one responsiveness window, all in milliseconds.
struct ProbeWindow {
    std::vector<double> foreignTcp;  // TCP handshake of a new connection
    std::vector<double> foreignTls;  // TLS handshake, divided by its number of round trips
    std::vector<double> foreignHttp; // GET of the 1-byte object on that new connection
    std::vector<double> selfHttp;    // GET of the 1-byte object on a load-generating connection
};

// Round trips per minute as the draft defines it:
//   foreign = 60000 / ((TM(tcp_f) + TM(tls_f) + TM(http_f)) / 3)   (without TLS: the two terms / 2)
//   loaded  = 60000 / TM(http_l)
//   RPM     = (foreign + loaded) / 2
// Absent unless both kinds of probe have samples. Durations below 1 microsecond count as 1 us so a
// loopback measurement never divides by zero.
std::optional<double> responsivenessRpm(const ProbeWindow& window, double trimFraction);

// When a direction adds load-generating connections. The draft adds one per interval until the
// moving average of goodput is stable, which cannot happen before 2 * MAD - 1 intervals; on a link
// that two flows fill, that ramp ends with seven, and the extra ones only cost: on an asymmetric
// link the download flows' ACKs take a share of the narrow uplink, lowering the upload it reports.
// So a connection is added only while connections still raise goodput: while the mean goodput of
// the intervals since the newest one started exceeds the best interval before it by more than
// `tolerance` (SDT). The mean keeps one lucky interval from counting as a gain; a later rise (a
// connection slow to open, capacity freed elsewhere) resumes the ramp.
//
// The first connection's interval holds its start-up (handshakes, slow start), so on a link that
// one connection fills it reads a few percent low, and whether the second connection then looked
// like a gain, and a third one started, was chance. So until the first connection is added the
// reference also takes the interval's second half, and when that half still rose past the first
// by more than `tolerance` (a start-up longer than half an interval: a long round trip, ACKs
// queued behind the other direction's load) the first connection gets one more interval alone.
class ConnectionRamp {
public:
    explicit ConnectionRamp(double tolerance) : tolerance_(tolerance) {}

    // One interval's goodput in bits per second: the whole and its halves (NaN: not measured).
    struct Goodput {
        double whole = 0.0;
        double firstHalf = std::numeric_limits<double>::quiet_NaN();
        double secondHalf = std::numeric_limits<double>::quiet_NaN();
    };

    // The interval that just ended; true when one more connection should start.
    bool addAfter(const Goodput& goodput);

private:
    double tolerance_;
    double best_ = 0.0;      // the highest interval goodput so far
    double reference_ = 0.0; // `best_` when the newest connection started
    double sinceSum_ = 0.0;  // goodput of the intervals since then
    int sinceCount_ = 0;
    bool added_ = false;  // a connection was added
    bool waited_ = false; // the first connection had its extra interval
};

// Middle value (mean of the two middle ones for an even count); absent when empty.
std::optional<double> median(std::vector<double> values);

} // namespace nq

#pragma once

// The Responsiveness Test of draft-ietf-ippm-responsiveness: load-generating HTTP/2 connections
// of the tool's own (H2Connection: GETs of the large object, POSTs of an endless body) added one
// per interval while they still raise goodput, until its moving average is stable; foreign probes
// (libcurl, a new connection each) and self probes (on the load-generating connections) at a rate
// that keeps their traffic within a share of the capacity; and RPM from trimmed means over the last
// intervals once that too is stable.

#include "CurlLoop.h"
#include "Failure.h"
#include "ForeignProbe.h"
#include "H2Connection.h"
#include "HttpSetup.h"
#include "RunResult.h"
#include "ServerConfig.h"
#include "Statistics.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace nq {

// The draft's test parameters (its defaults) and this tool's time budget.
struct MeasurementParameters {
    std::chrono::milliseconds interval{1000}; // ID
    std::size_t movingAverageDistance = 4;    // MAD
    double trimFraction = 0.05;               // 1 - TMP
    double stabilityTolerance = 0.05;         // SDT
    int maxConnections = 16;                  // MNP
    int maxProbesPerSecond = 100;             // MPS
    double probeCapacityShare = 0.05;         // PTC
    // Once goodput is saturated, responsiveness gets this many intervals to become stable; after
    // that the run reports it as it stands ("medium" confidence in the draft's terms). With the
    // defaults a run ends by about 13 s once goodput settles at 7 s, near the draft's 10 s aim.
    int responsivenessIntervals = 6;
    // A sequential run's time per direction: a stage whose goodput is saturated ends once it has
    // run this long, with the responsiveness as it stands. Saturation takes at least 2 * MAD - 1
    // intervals (7 s), so by default a stage ends as it saturates and both fit in about 14 s; a
    // direction not saturated by then goes on up to its share of the hard limit.
    std::chrono::milliseconds sequentialStageTime{7000};
    bool sequential = false;
    Clock::time_point deadline;      // nothing runs past it
    Clock::time_point hardEnd;       // the user's limit itself: after `deadline`, the time to close
    double maxRuntimeSeconds = 20.0; // the limit as the user gave it, for messages
    bool verbose = false;
};

class Measurement {
public:
    Measurement(const ServerConfig& config, const HttpSetup& http, MeasurementParameters parameters);
    ~Measurement();

    // Idle latency and interface, then the load stages.
    Result<RunResult> run();

private:
    struct Direction;
    struct Stage;
    class LoadConnection;

    Result<> measureIdle(RunResult& result);
    // The load connections' TLS context and targets, from the configuration.
    Result<> prepareLoad();
    std::string describeLoadFailure(const Direction& direction, const H2Failure& failure) const;
    Result<> runStage(Stage& stage, Clock::time_point stageDeadline);
    void addConnection(Direction& direction);
    // Ends the interval in progress and judges it; returns when it ended.
    Clock::time_point endOfInterval(Stage& stage);
    void launchProbes(Stage& stage);
    void recordForeign(Stage& stage, const platform::Result<ForeignTimes, ForeignProbeError>& outcome);
    bool launchSelfProbe(Stage& stage, Direction& direction);
    std::pair<int, int> windowRange(const Stage& stage) const;
    ProbeWindow windowOf(const Stage& stage) const;
    std::vector<double> selfSamplesOf(const Stage& stage, bool upload) const;
    void teardown(Stage& stage);
    static std::string noDataText(const Direction& direction, double seconds);
    // Why a stage has no responsiveness: which kind of probe did not complete (from
    // `fromInterval` on, or in the whole stage when it is negative).
    std::string missingResponsiveness(const Stage& stage, int fromInterval) const;
    void fail(ExitCode code, std::string message);
    // The server's quick ends used up the run's reconnects: the stage ends, and its figures decide
    // between a low-confidence result and a failure that gives `reason`.
    void endForReconnects(std::string reason);
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    void log(const std::string& line) const;

    const ServerConfig& config_;
    const HttpSetup& http_;
    MeasurementParameters params_;
    // The idle latency and the foreign probes run here, on the calling thread; each direction's
    // load-generating connections and their self probes on a thread of its own.
    CurlLoop loop_;
    LoopThread downloadThread_;
    LoopThread uploadThread_;
    MultiSlot* foreignSlot_ = nullptr;
    H2Endpoint endpoint_;
    HttpsUrl downloadUrl_;
    HttpsUrl uploadUrl_;
    std::string probePath_; // of the small object, for self probes
    std::list<std::unique_ptr<ForeignProbe>> probes_;
    // Guards failure_ and the stage's probe samples and counts, which the threads share.
    mutable std::mutex mutex_;
    std::optional<Failure> failure_;
    std::atomic<bool> failed_{false};
    std::optional<std::string> reconnectsSpent_;  // under mutex_
    std::atomic<bool> stageEnds_{false};          // the stage in progress, and any later one
    std::mt19937 random_{std::random_device{}()}; // used under call(), one thread at a time
    Clock::time_point start_;
};

} // namespace nq

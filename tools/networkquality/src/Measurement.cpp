#include "Measurement.h"

#include "ForeignProbe.h"
#include "IntervalJudgement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <linux/tcp.h> // struct tcp_info with tcpi_bytes_acked (glibc's copy lacks it)
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

namespace nq {

namespace {

constexpr int kMaxForeignInFlight = 64;
constexpr int kMaxSelfInFlightPerConnection = 8;
constexpr double kInitialProbesPerSecond = 5.0;

std::string mbps(double bps) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f Mbps", bps / 1e6);
    return buf;
}

} // namespace

struct Measurement::Direction {
    Direction(bool isUpload, std::size_t mad, double tolerance) : upload(isUpload), goodput(mad, tolerance) {}
    const bool upload;
    LoopThread* thread = nullptr; // where its connections and their self probes run
    // On `thread` only, or from the measuring thread inside thread->call().
    std::vector<std::unique_ptr<LoadConnection>> connections;
    std::atomic<std::uint64_t> bytes{0};
    std::uint64_t bytesAtTick = 0;
    std::uint64_t bytesAtHalf = 0; // `bytes` at the midpoint of the interval in progress
    GoodputTrack goodput;
    int flows = 0; // load-generating connections opened

    const char* name() const { return upload ? "upload" : "download"; }
    // Adds to `bytes` what the server acknowledged since the last look (upload only).
    // False when the thread did not take the task by `deadline`.
    bool countAcked(Clock::time_point deadline);
};

namespace {

struct ForeignSample {
    int interval;
    double tcpMs;
    double tlsMs; // already divided by the handshake's round trips
    bool hasTls;
    double httpMs;
};

struct SelfSample {
    int interval;
    double httpMs;
    bool upload;
};

} // namespace

struct Measurement::Stage {
    Stage(std::string stageName, std::vector<Direction*> stageDirections, const MeasurementParameters& p)
        : name(std::move(stageName)), directions(std::move(stageDirections)),
          responsiveness(p.movingAverageDistance, p.stabilityTolerance) {}
    std::string name;
    std::vector<Direction*> directions;
    std::atomic<int> interval{0}; // index of the interval in progress
    Clock::time_point intervalStart;
    std::optional<Clock::time_point> halfAt; // when the interval's midpoint was taken
    // Under Measurement::mutex_: the probes record from every thread.
    std::vector<ForeignSample> foreign;
    std::vector<SelfSample> self;
    ResponsivenessTrack responsiveness;
    Confidence confidence = Confidence::Low; // until the stage ends by one of its own rules
    double probesPerSecond = kInitialProbesPerSecond;
    int foreignInFlight = 0;
    bool over = false;
    std::size_t selfProbeTurn = 0; // which direction's connections take the next self probe
    // Failed probes of each kind, weighed against the completed ones of the same kind only, so
    // whether a fault fails the run does not depend on how the two kinds' timings interleave.
    std::size_t failedForeign = 0;
    std::size_t failedSelf = 0;
    std::size_t timedOutForeign = 0; // neither failed nor completed: a server that hangs
    std::string lastForeignError;
    std::string lastSelfError;
    // Self probes the server would not take: refused streams, or GOAWAY on every load connection.
    std::size_t refusedSelf = 0;
    std::string lastRefusal;
};

class Measurement::LoadConnection {
public:
    LoadConnection(Measurement& measurement, Direction& direction)
        : measurement(measurement), direction(direction) {
        H2Connection::Events events;
        events.body = [this](std::size_t n) { this->direction.bytes += n; };
        events.established = [this] {
            established = true;
            if (this->direction.upload) {
                takeAckedBytes(); // the count starts here, after the handshakes
            }
        };
        events.failed = [this](const H2Failure& failure) {
            std::string reason = this->measurement.describeLoadFailure(this->direction, failure);
            if (failure.serverEndsConnections) {
                this->measurement.endForReconnects(std::move(reason));
            } else {
                this->measurement.fail(ExitCode::Measurement, std::move(reason));
            }
        };
        const Measurement& m = measurement;
        h2 = std::make_unique<H2Connection>(
            direction.thread->loop(), m.endpoint_, direction.upload ? m.uploadUrl_ : m.downloadUrl_,
            direction.upload ? H2Connection::Load::Upload : H2Connection::Load::Download, std::move(events));
    }
    LoadConnection(const LoadConnection&) = delete;
    LoadConnection& operator=(const LoadConnection&) = delete;

    // Upload goodput is what the server's TCP acknowledged (tcpi_bytes_acked), sampled at every
    // interval: what the client has written still waits in buffers.
    std::uint64_t takeAckedBytes() {
        const int fd = h2->socket();
        if (fd < 0) {
            return 0;
        }
        tcp_info info{};
        socklen_t len = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) {
            return 0;
        }
        const std::uint64_t acked = info.tcpi_bytes_acked;
        if (fd != ackedSocket || acked < ackedSoFar) {
            // A new connection: its bytes before this first look are lost to the count (a
            // handshake and at most one interval's worth, at the start only).
            ackedSocket = fd;
            ackedSoFar = acked;
            return 0;
        }
        const std::uint64_t delta = acked - ackedSoFar;
        ackedSoFar = acked;
        return delta;
    }

    Measurement& measurement;
    Direction& direction;
    std::unique_ptr<H2Connection> h2;
    bool established = false; // has moved data, so a self probe rides an open HTTP/2 connection
    int selfInFlight = 0;
    int ackedSocket = -1;
    std::uint64_t ackedSoFar = 0;
};

bool Measurement::Direction::countAcked(Clock::time_point deadline) {
    if (!upload) {
        return true;
    }
    return thread->call(
        [this] {
            for (auto& c : connections) {
                bytes += c->takeAckedBytes();
            }
        },
        deadline);
}

std::string Measurement::describeLoadFailure(const Direction& direction, const H2Failure& failure) const {
    const std::string url = shortUrl(direction.upload ? config_.uploadUrl : config_.largeDownloadUrl);
    const std::string what = std::string(direction.upload ? "upload" : "download") + " load request " + url;
    switch (failure.kind) {
    case H2Failure::Kind::NotHttp2:
        return "the server does not speak HTTP/2 at " + url;
    case H2Failure::Kind::Status:
        return what + " returned HTTP " + std::to_string(failure.status);
    case H2Failure::Kind::Tls:
        return "TLS error: " + what + " failed: " + failure.detail;
    case H2Failure::Kind::Network:
        break;
    }
    return what + " failed: " + failure.detail;
}

Measurement::Measurement(const ServerConfig& config, const HttpSetup& http, MeasurementParameters parameters)
    : config_(config), http_(http), params_(parameters) {}

Measurement::~Measurement() {
    probes_.clear();
}

void Measurement::fail(ExitCode code, std::string message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) {
            failure_ = Failure{code, std::move(message)};
        }
    }
    failed_.store(true, std::memory_order_release);
    loop_.wake();
}

void Measurement::endForReconnects(std::string reason) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!reconnectsSpent_) {
            reconnectsSpent_ = std::move(reason);
        }
    }
    stageEnds_.store(true, std::memory_order_release);
    loop_.wake();
}

void Measurement::log(const std::string& line) const {
    if (params_.verbose) {
        const double t = std::chrono::duration<double>(Clock::now() - start_).count();
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "[%6.2fs] ", t);
        std::cerr << (prefix + line + '\n'); // one write: the threads log too
    }
}

Result<> Measurement::measureIdle(RunResult& result) {
    auto idle = measureIdleLatency(http_, config_.smallDownloadUrl, params_.deadline);
    if (!idle) {
        return idle.error();
    }
    result.baseRttMs = idle->baseRttMs;
    result.interfaceName = idle->interfaceName;
    log("idle latency " + std::to_string(result.baseRttMs) + " ms on interface " + result.interfaceName);
    return {};
}

Result<> Measurement::prepareLoad() {
    auto download = parseHttpsUrl(config_.largeDownloadUrl);
    auto upload = parseHttpsUrl(config_.uploadUrl);
    auto small = parseHttpsUrl(config_.smallDownloadUrl);
    for (const auto* url : {&download, &upload, &small}) {
        if (!*url) {
            return Failure{ExitCode::Measurement, "cannot load the server: " + url->error()};
        }
    }
    auto tls = TlsContext::create(http_.options().extraCaFile);
    if (!tls) {
        return Failure{ExitCode::Measurement, "TLS error: " + tls.error()};
    }
    downloadUrl_ = *download;
    uploadUrl_ = *upload;
    probePath_ = small->path;
    endpoint_.tls = *tls;
    endpoint_.connectHost = http_.testEndpoint();
    endpoint_.interface = http_.options().interface;
    const ResolvedHost* resolved =
        http_.resolved(endpoint_.connectHost.empty() ? download->host : endpoint_.connectHost);
    if (resolved == nullptr) {
        return Failure{ExitCode::Measurement, "name resolution gave no address for " + download->host};
    }
    endpoint_.resolved = std::make_shared<const ResolvedHost>(*resolved);
    return {};
}

void Measurement::addConnection(Direction& direction) {
    direction.connections.push_back(std::make_unique<LoadConnection>(*this, direction));
    ++direction.flows;
}

std::pair<int, int> Measurement::windowRange(const Stage& stage) const {
    // The last MAD intervals that have ended; once the stage is over, those the reported RPM came
    // from (on a loaded machine the very last ones may hold no completed foreign probe).
    const int last = (stage.over ? stage.responsiveness.lastRpmInterval() : stage.interval.load()) - 1;
    return {last - static_cast<int>(params_.movingAverageDistance) + 1, last};
}

std::vector<double> Measurement::selfSamplesOf(const Stage& stage, bool upload) const {
    const auto [first, last] = windowRange(stage);
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> out;
    for (const SelfSample& s : stage.self) {
        if (s.upload == upload && s.interval >= first && s.interval <= last) {
            out.push_back(s.httpMs);
        }
    }
    return out;
}

ProbeWindow Measurement::windowOf(const Stage& stage) const {
    // The probes that completed in the last MAD intervals that ended.
    const auto [first, last] = windowRange(stage);
    std::lock_guard<std::mutex> lock(mutex_);
    ProbeWindow window;
    for (const ForeignSample& s : stage.foreign) {
        if (s.interval >= first && s.interval <= last) {
            window.foreignTcp.push_back(s.tcpMs);
            if (s.hasTls) {
                window.foreignTls.push_back(s.tlsMs);
            }
            window.foreignHttp.push_back(s.httpMs);
        }
    }
    for (const SelfSample& s : stage.self) {
        if (s.interval >= first && s.interval <= last) {
            window.selfHttp.push_back(s.httpMs);
        }
    }
    return window;
}

void Measurement::recordForeign(Stage& stage,
                                const platform::Result<ForeignTimes, ForeignProbeError>& outcome) {
    // One lost probe is a lost sample, not a failed run (the draft aborts on errors of the
    // load-generating connections); endOfInterval gives up when most probes fail.
    if (!outcome) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stage.lastForeignError = outcome.error().text;
            ++(outcome.error().timedOut ? stage.timedOutForeign : stage.failedForeign);
        }
        log(outcome.error().text);
        return;
    }
    const ForeignTimes& t = *outcome;
    std::lock_guard<std::mutex> lock(mutex_);
    stage.foreign.push_back({stage.interval, t.tcpMs, t.tlsMs, t.hasTls, t.httpMs});
}

void Measurement::launchProbes(Stage& stage) {
    if (stage.foreignInFlight < kMaxForeignInFlight) {
        Stage* st = &stage;
        probes_.push_back(std::make_unique<ForeignProbe>(
            http_, config_.smallDownloadUrl,
            [this, st](ForeignProbe& probe,
                       const platform::Result<ForeignTimes, ForeignProbeError>& outcome) {
                --st->foreignInFlight;
                if (!failed()) {
                    recordForeign(*st, outcome);
                }
                probes_.erase(probe.position); // frees the probe; nothing may follow
            }));
        probes_.back()->position = std::prev(probes_.end());
        if (loop_.add(foreignSlot_, probes_.back().get())) {
            ++stage.foreignInFlight;
        } else {
            probes_.pop_back();
        }
    }
    // Self probes go to a load-generating connection picked at random, the directions taking turns:
    // picked among all connections, the share of probes that saw the uplink's queue followed the
    // flow counts (5/2 in one run, 2/2 in the next), and so did the RPM.
    for (std::size_t turn = 0; turn < stage.directions.size(); ++turn) {
        Direction* d = stage.directions[(stage.selfProbeTurn + turn) % stage.directions.size()];
        bool launched = false;
        if (!d->thread->call([&] { launched = launchSelfProbe(stage, *d); }, params_.deadline)) {
            return; // the time limit came first
        }
        if (launched) {
            break;
        }
    }
    ++stage.selfProbeTurn;
}

bool Measurement::launchSelfProbe(Stage& stage, Direction& direction) {
    std::vector<LoadConnection*> eligible;
    bool goaway = false; // an established connection that takes no new stream
    for (auto& c : direction.connections) {
        if (c->established && c->h2->ready() && !c->h2->acceptsStreams()) {
            goaway = true;
        } else if (c->established && c->h2->ready() && c->selfInFlight < kMaxSelfInFlightPerConnection) {
            eligible.push_back(c.get());
        }
    }
    if (eligible.empty()) {
        if (goaway) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++stage.refusedSelf;
            stage.lastRefusal = "the server sent GOAWAY on the " + std::string(direction.name()) +
                                " load connections while their load ran";
        }
        return false;
    }
    std::uniform_int_distribution<std::size_t> pick(0, eligible.size() - 1);
    LoadConnection* target = eligible[pick(random_)];
    Stage* st = &stage;
    const bool started =
        target->h2->probe(probePath_, [this, st, target](platform::Result<double, H2Failure> r) {
            --target->selfInFlight;
            if (failed()) {
                return;
            }
            if (r) {
                std::lock_guard<std::mutex> lock(mutex_);
                st->self.push_back({st->interval.load(), *r, target->direction.upload});
                return;
            }
            const std::string url = shortUrl(config_.smallDownloadUrl);
            const H2Failure& f = r.error();
            const std::string error = f.kind == H2Failure::Kind::Status
                                          ? "self probe " + url + " returned HTTP " + std::to_string(f.status)
                                          : "self probe " + url + " failed: " + f.detail;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (f.refused) {
                    ++st->refusedSelf;
                    st->lastRefusal = f.detail;
                } else {
                    st->lastSelfError = error;
                    ++st->failedSelf;
                }
            }
            log(error);
        });
    if (!started) {
        return false;
    }
    ++target->selfInFlight;
    return true;
}

Clock::time_point Measurement::endOfInterval(Stage& stage) {
    // The interval ends when its bytes are counted, not when it was due: on a busy machine the
    // load threads may take a while to answer, and what they moved meanwhile belongs to it.
    for (Direction* d : stage.directions) {
        if (!d->countAcked(params_.deadline)) {
            return Clock::now(); // the time limit came first; the stage ends with what it has
        }
    }
    const Clock::time_point now = Clock::now();
    const Clock::time_point start = stage.intervalStart;
    const double seconds = std::chrono::duration<double>(now - start).count();
    stage.intervalStart = now;
    const std::size_t mad = params_.movingAverageDistance;
    std::optional<double> capacityBps; // of the slowest direction under load
    std::string line = stage.name + " interval " + std::to_string(stage.interval) + ":";
    std::optional<std::string> idle; // a direction that moved nothing in the last MAD intervals
    for (Direction* d : stage.directions) {
        const std::uint64_t delta = d->bytes - d->bytesAtTick;
        d->bytesAtTick = d->bytes;
        std::optional<double> firstHalf;
        std::optional<double> secondHalf;
        if (stage.halfAt) {
            const double first = std::chrono::duration<double>(*stage.halfAt - start).count();
            const double second = std::chrono::duration<double>(now - *stage.halfAt).count();
            if (first > 0 && second > 0) {
                firstHalf = static_cast<double>(d->bytesAtHalf - (d->bytes - delta)) * 8.0 / first;
                secondHalf = static_cast<double>(d->bytes - d->bytesAtHalf) * 8.0 / second;
            }
        }
        const GoodputTrack::Verdict verdict = d->goodput.addInterval(delta, seconds, firstHalf, secondHalf);
        capacityBps = std::min(capacityBps.value_or(verdict.intervalBps), verdict.intervalBps);
        if (verdict.collapsed) {
            log(std::string(d->name()) + " goodput collapsed to " + mbps(verdict.intervalBps) +
                ", not saturated");
        }
        if (verdict.becameSaturated) {
            log(std::string(d->name()) + " goodput saturated");
        }
        if (!idle) {
            if (const auto idleSeconds =
                    d->goodput.intervals() >= mad ? d->goodput.idleFor(mad) : std::nullopt) {
                idle = noDataText(*d, *idleSeconds);
            }
        }
        const auto average = d->goodput.latestAverage();
        line += std::string(" ") + d->name() + " " + std::to_string(d->connections.size()) + " flows " +
                mbps(verdict.intervalBps) + (average ? " (avg " + mbps(*average) + ")" : "") +
                (d->goodput.saturated() ? " saturated;" : ";");
        // Each direction ramps on its own: in a parallel run the download stops adding flows once
        // they no longer raise its goodput, whatever the upload still needs, and the reverse.
        if (!d->goodput.saturated() && verdict.gaining &&
            static_cast<int>(d->connections.size()) < params_.maxConnections) {
            d->thread->call([this, d] { addConnection(*d); }, params_.deadline);
        }
    }
    stage.halfAt.reset();
    if (idle) {
        log(line);
        fail(ExitCode::Measurement, *idle);
        return now;
    }
    const bool allSaturated = std::all_of(stage.directions.begin(), stage.directions.end(),
                                          [](const Direction* d) { return d->goodput.saturated(); });
    ++stage.interval; // the window below covers the intervals that have ended
    const ProbeWindow window = windowOf(stage);
    const auto rpm = responsivenessRpm(window, params_.trimFraction);
    stage.responsiveness.addInterval(stage.interval, allSaturated, rpm);
    if (rpm) {
        line += " RPM " + std::to_string(static_cast<long>(std::lround(*rpm)));
    }
    line += " (probes " + std::to_string(window.foreignHttp.size()) + " foreign, " +
            std::to_string(window.selfHttp.size()) + " self)";
    if (stage.responsiveness.stable()) {
        line += " responsiveness stable";
    }
    std::optional<std::string> probesFailed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        probesFailed =
            mostProbesFailed("foreign", stage.failedForeign, stage.foreign.size(), stage.lastForeignError);
        if (!probesFailed) {
            probesFailed = mostProbesFailed("self", stage.failedSelf, stage.self.size(), stage.lastSelfError);
        }
        if (!probesFailed && stage.refusedSelf > 0 && window.selfHttp.empty() &&
            stage.interval >= static_cast<int>(mad)) {
            probesFailed = "the server refused the self probes on the load connections: " + stage.lastRefusal;
        }
    }
    if (probesFailed) {
        fail(ExitCode::Measurement, *probesFailed);
        return now;
    }
    // Probe pairs per second so that their traffic stays within PTC of what the link carries. A
    // probe's bytes go both ways (handshakes, requests, responses), so the budget is taken from
    // the slower direction: 5 % of a 100/20 Mbit/s link's total would be over 8 % of its uplink.
    stage.probesPerSecond = affordableProbesPerSecond(capacityBps.value_or(0.0), params_.probeCapacityShare,
                                                      params_.maxProbesPerSecond);
    log(line);
    return now;
}

void Measurement::teardown(Stage& stage) {
    probes_.clear();
    stage.foreignInFlight = 0;
    // A load thread that does not take these by the hard limit is stuck in one pass, on connections
    // this thread can neither free nor leave to it: the process ends there, with its reason.
    const Clock::time_point hardEnd =
        std::max(params_.hardEnd, Clock::now() + std::chrono::milliseconds(100));
    for (Direction* d : stage.directions) {
        // What the server acknowledged since the last interval also moved; ul_bytes counts it as
        // dl_bytes counts every body byte.
        if (!d->countAcked(hardEnd) || !d->thread->call([d] { d->connections.clear(); }, hardEnd)) {
            std::fprintf(
                stderr,
                "corvane-networkquality: the %s connections' thread did not stop within the time limit\n",
                d->name());
            std::fflush(stderr);
            std::_Exit(static_cast<int>(ExitCode::Measurement));
        }
    }
}

Result<> Measurement::runStage(Stage& stage, Clock::time_point stageDeadline) {
    const auto interval = std::chrono::duration_cast<Clock::duration>(params_.interval);
    Clock::time_point now = Clock::now();
    stage.intervalStart = now;
    const Clock::time_point budgetEnd =
        params_.sequential ? now + std::chrono::duration_cast<Clock::duration>(params_.sequentialStageTime)
                           : stageDeadline;
    log(stage.name + " stage starts");
    for (Direction* d : stage.directions) {
        d->thread->call([this, d] { addConnection(*d); }, stageDeadline);
    }
    Clock::time_point nextTick = now + interval;
    Clock::time_point nextProbe = now;
    while (!failed() && !stageEnds_.load(std::memory_order_acquire)) {
        now = Clock::now();
        const Clock::time_point halfTick = stage.intervalStart + interval / 2;
        if (!stage.halfAt && now >= halfTick) {
            // The ramp reads the goodput after a start-up from here to the interval's end.
            for (Direction* d : stage.directions) {
                d->countAcked(stageDeadline);
                d->bytesAtHalf = d->bytes;
            }
            stage.halfAt = now;
        }
        if (now >= nextTick) {
            nextTick = nextIntervalEnd(nextTick, endOfInterval(stage), interval);
            if (stage.responsiveness.stable()) {
                stage.confidence = Confidence::High;
                break;
            }
            const bool freshRpm = stage.responsiveness.fresh(stage.interval);
            const int saturatedAt = stage.responsiveness.saturatedAt();
            if (saturatedAt >= 0 && freshRpm && now >= budgetEnd) {
                log(stage.name + ": saturated and its time is up, reporting responsiveness as is");
                stage.confidence = Confidence::Medium;
                break;
            }
            if (saturatedAt >= 0 && stage.interval - saturatedAt >= params_.responsivenessIntervals &&
                freshRpm) {
                log(stage.name + ": responsiveness not stable after " +
                    std::to_string(params_.responsivenessIntervals) +
                    " intervals of saturation, reporting it as is");
                stage.confidence = Confidence::Medium;
                break;
            }
            continue;
        }
        if (now >= stageDeadline) {
            log(stage.name + ": the time limit came first, reporting what the last intervals measured");
            break;
        }
        if (now >= nextProbe) {
            launchProbes(stage);
            const auto period = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(1.0 / stage.probesPerSecond));
            nextProbe += period;
            if (nextProbe <= now) {
                nextProbe = now + period;
            }
        }
        loop_.runOnce(std::min({nextTick, nextProbe, stageDeadline, stage.halfAt ? nextTick : halfTick}));
    }
    teardown(stage);
    stage.over = true;
    if (failed()) {
        std::lock_guard<std::mutex> lock(mutex_);
        return *failure_;
    }
    // A server that ended connections until the run's reconnects ran out still leaves a result
    // when enough moved before that; otherwise the run fails for what the server did.
    std::optional<std::string> reconnectsSpent;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reconnectsSpent = reconnectsSpent_;
    }
    const auto noResult = [&](Failure f) {
        return reconnectsSpent ? Failure{ExitCode::Measurement, *reconnectsSpent} : std::move(f);
    };
    // The reported figures are the final window's: a direction that moved nothing in it, or
    // responsiveness only from before it (a link that stalled), is no result.
    const std::size_t mad = params_.movingAverageDistance;
    std::vector<std::uint64_t> finalBytes;
    for (const Direction* d : stage.directions) {
        if (const auto seconds = d->goodput.idleFor(mad)) {
            return noResult(Failure{ExitCode::Measurement, noDataText(*d, *seconds)});
        }
        // Figures of a few hundred bytes are no goodput, and the RPM beside them no responsiveness.
        if (d->goodput.intervals() > 0 && d->goodput.finalBytes() < kNearlyNothingBytes) {
            char text[128];
            std::snprintf(text, sizeof text, "the %s connections moved only %llu bytes in the final %.1f s",
                          d->name(), static_cast<unsigned long long>(d->goodput.finalBytes()),
                          d->goodput.finalSeconds());
            return noResult(Failure{ExitCode::Measurement, text});
        }
        finalBytes.push_back(d->goodput.finalBytes());
    }
    const int finalFrom = stage.interval - static_cast<int>(mad);
    const auto& lastRpm = stage.responsiveness.lastRpm();
    if (!lastRpm || stage.responsiveness.lastRpmInterval() <= finalFrom) {
        return noResult(
            Failure{ExitCode::NothingMeasured, missingResponsiveness(stage, lastRpm ? finalFrom : -1)});
    }
    if (reconnectsSpent) {
        log(stage.name + ": " + *reconnectsSpent + "; reporting what moved before with low confidence");
        stage.confidence = Confidence::Low;
    }
    const Confidence supported = supportedConfidence(stage.confidence, windowOf(stage), finalBytes);
    if (supported != stage.confidence) {
        log(stage.name + ": too few probes or bytes in the final window for more than low confidence");
        stage.confidence = supported;
    }
    return {};
}

std::string Measurement::noDataText(const Direction& direction, double seconds) {
    char text[96];
    std::snprintf(text, sizeof text, "no data moved for %.1f s on the %s connections", seconds,
                  direction.name());
    return text;
}

std::string Measurement::missingResponsiveness(const Stage& stage, int fromInterval) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t foreign = 0;
    std::size_t self = 0;
    for (const ForeignSample& s : stage.foreign) {
        foreign += s.interval >= fromInterval ? 1 : 0;
    }
    for (const SelfSample& s : stage.self) {
        self += s.interval >= fromInterval ? 1 : 0;
    }
    char when[64];
    if (fromInterval < 0) {
        std::snprintf(when, sizeof when, "within %g s", params_.maxRuntimeSeconds);
    } else {
        const double seconds = std::chrono::duration<double>(params_.interval).count() *
                               static_cast<double>(params_.movingAverageDistance);
        std::snprintf(when, sizeof when, "in the final %g s", seconds);
    }
    std::string text;
    std::string last;
    if (foreign == 0 && self == 0) {
        text = std::string("no responsiveness probe completed ") + when;
        last = !stage.lastForeignError.empty() ? stage.lastForeignError : stage.lastSelfError;
    } else if (foreign == 0) {
        text = std::string("no foreign probe completed ") + when + " (" + std::to_string(self) +
               " self probes did)";
        last = stage.lastForeignError;
    } else if (self == 0) {
        text = std::string("no self probe completed ") + when + " (" + std::to_string(foreign) +
               " foreign probes did)";
        last = !stage.lastSelfError.empty() ? stage.lastSelfError : stage.lastRefusal;
    } else {
        text = std::string("no interval ") + when + " held both a foreign and a self probe";
    }
    return last.empty() ? text : text + "; the last failure: " + last;
}

Result<RunResult> Measurement::run() {
    for (const Result<>& ready : {loop_.ready(), downloadThread_.ready(), uploadThread_.ready()}) {
        if (!ready) {
            return ready.error();
        }
    }
    start_ = Clock::now();
    RunResult result;
    result.sequential = params_.sequential;
    if (auto idle = measureIdle(result); !idle) {
        return idle.error();
    }
    auto foreignSlot = loop_.createMulti(0);
    if (!foreignSlot) {
        return foreignSlot.error();
    }
    foreignSlot_ = *foreignSlot;
    if (auto prepared = prepareLoad(); !prepared) {
        return prepared.error();
    }

    const std::size_t mad = params_.movingAverageDistance;
    Direction download(false, mad, params_.stabilityTolerance);
    Direction upload(true, mad, params_.stabilityTolerance);
    download.thread = &downloadThread_;
    upload.thread = &uploadThread_;

    if (!params_.sequential) {
        Stage stage("download+upload", {&download, &upload}, params_);
        if (auto ran = runStage(stage, params_.deadline); !ran) {
            return ran.error();
        }
        const ProbeWindow window = windowOf(stage);
        result.responsivenessRpm = *stage.responsiveness.lastRpm();
        result.confidence = stage.confidence;
        result.foreignHttpMs = window.foreignHttp;
        result.foreignTcpMs = window.foreignTcp;
        result.foreignTlsMs = window.foreignTls;
        result.selfHttpDlMs = selfSamplesOf(stage, false);
        result.selfHttpUlMs = selfSamplesOf(stage, true);
    } else {
        Stage dl("download", {&download}, params_);
        const auto dlDeadline = Clock::now() + (params_.deadline - Clock::now()) / 2;
        if (auto ran = runStage(dl, dlDeadline); !ran) {
            return ran.error();
        }
        Stage ul("upload", {&upload}, params_);
        if (auto ran = runStage(ul, params_.deadline); !ran) {
            return ran.error();
        }
        const ProbeWindow dlWindow = windowOf(dl);
        const ProbeWindow ulWindow = windowOf(ul);
        result.dlResponsivenessRpm = dl.responsiveness.lastRpm();
        result.ulResponsivenessRpm = ul.responsiveness.lastRpm();
        result.confidence = std::min(dl.confidence, ul.confidence);
        ProbeWindow both = dlWindow;
        auto append = [](std::vector<double>& to, const std::vector<double>& from) {
            to.insert(to.end(), from.begin(), from.end());
        };
        append(both.foreignTcp, ulWindow.foreignTcp);
        append(both.foreignTls, ulWindow.foreignTls);
        append(both.foreignHttp, ulWindow.foreignHttp);
        append(both.selfHttp, ulWindow.selfHttp);
        result.responsivenessRpm =
            responsivenessRpm(both, params_.trimFraction).value_or(*dl.responsiveness.lastRpm());
        result.foreignHttpDlMs = dlWindow.foreignHttp;
        result.foreignHttpUlMs = ulWindow.foreignHttp;
        result.foreignTcpMs = both.foreignTcp;
        result.foreignTlsMs = both.foreignTls;
        result.selfHttpDlMs = dlWindow.selfHttp;
        result.selfHttpUlMs = ulWindow.selfHttp;
    }
    result.dlFlows = download.flows;
    result.ulFlows = upload.flows;
    // Goodput over the last MAD intervals; a stage the time limit cut short has fewer, and its
    // goodput is that of the intervals it had.
    result.dlThroughputBps = download.goodput.finalGoodputBps();
    result.ulThroughputBps = upload.goodput.finalGoodputBps();
    result.dlBytes = download.bytes;
    result.ulBytes = upload.bytes;
    return result;
}

} // namespace nq

// Unit tests of the pure parts: the draft's statistics, configuration validation, the command line
// and the JSON the tool prints (checked against the quality engine's decoding rules).

#include "CurlLoop.h"
#include "H2Connection.h"
#include "IntervalJudgement.h"
#include "Options.h"
#include "Resolver.h"
#include "ResultSchema.h"
#include "RunResult.h"
#include "ServerConfig.h"
#include "Statistics.h"
#include "TlsRecords.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <tuple>

using nq::IntervalSample;

// movingAverageBitsPerSecond(samples, n) reads each IntervalSample as bytes and seconds. It takes
// only the last n samples and divides their summed bytes times 8 by their summed seconds. It gives
// no value when there are fewer than n samples or when their time adds up to nothing.
TEST(Statistics, MovingAverageUsesTheLastIntervalsAndTheirRealDuration) {
    std::vector<IntervalSample> samples{{1000, 1.0}, {2000, 1.0}, {3000, 1.0}, {4000, 1.0}, {5000, 1.0}};
    // Three samples against a window of four give no average yet.
    EXPECT_FALSE(nq::movingAverageBitsPerSecond({samples.begin(), samples.begin() + 3}, 4));
    // (2000 + 3000 + 4000 + 5000) bytes over 4 s.
    EXPECT_DOUBLE_EQ(*nq::movingAverageBitsPerSecond(samples, 4), 14000.0 * 8 / 4);
    // Durations are summed, not assumed to be one second each: 2000 bytes over 0.5 + 1.5 s is
    // 16000 bits / 2 s = 8000 bit/s.
    std::vector<IntervalSample> uneven{{1000, 0.5}, {1000, 1.5}};
    EXPECT_DOUBLE_EQ(*nq::movingAverageBitsPerSecond(uneven, 2), 2000.0 * 8 / 2.0);
    // A window whose time adds up to zero seconds yields no value instead of dividing by zero.
    EXPECT_FALSE(nq::movingAverageBitsPerSecond({{10, 0.0}}, 1));
}

// The population deviation divides by n. For {2,4,4,4,5,5,7,9} the mean is 5, the squared
// deviations sum to 32, 32/8 = 4 and its root is 2; dividing by n − 1 would give about 2.14. Empty
// and single-value series give 0.
TEST(Statistics, StandardDeviationIsThePopulationOne) {
    EXPECT_DOUBLE_EQ(nq::standardDeviation({}), 0.0);
    EXPECT_DOUBLE_EQ(nq::standardDeviation({5}), 0.0);
    EXPECT_DOUBLE_EQ(nq::standardDeviation({2, 4, 4, 4, 5, 5, 7, 9}), 2.0);
}

TEST(Statistics, StabilityNeedsMadValuesWithinTheTolerance) {
    struct Case {
        std::vector<double> series;
        bool stable;
    };
    // isStable is called with four values and 5 %. It looks only at the last four, and a window is
    // stable when their population deviation is below 5 % of their mean. So {90,100,110,100}, with
    // mean 100 and deviation √50 ≈ 7.07, fails the limit of 5. A window of zeros is refused
    // although its deviation is zero.
    const std::vector<Case> cases{
        {{100, 100, 100}, false},        // fewer than MAD values
        {{100, 100, 100, 100}, true},    // no deviation
        {{50, 100, 101, 99, 100}, true}, // only the last four count
        {{90, 100, 110, 100}, false},    // sd 7.07 >= 5 % of 100
        {{96, 100, 104, 100}, true},     // sd 2.83 < 5
        {{0, 0, 0, 0}, false},           // nothing moved is not saturation
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nq::isStable(c.series, 4, 0.05), c.stable) << ::testing::PrintToString(c.series);
    }
}

// trimmedMean orders the values, keeps the smallest floor(n × (1 − fraction)) of them and averages
// those, so only the top end is ever cut. With no values it gives nothing.
TEST(Statistics, TrimmedMeanDropsTheLargestFivePercent) {
    EXPECT_FALSE(nq::trimmedMean({}, 0.05));
    // A single value survives even though floor(1 × 0.95) is 0, so at least one value is always
    // kept.
    EXPECT_DOUBLE_EQ(*nq::trimmedMean({7}, 0.05), 7.0);
    // 20 values: floor(19) kept, the outlier 1000 goes.
    std::vector<double> twenty(19, 10.0);
    twenty.push_back(1000.0);
    EXPECT_DOUBLE_EQ(*nq::trimmedMean(twenty, 0.05), 10.0);
    // 100 values 1..100: the 95 smallest are kept, mean 48.
    std::vector<double> hundred;
    // The values go in from 100 down to 1, so the expected 48 holds only because trimmedMean
    // orders them itself rather than trusting the input order.
    for (int i = 100; i >= 1; --i) {
        hundred.push_back(i);
    }
    EXPECT_DOUBLE_EQ(*nq::trimmedMean(hundred, 0.05), 48.0);
    // Single-sided: the smallest value is never dropped.
    // 10 values: floor(9.5) = 9 kept, so one 10 goes and the 1 stays.
    EXPECT_DOUBLE_EQ(*nq::trimmedMean({1, 10, 10, 10, 10, 10, 10, 10, 10, 10}, 0.05), 81.0 / 9.0);
}

TEST(Statistics, RpmFollowsTheDraftFormula) {
    nq::ProbeWindow w;
    // Each probe list holds one latency in milliseconds, so the 5 % trim leaves every list as it
    // is.
    w.foreignTcp = {20};
    w.foreignTls = {20};
    w.foreignHttp = {20};
    w.selfHttp = {40};
    // foreign 60000/20 = 3000, loaded 60000/40 = 1500, mean 2250.
    EXPECT_DOUBLE_EQ(*nq::responsivenessRpm(w, 0.05), 2250.0);
    // Without TLS the TCP-only formula: (tcp + http) / 2.
    w.foreignTls.clear();
    // With TLS cleared, TCP 10 ms and HTTP 30 ms average to 20 ms, which is 3000 RPM on the
    // foreign side, against 1500 RPM loaded from the 40 ms self probe.
    w.foreignTcp = {10};
    w.foreignHttp = {30};
    EXPECT_DOUBLE_EQ(*nq::responsivenessRpm(w, 0.05), (3000.0 + 1500.0) / 2);
    // Without any self probe there is no loaded latency, and so no RPM at all.
    w.selfHttp.clear();
    EXPECT_FALSE(nq::responsivenessRpm(w, 0.05));
    // All-zero latencies must still give a finite number rather than the infinity a plain 60000 /
    // 0 would produce.
    nq::ProbeWindow zero;
    zero.foreignTcp = {0};
    zero.foreignHttp = {0};
    zero.selfHttp = {0};
    EXPECT_TRUE(std::isfinite(*nq::responsivenessRpm(zero, 0.05)));
}

TEST(Statistics, ConnectionRampAddsWhileConnectionsRaiseGoodput) {
    // Interval goodput (Mbit/s) of one direction; each interval that returns true opens one more
    // connection, so `connections` counts from the one a stage starts with. `halves` gives the
    // first intervals' two halves; later ones read low then high, which must not change anything
    // once a connection was added.
    struct Case {
        const char* what;
        std::vector<double> goodput;
        int connections;
        std::vector<std::pair<double, double>> halves = {};
    };
    const std::vector<Case> cases{
        {"two flows fill the link", {60, 93.5, 94.7, 94.6, 94.4, 94.8, 94.5}, 3},
        {"one flow fills the link once started", {88.6, 93.1, 93.9, 93.7, 93.6, 93.8}, 2, {{83.8, 93.4}}},
        {"one flow is still short after its start-up", {60, 93.5, 94.7, 94.6, 94.4}, 3, {{59, 61}}},
        {"a start-up past the midpoint waits an interval",
         {15.8, 18.3, 18.4, 18.3, 18.5},
         2,
         {{14.8, 16.8}, {18.2, 18.4}}},
        {"still rising after the wait: the ramp goes on", {10, 20, 40, 41, 40}, 3, {{5, 15}, {15, 25}}},
        {"one flow fills the link, the next one costs", {18.4, 18.2, 17.8, 17.7, 17.5}, 2},
        {"per-flow limit: every flow adds", {100, 200, 300, 390, 470, 480, 478}, 6},
        {"a slow connection's gain shows an interval late", {50, 52, 70, 71, 70}, 3},
        {"one lucky interval is no gain", {18.2, 17.0, 19.3, 18.1, 18.0}, 2},
        {"capacity freed later resumes the ramp", {50, 51, 50, 51, 80, 81}, 3},
        {"nothing moving adds nothing until it does", {0, 0, 0, 40, 41}, 2},
        {"a falling link holds", {100, 90, 80, 70}, 2},
    };
    // Each case starts a fresh ramp with the 5 % tolerance, so no history carries over between
    // cases.
    for (const Case& c : cases) {
        nq::ConnectionRamp ramp(0.05);
        int connections = 1;
        // In "two flows fill the link" the count ends at 3, so exactly two of the seven intervals
        // returned true.
        for (std::size_t i = 0; i < c.goodput.size(); ++i) {
            // The table is in Mbit/s, and the ramp is fed bits per second.
            nq::ConnectionRamp::Goodput g{c.goodput[i] * 1e6};
            if (i < c.halves.size()) {
                g.firstHalf = c.halves[i].first * 1e6;
                g.secondHalf = c.halves[i].second * 1e6;
            } else if (connections > 1) {
                g.firstHalf = g.whole * 0.8;
                g.secondHalf = g.whole * 1.2;
            }
            // Each true answer opens exactly one more connection.
            connections += ramp.addAfter(g) ? 1 : 0;
        }
        EXPECT_EQ(connections, c.connections) << c.what;
    }
}

// An odd count gives the middle value after ordering. An even count averages the two middle ones,
// (2 + 3) / 2 = 2.5. No values give nothing.
TEST(Statistics, Median) {
    EXPECT_FALSE(nq::median({}));
    EXPECT_DOUBLE_EQ(*nq::median({3, 1, 2}), 2.0);
    EXPECT_DOUBLE_EQ(*nq::median({4, 1, 3, 2}), 2.5);
}

namespace {

// A valid configuration with an unknown top-level member and one URL host in upper case. The
// one-host check must still treat the three URLs as sharing a host.
const char* kValidConfig =
    R"({"version":1,"urls":{"large_download_url":"https://nq.example.org:8443/large",
        "small_download_url":"https://NQ.example.org:8443/small","upload_url":"https://nq.example.org:8443/slurp"},
        "future_field":{"x":[1,2]}})";

// The reason a configuration was refused, or "" when it was accepted.
std::string reason(const nq::Result<nq::ServerConfig>& r) {
    // A Result converts to true when it holds a value; only a refused one has an error to read.
    return r ? std::string() : r.error().message;
}

} // namespace

TEST(ServerConfig, AcceptsTheDraftsObjectAndIgnoresUnknownNames) {
    const auto r = nq::parseServerConfig(kValidConfig);
    // The reason is printed on failure, so a refusal names its cause in the test log.
    ASSERT_TRUE(r.ok()) << reason(r);
    EXPECT_EQ(r->largeDownloadUrl, "https://nq.example.org:8443/large");
    // The URL is stored as given, upper-case host included, even though the one-host check counted
    // it as the same host as the others.
    EXPECT_EQ(r->smallDownloadUrl, "https://NQ.example.org:8443/small");
    EXPECT_EQ(r->uploadUrl, "https://nq.example.org:8443/slurp");
    // Without test_endpoint the field stays empty.
    EXPECT_TRUE(r->testEndpoint.empty());
}

TEST(ServerConfig, AcceptsTheOlderNamesAndATestEndpoint) {
    // The older key names containing "https" fill the same three fields, and a non-empty
    // test_endpoint is kept.
    const auto r = nq::parseServerConfig(
        R"({"version":1,"test_endpoint":"edge.example.org","urls":{"large_https_download_url":"https://a.example/l",
            "small_https_download_url":"https://a.example/s","https_upload_url":"https://a.example/u"}})");
    ASSERT_TRUE(r.ok()) << reason(r);
    EXPECT_EQ(r->uploadUrl, "https://a.example/u");
    EXPECT_EQ(r->testEndpoint, "edge.example.org");
}

TEST(ServerConfig, RejectsWhatTheDraftSaysToIgnore) {
    struct Case {
        const char* body;
        const char* reason;
    };
    // Each body breaks one rule, and the message must contain the listed text. The version must be
    // the number 1, so a string "1" fails too. The three URLs must be present, be strings, use
    // http or https and share one host. A repeated version or urls member is refused even when
    // both copies agree, and an empty test_endpoint is refused as well.
    const std::vector<Case> cases{
        {"not json", "not valid JSON"},
        {"[1,2]", "not a JSON object"},
        {R"({"urls":{}})", "no \"version\""},
        {R"({"version":2,"urls":{"large_download_url":"https://a/l","small_download_url":"https://a/s","upload_url":"https://a/u"}})",
         "expected 1"},
        {R"({"version":"1","urls":{"large_download_url":"https://a/l","small_download_url":"https://a/s","upload_url":"https://a/u"}})",
         "expected 1"},
        {R"({"version":1})", "no \"urls\" object"},
        {R"({"version":1,"urls":{"large_download_url":"https://a/l","small_download_url":"https://a/s"}})",
         "no \"urls.upload_url\""},
        {R"({"version":1,"urls":{"large_download_url":"https://a/l","small_download_url":"https://a/s","upload_url":7}})",
         "not a string"},
        {R"({"version":1,"urls":{"large_download_url":"ftp://a/l","small_download_url":"https://a/s","upload_url":"https://a/u"}})",
         "not an http or https URL"},
        {R"({"version":1,"urls":{"large_download_url":"https://a/l","small_download_url":"https://b/s","upload_url":"https://a/u"}})",
         "not all on one host"},
        {R"({"version":1,"urls":{"large_download_url":"https://a/l","small_download_url":"https://a/s","upload_url":"https://a/u","upload_url":"https://a/u"}})",
         "\"urls.upload_url\" more than once"},
        {R"({"version":1,"version":1,"urls":{"large_download_url":"https://a/l","small_download_url":"https://a/s","upload_url":"https://a/u"}})",
         "\"version\" more than once"},
        {R"({"version":1,"test_endpoint":"","urls":{"large_download_url":"https://a/l","small_download_url":"https://a/s","upload_url":"https://a/u"}})",
         "test_endpoint"},
    };
    for (const Case& c : cases) {
        const auto r = nq::parseServerConfig(c.body);
        ASSERT_FALSE(r.ok()) << c.body;
        // Every refusal, whatever its cause, carries the Configuration exit code.
        EXPECT_EQ(r.error().code, nq::ExitCode::Configuration);
        EXPECT_NE(reason(r).find(c.reason), std::string::npos) << c.body << " -> " << reason(r);
    }
}

TEST(ServerConfig, DeepNestingIsRejectedWithoutWalkingIt) {
    const std::string urls =
        R"("urls":{"large_download_url":"https://a/l","small_download_url":"https://a/s","upload_url":"https://a/u"})";
    // nested(d) wraps the version value in d opening and d closing brackets, so the value is an
    // array nested d levels deep.
    auto nested = [&](int depth) {
        return R"({"version":)" + std::string(depth, '[') + std::string(depth, ']') + "," + urls + "}";
    };
    // 100,000 levels overflowed the stack when the message printed the value.
    auto r = nq::parseServerConfig(nested(100000));
    // 100000 levels is far past the 32-level bound, so the refusal comes from the depth bound
    // rather than from the version check.
    EXPECT_FALSE(r.ok());
    EXPECT_NE(reason(r).find("deeper than 32 levels"), std::string::npos) << reason(r);
    // Within the bound a wrong version is named by its kind, never printed whole.
    r = nq::parseServerConfig(nested(30));
    // Thirty levels is within the bound, so parsing reaches the version check, which names the
    // value's JSON kind.
    EXPECT_NE(reason(r).find("\"version\" is an array, expected 1"), std::string::npos) << reason(r);
    r = nq::parseServerConfig(R"({"version":")" + std::string(100000, 'x') + "\"," + urls + "}");
    EXPECT_NE(reason(r).find("\"version\" is a string, expected 1"), std::string::npos) << reason(r);
    // The message stays under 200 characters although the offending value is 100000 characters
    // long.
    EXPECT_LT(reason(r).size(), 200u);
    // Brackets inside strings are text, not nesting.
    r = nq::parseServerConfig(R"({"version":1,"note":")" + std::string(100, '[') + R"(\"]",)" + urls + "}");
    EXPECT_TRUE(r.ok()) << reason(r);
}

TEST(ServerConfig, RepeatedNamesElsewhereDoNotMatter) {
    const auto r = nq::parseServerConfig(
        R"({"version":1,"extra":{"a":1,"a":2},"urls":{"large_download_url":"https://a/l","small_download_url":"https://a/s","upload_url":"https://a/u"}})");
    // Duplicate names inside a member the configuration does not use are accepted.
    EXPECT_TRUE(r.ok()) << reason(r);
}

TEST(Options, DefaultsAndFlags) {
    // The second argument is the configuration URL used when no -C is given; -c turns on JSON
    // output.
    auto parsed = nq::parseOptions({"-c"}, "https://default/config");
    ASSERT_TRUE(parsed.ok());
    auto o = *parsed;
    EXPECT_TRUE(o.json);
    EXPECT_FALSE(o.sequential);
    EXPECT_EQ(o.configUrl, "https://default/config");
    // The defaults are a 20-second limit and 1000 ms intervals.
    EXPECT_DOUBLE_EQ(o.maxRuntimeSeconds, 20.0);
    EXPECT_EQ(o.interval.count(), 1000);

    // -s sets sequential, -C the configuration URL, -M a fractional limit in seconds, --ca-file an
    // extra CA file, -I the interface name and -v verbose output.
    parsed = nq::parseOptions({"-c", "-s", "-C", "https://x/.well-known/nq", "-M", "12.5", "--interval-ms",
                               "250", "--ca-file", "/tmp/ca.pem", "-I", "wlan0", "-v"},
                              "https://default/config");
    ASSERT_TRUE(parsed.ok());
    o = *parsed;
    EXPECT_TRUE(o.sequential);
    EXPECT_TRUE(o.verbose);
    EXPECT_EQ(o.configUrl, "https://x/.well-known/nq");
    EXPECT_DOUBLE_EQ(o.maxRuntimeSeconds, 12.5);
    EXPECT_EQ(o.interval.count(), 250);
    EXPECT_EQ(o.extraCaFile, "/tmp/ca.pem");
    EXPECT_EQ(o.interface, "wlan0");
}

TEST(Options, RejectsBadArguments) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--bogus"},
                                                                                      {"-C"},
                                                                                      {"-M", "abc"},
                                                                                      {"-M", "1"},
                                                                                      {"-M", "10x"},
                                                                                      {"--interval-ms", "5"},
                                                                                      {"--ca-file"}}) {
        // Each argument list is refused with the Usage code: an unknown flag, a flag missing its
        // value, a limit that is not wholly a number ("abc" or "10x"), a limit of 1 second and a 5
        // ms interval. By contrast, 12.5 s and 250 ms passed above.
        const auto parsed = nq::parseOptions(args, "u");
        ASSERT_FALSE(parsed.ok()) << ::testing::PrintToString(args);
        EXPECT_EQ(parsed.error().code, nq::ExitCode::Usage);
    }
}

TEST(ResultSchema, AcceptsThePlatformToolsOutputAndRejectsMistypedKeys) {
    // The checker itself is checked on the shapes the quality engine accepts and refuses.
    const auto macos = nlohmann::json::parse(
        R"({"base_rtt":21.5,"dl_flows":12,"dl_throughput":187654321,"interface_name":"en0",
            "lud_foreign_h2_req_resp":[48,52.5],"responsiveness":812.5,"ul_flows":8,"ul_throughput":23456789})");
    // A complete object of the kind the platform tool prints decodes with no errors.
    EXPECT_TRUE(nqtest::decodeErrors(macos).empty());
    // Each pair replaces one key's value with a mistyped one: null for a required throughput,
    // strings where numbers go, a fraction where an integer goes, a number for the interface name,
    // a string inside the latency array, and an object where an array goes.
    const std::vector<std::pair<const char*, const char*>> breakages{
        {"dl_throughput", "null"},
        {"responsiveness", "\"812\""},
        {"dl_flows", "3.5"},
        {"interface_name", "7"},
        {"base_rtt", "\"21\""},
        {"lud_foreign_h2_req_resp", "[1,\"2\"]"},
        {"lud_foreign_dl_h2_req_resp", "{}"},
        {"ul_throughput", "true"},
    };
    for (const auto& [key, value] : breakages) {
        // Each breakage starts from an untouched copy, so exactly one key is wrong at a time.
        auto broken = macos;
        broken[key] = nlohmann::json::parse(value);
        EXPECT_FALSE(nqtest::decodeErrors(broken).empty()) << key << "=" << value;
    }
    auto missing = macos;
    missing.erase("ul_throughput");
    // A missing required key is an error, while base_rtt set to null is accepted.
    EXPECT_FALSE(nqtest::decodeErrors(missing).empty());
    auto nullOptional = macos;
    nullOptional["base_rtt"] = nullptr;
    EXPECT_TRUE(nqtest::decodeErrors(nullOptional).empty());
}

TEST(RunResultJson, DecodesForTheQualityEngineWithEveryExpectedKey) {
    nq::RunResult r;
    r.dlThroughputBps = 94123456.7;
    r.ulThroughputBps = 19000000.2;
    r.responsivenessRpm = 812.5;
    r.baseRttMs = 0.25;
    r.dlFlows = 3;
    r.ulFlows = 2;
    r.interfaceName = "lo";
    r.foreignHttpMs = {1.23456, 2.0};
    r.selfHttpDlMs = {3.0};
    // The result is serialized and parsed back, so the checks run on the text the tool would print
    // rather than on the in-memory object.
    const auto text = nq::toJson(r).dump();
    const auto j = nlohmann::json::parse(text);
    EXPECT_TRUE(nqtest::decodeErrors(j).empty()) << text;
    EXPECT_TRUE(nqtest::missingIssueKeys(j).empty()) << text;
    EXPECT_TRUE(j["dl_throughput"].is_number_integer());
    // Throughputs come out as whole numbers: 94123456.7 rounds to 94123457.
    EXPECT_EQ(j["dl_throughput"].get<long>(), 94123457);
    EXPECT_EQ(j["responsiveness"].get<long>(), 813); // whole RPM, halves away from zero
    // Latencies are rounded to three decimals: 1.23456 becomes 1.235.
    EXPECT_DOUBLE_EQ(j["lud_foreign_h2_req_resp"][0].get<double>(), 1.235);
    // The download-side foreign list is printed as an array even though this result never filled
    // it.
    EXPECT_TRUE(j["lud_foreign_dl_h2_req_resp"].is_array());
    EXPECT_EQ(j["lud_self_h2_req_resp"].size(), 1u);
    // Confidence defaults to low.
    EXPECT_EQ(j["responsiveness_confidence"], "low"); // until a run says how far it got
    r.confidence = nq::Confidence::High;
    EXPECT_EQ(nq::toJson(r)["responsiveness_confidence"], "high");
}

TEST(LoopThread, TasksRunInOrderOnItsOwnThreadAndCallWaitsForThem) {
    nq::LoopThread worker;
    std::vector<int> order; // touched on the worker only, read after call() returned
    std::thread::id ranOn;
    // post queues a task and returns, while call queues one and blocks until it has run. So tasks
    // 1 and 2 have run, in queue order, by the time call returns.
    worker.post([&] { order.push_back(1); });
    worker.post([&] { order.push_back(2); });
    worker.call([&] {
        order.push_back(3);
        ranOn = std::this_thread::get_id();
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // The task ran on the worker's thread, not on the caller's.
    EXPECT_NE(ranOn, std::this_thread::get_id());
    // A task's exception reaches the caller, and the thread goes on serving.
    EXPECT_THROW(worker.call([] { throw std::runtime_error("boom"); }), std::runtime_error);
    bool after = false;
    // The worker still runs tasks after one of them threw.
    worker.call([&] { after = true; });
    EXPECT_TRUE(after);
}

namespace {

// In a child process: a loop thread with no file descriptors to be had; exits 0 when it said why.
[[noreturn]] void startLoopWithoutDescriptors() {
    // With the descriptor limit at zero, the loop thread cannot create its epoll set or eventfd.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_NOFILE, &none);
    {
        nq::LoopThread worker;
        // ready() reports whether the loop started and, if it did not, why, together with an error
        // code.
        const auto ready = worker.ready();
        // stdio: with no descriptor left, the sanitized build reported the std::cerr call as a bad vptr.
        std::fprintf(stderr, "%s\n", ready ? "ready" : ready.error().message.c_str());
        // Exit 1 marks a loop that started anyway or failed with a code other than Measurement, so
        // exit 0 means the expected refusal.
        if (ready || ready.error().code != nq::ExitCode::Measurement) {
            std::exit(1);
        }
    } // its destructor must not join a thread that never started
    std::exit(0);
}

} // namespace

// EXPECT_EXIT runs the function in a child process, so the lowered limit never reaches the test
// runner; it also matches the child's stderr against the reason.
TEST(LoopThread, WithoutFileDescriptorsItReportsWhyAndNeverStarts) {
    // Out of descriptors the loop has no epoll set: the run fails with a reason instead of aborting.
    EXPECT_EXIT(startLoopWithoutDescriptors(), ::testing::ExitedWithCode(0),
                "epoll_create1 or eventfd failed");
}

// The child would exit 0 after its sleep, so exit code 4 and the message can only come from the
// worker reacting to the bad_alloc.
TEST(LoopThread, AnAllocationFailureOnItEndsTheRunWithExit4) {
    EXPECT_EXIT(
        {
            nq::LoopThread worker;
            worker.post([] { throw std::bad_alloc(); });
            std::this_thread::sleep_for(std::chrono::seconds(30)); // the worker ends the process first
            std::exit(0);
        },
        ::testing::ExitedWithCode(4), "out of memory");
}

namespace {

std::string handshakeMessage(std::uint8_t type, const std::string& body) {
    // A handshake message is its type byte, then the body length in three bytes with the high byte
    // first, then the body. A 5-byte body gets the header type, 0, 0, 5.
    const std::size_t n = body.size();
    return std::string{static_cast<char>(type), static_cast<char>(n >> 16),
                       static_cast<char>((n >> 8) & 0xff), static_cast<char>(n & 0xff)} +
           body;
}

// lifetime, age_add, a nonce, a ticket and the extensions, as the server builds them.
std::string ticketBody(const std::string& nonce, const std::string& ticket, const std::string& extensions) {
    // be16 writes a length in two bytes, high byte first.
    const auto be16 = [](std::size_t v) {
        return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
    };
    // The nonce length takes one byte, the ticket and extension lengths two each. With nonce "",
    // ticket "t" and no extensions the body is 8 + 1 + 0 + 2 + 1 + 2 + 0 = 14 bytes, or 18 with
    // the message header.
    return std::string(8, '\x01') + static_cast<char>(nonce.size()) + nonce + be16(ticket.size()) + ticket +
           be16(extensions.size()) + extensions;
}

platform::Result<nq::TlsRecords::PostHandshake::Taken, nq::TlsRecords::Violation>
takeRecord(nq::TlsRecords::PostHandshake& reader, const std::string& content) {
    // Adapts a string to the pointer-and-length form that take() reads.
    return reader.take(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
}

} // namespace

// Post-handshake messages: whole, split across records, several to a record, and each malformed
// or oversized form refused with the alert RFC 8446 names for it.
TEST(TlsRecords, PostHandshakeMessagesAreParsedAndBounded) {
    using PostHandshake = nq::TlsRecords::PostHandshake;
    const std::string earlyData("\x00\x2a\x00\x04\x00\x00\x40\x00", 8);
    // The ticket body is 8 + 1 + 1 + 2 + 300 + 2 + 8 = 322 bytes, so each ticket message is 326
    // bytes.
    const std::string ticket = handshakeMessage(4, ticketBody("n", std::string(300, 't'), earlyData));
    const std::string keyUpdate("\x18\x00\x00\x01\x01", 5);

    {
        PostHandshake reader;
        // Two tickets and a KeyUpdate arrive in one record. Both tickets are counted, and the
        // update is seen with its request flag set.
        auto t = takeRecord(reader, ticket + ticket + keyUpdate);
        ASSERT_TRUE(t) << t.error().text;
        EXPECT_EQ(t->tickets, 2u);
        EXPECT_TRUE(t->keyUpdate);
        EXPECT_TRUE(t->updateRequested);
        // partial() is false because the record ended exactly at a message boundary.
        EXPECT_FALSE(reader.partial());
    }
    {
        // A ticket in three records, the first split inside its header; the next starts in the last.
        PostHandshake reader;
        const std::string two = ticket + ticket;
        // Two tickets span 652 bytes. Bytes 0–2 stop inside the first header and 2–200 are still
        // inside the first ticket. Bytes 200–400 finish that ticket at 326 and start the second,
        // so partial() stays true after each chunk.
        for (auto [from, to, tickets] : {std::tuple{0, 2, 0}, {2, 200, 0}, {200, 400, 1}}) {
            auto t = takeRecord(reader, two.substr(from, to - from));
            ASSERT_TRUE(t) << t.error().text;
            EXPECT_EQ(t->tickets, static_cast<std::size_t>(tickets));
            EXPECT_TRUE(reader.partial());
        }
        // The rest, bytes 400 to 652, completes the second ticket.
        auto t = takeRecord(reader, two.substr(400));
        ASSERT_TRUE(t) << t.error().text;
        EXPECT_EQ(t->tickets, 1u);
        EXPECT_FALSE(reader.partial());
    }
    {
        // The largest ticket the RFC allows passes.
        PostHandshake reader;
        // The nonce, ticket and extensions are each at or near the limit of their length field.
        // That gives a body of 8 + 1 + 255 + 2 + 65535 + 2 + 65534 = 131337 bytes, which the
        // assertion requires to equal kMaxTicket.
        const std::string extension = std::string("\x12\x34\xff\xfa", 4) + std::string(65530, 'e');
        const std::string big =
            handshakeMessage(4, ticketBody(std::string(255, 'n'), std::string(65535, 't'), extension));
        ASSERT_EQ(big.size(), 4 + PostHandshake::kMaxTicket);
        bool whole = false;
        // The ticket is fed in records of at most kMaxPlaintext bytes. whole keeps only the last
        // record's count, which is where the message completes.
        for (std::size_t at = 0; at < big.size(); at += nq::TlsRecords::kMaxPlaintext) {
            auto t = takeRecord(reader, big.substr(at, nq::TlsRecords::kMaxPlaintext));
            ASSERT_TRUE(t) << t.error().text;
            whole = t->tickets == 1;
        }
        EXPECT_TRUE(whole);
    }

    struct Case {
        const char* name;
        std::string record;
        std::uint8_t alert;
    };
    const std::string huge("\x04\xff\xff\xff", 4); // a 16 MB ticket: refused at its header
    // Each record must be refused with the alert given here. The cases are: a body shorter than
    // the ticket layout, a length past the end, trailing bytes, a bad extension length, a
    // malformed or out-of-range KeyUpdate, a KeyUpdate followed by a ticket, a Finished and an
    // empty record.
    const std::vector<Case> refused{
        {"a 4-byte ticket", handshakeMessage(4, "abcd"), nq::TlsRecords::kDecodeError},
        {"an empty ticket", handshakeMessage(4, ticketBody("", "", "")), nq::TlsRecords::kDecodeError},
        {"a nonce past the end", handshakeMessage(4, std::string(8, '\0') + "\x09" + "abc"),
         nq::TlsRecords::kDecodeError},
        {"bytes after the extensions", handshakeMessage(4, ticketBody("", "t", "") + "x"),
         nq::TlsRecords::kDecodeError},
        {"an extension longer than its list",
         handshakeMessage(4, ticketBody("", "t",
                                        std::string("\x00\x01\x00\x05"
                                                    "ab",
                                                    6))),
         nq::TlsRecords::kDecodeError},
        {"early_data of two bytes",
         handshakeMessage(4, ticketBody("", "t", std::string("\x00\x2a\x00\x02\x00\x01", 6))),
         nq::TlsRecords::kDecodeError},
        {"a ticket above the largest one", huge, nq::TlsRecords::kDecodeError},
        {"a KeyUpdate of two bytes", handshakeMessage(24, "\x00\x00"), nq::TlsRecords::kDecodeError},
        {"KeyUpdate request 2", handshakeMessage(24, "\x02"), nq::TlsRecords::kIllegalParameter},
        {"a KeyUpdate before a ticket", handshakeMessage(24, std::string(1, '\0')) + ticket,
         nq::TlsRecords::kUnexpectedMessage},
        {"a Finished", handshakeMessage(20, std::string(32, 'f')), nq::TlsRecords::kUnexpectedMessage},
        {"an empty record", "", nq::TlsRecords::kUnexpectedMessage},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // A fresh reader per case, so no case's leftover bytes reach the next.
        PostHandshake reader;
        auto t = takeRecord(reader, c.record);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().alert, c.alert) << t.error().text;
    }
}

// Thousands of the smallest tickets: each byte is looked at, and copied at most about once, however
// the records cut the messages (erasing each message from the front of one buffer moved half a
// record per message).
TEST(TlsRecords, PostHandshakeWorkIsLinearInTheBytes) {
    std::string stream;
    // 100000 tickets of 18 bytes make a 1,800,000-byte stream.
    for (int i = 0; i < 100000; ++i) {
        stream += handshakeMessage(4, ticketBody("", "t", "")); // 18 bytes
    }
    // 16380 bytes is exactly 910 messages, so those records end on message boundaries. Records of
    // 16384 and 1000 bytes cut messages apart at shifting offsets.
    for (std::size_t record : {std::size_t{16384}, std::size_t{16380}, std::size_t{1000}}) {
        SCOPED_TRACE(record);
        nq::TlsRecords::PostHandshake reader;
        std::size_t tickets = 0;
        for (std::size_t at = 0; at < stream.size(); at += record) {
            auto t = takeRecord(reader, stream.substr(at, record));
            ASSERT_TRUE(t) << t.error().text;
            tickets += t->tickets;
        }
        EXPECT_EQ(tickets, 100000u);
        // One-sixteenth of the stream is 112,500 bytes, the cap on what the reader may keep.
        EXPECT_LE(reader.bytesKept(), stream.size() / 16);
    }
}

// Records sealed by one side open on the other (both suites, sequence numbers advancing, key
// updates on both sides), and a changed byte or a key not updated on one side is refused.
TEST(TlsRecords, SealedRecordsOpenOnThePeerAndTamperingIsRefused) {
    // Both suites run, with traffic secrets of 32 and 48 bytes.
    for (const auto& [suite, hashLength] :
         {std::pair<std::uint16_t, std::size_t>{0x1301, 32}, {0x1302, 48}}) {
        SCOPED_TRACE(suite);
        const std::vector<std::uint8_t> clientSecret(hashLength, 0x11);
        const std::vector<std::uint8_t> serverSecret(hashLength, 0x22);
        auto client = nq::TlsRecords::create(suite, clientSecret, serverSecret);
        // The two peers get the same secrets in swapped order, which the round trip below depends
        // on.
        auto server = nq::TlsRecords::create(suite, serverSecret, clientSecret);
        ASSERT_TRUE(client && server);
        // The 9-byte head plus this body fill one record to exactly kMaxPlaintext, and seal
        // gathers both pieces into it.
        std::vector<std::uint8_t> body(nq::TlsRecords::kMaxPlaintext - 9);
        for (std::size_t i = 0; i < body.size(); ++i) {
            body[i] = static_cast<std::uint8_t>(i * 7);
        }
        const std::uint8_t head[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        // The output buffer holds exactly one sealed maximal record, and the seal must fill it
        // completely.
        std::vector<std::uint8_t> wire(nq::TlsRecords::sealedSize(nq::TlsRecords::kMaxPlaintext));
        auto sealAndOpen =
            [&](bool tamper) -> platform::Result<nq::TlsRecords::Opened, nq::TlsRecords::Violation> {
            const std::size_t n =
                (*client)->seal(nq::TlsRecords::kApplicationData,
                                {{head, sizeof head}, {body.data(), body.size()}}, wire.data());
            EXPECT_EQ(n, wire.size());
            // recordSize reads the sealed record's header back and must find the same length.
            auto size = nq::TlsRecords::recordSize(wire.data(), n);
            EXPECT_TRUE(size && *size == n);
            if (tamper) {
                wire[100] ^= 1;
            }
            return (*server)->open(wire.data(), n);
        };
        // Three records in a row advance the sequence numbers, and before the third both sides
        // update their keys together.
        for (int i = 0; i < 3; ++i) {
            if (i == 2) {
                ASSERT_TRUE((*client)->updateWriteKey());
                ASSERT_TRUE((*server)->updateReadKey());
            }
            auto opened = sealAndOpen(false);
            ASSERT_TRUE(opened) << opened.error().text;
            EXPECT_EQ(opened->type, nq::TlsRecords::kApplicationData);
            ASSERT_EQ(opened->size, sizeof head + body.size());
            EXPECT_EQ(std::memcmp(opened->content, head, sizeof head), 0);
            EXPECT_EQ(std::memcmp(opened->content + sizeof head, body.data(), body.size()), 0);
        }
        // One flipped bit at offset 100 makes opening fail.
        EXPECT_FALSE(sealAndOpen(true));
        ASSERT_TRUE((*client)->updateWriteKey()); // the server keeps its old key
        // Only the client moved to a new key, so the server's open fails.
        EXPECT_FALSE(sealAndOpen(false));
    }
    EXPECT_FALSE(
        nq::TlsRecords::create(0x1303, std::vector<std::uint8_t>(32), std::vector<std::uint8_t>(32)));
    const std::uint8_t tooLong[5] = {23, 3, 3, 0x48, 0x01};
    // recordSize refuses this header rather than reporting a length.
    EXPECT_FALSE(nq::TlsRecords::recordSize(tooLong, sizeof tooLong));
}

TEST(TlsRecords, TakesOnlyTheApplicationTrafficSecretsFromKeyLogLines) {
    struct Case {
        const char* line;
        std::vector<std::uint8_t> client;
        std::vector<std::uint8_t> server;
    };
    // Each line holds a label, a hex field and the secret in hex. Only the two application traffic
    // labels fill a vector, and hex digits of either case are read. A line with bad hex or no
    // further fields leaves both vectors empty.
    const Case cases[] = {
        {"CLIENT_TRAFFIC_SECRET_0 00ff 0aFf10", {0x0a, 0xff, 0x10}, {}},
        {"SERVER_TRAFFIC_SECRET_0 00ff 7f", {}, {0x7f}},
        {"CLIENT_HANDSHAKE_TRAFFIC_SECRET 00ff 0102", {}, {}}, // the handshake's keys are OpenSSL's
        {"CLIENT_TRAFFIC_SECRET_0 00ff 01zz", {}, {}},         // not hex: nothing half-read
        {"CLIENT_TRAFFIC_SECRET_0", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::uint8_t> client;
        std::vector<std::uint8_t> server;
        nq::TlsRecords::takeTrafficSecret(c.line, client, server);
        EXPECT_EQ(client, c.client);
        EXPECT_EQ(server, c.server);
    }
}

TEST(UploadBacklog, WaitsAboutAsLongWhateverTheFlowsShareAndStaysBoundedAtTheEnds) {
    // A third of 100 Mbit/s and a half: a self probe behind the unsent bytes waits the same time.
    for (const std::uint64_t rate : {100'000'000 / 8 / 3, 100'000'000 / 8 / 2}) {
        const nq::UploadBacklog b = nq::uploadBacklog(rate);
        // The backlog is sized to about 4 ms of the flow's rate.
        EXPECT_NEAR(static_cast<double>(b.bytes) / static_cast<double>(rate), 0.004, 1e-5) << rate;
        EXPECT_EQ(b.lowWatermark, static_cast<int>(b.bytes / 2)) << rate;
    }
    struct Case {
        std::uint64_t rate;
        std::size_t bytes;
        int lowWatermark;
    };
    const Case ends[] = {
        {0, 8 * 1024, 4 * 1024},                   // no rate estimate yet
        {1'000'000'000 / 8, 80 * 1024, 16 * 1024}, // fast flows keep the skb-filling backlog
        {UINT64_MAX, 80 * 1024, 16 * 1024},        // the kernel's "unlimited"
    };
    // At the ends the size is held fixed. No rate gives 8 KiB with a 4 KiB watermark. At
    // 125,000,000 bytes per second, 4 ms would be 500,000 bytes, but the size is held at 80 KiB
    // with 16 KiB. UINT64_MAX gives the same cap.
    for (const Case& c : ends) {
        const nq::UploadBacklog b = nq::uploadBacklog(c.rate);
        EXPECT_EQ(b.bytes, c.bytes) << c.rate;
        EXPECT_EQ(b.lowWatermark, c.lowWatermark) << c.rate;
    }
}

TEST(IntervalJudgement, GoodputSaturatesWhenStableNearItsBestAndCollapsesBelowHalf) {
    // A window of four intervals and a 5 % tolerance.
    nq::GoodputTrack track(4, 0.05);
    int saturatedAfter = 0;
    // Each interval moves 1,000,000 bytes in a second. The first four-interval average exists at
    // interval 4, and four such averages, from intervals 4 to 7, are needed before stability, so
    // saturation arrives at 7.
    for (int i = 1; i <= 10 && !track.saturated(); ++i) {
        track.addInterval(1'000'000, 1.0);
        saturatedAfter = i;
    }
    EXPECT_EQ(saturatedAfter, 7); // four moving averages of four intervals each
    // 100,000 bytes falls below half the best rate, which marks a collapse and clears saturation.
    const auto collapse = track.addInterval(100'000, 1.0);
    EXPECT_TRUE(collapse.collapsed);
    EXPECT_FALSE(track.saturated());
    // The final window holds three intervals of 1,000,000 bytes and the 100,000, so 3,100,000
    // bytes over 4 s, which is 6.2 Mbit/s.
    EXPECT_EQ(track.finalBytes(), 3'100'000u); // the last four intervals
    EXPECT_DOUBLE_EQ(track.finalGoodputBps(), 3'100'000 * 8 / 4.0);
    // A stall after a stall is stable, but far below the best: never saturated again by it.
    for (int i = 0; i < 8; ++i) {
        track.addInterval(1000, 1.0);
    }
    EXPECT_FALSE(track.saturated());
    // The recent intervals moved bytes, so no four-interval idle time is reported.
    EXPECT_FALSE(track.idleFor(4).has_value());
    track.addInterval(0, 0.5);
    track.addInterval(0, 0.5);
    // Two empty half-second intervals make idleFor(2) report their summed 1.0 s.
    EXPECT_DOUBLE_EQ(track.idleFor(2).value_or(-1.0), 1.0);
}

TEST(IntervalJudgement, ResponsivenessIsStableAfterFourCloseValuesAtSaturationOnly) {
    // addInterval takes the interval's index, whether goodput was saturated, and an RPM or
    // nothing.
    nq::ResponsivenessTrack track(4, 0.05);
    int interval = 0;
    for (int i = 0; i < 6; ++i) {
        // RPM values before saturation neither count toward stability nor set a saturation point.
        track.addInterval(++interval, false, 1000.0);
    }
    EXPECT_FALSE(track.stable());
    EXPECT_EQ(track.saturatedAt(), -1);
    track.addInterval(++interval, true, 1000.0);
    // The first saturated interval sets saturatedAt to one less than the index passed.
    EXPECT_EQ(track.saturatedAt(), interval - 1);
    track.addInterval(++interval, true, 1010.0);
    track.addInterval(++interval, false, 1000.0); // a collapse starts the count over
    EXPECT_EQ(track.saturatedAt(), -1);
    for (int i = 0; i < 3; ++i) {
        // After the reset, three saturated values are not enough. The fourth, 1005, lies within 5
        // % of the others and makes the track stable.
        track.addInterval(++interval, true, 1000.0);
    }
    EXPECT_FALSE(track.stable());
    track.addInterval(++interval, true, 1005.0);
    EXPECT_TRUE(track.stable());
    EXPECT_TRUE(track.fresh(interval));
    // An interval without an RPM leaves the track not fresh, and lastRpmInterval stays at the
    // previous interval.
    track.addInterval(++interval, true, std::nullopt);
    EXPECT_FALSE(track.fresh(interval));
    EXPECT_EQ(track.lastRpmInterval(), interval - 1);
}

TEST(IntervalJudgement, ConfidenceAboveLowNeedsProbesOfEachKindAndBytesInTheFinalWindow) {
    // window(f, s) gives f probes of each foreign kind and s self probes, all of 1 ms.
    auto window = [](std::size_t foreign, std::size_t self) {
        nq::ProbeWindow w;
        w.foreignTcp.assign(foreign, 1.0);
        w.foreignTls.assign(foreign, 1.0);
        w.foreignHttp.assign(foreign, 1.0);
        w.selfHttp.assign(self, 1.0);
        return w;
    };
    struct Case {
        std::size_t foreign;
        std::size_t self;
        std::vector<std::uint64_t> bytes;
        nq::Confidence byRules;
        nq::Confidence expected;
    };
    // Fewer than 10 probes of either kind gives Low, and so does any bytes entry below 1,200,000
    // (1,199,999 or 876). When the evidence suffices, the rules' own High or Medium is kept.
    const Case cases[] = {
        {10, 10, {1'200'000, 1'200'000}, nq::Confidence::High, nq::Confidence::High},
        {10, 10, {1'200'000}, nq::Confidence::Medium, nq::Confidence::Medium},
        {1, 1, {50'000'000, 50'000'000}, nq::Confidence::Medium, nq::Confidence::Low}, // one probe pair
        {9, 40, {50'000'000, 50'000'000}, nq::Confidence::High, nq::Confidence::Low},
        {40, 9, {50'000'000, 50'000'000}, nq::Confidence::High, nq::Confidence::Low},
        {40, 40, {50'000'000, 1'199'999}, nq::Confidence::High, nq::Confidence::Low}, // a thin uplink
        {40, 40, {876, 50'000'000}, nq::Confidence::Medium, nq::Confidence::Low},
        {0, 0, {0}, nq::Confidence::Low, nq::Confidence::Low},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.foreign) + " foreign, " + std::to_string(c.self) + " self, " +
                     std::to_string(c.bytes.back()) + " bytes");
        EXPECT_EQ(nq::supportedConfidence(c.byRules, window(c.foreign, c.self), c.bytes), c.expected);
    }
    // The byte floor is what keeps the minimum probe set within the probe share.
    EXPECT_DOUBLE_EQ(nq::affordableProbesPerSecond(nq::kMinBytesForConfidence * 8 / 4.0, 0.05, 100), 2.5);
    // A tiny rate still affords one probe per second, and a huge one is held at the third
    // argument, 100.
    EXPECT_DOUBLE_EQ(nq::affordableProbesPerSecond(1000.0, 0.05, 100), 1.0);
    EXPECT_DOUBLE_EQ(nq::affordableProbesPerSecond(1e12, 0.05, 100), 100.0);
}

TEST(IntervalJudgement, AnIntervalEndedLateLeavesTheNextOneNoSliver) {
    using ms = std::chrono::milliseconds;
    // at(ms) is a time point that many milliseconds after the clock's epoch.
    const auto at = [](int millis) { return nq::Clock::time_point{} + ms(millis); };
    struct Case {
        int due, ended, next;
    };
    // The next end stays one interval after the due time while at least half an interval remains.
    // Ending at 1500 leaves 500 ms and keeps 2000; ending at 1700 leaves only 300 ms, so the next
    // end is 1700 + 1000 = 2700.
    const std::vector<Case> cases{
        {1000, 1000, 2000}, // on time
        {1000, 1300, 2000}, // a little late: the rhythm holds
        {1000, 1500, 2000}, // half an interval left
        {1000, 1700, 2700}, // would leave 300 ms, a sliver that moves next to nothing
        {1000, 4600, 5600}, // a stall of several intervals: one interval on, not a burst of them
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("due " + std::to_string(c.due) + " ms, ended " + std::to_string(c.ended) + " ms");
        EXPECT_EQ(nq::nextIntervalEnd(at(c.due), at(c.ended), ms(1000)), at(c.next));
    }
}

TEST(ReasonLines, LongUrlsShowTheirHostAndTheStartOfThePath) {
    const std::string longPath = "https://cdn.example.com:8443/objects/" + std::string(900'000, 'a') + "?x=1";
    struct Case {
        std::string url;
        std::string shown;
    };
    // Short URLs are shown whole, and long ones are cut and end in "...". Control characters
    // become "?" so the reason stays on one line.
    const std::vector<Case> cases{
        {"https://127.0.0.1:4443/large", "https://127.0.0.1:4443/large"},
        {longPath, "https://cdn.example.com:8443/objects/aaaaaaaaaaaaaaa..."},
        {"https://" + std::string(500, 'h') + ".example/x", "https://" + std::string(56, 'h') + "..."},
        {"https://host/a\nb\x7f", "https://host/a?b?"}, // one line, whatever the configuration holds
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nq::shortUrl(c.url), c.shown);
    }
    // The IPv6 host loses its brackets, and https without a port gets 443.
    const auto hp = nq::httpUrlHostPort("https://[::1]/x");
    ASSERT_TRUE(hp);
    EXPECT_EQ(hp->host, "::1");
    EXPECT_EQ(hp->port, 443);
    // The host comes back in lower case, and an explicit port is kept.
    EXPECT_EQ(nq::httpUrlHostPort("http://Example.COM:8080/")->host, "example.com");
    EXPECT_EQ(nq::httpUrlHostPort("http://Example.COM:8080/")->port, 8080);
}

TEST(Resolver, AddressLiteralsNeedNoLookupAndGiveLibcurlsResolveEntries) {
    // Literals only: a name here would ask the machine's real resolver.
    const auto deadline = nq::Clock::now() + std::chrono::seconds(5);
    const auto v4 = nq::resolveHost("127.0.0.1", deadline, nq::ExitCode::Measurement, 5.0);
    ASSERT_TRUE(v4) << v4.error().message;
    // curlEntry(port) forms host:port:address for libcurl's resolve list, and an IPv6 address is
    // bracketed in the address part.
    EXPECT_EQ(v4->curlEntry(8443), "127.0.0.1:8443:127.0.0.1");
    const auto v6 = nq::resolveHost("[::1]", deadline, nq::ExitCode::Measurement, 5.0);
    ASSERT_TRUE(v6) << v6.error().message;
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->curlEntry(443), "::1:443:[::1]");
    // withPort gives one socket address per resolved address with the port set in network byte
    // order, hence ntohs.
    const auto withPort = v6->withPort(8443);
    ASSERT_EQ(withPort.size(), 1u);
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in6*>(withPort[0].data())->sin6_port), 8443);
}

TEST(LoopThread, ACallWithADeadlineNeverWaitsForABusyThreadPastIt) {
    nq::LoopThread thread;
    ASSERT_TRUE(thread.ready());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The posted task blocks the thread until release is set.
    thread.post([released] { released.wait(); }); // the thread is busy until the test says so
    bool ran = false;
    const auto deadline = nq::Clock::now() + std::chrono::milliseconds(50);
    // A call with a deadline returns false when its task could not run by then, and it waits until
    // the deadline before giving up.
    EXPECT_FALSE(thread.call([&] { ran = true; }, deadline));
    EXPECT_GE(nq::Clock::now(), deadline);
    release.set_value();
    // The abandoned task never runs, even once the thread is free again.
    thread.call([] {});
    EXPECT_FALSE(ran);
    // With a deadline far enough away, the call runs its task and returns true.
    EXPECT_TRUE(thread.call([&] { ran = true; }, nq::Clock::now() + std::chrono::seconds(30)));
    EXPECT_TRUE(ran);
}

/*
 * Checks how networkquality JSON output is decoded into NetworkQualityResult and how metricsFrom
 * turns one decoded run into SingleRunMetrics. Recorded fixtures cover the combined and the split
 * latency-list layouts, inline JSON covers missing optional fields, and a final table pins down
 * which keys and value types make decoding fail.
 */
#include "QualityTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(NetworkQualityResult, DecodesARecordedRun) {
    const auto result = NetworkQualityResult::decode(readFixture("macos/networkquality-c.json"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->dl_throughput, 187654321);
    EXPECT_EQ(result->ul_throughput, 23456789);
    EXPECT_EQ(result->responsiveness, 812.5);
    EXPECT_EQ(result->dl_flows, 12);
    EXPECT_EQ(result->ul_flows, 8);
    EXPECT_EQ(result->interface_name, QStringLiteral("en0"));
    EXPECT_EQ(result->base_rtt, 21.5);
    EXPECT_EQ(result->loadedLatencySamples().size(), 10);

    // Throughputs are divided by 1,000,000, so 187654321 becomes 187.654321. P50 is the sorted
    // sample at index size/2, P95 here is the largest of the ten, jitter equals P95 minus P50 (90
    // − 58 = 32), and inflation is P95 over base_rtt.
    const SingleRunMetrics m = NetworkQualityMonitor::metricsFrom(*result);
    EXPECT_DOUBLE_EQ(m.downloadMbps, 187.654321);
    EXPECT_DOUBLE_EQ(m.uploadMbps, 23.456789);
    EXPECT_EQ(m.responsiveness, 812.5); // not rounded per run
    EXPECT_EQ(m.baseRTTMs, 21.5);
    EXPECT_EQ(m.loadedP50Ms, 58); // sorted: 48 49 51 52 55 58 61 63 70 90, index 5
    EXPECT_EQ(m.loadedP95Ms, 90);
    EXPECT_EQ(m.loadedJitterMs, 32);
    EXPECT_DOUBLE_EQ(m.latencyInflation, 90 / 21.5);
}

// Without the combined list, the samples come from the separate lists, 10, 20 and 30, so P50 is
// index 1 (20), P95 is 30 and jitter is 30 − 20 = 10.
TEST(NetworkQualityResult, FallsBackToTheSplitLatencyLists) {
    const auto result = NetworkQualityResult::decode(readFixture("macos/networkquality-c-split-lists.json"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->loadedLatencySamples(), (QList<double>{10, 20, 30}));
    const SingleRunMetrics m = NetworkQualityMonitor::metricsFrom(*result);
    EXPECT_EQ(m.downloadMbps, 250);
    EXPECT_EQ(m.loadedP50Ms, 20);
    EXPECT_EQ(m.loadedP95Ms, 30);
    EXPECT_EQ(m.loadedJitterMs, 10);
    EXPECT_EQ(m.baseRTTMs, 0);
    EXPECT_EQ(m.latencyInflation, 0); // base_rtt 0 leaves inflation unmeasured
}

// With no latency samples, P50, P95 and jitter all stay 0; a single sample of 80 fills P95, yet a
// missing base_rtt still keeps inflation at 0.
TEST(NetworkQualityResult, MissingListsAndBaseRttLeaveTheirFiguresAtZero) {
    const auto bare =
        NetworkQualityResult::decode(R"({"dl_throughput":1,"ul_throughput":2,"responsiveness":3})");
    ASSERT_TRUE(bare);
    const SingleRunMetrics m = NetworkQualityMonitor::metricsFrom(*bare);
    EXPECT_EQ(m.loadedP50Ms, 0);
    EXPECT_EQ(m.loadedP95Ms, 0);
    EXPECT_EQ(m.loadedJitterMs, 0);
    EXPECT_EQ(m.latencyInflation, 0);

    const auto noBase = NetworkQualityResult::decode(
        R"({"dl_throughput":1,"ul_throughput":2,"responsiveness":3,"lud_foreign_h2_req_resp":[80]})");
    ASSERT_TRUE(noBase);
    EXPECT_EQ(NetworkQualityMonitor::metricsFrom(*noBase).loadedP95Ms, 80);
    EXPECT_EQ(NetworkQualityMonitor::metricsFrom(*noBase).latencyInflation, 0);
}

// Only dl_throughput, ul_throughput and responsiveness are required, and each must be a JSON
// number; unknown keys are ignored and optional keys may be null. Integer fields accept a
// whole-valued 12.0 but reject 1.5. Latency lists must hold only numbers, though an empty list is
// fine. The top level must be one complete object, so an array, truncated text and empty input all
// fail.
TEST(NetworkQualityResult, DecodingIsStrictAboutKeysAndTypes) {
    struct Case {
        const char* json;
        bool decodes;
    };
    const Case cases[] = {
        {R"({"dl_throughput":1,"ul_throughput":2,"responsiveness":3})", true},
        {R"({"dl_throughput":1.5e8,"ul_throughput":2,"responsiveness":3,"unknown":{"x":[1]}})", true},
        {R"({"dl_throughput":1,"ul_throughput":2,"responsiveness":3,"dl_flows":null,"base_rtt":null})", true},
        {R"({"dl_throughput":1,"ul_throughput":2,"responsiveness":3,"dl_flows":12.0})", true},
        {R"({"dl_throughput":1,"ul_throughput":2,"responsiveness":3,"lud_foreign_h2_req_resp":[]})", true},
        {R"({"ul_throughput":2,"responsiveness":3})", false},                      // required missing
        {R"({"dl_throughput":null,"ul_throughput":2,"responsiveness":3})", false}, // required null
        {R"({"dl_throughput":"1","ul_throughput":2,"responsiveness":3})", false},  // required as text
        {R"({"dl_throughput":true,"ul_throughput":2,"responsiveness":3})", false}, // required as Boolean
        {R"({"dl_throughput":1,"ul_throughput":2,"responsiveness":3,"dl_flows":1.5})", false},
        {R"({"dl_throughput":1,"ul_throughput":2,"responsiveness":3,"base_rtt":"21"})", false},
        {R"({"dl_throughput":1,"ul_throughput":2,"responsiveness":3,"interface_name":7})", false},
        {R"({"dl_throughput":1,"ul_throughput":2,"responsiveness":3,"lud_foreign_h2_req_resp":[1,"2"]})",
         false},
        {R"({"dl_throughput":1,"ul_throughput":2,"responsiveness":3,"lud_foreign_ul_h2_req_resp":[1,null]})",
         false},
        {R"({"dl_throughput":1,"ul_throughput":2,"responsiveness":3,"lud_foreign_dl_h2_req_resp":5})", false},
        {R"([{"dl_throughput":1,"ul_throughput":2,"responsiveness":3}])", false}, // not an object
        {R"({"dl_throughput":1,"ul_throughput":2,"responsiveness":3)", false},    // truncated
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NetworkQualityResult::decode(c.json).has_value(), c.decodes) << c.json;
}

} // namespace

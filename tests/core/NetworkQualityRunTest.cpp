/*
 * Covers launching the external networkquality tool and folding per-run metrics into the monitor's
 * figures and confidence score. The fixture writes a shell script as a fake tool, configures it
 * with the -c argument, and blocks on the coroutine with QCoro::waitFor. Each outcome holds a
 * decoded result, a SpeedTestError or a ToolLaunchError. The later tests skip the tool and feed
 * SingleRunMetrics straight to applyAggregatedResults and calculateConfidenceScore.
 */
#include "QualityTestSupport.h"
#include "core/Statistics.h"

#include <gtest/gtest.h>

namespace {

SingleRunMetrics run(double dl, double ul, double rpm) {
    SingleRunMetrics m;
    m.downloadMbps = dl;
    m.uploadMbps = ul;
    m.responsiveness = rpm;
    return m;
}

class NetworkQualityRunTest : public ::testing::Test {
protected:
    QualityTestEnvironment env;
    FakeTools tools;
    NetworkQualityMonitor monitor{env.services()};

    NetworkQualityRunOutcome runTool(const QByteArray& script) {
        env.paths->networkQuality = {tools.write(QStringLiteral("networkquality"), script),
                                     {QStringLiteral("-c")}};
        return QCoro::waitFor(monitor.runAppleNetworkQualityTest());
    }
};

TEST_F(NetworkQualityRunTest, ValidOutputDecodesAndTheArgumentIsPassed) {
    tools.writeFile(QStringLiteral("out.json"), readFixture("macos/networkquality-c.json"));
    // The script exits 3 unless it gets exactly one argument equal to -c, so a decoded result
    // proves that the configured argument list reaches the tool.
    const auto outcome =
        runTool("[ \"$1\" = \"-c\" ] && [ $# -eq 1 ] || exit 3\ncat \"$(dirname \"$0\")/out.json\"");
    const auto* result = std::get_if<NetworkQualityResult>(&outcome);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->responsiveness, 812.5);
}

TEST_F(NetworkQualityRunTest, FailuresAreTold) {
    const QByteArray valid = R"({"dl_throughput":1,"ul_throughput":2,"responsiveness":3})";
    struct Case {
        QByteArray script;
        SpeedTestError error;
    };
    // The exit status outweighs the output: valid JSON followed by exit 1 or by a TERM signal is
    // still a processError. Output that is not JSON, or that breaks the schema, is a parseError,
    // and so is an empty standard output.
    const Case cases[] = {
        {"echo '" + valid + "'\nexit 1", SpeedTestError::processError},
        {"echo '" + valid + "'\nkill -TERM $$", SpeedTestError::processError},
        {"echo 'not json'", SpeedTestError::parseError},
        {"echo '{\"dl_throughput\":1,\"ul_throughput\":2,\"responsiveness\":3,\"ul_flows\":\"8\"}'",
         SpeedTestError::parseError},
        {"echo 'oops' >&2", SpeedTestError::parseError}, // standard error is never read
    };
    for (const Case& c : cases) {
        const auto outcome = runTool(c.script);
        const auto* error = std::get_if<SpeedTestError>(&outcome);
        ASSERT_TRUE(error) << c.script.constData();
        EXPECT_EQ(*error, c.error) << c.script.constData();
    }
}

TEST_F(NetworkQualityRunTest, AMissingToolIsALaunchError) {
    env.paths->networkQuality = {tools.path(QStringLiteral("absent")), {QStringLiteral("-c")}};
    const auto outcome = QCoro::waitFor(monitor.runAppleNetworkQualityTest());
    const auto* error = std::get_if<ToolLaunchError>(&outcome);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->message.isEmpty());
}

// The output is larger than two 64 KiB buffers, yet all 40000 samples must arrive, so a large run
// must neither stall nor be cut short.
TEST_F(NetworkQualityRunTest, OutputLargerThanAPipeBufferCompletes) {
    QByteArray json =
        R"({"dl_throughput":1,"ul_throughput":2,"responsiveness":3,"lud_foreign_h2_req_resp":[)";
    for (int i = 0; i < 40000; ++i)
        json += (i ? "," : "") + QByteArray::number(i % 500);
    json += "]}";
    ASSERT_GT(json.size(), 2 * 65536);
    tools.writeFile(QStringLiteral("big.json"), json);
    const auto outcome = runTool("cat \"$(dirname \"$0\")/big.json\"");
    const auto* result = std::get_if<NetworkQualityResult>(&outcome);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->loadedLatencySamples().size(), 40000);
}

TEST_F(NetworkQualityRunTest, OneRunPublishesItsFiguresAndRoundsResponsiveness) {
    QSignalSpy confidence(&monitor, &NetworkQualityMonitor::confidenceScoreChanged);
    const auto result = NetworkQualityResult::decode(readFixture("macos/networkquality-c.json"));
    ASSERT_TRUE(result);
    // The arguments are the runs, then the traffic-affected and attempted counts. One run has
    // nothing to vary, so both variations are 0. Responsiveness is rounded to the nearest whole
    // number (812.5 up to 813, 812.49 down to 812), and the confidence of 86 is announced once.
    monitor.applyAggregatedResults({NetworkQualityMonitor::metricsFrom(*result)}, 0, 1);
    EXPECT_EQ(monitor.successfulRuns(), 1);
    EXPECT_EQ(monitor.responsiveness(), 813);
    EXPECT_DOUBLE_EQ(monitor.downloadMbps(), 187.654321);
    EXPECT_EQ(monitor.loadedLatencyP95Ms(), 90);
    EXPECT_EQ(monitor.throughputVariation(), 0);
    EXPECT_EQ(monitor.responsivenessVariation(), 0);
    EXPECT_DOUBLE_EQ(monitor.confidenceScore(), 86);
    EXPECT_EQ(confidence.count(), 1);

    monitor.applyAggregatedResults({run(1, 1, 812.49)}, 0, 1);
    EXPECT_EQ(monitor.responsiveness(), 812);
}

TEST_F(NetworkQualityRunTest, SeveralRunsGiveMediansAndVariation) {
    // The medians of the three runs are 200, 20 and 1000. The confidence expectation adds its
    // parts: 3 of 4 completed gives 26.25, and consistency is 100 minus 220 times the mean of the
    // three variations, floored at 5, times 0.3. One of four traffic-affected runs gives 17.75,
    // and the loss part is a full 15 with no loss recorded.
    monitor.applyAggregatedResults({run(100, 10, 800), run(300, 30, 1200), run(200, 20, 1000)}, 1, 4);
    EXPECT_EQ(monitor.successfulRuns(), 3);
    EXPECT_EQ(monitor.trafficAffectedRuns(), 1);
    EXPECT_EQ(monitor.downloadMbps(), 200);
    EXPECT_EQ(monitor.uploadMbps(), 20);
    EXPECT_EQ(monitor.responsiveness(), 1000);
    const double cv = coefficientOfVariation({100, 200, 300}); // the same for the upload rates
    const double rpmCv = coefficientOfVariation({800, 1000, 1200});
    EXPECT_DOUBLE_EQ(monitor.throughputVariation(), cv);
    EXPECT_DOUBLE_EQ(monitor.responsivenessVariation(), rpmCv);
    const double consistency = std::max(100 - 220 * (cv + cv + rpmCv) / 3, 5.0) * 0.3;
    const double traffic = (100 - 45 * 0.25) * 0.2;
    EXPECT_DOUBLE_EQ(monitor.confidenceScore(), 3.0 / 4 * 100 * 0.35 + consistency + traffic + 15);

    // An empty list resets every figure to 0; the 65 is 0 for completion plus the full 30, 20 and
    // 15 of the other parts.
    monitor.applyAggregatedResults({}, 0, 1);
    EXPECT_EQ(monitor.successfulRuns(), 0);
    EXPECT_EQ(monitor.downloadMbps(), 0);
    EXPECT_EQ(monitor.responsiveness(), 0);
    EXPECT_DOUBLE_EQ(monitor.confidenceScore(), 65); // nothing completed, nothing varied
}

TEST_F(NetworkQualityRunTest, ConfidenceFollowsTrafficAndTheWorstPingLoss) {
    const QList<SingleRunMetrics> one{run(50, 10, 900)};
    // Here the counts come in the order attempted, then traffic-affected: 1 of 1 affected gives 35
    // + 30 + 11 + 15 = 91, and 91 × 0.86, as in every one-run case here, is 78.26. Zero attempts
    // scores 0.
    EXPECT_DOUBLE_EQ(monitor.calculateConfidenceScore(one, 1, 1), 78.26);
    EXPECT_EQ(monitor.calculateConfidenceScore(one, 0, 0), 0);

    struct Case {
        std::optional<double> gateway, internet;
        double lossPart;
    };
    // The loss part follows the larger of the gateway and internet losses: 0.4 still earns the
    // full 15, while 0.5, 1.0, 2.0 and 5.0 give 13.5, 11.25, 8.25 and 4.5.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 15},
        {0.4, std::nullopt, 15},
        {std::nullopt, 0.5, 13.5},
        {0.2, 1.0, 11.25},
        {2.0, 0.0, 8.25},
        {1.0, 5.0, 4.5},
    };
    for (const Case& c : cases) {
        NetworkQualityMonitorTestAccess::setLosses(monitor, c.gateway, c.internet);
        EXPECT_DOUBLE_EQ(monitor.calculateConfidenceScore(one, 1, 0), (35 + 30 + 20 + c.lossPart) * 0.86)
            << c.lossPart;
    }
}

} // namespace

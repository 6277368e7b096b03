#include "QualityTestSupport.h"
#include "core/QualityCheckEvents.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

using namespace std::chrono_literals;

namespace {

using M = NetworkQualityMonitor;
using Trigger = M::RunTrigger;

// An owner that records the check events it is told about.
class RecordingOwner final : public QObject, public QualityCheckEvents {
public:
    QStringList events;
    std::vector<std::optional<qint64>> durations;
    void trackQualityCheckStarted(Trigger trigger, qint64 attempt) override {
        events << QStringLiteral("started %1 %2").arg(M::text(trigger)).arg(attempt);
    }
    void trackQualityCheckFailed(Trigger trigger, qint64 attempt, bool hadPrevious) override {
        events << QStringLiteral("failed %1 %2 %3").arg(M::text(trigger)).arg(attempt).arg(hadPrevious);
    }
    void trackQualityCheckStopped(Trigger trigger) override {
        events << QStringLiteral("stopped %1").arg(M::text(trigger));
    }
    void trackQualityCheckCompleted(const M& monitor, std::optional<qint64> durationMs) override {
        events << QStringLiteral("completed %1").arg(monitor.downloadMbps());
        durations.push_back(durationMs);
    }
};

QByteArray result(double downloadMbps, double rpm = 900) {
    return QStringLiteral(R"({"dl_throughput":%1,"ul_throughput":20000000,"responsiveness":%2,"base_rtt":20,)"
                          R"("lud_foreign_h2_req_resp":[30,32,34,36,60]})")
        .arg(downloadMbps * 1e6, 0, 'f', 0)
        .arg(rpm)
        .toUtf8();
}

// The fake tool is a real process: waits for it end when it does, the limit is only for a tool that
// never comes (a sanitized build on a loaded machine takes seconds to start one).
constexpr int kRealEventLimitMs = 60000;

class NetworkQualityLifecycleTest : public ::testing::Test {
protected:
    QualityTestEnvironment env;
    FakeTools tools;
    M monitor{env.services()};

    // The n-th run of the network-quality tool behaves as "mode.n" says (or "mode", default "ok"):
    // "fail" exits 1 at once, "block" waits for "release.n"; it prints "out.n.json" or "out.json".
    void SetUp() override {
        env.paths->networkQuality = {tools.write(QStringLiteral("networkquality"), R"(d=$(dirname "$0")
n=$(($(cat "$d/count" 2>/dev/null || echo 0) + 1)); echo $n > "$d/count"
mode=$(cat "$d/mode.$n" 2>/dev/null || cat "$d/mode" 2>/dev/null || echo ok)
[ "$mode" = fail ] && exit 1
if [ "$mode" = block ]; then touch "$d/started.$n"; while [ ! -e "$d/release.$n" ]; do sleep 0.01; done; fi
cat "$d/out.$n.json" 2>/dev/null || cat "$d/out.json")"),
                                     {QStringLiteral("-c")}};
        tools.writeFile(QStringLiteral("out.json"), result(100));
        env.paths->gateway = QStringLiteral("192.168.1.1");
        env.paths->pingAnswers = {{QStringLiteral("192.168.1.1"), {4.0, 1.5, 0.0}},
                                  {QStringLiteral("127.0.0.1"), {18.0, 2.5, 0.5}}};
    }
    void mode(int run, const char* m) { tools.writeFile(QStringLiteral("mode.%1").arg(run), m); }
    void release(int run) { tools.writeFile(QStringLiteral("release.%1").arg(run), ""); }
    int toolRuns() { return tools.readFile(QStringLiteral("count")).trimmed().toInt(); }
    bool waitForFile(const QString& name) {
        return QTest::qWaitFor([&] { return QFile::exists(tools.path(name)); }, kRealEventLimitMs);
    }
    // Lets the task begin and the cross-traffic sample pass, so the tool is launched.
    void throughSample() { env.advance(350ms); }
    bool waitUntilIdle() {
        return QTest::qWaitFor([&] { return !monitor.isRunning(); }, kRealEventLimitMs);
    }
    void runCheck(Trigger trigger = Trigger::manual) {
        monitor.start(trigger, 0);
        throughSample();
        ASSERT_TRUE(waitUntilIdle());
    }
    QStringList logged(const char* prefix) {
        QStringList out;
        for (const auto& r : env.platform.log->matching(QString::fromLatin1(prefix)))
            out << r.message;
        return out;
    }
};

TEST_F(NetworkQualityLifecycleTest, ASuccessfulCheckPublishesItsResultAndHistories) {
    QSignalSpy download(&monitor, &M::downloadMbpsChanged);
    monitor.start(Trigger::scheduled, 0);
    EXPECT_TRUE(monitor.isRunning());
    EXPECT_EQ(monitor.runCount(), 1);
    EXPECT_EQ(monitor.activeRunTrigger(), Trigger::scheduled);
    EXPECT_EQ(download.count(), 0); // it was 0 already
    EXPECT_EQ(
        logged("Starting network quality test"),
        QStringList{QStringLiteral("Starting network quality test | retry_attempt=0 trigger=scheduled")});

    monitor.start(Trigger::manual, 0); // ignored while running
    EXPECT_EQ(monitor.activeRunTrigger(), Trigger::scheduled);
    EXPECT_EQ(logged("Starting network quality test").size(), 1);

    env.advance(10s); // the tool runs at once; only real time lets it finish
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(monitor.downloadMbps(), 100);
    EXPECT_EQ(monitor.uploadMbps(), 20);
    EXPECT_EQ(monitor.responsiveness(), 900);
    EXPECT_EQ(monitor.loadedLatencyP95Ms(), 60);
    EXPECT_EQ(monitor.loadedJitterMs(), 26);
    EXPECT_EQ(monitor.successfulRuns(), 1);
    EXPECT_DOUBLE_EQ(monitor.confidenceScore(), 84.71); // the internet loss of 0.5 was known by then
    EXPECT_EQ(monitor.gatewayLatencyMs(), 4.0);
    EXPECT_EQ(monitor.internetPacketLossPercent(), 0.5);
    EXPECT_EQ(monitor.dnsLookupMs(), 12.5);
    EXPECT_EQ(monitor.captivePortalStatus(), M::CaptivePortalStatus::unreachable);
    EXPECT_EQ(monitor.lastCompletedRunTrigger(), Trigger::scheduled);
    EXPECT_EQ(monitor.lastTestTime(), env.clock->now());
    EXPECT_TRUE(monitor.hasFreshTestResults());
    EXPECT_EQ(monitor.runProgress(), 1);
    EXPECT_EQ(monitor.jitterHistoryMs(), QList<double>{26});
    EXPECT_EQ(monitor.packetLossHistoryPercent(), QList<double>{0.5});
    ASSERT_EQ(monitor.reliabilityHistory().size(), 1);
    EXPECT_DOUBLE_EQ(monitor.reliabilityHistory().first().scoreOutOfTen, monitor.reliabilityScore() / 10);
    EXPECT_EQ(env.paths->pinged, (QStringList{QStringLiteral("192.168.1.1"), QStringLiteral("127.0.0.1")}));

    const QStringList complete = logged("Network quality test complete");
    ASSERT_EQ(complete.size(), 1);
    EXPECT_EQ(
        complete.first(),
        QStringLiteral("Network quality test complete | base_latency_ms=20.00 captive_portal=unreachable "
                       "dns_lookup_ms=12.50 download_mbps=100.00 loaded_latency_p50_ms=34.00 "
                       "loaded_latency_p95_ms=60.00 packet_loss_percent=0.50 reliability_score=%1 "
                       "responsiveness=900 source=apple_networkquality successful_runs=1 trigger=scheduled "
                       "upload_mbps=20.00 vpn_active=false vpn_interfaces= workload=Quiet")
            .arg(QString::asprintf("%.2f", monitor.reliabilityScore() / 10)));
}

TEST_F(NetworkQualityLifecycleTest, TheLiveGraphRecordsOnlyWhileTheToolRuns) {
    mode(1, "block");
    env.interfaces->setCounters(QStringLiteral("wlan0"), 0, 0);
    monitor.start(Trigger::manual, 0);
    env.interfaces->setCounters(QStringLiteral("wlan0"), 1'000'000, 0); // during the cross-traffic sample
    throughSample();
    EXPECT_TRUE(monitor.speedHistory().isEmpty());
    EXPECT_EQ(monitor.trafficAffectedRuns(), 0);
    ASSERT_TRUE(waitForFile(QStringLiteral("started.1")));
    for (int i = 1; i <= 4; ++i) {
        env.interfaces->setCounters(QStringLiteral("wlan0"), 1'000'000 + i * 3'125'000, 0); // 100 Mbps
        env.advance(250ms);
    }
    ASSERT_EQ(monitor.speedHistory().size(), 4);
    EXPECT_DOUBLE_EQ(monitor.speedHistory().first().dl, 28);
    EXPECT_GT(monitor.graphScaleMbps(), 25);
    EXPECT_GT(monitor.liveDownloadMbps(), 28);
    release(1);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(monitor.liveDownloadMbps(), 0);
    EXPECT_EQ(monitor.speedHistory().size(), 4); // the graph stays until the next start
    env.advance(1s);
    EXPECT_EQ(monitor.speedHistory().size(), 4);
}

TEST_F(NetworkQualityLifecycleTest, CrossTrafficAboveOnePointFiveMbpsMarksTheRun) {
    // 65,625 bytes in 0.35 s are exactly 1.5 Mbps.
    for (auto [bytes, affected] : {std::pair{65'625, 0}, {66'063, 1}}) {
        env.interfaces->setCounters(QStringLiteral("wlan0"), 0, 0);
        monitor.start(Trigger::manual, 0);
        QCoreApplication::processEvents(); // the task takes its first reading
        env.interfaces->setCounters(QStringLiteral("wlan0"), quint32(bytes), 0);
        throughSample();
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(monitor.trafficAffectedRuns(), affected) << bytes;
    }
}

TEST_F(NetworkQualityLifecycleTest, AFirstFailureIsRetriedOnceTwoSecondsLater) {
    tools.writeFile(QStringLiteral("mode"), "fail");
    RecordingOwner owner;
    monitor.setOwnerManager(&owner);
    runCheck(Trigger::connectionChange);
    EXPECT_EQ(monitor.downloadMbps(), 0);
    EXPECT_EQ(monitor.successfulRuns(), 0);
    EXPECT_EQ(monitor.gatewayLatencyMs(), 4.0); // the path figures it got stay
    EXPECT_EQ(monitor.lastTestTime(), env.clock->now());
    EXPECT_FALSE(monitor.hasFreshTestResults());
    EXPECT_EQ(monitor.runProgress(), 0);
    EXPECT_TRUE(monitor.reliabilityHistory().isEmpty());
    EXPECT_EQ(logged("Network quality test failed"),
              QStringList{QStringLiteral("Network quality test failed | had_previous_result=false "
                                         "retry_attempt=0 trigger=connection_change")});

    env.advance(1999ms);
    EXPECT_FALSE(monitor.isRunning());
    env.advance(1ms);
    EXPECT_TRUE(monitor.isRunning());
    throughSample();
    ASSERT_TRUE(waitUntilIdle());
    env.advance(10s);
    EXPECT_FALSE(monitor.isRunning());
    EXPECT_EQ(toolRuns(), 2);
    EXPECT_EQ(owner.events, (QStringList{QStringLiteral("started connection_change 0"),
                                         QStringLiteral("failed connection_change 0 0"),
                                         QStringLiteral("started connection_change 1"),
                                         QStringLiteral("failed connection_change 1 0")}));
}

TEST_F(NetworkQualityLifecycleTest, AFailureRestoresThePreviousResultAndKeepsItFresh) {
    runCheck(Trigger::manual);
    const double score = monitor.reliabilityScore();
    const auto jitter = monitor.jitterHistoryMs();
    tools.writeFile(QStringLiteral("mode"), "fail");
    env.advance(600s);
    runCheck(Trigger::scheduled);
    env.advance(2s); // the retry fails as well
    throughSample();
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_EQ(monitor.downloadMbps(), 100);
    EXPECT_EQ(monitor.successfulRuns(), 1);
    EXPECT_EQ(monitor.gatewayLatencyMs(), 4.0);
    EXPECT_DOUBLE_EQ(monitor.reliabilityScore(), score);
    EXPECT_EQ(monitor.jitterHistoryMs(), jitter);
    EXPECT_EQ(monitor.reliabilityHistory().size(), 1);
    EXPECT_EQ(monitor.lastCompletedRunTrigger(), Trigger::manual);
    const QDateTime failedAt = env.clock->now();
    EXPECT_EQ(monitor.lastTestTime(), failedAt);
    EXPECT_EQ(
        logged("Network quality test failed").last(),
        QStringLiteral(
            "Network quality test failed | had_previous_result=true retry_attempt=1 trigger=scheduled"));

    env.advance(1800s);
    EXPECT_TRUE(monitor.hasFreshTestResults());
    env.advance(1ms);
    EXPECT_FALSE(monitor.hasFreshTestResults());
}

TEST_F(NetworkQualityLifecycleTest, HistoriesKeepEightAndTwentyFourEntries) {
    for (int i = 1; i <= 25; ++i) {
        env.paths->pingAnswers[QStringLiteral("192.168.1.1")].stddev = 100 + i; // the worst jitter of check i
        runCheck();
        if (i == 8) {
            EXPECT_EQ(monitor.jitterHistoryMs().first(), 101);
        }
        if (i == 9) {
            EXPECT_EQ(monitor.jitterHistoryMs().size(), 8);
            EXPECT_EQ(monitor.jitterHistoryMs().first(), 102);
            EXPECT_EQ(monitor.packetLossHistoryPercent().size(), 8);
        }
        if (i == 24) {
            EXPECT_EQ(monitor.reliabilityHistory().size(), 24);
        }
        env.advance(60s);
    }
    EXPECT_EQ(monitor.jitterHistoryMs().last(), 125);
    const auto samples = monitor.reliabilityHistory();
    ASSERT_EQ(samples.size(), 24);
    EXPECT_EQ(samples.first().timestamp.msecsTo(samples.last().timestamp),
              23 * 60'350); // the first one is gone
}

TEST_F(NetworkQualityLifecycleTest, StopDuringTheToolRunStillPublishesItsResult) {
    mode(1, "block");
    RecordingOwner owner;
    monitor.setOwnerManager(&owner);
    monitor.start(Trigger::manual, 0);
    throughSample();
    ASSERT_TRUE(waitForFile(QStringLiteral("started.1")));
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    release(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.successfulRuns() == 1 && monitor.lastTestTime(); },
                                kRealEventLimitMs));
    EXPECT_EQ(monitor.downloadMbps(), 100);
    EXPECT_EQ(monitor.reliabilityHistory().size(), 1);
    EXPECT_EQ(logged("Network quality test complete").size(), 1);
    EXPECT_EQ(owner.events, (QStringList{QStringLiteral("started manual 0"), QStringLiteral("stopped manual"),
                                         QStringLiteral("completed 100")}));
    ASSERT_EQ(owner.durations.size(), 1u);
    EXPECT_FALSE(owner.durations.front()); // the stop cleared the start time
}

TEST_F(NetworkQualityLifecycleTest, AStoppedCheckNeverTouchesTheNextOne) {
    mode(1, "block");
    mode(2, "block");
    tools.writeFile(QStringLiteral("out.1.json"), result(300));
    RecordingOwner owner;
    monitor.setOwnerManager(&owner);
    monitor.start(Trigger::manual, 0);
    throughSample();
    ASSERT_TRUE(waitForFile(QStringLiteral("started.1")));
    monitor.stop();
    monitor.start(Trigger::connectionChange, 0);
    throughSample();
    ASSERT_TRUE(waitForFile(QStringLiteral("started.2")));

    QSignalSpy anyResult(&monitor, &M::downloadMbpsChanged);
    QSignalSpy graph(&monitor, &M::speedHistoryChanged);
    release(1);
    QTest::qWait(300); // the old tool ends and its result comes back to nobody
    env.advance(250ms);
    EXPECT_EQ(anyResult.count(), 0);
    EXPECT_TRUE(monitor.isRunning());
    EXPECT_EQ(monitor.successfulRuns(), 0);
    EXPECT_EQ(graph.count(), 1); // this check's own live sample
    EXPECT_EQ(logged("Network quality test complete").size(), 0);

    release(2);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(monitor.downloadMbps(), 100);
    EXPECT_EQ(monitor.reliabilityHistory().size(), 1);
    EXPECT_EQ(owner.events,
              (QStringList{QStringLiteral("started manual 0"), QStringLiteral("stopped manual"),
                           QStringLiteral("started connection_change 0"), QStringLiteral("completed 100")}));
}

TEST_F(NetworkQualityLifecycleTest, ASupersededCheckLeavesTheLinkToTheCurrentOne) {
    // Stopped during its cross-traffic sample and replaced: its tool is never launched, so it cannot
    // load the link under the new check's run.
    monitor.start(Trigger::manual, 0);
    env.advance(100ms);
    monitor.stop();
    mode(1, "block");
    monitor.start(Trigger::connectionChange, 0);
    env.advance(250ms); // the old sample ends; the new one is still sampling
    EXPECT_TRUE(monitor.speedHistory().isEmpty());
    env.advance(100ms);
    ASSERT_TRUE(waitForFile(QStringLiteral("started.1")));
    QTest::qWait(50);
    EXPECT_EQ(toolRuns(), 1);

    // Stopped while its tool runs: its running flag does not make the next check record during that
    // check's own cross-traffic sample.
    monitor.stop();
    monitor.start(Trigger::manual, 0);
    env.interfaces->setCounters(QStringLiteral("wlan0"), 5'000'000, 0);
    env.advance(300ms);
    EXPECT_TRUE(monitor.speedHistory().isEmpty());
    release(1);
    env.advance(50ms);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(toolRuns(), 2);
}

TEST_F(NetworkQualityLifecycleTest, StopBeforeTheTaskRanFailsAndRetries) {
    monitor.start(Trigger::scheduled, 0);
    monitor.stop();
    QCoreApplication::processEvents();
    EXPECT_FALSE(monitor.isRunning());
    EXPECT_TRUE(monitor.lastTestTime());
    EXPECT_EQ(logged("Network quality test failed").size(), 1);
    EXPECT_EQ(toolRuns(), 0); // no speed run at all

    env.advance(2s);
    EXPECT_TRUE(monitor.isRunning());
    EXPECT_EQ(logged("Starting network quality test").last(),
              QStringLiteral("Starting network quality test | retry_attempt=1 trigger=scheduled"));
    throughSample();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(monitor.successfulRuns(), 1);
}

TEST_F(NetworkQualityLifecycleTest, ARetryStandsAsideForARunningCheck) {
    mode(1, "fail");
    mode(2, "block");
    runCheck(Trigger::scheduled);
    env.advance(1s);
    monitor.start(Trigger::manual, 0);
    throughSample();
    ASSERT_TRUE(waitForFile(QStringLiteral("started.2")));
    env.advance(2s); // the retry's time comes while the manual check runs
    EXPECT_EQ(monitor.activeRunTrigger(), Trigger::manual);
    EXPECT_EQ(logged("Starting network quality test").size(), 2);
    release(2);
    ASSERT_TRUE(waitUntilIdle());
    env.advance(10s);
    EXPECT_EQ(toolRuns(), 2);
}

TEST_F(NetworkQualityLifecycleTest, LatePingsOfASupersededCheckNeverArrive) {
    mode(1, "fail");
    env.paths->holdPings = true;
    QList<std::optional<double>> gatewayValues;
    QObject::connect(&monitor, &M::gatewayLatencyMsChanged,
                     [&] { gatewayValues << monitor.gatewayLatencyMs(); });
    monitor.start(Trigger::manual, 0);
    throughSample();
    ASSERT_TRUE(waitUntilIdle()); // the tool failed at once, the first gateway ping still waits
    ASSERT_EQ(env.paths->heldPings(), 1u);

    env.paths->pingAnswers[QStringLiteral("192.168.1.1")] = {9.0, 0.5, 0.0};
    env.advance(2s); // the retry starts and asks its own gateway ping
    EXPECT_TRUE(monitor.isRunning());
    ASSERT_EQ(env.paths->heldPings(), 2u);
    env.paths->holdPings = false;
    env.paths->releasePings();
    throughSample();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(gatewayValues, (QList<std::optional<double>>{9.0}));
    EXPECT_EQ(monitor.gatewayLatencyMs(), 9.0);
    EXPECT_EQ(logged("Network quality test failed").size(), 1);
    EXPECT_EQ(logged("Network quality test complete").size(), 1);
}

TEST_F(NetworkQualityLifecycleTest, PingsThatFinishAfterTheSpeedRunArriveLater) {
    env.paths->holdPings = true;
    runCheck();
    ASSERT_EQ(monitor.reliabilityHistory().size(), 1);
    EXPECT_FALSE(monitor.gatewayLatencyMs());
    EXPECT_EQ(monitor.jitterHistoryMs(), QList<double>{26}); // only the loaded jitter was known
    const double withoutPings = monitor.reliabilityHistory().first().scoreOutOfTen;
    env.paths->holdPings = false;
    env.paths->releasePings();
    EXPECT_EQ(monitor.gatewayLatencyMs(), 4.0);
    EXPECT_EQ(monitor.internetLatencyMs(), 18.0);
    EXPECT_EQ(monitor.reliabilityHistory().first().scoreOutOfTen, withoutPings);
}

TEST_F(NetworkQualityLifecycleTest, WithoutAGatewayOnlyTheInternetIsPinged) {
    env.paths->gateway.reset();
    runCheck();
    EXPECT_FALSE(monitor.gatewayLatencyMs());
    EXPECT_FALSE(monitor.gatewayPacketLossPercent());
    EXPECT_EQ(monitor.internetLatencyMs(), 18.0);
    EXPECT_EQ(env.paths->pinged, QStringList{QStringLiteral("127.0.0.1")});

    // An address setting that is not a plain IPv4 address is never handed to ping.
    env.defaults->setValue(M::resolverAddressKey, QStringLiteral("-f"));
    env.paths->pinged.clear();
    runCheck();
    EXPECT_TRUE(env.paths->pinged.isEmpty());
    EXPECT_FALSE(monitor.internetLatencyMs());
}

TEST_F(NetworkQualityLifecycleTest, TheCompletionLogNamesActiveTunnels) {
    platform::InterfaceAddress utun3{QStringLiteral("utun3"), IFF_UP | IFF_RUNNING | IFF_POINTOPOINT, AF_INET,
                                     std::nullopt, std::nullopt};
    platform::InterfaceAddress utun4 = utun3;
    utun4.name = QStringLiteral("utun4");
    env.interfaces->set(std::vector<platform::InterfaceAddress>{utun4, utun3});
    runCheck();
    EXPECT_TRUE(monitor.hasActiveTunnel());
    const QString line = logged("Network quality test complete").first();
    EXPECT_TRUE(line.contains(
        QStringLiteral(" vpn_active=true vpn_interfaces=utun3,utun4 workload=VPN/tunnel active")))
        << line.toStdString();

    monitor.start(Trigger::manual, 0); // a new start clears the tunnel figures at once
    EXPECT_FALSE(monitor.hasActiveTunnel());
    EXPECT_TRUE(monitor.tunnelInterfaceNames().isEmpty());
    throughSample();
    ASSERT_TRUE(waitUntilIdle());
}

TEST_F(NetworkQualityLifecycleTest, StopIsLoggedOnDeveloperMachinesAndReportedOnlyForARunningCheck) {
    env.platform.placeMarkerBesideBundle("");
    env.platform.install();
    RecordingOwner owner;
    monitor.setOwnerManager(&owner);
    monitor.stop();
    EXPECT_TRUE(owner.events.isEmpty());
    EXPECT_EQ(logged("Stopped network quality test"),
              QStringList{QStringLiteral("Stopped network quality test")});
}

TEST_F(NetworkQualityLifecycleTest, WithoutAnOwnerNothingIsReported) {
    {
        RecordingOwner owner;
        monitor.setOwnerManager(&owner);
    }
    runCheck();
    EXPECT_EQ(monitor.successfulRuns(), 1);
    EXPECT_EQ(logged("Network quality test complete").size(), 1);
}

} // namespace

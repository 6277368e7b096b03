/*
 * Checks the monitor's observable state without running a speed test: its defaults after
 * construction, the text forms of its enums, how freshness, progress and the preliminary flag
 * follow from run counters and timestamps, and which setters notify. Each test gives the monitor
 * the services of a QualityTestEnvironment, whose fake clock drives the ambient sampler. The
 * access helper A writes private run state directly, so that the derived getters can be checked
 * case by case.
 */
#include "QualityTestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using A = NetworkQualityMonitorTestAccess;
using M = NetworkQualityMonitor;

// The fake clock counts one sleeper right after construction, so the ambient sampler starts in the
// constructor; three simulated seconds then give exactly three ambientSamplesChanged signals.
TEST(NetworkQualityMonitorState, ANewMonitorHoldsNothingAndStartsTheAmbientSampler) {
    QualityTestEnvironment env;
    M monitor(env.services());
    EXPECT_FALSE(monitor.hasFreshTestResults());
    EXPECT_EQ(monitor.runProgress(), 0);
    EXPECT_FALSE(monitor.isPreliminaryResult());
    EXPECT_EQ(monitor.graphScaleMbps(), 25);
    EXPECT_EQ(monitor.captivePortalStatus(), M::CaptivePortalStatus::unknown);
    EXPECT_EQ(monitor.activeRunTrigger(), M::RunTrigger::manual);
    EXPECT_FALSE(monitor.lastTestTime());
    EXPECT_FALSE(monitor.gatewayLatencyMs());
    EXPECT_FALSE(monitor.wifiSignalSnapshot());
    EXPECT_EQ(monitor.ownerManagerObject(), nullptr);
    EXPECT_EQ(env.clock->sleeperCount(), 1u);
    QSignalSpy samples(&monitor, &M::ambientSamplesChanged);
    env.advance(3000ms);
    EXPECT_EQ(samples.count(), 3);
}

// An unmatched spelling such as "Manual", or an empty string, yields no value rather than falling
// back to a default; multi-word triggers are written with an underscore.
TEST(NetworkQualityMonitorState, TextValuesRoundTrip) {
    for (auto t : {M::RunTrigger::manual, M::RunTrigger::connectionChange, M::RunTrigger::scheduled})
        EXPECT_EQ(M::runTriggerFromText(M::text(t)), t);
    EXPECT_EQ(M::text(M::RunTrigger::connectionChange), QStringLiteral("connection_change"));
    EXPECT_FALSE(M::runTriggerFromText(QStringLiteral("Manual")));
    for (auto s : {M::CaptivePortalStatus::unknown, M::CaptivePortalStatus::clear,
                   M::CaptivePortalStatus::detected, M::CaptivePortalStatus::unreachable})
        EXPECT_EQ(M::captivePortalStatusFromText(M::text(s)), s);
    EXPECT_FALSE(M::captivePortalStatusFromText(QString()));
}

// Results are fresh only with at least one successful run and a last-test time at most 1800 s old:
// exactly 1800 s passes and 1800.001 s fails. A last-test time in the future still counts as
// fresh, but zero successful runs is stale even one second after a test.
TEST(NetworkQualityMonitorState, FreshnessLastsExactly1800Seconds) {
    QualityTestEnvironment env;
    M monitor(env.services());
    const QDateTime now = env.clock->now();
    struct Case {
        qint64 successfulRuns;
        std::optional<QDateTime> lastTest;
        bool fresh;
    };
    const Case cases[] = {
        {1, now.addSecs(-1800), true}, {1, now.addMSecs(-1800001), false}, {1, std::nullopt, false},
        {0, now.addSecs(-1), false},   {1, now.addSecs(600), true}, // the clock was set back
    };
    for (const Case& c : cases) {
        A::setRunState(monitor, false, 1, c.successfulRuns, std::nullopt, c.lastTest);
        EXPECT_EQ(monitor.hasFreshTestResults(), c.fresh) << c.successfulRuns;
    }
}

// While running, progress grows with time since the start (16 s gives 0.5) and reads 0.97 both
// after 40 s and once a run has succeeded; a missing or future start gives 0. When idle it is 1 if
// any run succeeded and 0 otherwise. Preliminary needs a success plus either a test still running
// or fewer successes than runs, as 1 of 2 here.
TEST(NetworkQualityMonitorState, ProgressAndPreliminaryResult) {
    QualityTestEnvironment env;
    M monitor(env.services());
    const QDateTime now = env.clock->now();
    struct Case {
        bool running;
        qint64 runCount, successfulRuns;
        std::optional<QDateTime> testStart;
        double progress;
        bool preliminary;
    };
    const Case cases[] = {
        {true, 1, 0, now.addSecs(-16), 0.5, false}, {true, 1, 0, now.addSecs(-40), 0.97, false},
        {true, 1, 1, now.addSecs(-5), 0.97, true},  {true, 1, 0, std::nullopt, 0, false},
        {true, 1, 0, now.addSecs(10), 0, false}, // a start in the future
        {false, 1, 1, std::nullopt, 1, false},      {false, 1, 0, std::nullopt, 0, false},
        {false, 0, 0, std::nullopt, 0, false},      {false, 2, 1, std::nullopt, 1, true},
    };
    for (const Case& c : cases) {
        A::setRunState(monitor, c.running, c.runCount, c.successfulRuns, c.testStart, std::nullopt);
        EXPECT_DOUBLE_EQ(monitor.runProgress(), c.progress) << c.running << " " << c.successfulRuns;
        EXPECT_EQ(monitor.isPreliminaryResult(), c.preliminary) << c.running << " " << c.successfulRuns;
    }
}

// Published figures such as the download rate notify only on a real change, so writing the current
// 0 or repeating 42 stays silent; the Wi-Fi snapshot and owner setters emit on every call, equal
// value or not.
TEST(NetworkQualityMonitorState, EqualValuesNotifyNobodyButRecordsNotifyOnEveryWrite) {
    QualityTestEnvironment env;
    M monitor(env.services());
    QSignalSpy download(&monitor, &M::downloadMbpsChanged);
    A::publishDownload(monitor, 0); // already 0
    EXPECT_EQ(download.count(), 0);
    A::publishDownload(monitor, 42);
    A::publishDownload(monitor, 42);
    EXPECT_EQ(download.count(), 1);

    QSignalSpy signal(&monitor, &M::wifiSignalSnapshotChanged);
    monitor.setWifiSignalSnapshot(M::WiFiSignalSnapshot{-60, -92});
    monitor.setWifiSignalSnapshot(M::WiFiSignalSnapshot{-60, -92});
    monitor.setWifiSignalSnapshot(std::nullopt);
    monitor.setWifiSignalSnapshot(std::nullopt);
    EXPECT_EQ(signal.count(), 4);
    EXPECT_FALSE(monitor.wifiSignalSnapshot());

    QObject owner;
    QSignalSpy ownerChanges(&monitor, &M::ownerManagerChanged);
    monitor.setOwnerManager(&owner);
    monitor.setOwnerManager(&owner);
    EXPECT_EQ(ownerChanges.count(), 2);
    EXPECT_EQ(monitor.ownerManagerObject(), &owner);
}

// Once the owner QObject is destroyed at the end of the inner scope, the getter returns nullptr
// instead of a dangling pointer.
TEST(NetworkQualityMonitorState, TheOwnerIsHeldWeakly) {
    QualityTestEnvironment env;
    M monitor(env.services());
    {
        QObject owner;
        monitor.setOwnerManager(&owner);
    }
    EXPECT_EQ(monitor.ownerManagerObject(), nullptr);
}

} // namespace

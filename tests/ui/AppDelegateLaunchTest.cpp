#include "AppDelegateTestSupport.h"
#include "services/AppAnalytics.h"
#include "services/AppSettings.h"

#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

using delegatetest::DelegateEnvironment;
using delegatetest::office;

TEST(AppDelegateLaunchTest, StartUpLogsCreatesTheItemWiresTheClickAndSendsTheLaunchEvents) {
    DelegateEnvironment d;
    d.removeDeveloperMarker();
    AppDelegate& delegate = d.launch();

    const QString logFile = d.env.platform.homePath() + "/home/Library/Logs/Corvane/app.log";
    EXPECT_EQ(
        d.logged("Corvane launched"),
        QStringList{"Corvane launched | developer_machine=false developer_marker=none log_file=" + logFile});
    EXPECT_FALSE(delegate.diagnostics().isDeveloperMachine);

    ASSERT_EQ(d.statusBar->itemsMade, 1);
    EXPECT_EQ(delegate.statusItem(), d.statusBar->lastItem());
    EXPECT_EQ(d.item().length(), platform::StatusItemLength::square);
    EXPECT_EQ(d.redraws(), 1); // the launch drawing; the loop's first pass comes later
    EXPECT_FALSE(d.item().image.isNull());
    EXPECT_EQ(d.item().toolTip, "Wi-Fi on, not connected");

    ASSERT_NE(d.popover, nullptr);
    EXPECT_EQ(delegate.popover(), d.popover);
    EXPECT_NE(d.popover->content(), nullptr);
    EXPECT_EQ(d.popover->content()->objectName(), "PopoverRootView");
    EXPECT_EQ(d.updaterStarts, 1);
    EXPECT_TRUE(delegate.isObservingSettings());
    EXPECT_TRUE(delegate.isObservingQuality());
    EXPECT_EQ(d.env.named("app_launch").size(), 1u);

    // The click is wired: a left click opens the popover.
    d.item().click();
    EXPECT_TRUE(d.popover->isShown());
}

TEST(AppDelegateLaunchTest, AnItemWithoutButtonIsNeitherDrawnNorWired) {
    DelegateEnvironment d;
    d.statusBar->itemsHaveButton = false;
    d.withUpdater = false;
    AppDelegate& delegate = d.launch();
    EXPECT_EQ(d.redraws(), 0);
    EXPECT_EQ(delegate.updaterController(), nullptr);

    d.item().click();
    d.settle();
    d.advance(1s);
    EXPECT_EQ(d.redraws(), 0);
    EXPECT_FALSE(d.popover->isShown());
    EXPECT_TRUE(d.env.named("popover_viewed").empty());
}

TEST(AppDelegateLaunchTest, TheStatusLoopRedrawsOnlyWhenOneOfItsFiveValuesChanges) {
    DelegateEnvironment d;
    int writes = 0;
    QObject::connect(d.env.platform.defaults.get(), &platform::DefaultsStore::changed, [&] { ++writes; });
    d.launch();
    // The analytics queue writes its own keys (the install identifier) on its thread; count them too.
    AppAnalytics::shared().waitUntilQueued();
    const int writesDuringLaunch = writes;
    d.settle();
    // The launch drawing, the loop's first pass (although nothing changed since the launch drawing),
    // and one for each defaults write made during start-up.
    const int afterFirstPass = d.redraws();
    EXPECT_EQ(afterFirstPass, 2 + writesDuringLaunch);

    d.advance(500ms);
    d.advance(500ms);
    EXPECT_EQ(d.redraws(), afterFirstPass) << "nothing changed";

    // Joining a network starts a check: the name, the connection state and the running flag change
    // between two passes, which is one redraw.
    d.env.toolMode("block");
    d.env.associate(office());
    d.manager().refreshStatus();
    ASSERT_TRUE(d.manager().qualityMonitor().isRunning());
    // The path figures (which move the score) arrive from other threads at their own pace; let them
    // land before the next pass, so that pass sees every change at once.
    const NetworkQualityMonitor& monitor = d.manager().qualityMonitor();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return monitor.captivePortalStatus() != NetworkQualityMonitor::CaptivePortalStatus::unknown &&
                   monitor.gatewayLatencyMs() && monitor.internetLatencyMs() && monitor.dnsLookupMs();
        },
        10000));
    d.advance(500ms);
    EXPECT_EQ(d.redraws(), afterFirstPass + 1);
    EXPECT_EQ(d.item().toolTip, "Office");
    d.advance(500ms);
    EXPECT_EQ(d.redraws(), afterFirstPass + 1);

    // The check ends: one more.
    d.env.tools.writeFile(QStringLiteral("release"), "");
    ASSERT_TRUE(d.env.finishCheck(d.manager()));
    d.advance(500ms);
    d.advance(500ms);
    EXPECT_EQ(d.redraws(), afterFirstPass + 2);

    // Wi-Fi off is noticed within half a second.
    d.env.interface->setPowerOn(false);
    d.manager().refreshStatus();
    d.advance(500ms);
    EXPECT_EQ(d.redraws(), afterFirstPass + 3);
    EXPECT_EQ(d.item().toolTip, "Wi-Fi off");
}

TEST(AppDelegateLaunchTest, EveryDefaultsWriteRedrawsOnceOnTheMainThreadUntilTermination) {
    DelegateEnvironment d;
    AppDelegate& delegate = d.launch();
    d.settle();
    const int before = d.redraws();

    d.env.platform.defaults->setValue(QStringLiteral("corvane.some_other_key"), 1);
    EXPECT_EQ(d.redraws(), before) << "delivered on the event loop, not inside the write";
    d.settle();
    EXPECT_EQ(d.redraws(), before + 1);

    // A write from another thread arrives on the main thread as well.
    std::thread writer(
        [&] { d.env.platform.defaults->setValue(AppSettings::menuBarStatusStyleKey, "withLabel"); });
    writer.join();
    d.settle();
    EXPECT_EQ(d.redraws(), before + 2);
    EXPECT_EQ(d.item().length(), platform::StatusItemLength::variable);

    delegate.applicationWillTerminate();
    EXPECT_FALSE(delegate.isObservingQuality());
    EXPECT_FALSE(delegate.isObservingSettings());
    d.env.platform.defaults->setValue(AppSettings::menuBarStatusStyleKey, "default");
    d.env.interface->setPowerOn(false);
    d.manager().refreshStatus();
    d.settle();
    d.advance(2s);
    EXPECT_EQ(d.redraws(), before + 2);
}

} // namespace

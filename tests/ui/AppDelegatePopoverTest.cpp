/*
 * Tests AppDelegate's popover handling through the fake status item and popover of
 * DelegateEnvironment. It covers the raw texts of presentation and dismissal reasons, how left,
 * right and control clicks on the item or on the anchor the popover took over open, collapse or
 * replace the popover, and which reason each close logs and sends. It also covers when an opening
 * refreshes, scans or starts a manual quality check, the anchor movement threshold, and the
 * delayed reanchoring after redraws. Time moves through d.advance, so the tests can step to just
 * before and exactly onto a delay's end. Dismissal events are read by index in the order they were
 * sent.
 */
#include "AppDelegateTestSupport.h"
#include "services/AppSettings.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using delegatetest::DelegateEnvironment;
using delegatetest::office;
using Reason = AppDelegate::PopoverDismissalReason;
using Click = platform::StatusItemEvent::Type;

TEST(AppDelegatePopoverTest, ReasonsRoundTripTheirRawTexts) {
    for (auto reason :
         {Reason::explicitCollapse, Reason::outsideInteraction, Reason::replaced, Reason::statusMenu})
        EXPECT_EQ(AppDelegate::popoverDismissalReason(AppDelegate::rawText(reason)), reason);
    EXPECT_EQ(AppDelegate::rawText(Reason::explicitCollapse), "explicit_collapse");
    EXPECT_EQ(AppDelegate::rawText(Reason::outsideInteraction), "outside_interaction");
    EXPECT_EQ(AppDelegate::rawText(Reason::replaced), "replaced");
    EXPECT_EQ(AppDelegate::rawText(Reason::statusMenu), "status_menu");
    EXPECT_EQ(AppDelegate::rawText(AppDelegate::PopoverPresentationReason::user), "user");
    // "user" is a presentation text only, so parsing it as a dismissal reason gives an empty
    // result.
    EXPECT_FALSE(AppDelegate::popoverDismissalReason("user"));
}

TEST(AppDelegatePopoverTest, ClicksOpenAndCloseWithTheirReasonsLogLinesAndEvents) {
    DelegateEnvironment d;
    AppDelegate& delegate = d.launch();
    d.settle();
    auto& item = d.item();

    item.click();
    ASSERT_TRUE(d.popover->isShown());
    ASSERT_EQ(d.popover->showCalls.size(), 1u);
    // The anchor is the fake item's frame, and minY puts the popover below it.
    EXPECT_EQ(d.popover->showCalls[0].anchor, QRectF(1000, 0, 22, 22));
    EXPECT_EQ(d.popover->showCalls[0].edge, platform::Popover::Edge::minY);
    EXPECT_EQ(delegate.lastPopoverAnchorFrame(), QRectF(1000, 0, 22, 22));
    EXPECT_TRUE(delegate.hasUserOpenedPopover());
    EXPECT_EQ(d.logged("Showing popover"), QStringList{"Showing popover | reason=user"});
    EXPECT_EQ(d.eventReason("popover_viewed"), "user");

    // A second click collapses it.
    item.click();
    EXPECT_FALSE(d.popover->isShown());
    EXPECT_EQ(d.logged("Closing popover from status item"), QStringList{"Closing popover from status item"});
    EXPECT_EQ(d.eventReason("popover_dismissed", 0), "explicit_collapse");
    // After the close, neither the anchor frame nor a pending dismissal reason is kept for the
    // next close.
    EXPECT_FALSE(delegate.lastPopoverAnchorFrame());
    EXPECT_FALSE(delegate.pendingDismissalReason());

    // A click elsewhere closes it with no recorded reason.
    item.click();
    d.popover->closeFromOutside();
    // With no reason pending, the outside close is reported as outside_interaction.
    EXPECT_EQ(d.eventReason("popover_dismissed", 1), "outside_interaction");

    // Opening from the menu while shown replaces it.
    item.click();
    delegate.openCorvanePopover();
    EXPECT_TRUE(d.popover->isShown());
    // Opening while shown closes the popover with reason replaced and then shows it again.
    EXPECT_EQ(d.eventReason("popover_dismissed", 2), "replaced");

    // A right click closes it for the status menu, which opens.
    item.click(Click::rightMouseUp);
    EXPECT_FALSE(d.popover->isShown());
    EXPECT_EQ(d.eventReason("popover_dismissed", 3), "status_menu");
    // The right click also pops up the status menu once.
    EXPECT_EQ(item.poppedUpMenus.size(), 1u);

    // One log line per close in order, each with has_user_opened=true since the first left click.
    EXPECT_EQ(d.logged("Popover closed"),
              (QStringList{"Popover closed | dismissal_reason=explicit_collapse has_user_opened=true",
                           "Popover closed | dismissal_reason=outside_interaction has_user_opened=true",
                           "Popover closed | dismissal_reason=replaced has_user_opened=true",
                           "Popover closed | dismissal_reason=status_menu has_user_opened=true"}));

    // After the menu, a left click reaches the toggle again.
    item.click();
    EXPECT_TRUE(d.popover->isShown());
}

TEST(AppDelegatePopoverTest, ClicksOnTheItemThatThePopoverTookCountAsTheItemsOwn) {
    DelegateEnvironment d;
    d.launch();
    d.settle();
    d.item().click();
    // A left click taken by the popover's anchor collapses it like a click on the item, with
    // explicit_collapse.
    d.popover->clickAnchor();
    EXPECT_FALSE(d.popover->isShown());
    EXPECT_EQ(d.eventReason("popover_dismissed", 0), "explicit_collapse");

    d.item().click();
    d.popover->clickAnchor(Click::rightMouseUp);
    EXPECT_FALSE(d.popover->isShown());
    EXPECT_EQ(d.eventReason("popover_dismissed", 1), "status_menu");
    EXPECT_EQ(d.item().poppedUpMenus.size(), 1u);
}

TEST(AppDelegatePopoverTest, RightAndControlClicksOpenTheMenuWithoutCountingAsAnOpening) {
    DelegateEnvironment d;
    AppDelegate& delegate = d.launch();
    d.settle();
    d.item().click(Click::rightMouseUp);
    // The second argument marks the control key, so this left click opens the menu like a right
    // click.
    d.item().click(Click::leftMouseUp, true);
    EXPECT_EQ(d.item().poppedUpMenus.size(), 2u);
    // Neither click opens the popover, so no opening is recorded and nothing is dismissed.
    EXPECT_FALSE(delegate.hasUserOpenedPopover());
    EXPECT_FALSE(d.popover->isShown());
    EXPECT_TRUE(d.env.named("popover_dismissed").empty());
}

TEST(AppDelegatePopoverTest, APopoverWithoutAnchorIsNotShown) {
    DelegateEnvironment d;
    AppDelegate& delegate = d.launch();
    d.settle();
    d.item().frame.reset();
    // With no frame the click finds no anchor.
    d.item().click();
    d.item().frame = QRectF(1000, 0, 22, 22);
    d.item().bounds = QRectF(0, 0, 0, 22);
    // A frame with zero-width bounds is still no anchor, so a direct show call does nothing
    // either.
    delegate.showPopover(AppDelegate::PopoverPresentationReason::user);
    d.settle();
    EXPECT_TRUE(d.popover->showCalls.empty());
    EXPECT_TRUE(d.logged("Showing popover").isEmpty());
    EXPECT_TRUE(d.env.named("popover_viewed").empty());
}

TEST(AppDelegatePopoverTest, OpeningStartsAManualCheckOnlyWhenConnectedIdleAndWithoutAFreshResult) {
    DelegateEnvironment d;
    d.env.associate(office());
    d.launch();
    d.settle();
    // The connection's own check runs at launch: opening now starts nothing more.
    ASSERT_TRUE(d.manager().qualityMonitor().isRunning());
    d.item().click();
    d.settle();
    // Only the launch check runs; the opening adds none.
    EXPECT_TRUE(d.logged("Starting quality test from popover open").isEmpty());
    // This click collapses the popover so the next click opens it again.
    d.item().click();

    ASSERT_TRUE(d.env.finishCheck(d.manager()));
    ASSERT_TRUE(d.manager().qualityMonitor().hasFreshTestResults());
    d.item().click();
    d.settle();
    ASSERT_TRUE(d.env.waitForScan(d.manager()));
    // A fresh result stops the manual check, but the opening still starts a Wi-Fi scan.
    EXPECT_TRUE(d.logged("Starting quality test from popover open").isEmpty()) << "a fresh result exists";
    EXPECT_FALSE(d.env.named("wifi_scan_started").empty());
    d.item().click();

    // Half an hour on, the result is stale; a long interval keeps the refresh from starting its own.
    d.env.platform.defaults->setValue(AppSettings::checkEverySecondsKey, 10800.0);
    d.advance(1801s);
    ASSERT_FALSE(d.manager().qualityMonitor().hasFreshTestResults());
    const auto startedBefore = d.env.named("quality_check_started").size();
    d.item().click();
    d.settle();
    EXPECT_EQ(d.logged("Starting quality test from popover open"),
              QStringList{"Starting quality test from popover open | reason=user"});
    const auto started = d.env.named("quality_check_started");
    ASSERT_EQ(started.size(), startedBefore + 1);
    // The check started by the opening is recorded with trigger "manual".
    EXPECT_EQ(std::get<QString>(started.back().value("trigger")), "manual");
    EXPECT_TRUE(d.manager().qualityMonitor().isRunning());
    // Finishing the check leaves the manager idle when the test ends.
    d.env.finishCheck(d.manager());
}

TEST(AppDelegatePopoverTest, OpeningWithWiFiOffRefreshesButNeitherScansNorChecks) {
    DelegateEnvironment d;
    d.env.interface->setPowerOn(false);
    d.launch();
    d.settle();
    const int requests = d.env.wifi->interfaceRequests();
    d.item().click();
    d.settle();
    // More interface requests than before show the status was refreshed although Wi-Fi is off.
    EXPECT_GT(d.env.wifi->interfaceRequests(), requests) << "the status is refreshed";
    EXPECT_TRUE(d.env.named("wifi_scan_started").empty());
    EXPECT_TRUE(d.env.named("wifi_scan_skipped").empty());
    EXPECT_TRUE(d.env.named("quality_check_started").empty());
}

TEST(AppDelegatePopoverTest, AnchorThresholds) {
    const QRectF last(1000, 0, 22, 22);
    // Position moves below 2 in either axis, including negative ones, count as unchanged; 2 counts
    // as moved.
    EXPECT_TRUE(AppDelegate::anchorUnchanged(last, last.translated(1.9, 0)));
    EXPECT_TRUE(AppDelegate::anchorUnchanged(last, last.translated(0, -1.9)));
    EXPECT_FALSE(AppDelegate::anchorUnchanged(last, last.translated(2, 0)));
    EXPECT_FALSE(AppDelegate::anchorUnchanged(last, last.translated(0, 2)));
    // Growing by 1 point moves the middle by only 0.5, but the width counts on its own.
    EXPECT_TRUE(AppDelegate::anchorUnchanged(last, QRectF(1000, 0, 22.9, 22)));
    EXPECT_FALSE(AppDelegate::anchorUnchanged(last, QRectF(1000, 0, 23, 22)));
}

TEST(AppDelegatePopoverTest, TheOpenPopoverFollowsTheItemOnceABurstOfRedrawsSettles) {
    DelegateEnvironment d;
    AppDelegate& delegate = d.launch();
    d.settle();
    auto& item = d.item();
    item.click();
    d.advance(100ms);
    // One show call only: the first check after opening finds the anchor where it was.
    EXPECT_EQ(d.popover->showCalls.size(), 1u) << "the check after showing finds the anchor in place";

    item.frame = QRectF(1001.9, 0, 22, 22);
    delegate.updateMenuBarIcon();
    d.advance(100ms);
    // A shift of 1.9 is below the threshold, so the popover is not shown again.
    EXPECT_EQ(d.popover->showCalls.size(), 1u);

    // The label style widens the item; three redraws within the delay make one check.
    item.frame = QRectF(990, 0, 60, 22);
    delegate.updateMenuBarIcon();
    d.advance(30ms);
    delegate.updateMenuBarIcon();
    d.advance(30ms);
    delegate.updateMenuBarIcon();
    d.advance(79ms);
    EXPECT_EQ(d.popover->showCalls.size(), 1u) << "still within the delay of the last request";
    // The last request came at 60 ms; 79 ms after it nothing has happened, and at 80 ms the single
    // check reshows, so each redraw restarts the delay.
    d.advance(1ms);
    ASSERT_EQ(d.popover->showCalls.size(), 2u);
    EXPECT_EQ(d.popover->showCalls[1].anchor, QRectF(990, 0, 60, 22));
    EXPECT_EQ(delegate.lastPopoverAnchorFrame(), QRectF(990, 0, 60, 22));
    // The new middle is 990 + 60 / 2 = 1020 and 0 + 22 / 2 = 11.
    EXPECT_EQ(d.logged("Reanchored popover"),
              QStringList{"Reanchored popover to moved status item | x=1020.0 y=11.0"});

    // Middles on an exact tie are written as printf writes them: to the even digit.
    item.frame = QRectF(1000, 0, 22.5, 22.5);
    delegate.updateMenuBarIcon();
    d.advance(100ms);
    ASSERT_EQ(d.popover->showCalls.size(), 3u);
    // The middles are 1000 + 11.25 = 1011.25 and 11.25, exact ties in binary, written as 1011.2
    // and 11.2.
    EXPECT_EQ(d.logged("Reanchored popover").value(1),
              QStringLiteral("Reanchored popover to moved status item | x=1011.2 y=11.2"));

    // A check queued before the close finds nothing to do after it.
    item.frame = QRectF(900, 0, 22, 22);
    delegate.updateMenuBarIcon();
    d.popover->closeFromOutside();
    d.advance(200ms);
    // The check queued by the redraw runs after the outside close and shows nothing, so the count
    // stays at three.
    EXPECT_EQ(d.popover->showCalls.size(), 3u);
}

} // namespace

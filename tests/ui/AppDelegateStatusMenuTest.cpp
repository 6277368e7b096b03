/*
 * Checks the right-click menu that AppDelegate builds for the status item. It covers the menu's
 * rows, shortcuts and submenus with and without the developer marker file, and ticks that follow
 * the stored interval and style. It also covers what choosing an entry stores and redraws, where
 * each action ends up, and fallbacks for missing bundle versions and a missing button. Menus are
 * read in two forms. openMenu right-clicks the simulated item and returns the entries it recorded
 * as popped up. findAction walks a live QMenu, either one passed to whileMenuOpen during that
 * popup or one from buildStatusMenu.
 */
#include "AppDelegateTestSupport.h"
#include "services/AppSettings.h"
#include "ui/Services/SettingsWindowCoordinator.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using delegatetest::DelegateEnvironment;
using Entry = platform::SimMenuEntry;
using Click = platform::StatusItemEvent::Type;

// Separators become "---", so a whole row list, separators included, compares as one QStringList.
QStringList titles(const std::vector<Entry>& entries) {
    QStringList out;
    for (const auto& e : entries)
        out << (e.isSeparator ? QStringLiteral("---") : e.title);
    return out;
}

// Keeps the titles of checked entries only, in menu order.
QStringList ticked(const std::vector<Entry>& entries) {
    QStringList out;
    for (const auto& e : entries)
        if (e.isChecked)
            out << e.title;
    return out;
}

// Returns the first entry with the title. When none matches, it returns a static
// default-constructed Entry rather than a dangling reference, so expectations on a missing row
// fail instead of reading freed memory.
const Entry& entry(const std::vector<Entry>& entries, const QString& title) {
    for (const auto& e : entries)
        if (e.title == title)
            return e;
    static const Entry none;
    return none;
}

// Depth-first search that descends into each submenu in turn and returns nullptr when no action
// has the title. Callers trigger the result directly, so the title must exist.
QAction* findAction(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions()) {
        if (action->text() == title)
            return action;
        if (action->menu())
            if (QAction* inner = findAction(*action->menu(), title))
                return inner;
    }
    return nullptr;
}

// Returns the snapshot of the most recent menu the item popped up.
std::vector<Entry> openMenu(DelegateEnvironment& d) {
    d.item().click(Click::rightMouseUp);
    return d.item().poppedUpMenus.back();
}

// Without the marker file the menu has eleven rows. With it, the default environment gives
// thirteen, with a separator at 9 and a Developer submenu at 10 ahead of Quit at 12.
TEST(AppDelegateStatusMenuTest, RowsTitlesAndShortcutsWithoutAndWithTheDeveloperMarker) {
    {
        DelegateEnvironment d;
        d.removeDeveloperMarker();
        d.launch();
        const auto menu = openMenu(d);
        EXPECT_EQ(titles(menu), (QStringList{"Open Corvane", "---", "Settings\u2026", "---", "Check every",
                                             "Menu bar status", "---", "Check for Updates\u2026",
                                             "About Corvane", "---", "Quit Corvane"}));
        // Settings uses Ctrl+Comma and Quit uses Ctrl+Q; Open has no shortcut.
        EXPECT_EQ(entry(menu, "Settings\u2026").shortcut, QKeySequence(Qt::CTRL | Qt::Key_Comma));
        EXPECT_EQ(entry(menu, "Quit Corvane").shortcut, QKeySequence(Qt::CTRL | Qt::Key_Q));
        EXPECT_TRUE(entry(menu, "Open Corvane").shortcut.isEmpty());
        EXPECT_EQ(titles(entry(menu, "Check every").submenu),
                  (QStringList{"Never", "30 minutes", "1 hour", "2 hours", "3 hours"}));
        EXPECT_EQ(titles(entry(menu, "Menu bar status").submenu), (QStringList{"Default", "With label"}));
    }
    DelegateEnvironment d;
    d.launch();
    const auto menu = openMenu(d);
    ASSERT_EQ(menu.size(), 13u);
    EXPECT_TRUE(menu[9].isSeparator);
    EXPECT_EQ(menu[10].title, "Developer");
    EXPECT_EQ(titles(menu[10].submenu), (QStringList{"Open App Support Folder", "Open Logs Folder"}));
    EXPECT_EQ(menu[12].title, "Quit Corvane");
}

// Ticks follow whatever is stored, read afresh on each open. Intervals within 0.5 seconds of an
// item tick it, so 7199.6 and 7200.4 both tick 2 hours. 5400 matches no item, so only the style is
// ticked. 0 ticks Never, and an unknown style ticks Default.
TEST(AppDelegateStatusMenuTest, TicksFollowTheStoredSettings) {
    struct Case {
        QVariant interval;
        QVariant style;
        QStringList ticks;
    };
    const std::vector<Case> cases = {
        {7200.0, "default", {"2 hours", "Default"}}, {7199.6, "withLabel", {"2 hours", "With label"}},
        {7200.4, "default", {"2 hours", "Default"}}, {5400.0, "default", {"Default"}},
        {0.0, "someday", {"Never", "Default"}},
    };
    DelegateEnvironment d;
    d.launch();
    for (const auto& c : cases) {
        // Values are written straight into the defaults store, bypassing AppSettings, to test what
        // the menu reads.
        d.env.platform.defaults->setValue(AppSettings::checkEverySecondsKey, c.interval);
        d.env.platform.defaults->setValue(AppSettings::menuBarStatusStyleKey, c.style);
        const auto menu = openMenu(d);
        EXPECT_EQ(ticked(entry(menu, "Check every").submenu) + ticked(entry(menu, "Menu bar status").submenu),
                  c.ticks)
            << c.interval.toDouble();
    }
    // The tolerance is strictly below half a second: 1800.49 ticks and 1800.5 does not.
    EXPECT_TRUE(AppDelegate::checkEveryItemTicked(1800, 1800.49));
    EXPECT_FALSE(AppDelegate::checkEveryItemTicked(1800, 1800.5));
}

TEST(AppDelegateStatusMenuTest, ChoosingAnIntervalOrAStyleStoresItAndRedrawsAtOnce) {
    DelegateEnvironment d;
    d.launch();
    d.settle();
    auto& item = d.item();

    int redrawsBefore = d.redraws();
    item.whileMenuOpen = [](QMenu& menu) { findAction(menu, "3 hours")->trigger(); };
    openMenu(d);
    // Choosing 3 hours stores 10800 seconds as a double and redraws once at once.
    EXPECT_EQ(d.env.platform.defaults->object(AppSettings::checkEverySecondsKey), QVariant(10800.0));
    EXPECT_EQ(d.redraws(), redrawsBefore + 1);
    // Settling delivers the defaults-change notification, which redraws a second time.
    d.settle();
    EXPECT_EQ(d.redraws(), redrawsBefore + 2) << "the write's own notification redraws once more";

    item.whileMenuOpen = [](QMenu& menu) { findAction(menu, "With label")->trigger(); };
    openMenu(d);
    EXPECT_EQ(AppSettings::menuBarStatusStyle(), "withLabel");
    EXPECT_EQ(item.length(), platform::StatusItemLength::variable);
    EXPECT_FALSE(item.isTemplate);

    // With whileMenuOpen cleared, the next popup only records the entries, so the stored choices
    // can be read back as ticks.
    item.whileMenuOpen = {};
    const auto menu = openMenu(d);
    EXPECT_EQ(ticked(entry(menu, "Check every").submenu), QStringList{"3 hours"});
    EXPECT_EQ(ticked(entry(menu, "Menu bar status").submenu), QStringList{"With label"});

    // An item carrying something else changes nothing.
    d.settle();
    redrawsBefore = d.redraws();
    // A stray action carries a string where the interval handler reads seconds, then a number
    // where the style handler reads a name. Neither is stored, and no redraw follows.
    QAction stray(QStringLiteral("stray"));
    stray.setData(QStringLiteral("3600"));
    d.delegate->setCheckEveryFromMenu(&stray);
    stray.setData(42);
    d.delegate->setMenuBarStatusStyleFromMenu(&stray);
    d.settle();
    EXPECT_EQ(d.env.platform.defaults->object(AppSettings::checkEverySecondsKey), QVariant(10800.0));
    EXPECT_EQ(AppSettings::menuBarStatusStyle(), "withLabel");
    EXPECT_EQ(d.redraws(), redrawsBefore);
}

TEST(AppDelegateStatusMenuTest, ActionsReachTheirTargets) {
    DelegateEnvironment d;
    AppDelegate& delegate = d.launch();
    d.settle();
    // A live menu from buildStatusMenu lets each action be triggered directly, without a popup.
    std::unique_ptr<QMenu> menu = delegate.buildStatusMenu();

    findAction(*menu, "Settings\u2026")->trigger();
    // The action activates the application, and so does the window coordinator as it shows the window.
    EXPECT_EQ(d.application->activations, 2);
    // Opening settings from this menu logs exactly one settings_opened event with source
    // status_menu.
    ASSERT_EQ(d.env.named("settings_opened").size(), 1u);
    EXPECT_EQ(std::get<QString>(d.env.named("settings_opened")[0].value("source")), "status_menu");

    findAction(*menu, "Open App Support Folder")->trigger();
    findAction(*menu, "Open Logs Folder")->trigger();
    // The folders open in trigger order, with paths taken from the delegate's diagnostics.
    EXPECT_EQ(d.workspace->openedFolders, (QStringList{delegate.diagnostics().applicationSupportDirectoryURL,
                                                       delegate.diagnostics().logsDirectoryURL}));

    findAction(*menu, "Check for Updates\u2026")->trigger();
    EXPECT_EQ(d.updateChecks, 1);
    // The update check reaches the updater once and also activates the application, taking
    // activations from 2 to 3.
    EXPECT_EQ(d.application->activations, 3);

    findAction(*menu, "About Corvane")->trigger();
    ASSERT_EQ(d.application->aboutPanels.size(), 1u);
    // The about panel gets the bundle's short version 1.2.3 and build number 45 from the simulated
    // bundle.
    EXPECT_EQ(d.application->aboutPanels[0].applicationName, "Corvane");
    EXPECT_EQ(d.application->aboutPanels[0].applicationVersion, "1.2.3");
    EXPECT_EQ(d.application->aboutPanels[0].version, "45");

    findAction(*menu, "Open Corvane")->trigger();
    EXPECT_TRUE(d.popover->isShown());
    EXPECT_TRUE(delegate.hasUserOpenedPopover());

    // Quit goes through the simulated application's onTerminate hook to applicationWillTerminate,
    // which stops quality observation.
    findAction(*menu, "Quit Corvane")->trigger();
    EXPECT_EQ(d.application->terminations, 1);
    EXPECT_FALSE(delegate.isObservingQuality());
}

TEST(AppDelegateStatusMenuTest, WithoutAnUpdaterTheUpdateItemOnlyActivates) {
    DelegateEnvironment d;
    // With no updater, the desktop's factory returns null, so checkForUpdates can only activate
    // the application.
    d.withUpdater = false;
    AppDelegate& delegate = d.launch();
    delegate.checkForUpdates();
    EXPECT_EQ(d.application->activations, 1);
    EXPECT_EQ(d.updateChecks, 0);
}

// With both values missing, the result is "Unknown". A missing build number falls back to the
// short version, and a build number alone is used as is.
TEST(AppDelegateStatusMenuTest, MissingBundleVersionsFallBack) {
    EXPECT_EQ(AppDelegate::appVersion(std::nullopt), "Unknown");
    EXPECT_EQ(AppDelegate::buildVersion(std::nullopt, std::nullopt), "Unknown");
    EXPECT_EQ(AppDelegate::buildVersion(QStringLiteral("2.0"), std::nullopt), "2.0");
    EXPECT_EQ(AppDelegate::buildVersion(std::nullopt, QStringLiteral("7")), "7");

    DelegateEnvironment d;
    // Without a build number, the about panel shows 1.2.3 in both version fields.
    d.env.platform.bundle->buildNumberValue.reset();
    AppDelegate& delegate = d.launch();
    delegate.showAboutPanel();
    ASSERT_EQ(d.application->aboutPanels.size(), 1u);
    EXPECT_EQ(d.application->aboutPanels[0].applicationVersion, "1.2.3");
    EXPECT_EQ(d.application->aboutPanels[0].version, "1.2.3");
}

TEST(AppDelegateStatusMenuTest, AnItemWithoutButtonShowsNoMenu) {
    DelegateEnvironment d;
    AppDelegate& delegate = d.launch();
    // A status item that reports no button gets no popped-up menu.
    d.item().hasButtonValue = false;
    delegate.showStatusMenu();
    EXPECT_TRUE(d.item().poppedUpMenus.empty());
}

} // namespace

/*
 * Checks that the settings and quit keys work from any focused window of the app, from the
 * popped-up status menu itself, and that every menu the delegate builds carries the same keyed
 * actions and radio groups. Each test launches an AppDelegate in a DelegateEnvironment and settles
 * it before acting. Key clicks are sent only after the target window is active, and the results
 * are read back from the environment's recorded events and the fake application's termination
 * count.
 */
#include "AppDelegateTestSupport.h"
#include "ui/Services/SettingsWindowCoordinator.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using delegatetest::DelegateEnvironment;

// Shows the window and waits until it is active so the following key click goes to a focused
// window; a failed wait ends only this helper, not the calling test.
void focus(QWidget& window) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// Looks only one level deep: for each top-level action that owns a submenu with the given text, it
// scans that submenu for the title and returns the first match, or nullptr when either text is
// absent.
QAction* submenuItem(QMenu& menu, const QString& submenu, const QString& title) {
    for (QAction* action : menu.actions())
        if (action->menu() && action->text() == submenu)
            for (QAction* item : action->menu()->actions())
                if (item->text() == title)
                    return item;
    return nullptr;
}

TEST(AppDelegateKeyboardTest, CtrlCommaAndCtrlQWorkInAnyCorvaneWindowWithoutTheMenu) {
    DelegateEnvironment d;
    AppDelegate& delegate = d.launch();
    d.settle();
    // The menu is built and dropped as it would be by an opening; its keys stay alive.
    delegate.buildStatusMenu().reset();

    QWidget window; // the dashboard's popup or the About panel
    window.resize(200, 100);
    focus(window);
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    // Exactly one settings_opened event proves Ctrl+Comma reached the settings action from a
    // window that is not the menu.
    ASSERT_EQ(d.env.named("settings_opened").size(), 1u);
    QWidget* settings = SettingsWindowCoordinator::shared().window();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());

    focus(*settings);
    QTest::keyClick(settings, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(d.application->terminations, 1);
    EXPECT_EQ(d.env.named("settings_opened").size(), 1u) << "one key press, one action";
    settings->close();
}

TEST(AppDelegateKeyboardTest, TheOpenMenuAnswersItsKeysToo) {
    DelegateEnvironment d;
    AppDelegate& delegate = d.launch();
    d.settle();
    std::unique_ptr<QMenu> menu = delegate.buildStatusMenu();
    menu->popup(QPoint(100, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
    // The menu is visible and exposed, so the key goes to the menu widget itself rather than to
    // another window.
    QTest::keyClick(menu.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(menu->isVisible());
    // Pending events are run before counting terminations, so a quit delivered after the menu
    // hides is still counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(d.application->terminations, 1);
}

TEST(AppDelegateKeyboardTest, EveryMenuShowsTheSameKeyedItemsAndRadioGroups) {
    DelegateEnvironment d;
    AppDelegate& delegate = d.launch();
    d.settle();
    const std::pair<const char*, const char*> stored[] = {{"Check every", "2 hours"},
                                                          {"Menu bar status", "Default"}};
    // A second build must show the same state, so nothing in the first menu's setup may be needed
    // for the second.
    for (int opening = 0; opening < 2; ++opening) {
        std::unique_ptr<QMenu> menu = delegate.buildStatusMenu();
        EXPECT_TRUE(menu->actions().contains(delegate.settingsAction()));
        EXPECT_TRUE(menu->actions().contains(delegate.quitAction()));
        for (const auto& [submenu, title] : stored) {
            QAction* item = submenuItem(*menu, QString::fromLatin1(submenu), QString::fromLatin1(title));
            ASSERT_NE(item, nullptr) << title;
            ASSERT_NE(item->actionGroup(), nullptr) << submenu;
            EXPECT_TRUE(item->actionGroup()->isExclusive()) << submenu;
            // The item's parent is taken as its submenu; the group must hold as many actions as
            // that submenu, so no entry sits outside the exclusive group.
            EXPECT_EQ(item->actionGroup()->actions().size(),
                      static_cast<QWidget*>(item->parent())->actions().size())
                << submenu;
            // The stored choices, "2 hours" and "Default", must come up checked in each build.
            EXPECT_TRUE(item->isChecked()) << title;
        }
    }
}

} // namespace

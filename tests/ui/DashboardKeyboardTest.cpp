#include "platform/desktop/Desktop.h"
#include "support/WiFiTestEnvironment.h"
#include "ui/Services/SettingsWindowCoordinator.h"
#include "ui/Views/Breakdown.h"
#include "ui/Views/MenuContent.h"
#include "ui/Views/MetricExplanations.h"
#include "ui/Views/Widgets/MetricInfoPopoverButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using testsupport::WiFiTestEnvironment;

class CountingApplication final : public platform::Application {
public:
    void activateIgnoringOtherApps() override {}
    void showAboutPanel(const QString&, const QString&, const QString&) override {}
    void terminate() override {}
};

// A dashboard with a fresh result, in a window of its own that has the keyboard.
struct KeyboardFixture {
    WiFiTestEnvironment env;
    WiFiManager* manager = nullptr;
    std::unique_ptr<MenuContent> content;

    KeyboardFixture() {
        platform::Desktop desktop;
        desktop.application = std::make_shared<CountingApplication>();
        platform::installDesktop(desktop);
        platform::SimAssociation office;
        office.ssid = QStringLiteral("Office");
        office.channel = platform::WiFiChannel{36, 3};
        env.associate(office);
        manager = &env.launch();
        EXPECT_TRUE(env.finishCheck(*manager));
        content = std::make_unique<MenuContent>(*manager);
        content->show();
        QApplication::setActiveWindow(content.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(content.get()));
        QCoreApplication::processEvents();
        // As the popover opens: no control focused yet.
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
    }
    ~KeyboardFixture() {
        for (QWidget* popup = QApplication::activePopupWidget(); popup;
             popup = QApplication::activePopupWidget())
            popup->close();
        if (QWidget* settings = SettingsWindowCoordinator::shared().window())
            settings->close();
        content.reset();
        platform::installDesktop({});
    }

    template <typename T = QWidget> T* find(const char* name) const {
        return content->findChild<T*>(QString::fromLatin1(name));
    }
    // Sends the key to whatever has the keyboard: the focused control, or an open popup.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::activePopupWidget();
        if (!target)
            target = QApplication::focusWidget() ? QApplication::focusWidget() : content.get();
        QTest::keyClick(target, key, modifiers);
        QCoreApplication::processEvents();
    }
    QString focused() const {
        QWidget* w = QApplication::focusWidget();
        return w ? w->accessibleName() : QStringLiteral("(none)");
    }
};

TEST(DashboardKeyboardTest, TabAndShiftTabWalkTheControlsInOrderAndSkipWhatIsHidden) {
    KeyboardFixture f;
    // Collapsed: the header's two buttons and the dock's title.
    QStringList walked;
    for (int i = 0; i < 4; ++i) {
        f.press(Qt::Key_Tab);
        walked << f.focused();
    }
    EXPECT_EQ(walked, (QStringList{"Run again", "Settings", "Advanced info", "Run again"}));

    // Expanded: every explanation button of the breakdown, in its order, then Copy diagnostics.
    f.find<QToolButton>("advancedInfoToggle")->click();
    QCoreApplication::processEvents();
    QStringList expected{"Settings", "Advanced info"};
    for (const auto& card : breakdown::connectionBreakdownCards(*f.manager, f.manager->currentDiagnosis()))
        for (const auto& row : card.rows)
            expected << QStringLiteral("About ") + explanations::metricInfo(row.title)->title;
    expected << "Copy diagnostics"
             << "Run again";
    ASSERT_EQ(expected.size(), 2 + 14 + 2);
    walked.clear();
    for (int i = 0; i < expected.size(); ++i) {
        f.press(Qt::Key_Tab);
        walked << f.focused();
        // A control reached inside the tray is scrolled into view.
        QWidget* now = QApplication::focusWidget();
        QWidget* tray = f.find("advancedTray");
        if (now && tray->isAncestorOf(now)) {
            const QRect inTray(now->mapTo(tray, QPoint(0, 0)), now->size());
            EXPECT_TRUE(tray->rect().contains(inTray)) << qPrintable(walked.last());
        }
    }
    EXPECT_EQ(walked, expected);

    f.press(Qt::Key_Backtab);
    EXPECT_EQ(f.focused(), "Copy diagnostics") << "Shift+Tab from the first control wraps to the last";
    f.press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(f.focused(), expected[expected.size() - 3]);
}

TEST(DashboardKeyboardTest, SpaceAndReturnPressTheFocusedControlAndEscapeClosesAnExplanation) {
    KeyboardFixture f;
    auto* toggle = f.find<QToolButton>("advancedInfoToggle");
    toggle->setFocus(Qt::TabFocusReason);
    f.press(Qt::Key_Return);
    EXPECT_TRUE(f.content->showAdvancedTray());
    f.press(Qt::Key_Space);
    EXPECT_FALSE(f.content->showAdvancedTray());
    f.press(Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(f.content->showAdvancedTray());

    auto* info = f.find<MetricInfoPopoverButton>("metricInfoButton");
    ASSERT_NE(info, nullptr);
    info->setFocus(Qt::TabFocusReason);
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(key == Qt::Key_Space ? "space" : "return");
        f.press(key);
        ASSERT_TRUE(info->isPresented());
        EXPECT_EQ(QApplication::activePopupWidget(), info->popup());
        f.press(Qt::Key_Escape);
        EXPECT_FALSE(info->isPresented());
        EXPECT_FALSE(info->popup()->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), info) << "the focus goes back to the button";
    }

    f.find("settingsButton")->setFocus(Qt::TabFocusReason);
    f.press(Qt::Key_Return);
    QWidget* settings = SettingsWindowCoordinator::shared().window();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
}

TEST(DashboardKeyboardTest, ControlsCarryTheirNames) {
    KeyboardFixture f;
    f.find<QToolButton>("advancedInfoToggle")->click();
    QCoreApplication::processEvents();
    for (const char* name :
         {"runAgainButton", "settingsButton", "advancedInfoToggle", "copyDiagnosticsButton"}) {
        SCOPED_TRACE(name);
        QWidget* control = f.find(name);
        ASSERT_NE(control, nullptr);
        EXPECT_FALSE(control->accessibleName().isEmpty());
        EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus);
    }
    auto* info = f.find<MetricInfoPopoverButton>("metricInfoButton");
    EXPECT_EQ(info->accessibleName(), "About Likely issue source");
    EXPECT_EQ(info->accessibleDescription(), explanations::metricInfo("Path")->explanation);
    EXPECT_EQ(f.find("advancedTray")->focusPolicy(), Qt::NoFocus);
}

} // namespace

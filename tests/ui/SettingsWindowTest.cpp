#include "platform/desktop/Desktop.h"
#include "services/AppSettings.h"
#include "support/TestPlatform.h"
#include "ui/Services/SettingsWindowCoordinator.h"
#include "ui/Views/SettingsView.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class CountingApplication final : public platform::Application {
public:
    void activateIgnoringOtherApps() override { ++activations; }
    void showAboutPanel(const QString&, const QString&, const QString&) override {}
    void terminate() override {}
    int activations = 0;
};

class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        platform.install();
        platform::Desktop desktop;
        desktop.application = application;
        platform::installDesktop(desktop);
    }
    void TearDown() override {
        if (QWidget* window = SettingsWindowCoordinator::shared().window())
            window->close();
        platform::installDesktop({});
    }

    testsupport::TestPlatform platform;
    std::shared_ptr<CountingApplication> application = std::make_shared<CountingApplication>();
};

TEST_F(SettingsWindow, OneWindowReusedWithAFreshViewOnEveryShow) {
    auto& coordinator = SettingsWindowCoordinator::shared();
    const bool firstShow = coordinator.window() == nullptr;
    coordinator.show();
    QWidget* window = coordinator.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Corvane"));
    EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_EQ(window->size(), QSize(560, 446));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(application->activations, 1);
    if (firstShow) {
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        EXPECT_LE((window->frameGeometry().center() - screenCentre).manhattanLength(), 10);
    }
    QPointer<SettingsView> firstView = window->findChild<SettingsView*>("settingsView");
    ASSERT_TRUE(firstView);

    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(coordinator.window(), window);

    // Reopening shows what is stored now.
    platform.defaults->setValue(AppSettings::menuBarStatusStyleKey, QStringLiteral("withLabel"));
    coordinator.show();
    EXPECT_EQ(coordinator.window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(application->activations, 2);
    EXPECT_FALSE(firstView) << "the earlier view is dropped";
    const auto views = window->findChildren<SettingsView*>();
    ASSERT_EQ(views.size(), 1);
    EXPECT_EQ(views.front()->findChild<QComboBox*>("menuBarStatusPicker")->currentText(),
              QStringLiteral("With label"));
}

// Choosing "Settings…" again brings a minimised window back.
TEST_F(SettingsWindow, AMinimisedWindowComesBack) {
    auto& coordinator = SettingsWindowCoordinator::shared();
    coordinator.show();
    QWidget* window = coordinator.window();
    ASSERT_NE(window, nullptr);
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    coordinator.show();
    EXPECT_EQ(coordinator.window(), window);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
}

// Without an application object the window still opens.
TEST_F(SettingsWindow, ShowsWithoutAnApplicationObject) {
    platform::installDesktop({});
    SettingsWindowCoordinator::shared().show();
    ASSERT_NE(SettingsWindowCoordinator::shared().window(), nullptr);
    EXPECT_TRUE(SettingsWindowCoordinator::shared().window()->isVisible());
}

TEST_F(SettingsWindow, EscapeAndControlWCloseIt) {
    auto& coordinator = SettingsWindowCoordinator::shared();
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        coordinator.show();
        QWidget* window = coordinator.window();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keySequence(target, keys);
        EXPECT_FALSE(window->isVisible());
    }
}

} // namespace

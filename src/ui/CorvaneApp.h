#pragma once

#include "core/TaskHandle.h"

#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>

class AppDelegate;
class CorvaneApp;
class QApplication;

namespace platform {
class Clock;
}

// How the desktop is met at launch; the defaults launch at once.
struct CorvaneLaunchOptions {
    // Whether the desktop has a status area (a system tray) now; empty: launch without asking.
    std::function<bool()> isStatusAreaAvailable;
    // Panels often start after the applications of a session, so a missing tray is waited for.
    std::chrono::milliseconds statusAreaWait{std::chrono::seconds(30)};
    std::chrono::milliseconds statusAreaPoll{std::chrono::milliseconds(500)};
    // Called with the application before its event loop runs.
    std::function<void(CorvaneApp&)> prepare;
};

// The application: no main window and no document; its presence is the status item, its one other
// window the settings window. It creates the delegate and runs the event loop until termination.
class CorvaneApp final {
public:
    using LaunchOptions = CorvaneLaunchOptions;

    static constexpr int statusAreaMissingExitCode = 1;

    explicit CorvaneApp(QApplication& application, LaunchOptions options = {});
    ~CorvaneApp();

    AppDelegate& appDelegate() const { return *m_appDelegate; }
    // Runs until the application terminates; the delegate's launch and terminate hooks run inside.
    int run();
    // Opens the dashboard the way "Open Corvane" does; before launch has finished, right after it.
    void openDashboard();
    bool hasLaunched() const { return m_hasLaunched; }

    // Asks `isAvailable` now and then every `poll` on the clock until it holds (true) or `limit`
    // has passed (false).
    static QCoro::Task<bool> waitForStatusArea(std::shared_ptr<platform::Clock> clock,
                                               std::function<bool()> isAvailable,
                                               std::chrono::milliseconds limit,
                                               std::chrono::milliseconds poll, TaskHandlePtr handle);

private:
    QCoro::Task<void> launchWhenStatusAreaIsReady();
    void launch();

    QApplication& m_application;
    LaunchOptions m_options;
    std::unique_ptr<AppDelegate> m_appDelegate;
    TaskHandlePtr m_statusAreaWait = std::make_shared<TaskHandle>();
    bool m_hasLaunched = false;
    bool m_openDashboardAfterLaunch = false;
};

// The program entry once the platform and desktop are installed.
int Corvane_main(QApplication& application, CorvaneApp::LaunchOptions options = {});

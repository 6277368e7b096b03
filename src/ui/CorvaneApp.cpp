/*
 * Starts the application, waits for a status area when needed, then hands launch to the delegate.
 * run queues launchWhenStatusAreaIsReady on the event loop. That either launches at once or polls
 * through waitForStatusArea on the platform clock, exiting with statusAreaMissingExitCode if no
 * tray appears in time. openDashboard requests that arrive before launch are held in a flag and
 * honoured at the end of launch, and the shared task handle lets the destructor cancel a wait that
 * is still suspended.
 */
#include "ui/CorvaneApp.h"

#include "platform/Platform.h"
#include "ui/AppDelegate.h"
#include "ui/AppPalette.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

CorvaneApp::CorvaneApp(QApplication& application, LaunchOptions options)
    : m_application(application), m_options(std::move(options)),
      m_appDelegate(std::make_unique<AppDelegate>()) {
    // Closing the settings window or the About panel must not end a status-area application.
    QApplication::setQuitOnLastWindowClosed(false);
    // aboutToQuit gives the delegate its terminate hook while the event loop still exists. Passing
    // the delegate as context drops the connection if the delegate is destroyed first.
    QObject::connect(&m_application, &QCoreApplication::aboutToQuit, m_appDelegate.get(),
                     [delegate = m_appDelegate.get()] { delegate->applicationWillTerminate(); });
}

CorvaneApp::~CorvaneApp() {
    // The coroutine keeps its own copy of the handle, so it sees this cancellation after its await
    // even though this object is gone.
    m_statusAreaWait->cancel();
}

int CorvaneApp::run() {
    // prepare runs before exec, and the zero-delay timer below fires only once exec has started.
    // So an openDashboard call from prepare is deferred until launch.
    if (m_options.prepare)
        m_options.prepare(*this);
    // Launching has finished once the event loop runs (and the desktop shows a status area).
    QTimer::singleShot(0, m_appDelegate.get(), [this] { launchWhenStatusAreaIsReady(); });
    return m_application.exec();
}

void CorvaneApp::openDashboard() {
    if (!m_hasLaunched) {
        m_openDashboardAfterLaunch = true;
        return;
    }
    m_appDelegate->openCorvanePopover();
}

void CorvaneApp::launch() {
    // Set first, so an openDashboard call made from inside the delegate's launch hook opens the
    // popover at once instead of being deferred.
    m_hasLaunched = true;
    m_appDelegate->applicationDidFinishLaunching();
    // Only windows opened later need it: drawn once the status item is up and painted.
    QTimer::singleShot(0, m_appDelegate.get(), [] {
        // The About panel and the settings window show the status symbol as the application's icon.
        const QImage icon = ui::Symbols::image(AppDelegate::statusSymbolName, 64, AppPalette::accent);
        if (!icon.isNull())
            QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    });
    // A request made before launch opens the popover once, after the delegate has finished
    // launching.
    if (m_openDashboardAfterLaunch) {
        m_openDashboardAfterLaunch = false;
        m_appDelegate->openCorvanePopover();
    }
}

QCoro::Task<void> CorvaneApp::launchWhenStatusAreaIsReady() {
    // Copied into the coroutine frame, so the handle stays alive while the coroutine is suspended
    // even if this object is destroyed.
    const TaskHandlePtr handle = m_statusAreaWait;
    // With no availability check, or with a tray already present, this launches without waiting or
    // printing.
    if (!m_options.isStatusAreaAvailable || m_options.isStatusAreaAvailable()) {
        launch();
        co_return;
    }
    // Whole seconds are used for the messages: a 30500 ms wait prints as 30.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_options.statusAreaWait).count();
    std::fprintf(stderr, "Corvane: no system tray yet; waiting up to %lld seconds for one.\n",
                 static_cast<long long>(seconds));
    QCoro::Task<bool> wait = waitForStatusArea(platform::current().clock, m_options.isStatusAreaAvailable,
                                               m_options.statusAreaWait, m_options.statusAreaPoll, handle);
    const bool available = co_await wait;
    // The application may have quit (and this object gone) while waiting.
    if (handle->isCancelled())
        co_return;
    if (available) {
        launch();
        co_return;
    }
    std::fprintf(stderr,
                 "Corvane needs a graphical desktop session with a system tray, but no system tray appeared "
                 "within %lld seconds. Start a panel with a system tray (on GNOME, enable an AppIndicator "
                 "extension) and launch Corvane again.\n",
                 static_cast<long long>(seconds));
    std::fflush(stderr);
    // Ends the event loop, so run returns this code.
    m_application.exit(statusAreaMissingExitCode);
}

QCoro::Task<bool> CorvaneApp::waitForStatusArea(std::shared_ptr<platform::Clock> clock,
                                                std::function<bool()> isAvailable,
                                                std::chrono::milliseconds limit,
                                                std::chrono::milliseconds poll, TaskHandlePtr handle) {
    // The deadline comes from the given clock, and every sleep goes through the same clock.
    const QDateTime deadline = clock->now().addMSecs(limit.count());
    while (!handle->isCancelled()) {
        if (isAvailable())
            co_return true;
        const qint64 left = clock->now().msecsTo(deadline);
        if (left <= 0)
            co_return false;
        // Sleeps for the poll interval but never past the deadline. With poll 500 and 200 ms left,
        // it sleeps 200, checks once more, then returns false.
        QCoro::Task<void> pause = clock->sleep(std::min(poll, std::chrono::milliseconds(left)));
        co_await pause;
    }
    // Cancellation while waiting yields false; the caller tells it apart from a timeout by
    // checking the handle.
    co_return false;
}

int Corvane_main(QApplication& application, CorvaneApp::LaunchOptions options) {
    CorvaneApp app(application, std::move(options));
    return app.run();
}

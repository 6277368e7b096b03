#include "core/ProductAnalytics.h"
#include "core/WiFiManager.h"
#include "platform/Platform.h"
#include "services/AppAnalytics.h"
#include "services/AppDiagnostics.h"
#include "services/AppLogger.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int terminationPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop picks the byte up and quits.
void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(terminationPipe[1], &byte, 1);
}

bool quitOnTerminationSignals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminationPipe) != 0)
        return false;
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier] {
        notifier->setEnabled(false);
        char byte;
        [[maybe_unused]] const auto read = ::read(terminationPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    platform::install(platform::makeLinuxServices());
    quitOnTerminationSignals(app);

    // The first use of the diagnostics record builds it, and with it the developer-machine decision.
    const AppDiagnostics diagnostics = AppDiagnostics::shared();
    AppLogger::shared().info(QStringLiteral("Corvane launched"), AppLogCategory::app,
                             {{QStringLiteral("developer_machine"), diagnostics.isDeveloperMachine ? "true" : "false"},
                              {QStringLiteral("developer_marker"), diagnostics.developerMarkerURL.value_or("none")},
                              {QStringLiteral("log_file"), diagnostics.appLogURL}});

    // Creating the manager starts the quality monitor, the Wi-Fi and location follow-up, the first
    // refresh and the periodic-check loop.
    WiFiManager& manager = WiFiManager::shared();
    manager.refreshStatus();
    AppAnalytics::shared().trackInstallIfNeeded();
    ProductAnalytics::trackAppLaunch(&manager, diagnostics);

    const int status = app.exec();
    // Lines already queued for the log files are written; checks, loops and posts end with the process.
    AppLogger::shared().waitForFiles();
    return status;
}

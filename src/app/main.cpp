#include "platform/Platform.h"
#include "platform/desktop/Desktop.h"
#include "services/AppLogger.h"
#include "ui/CorvaneApp.h"

#include <QApplication>
#include <QSocketNotifier>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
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
    auto app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    platform::install(platform::makeLinuxServices());
    platform::installDesktop(platform::makeLinuxDesktop());
    quitOnTerminationSignals(*app);

    // The delegate logs the launch, creates the status item (and with its first drawing the Wi-Fi
    // manager), refreshes and sends the launch events once the event loop runs.
    const int status = Corvane_main(*app);
    // Lines already queued for the log files get a moment to be written, never more: a sink stuck on
    // its file (a FIFO nobody reads, a stalled mount) must not keep the process alive. Checks, loops
    // and posts end with the process.
    AppLogger::shared().waitForFiles(std::chrono::seconds(1));
    // The application object goes first (it hands the clipboard to the desktop's clipboard keeper);
    // static destructors are skipped, because a probe or post still in flight on a background thread
    // would run into them.
    app.reset();
    std::fflush(nullptr);
    std::_Exit(status);
}

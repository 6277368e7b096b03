#include "BuildConfig.h"
#include "app/CommandLine.h"
#include "app/GraphicalSession.h"
#include "app/SingleInstance.h"
#include "platform/Platform.h"
#include "platform/desktop/Desktop.h"
#include "platform/linux/LinuxPathTools.h"
#include "services/AppLogger.h"
#include "ui/CorvaneApp.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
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

namespace {

// Another instance already runs: hand over to it. Returns the exit status when this launch is done.
std::optional<int> handOverToRunningInstance(SingleInstance& instance) {
    switch (instance.claim()) {
    case SingleInstance::Claim::primary:
        return std::nullopt;
    case SingleInstance::Claim::handedOver:
        return 0;
    case SingleInstance::Claim::unanswered:
        std::fprintf(stderr,
                     "Corvane is already running, but did not answer. Quit it and launch Corvane again.\n");
        return 1;
    case SingleInstance::Claim::failed:
        std::fprintf(stderr, "Corvane: cannot tell whether Corvane already runs (%s is not writable).\n",
                     qPrintable(instance.lockPath()));
        return std::nullopt;
    }
    return std::nullopt;
}

// A broken installation says so at once, not only when the first check fails.
void warnIfNetworkQualityToolIsMissing() {
    const QString name = QStringLiteral("corvane-networkquality");
    const QString path = platform::bundledToolPath(QCoreApplication::applicationDirPath(), name);
    if (QFileInfo(path).isExecutable())
        return;
    const QStringList candidates =
        platform::bundledToolCandidates(QCoreApplication::applicationDirPath(), name);
    std::fprintf(stderr,
                 "Corvane: the network-quality tool is missing (looked for %s); quality checks cannot run.\n",
                 qPrintable(candidates.join(QStringLiteral(" and "))));
}

// The launch options of a desktop session: wait for a late tray, and serve later launches.
CorvaneApp::LaunchOptions desktopLaunchOptions(SingleInstance& instance) {
    CorvaneApp::LaunchOptions options;
    if (!graphicalsession::isHeadlessPlatform(QGuiApplication::platformName()))
        options.isStatusAreaAvailable = graphicalsession::isSystemTrayAvailable;
    options.prepare = [&instance](CorvaneApp& corvane) {
        QObject::connect(&instance, &SingleInstance::dashboardRequested,
                         [&corvane] { corvane.openDashboard(); });
    };
    return options;
}

// --help, --version and a mistyped option are answered before any display, lock or bus is touched.
std::optional<int> answerCommandLine(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString program =
        QString::fromLocal8Bit(argc > 0 ? argv[0] : "corvane").section(QLatin1Char('/'), -1);
    const commandline::Outcome outcome = commandline::parse(arguments);
    switch (outcome.action) {
    case commandline::Outcome::Action::run:
        return std::nullopt;
    case commandline::Outcome::Action::showHelp:
        std::fputs(qPrintable(commandline::helpText(program)), stdout);
        return 0;
    case commandline::Outcome::Action::showVersion:
        std::fputs(qPrintable(commandline::versionText(QString::fromLatin1(buildconfig::shortVersion),
                                                       QString::fromLatin1(buildconfig::buildNumber))),
                   stdout);
        return 0;
    case commandline::Outcome::Action::refuse:
        std::fputs(qPrintable(commandline::refusalText(program, outcome.error)), stderr);
        return commandline::usageExitCode;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> status = answerCommandLine(argc, argv))
        return *status;
    // One instance per session: a later launch asks the running one to open its dashboard.
    SingleInstance instance(SingleInstance::defaultDirectory());
    if (const std::optional<int> status = handOverToRunningInstance(instance))
        return *status;
    if (const std::optional<QString> reason = graphicalsession::missingDisplay()) {
        std::fprintf(stderr, "%s\n", qPrintable(graphicalsession::failureMessage(*reason)));
        return graphicalsession::exitCode;
    }

    auto app = graphicalsession::makeApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    // Lets the desktop match the windows to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(buildconfig::bundleIdentifier));
    warnIfNetworkQualityToolIsMissing();
    platform::install(platform::makeLinuxServices());
    platform::installDesktop(platform::makeLinuxDesktop());
    quitOnTerminationSignals(*app);
    instance.listen();

    // The delegate logs the launch, creates the status item (and with its first drawing the Wi-Fi
    // manager), refreshes and sends the launch events once the event loop runs.
    const int status = Corvane_main(*app, desktopLaunchOptions(instance));
    // Lines already queued for the log files get a moment to be written, never more: a sink stuck on
    // its file (a FIFO nobody reads, a stalled mount) must not keep the process alive. Checks, loops
    // and posts end with the process.
    AppLogger::shared().waitForFiles(std::chrono::seconds(1));
    // The application object goes first (it hands the clipboard to the desktop's clipboard keeper);
    // static destructors are skipped, because a probe or post still in flight on a background thread
    // would run into them.
    app.reset();
    instance.release();
    std::fflush(nullptr);
    std::_Exit(status);
}

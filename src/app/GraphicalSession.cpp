/*
 * Judges from the environment whether a display is there before QApplication exists, and turns
 * Qt's fatal failure to open its platform during construction into one short message and a fixed
 * exit code. makeApplication installs a message handler for the constructor only. That handler
 * keeps the first qt.qpa message in a function-local static and, on a fatal message, prints
 * failureMessage with that detail and ends the process at once. Once construction succeeds, the
 * previous handler is restored and any kept detail is printed. The file also names the headless
 * platforms and asks Qt, then the session bus, whether a tray host is present.
 */
#include "app/GraphicalSession.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStringList>
#include <QSystemTrayIcon>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace graphicalsession {

namespace {

// Prefix match, so variants such as "wayland-egl" also count as needing a display.
bool needsDisplay(const QString& platform) {
    return platform.startsWith(QLatin1String("xcb")) || platform.startsWith(QLatin1String("wayland"));
}

// Qt's own words for a failed display ("could not connect to display :5"), kept for our message.
QString& displayDetail() {
    // Shared by the handler and makeApplication; only the first message is stored, because later
    // ones never replace a non-empty detail.
    static QString detail;
    return detail;
}

// The handler that was installed before ours; every message outside qt.qpa goes on to it.
QtMessageHandler previousHandler = nullptr;

void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // A null category becomes an empty string, so the prefix test below simply fails.
    const QLatin1String category(context.category ? context.category : "");
    if (type == QtFatalMsg) {
        // Qt gives up on the platform plugin; its advice to reinstall would mislead.
        const QString reason =
            displayDetail().isEmpty() ? QStringLiteral("the display could not be opened") : displayDetail();
        std::fprintf(stderr, "%s\n", qPrintable(failureMessage(reason)));
        // _exit skips stdio flushing and exit handlers, so stderr is flushed by hand first or the
        // message could be lost.
        std::fflush(stderr);
        ::_exit(exitCode);
    }
    // Messages in qt.qpa categories that pass the type check are swallowed here rather than
    // forwarded; only the first is kept as the failure detail.
    if (category.startsWith(QLatin1String("qt.qpa")) && type >= QtWarningMsg) {
        if (displayDetail().isEmpty())
            displayDetail() = message;
        return;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

std::optional<QString> missingDisplay(const QString& qpaPlatform, const QString& display,
                                      const QString& waylandDisplay) {
    QStringList platforms;
    // Each ';'-entry is cut at its first ':' and trimmed, so "xcb:opt; wayland" gives "xcb" and
    // "wayland".
    for (const QString& entry : qpaPlatform.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        platforms << entry.section(QLatin1Char(':'), 0, 0).trimmed();
    // Drops entries that were only options, such as ":opt", which trim to nothing.
    platforms.removeAll(QString());
    // An unset QT_QPA_PLATFORM counts as needing a display; "xcb;offscreen" does not, because one
    // entry is headless.
    const bool allNeedDisplay =
        platforms.isEmpty() || std::all_of(platforms.cbegin(), platforms.cend(), needsDisplay);
    if (!allNeedDisplay || !display.isEmpty() || !waylandDisplay.isEmpty())
        return std::nullopt;
    return QStringLiteral("no display was found (DISPLAY and WAYLAND_DISPLAY are not set)");
}

std::optional<QString> missingDisplay() {
    return missingDisplay(qEnvironmentVariable("QT_QPA_PLATFORM"), qEnvironmentVariable("DISPLAY"),
                          qEnvironmentVariable("WAYLAND_DISPLAY"));
}

QString failureMessage(const QString& reason) {
    return QStringLiteral("Corvane needs a graphical desktop session with a system tray, but %1.")
        .arg(reason);
}

std::unique_ptr<QApplication> makeApplication(int& argc, char** argv) {
    // The startup handler is in place only while the constructor runs.
    previousHandler = qInstallMessageHandler(startupMessageHandler);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previousHandler);
    // Warnings of a platform that did start after all are not lost.
    if (!displayDetail().isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(displayDetail()));
    return application;
}

bool isHeadlessPlatform(const QString& platformName) {
    return platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal") ||
           platformName == QLatin1String("vnc");
}

bool isSystemTrayAvailable() {
    if (QSystemTrayIcon::isSystemTrayAvailable())
        return true;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // Falls back to a StatusNotifierWatcher on the session bus; with no connected bus or no
    // interface the answer is false.
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
}

} // namespace graphicalsession

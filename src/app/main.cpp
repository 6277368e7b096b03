#include "platform/Platform.h"
#include "services/AppAnalytics.h"
#include "services/AppDiagnostics.h"
#include "services/AppLogger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    platform::install(platform::makeLinuxServices());

    const AppDiagnostics& diagnostics = AppDiagnostics::shared();
    AppLogger::shared().info(QStringLiteral("Corvane launched"), AppLogCategory::app,
                             {{QStringLiteral("developer_machine"), diagnostics.isDeveloperMachine ? "true" : "false"},
                              {QStringLiteral("developer_marker"), diagnostics.developerMarkerURL.value_or("none")},
                              {QStringLiteral("log_file"), diagnostics.appLogURL}});

    auto& analytics = AppAnalytics::shared();
    analytics.trackInstallIfNeeded();

    // Until the interface exists there is nothing to keep running: finish the install event (the
    // request has its own 60 s limit) and the queued log lines, then quit.
    analytics.waitUntilQueued();
    QElapsedTimer waited;
    waited.start();
    while (analytics.postsInFlight() > 0 && waited.elapsed() < 65000)
        QThread::msleep(20);
    AppLogger::shared().waitForFiles();
    return 0;
}

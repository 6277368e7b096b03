// The dashboard in the real popover window on a real X display, fed by the simulated Wi-Fi and a fake
// network-quality tool, so the sections that need a measured connection (the dock, its explanations)
// can be driven from outside with real keys and clicks. It reports on stdout what the script checks:
// "ready", every focus change with the control's name and its middle on screen, every explanation
// popup shown or hidden, and the popover's close.
#include "platform/desktop/Desktop.h"
#include "support/WiFiTestEnvironment.h"
#include "ui/Views/PopoverRootView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <cstdio>

namespace {

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Reports the explanation popups as they show and hide.
class PopupWatcher final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched->objectName() == QLatin1String("metricInfoPopover") &&
            (event->type() == QEvent::Show || event->type() == QEvent::Hide))
            say(QStringLiteral("popup %1: %2")
                    .arg(event->type() == QEvent::Show ? QStringLiteral("shown") : QStringLiteral("hidden"),
                         static_cast<QWidget*>(watched)->accessibleName()));
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    testsupport::WiFiTestEnvironment env;
    platform::SimAssociation office;
    office.ssid = QStringLiteral("Office");
    office.channel = platform::WiFiChannel{36, 3};
    env.associate(office);
    WiFiManager& manager = env.launch();
    if (!env.finishCheck(manager) || !manager.qualityMonitor().hasFreshTestResults()) {
        say(QStringLiteral("no result"));
        return 1;
    }

    platform::installDesktop(platform::makeLinuxDesktop());
    std::unique_ptr<platform::Popover> popover = platform::currentDesktop().makePopover();
    popover->setContent(new PopoverRootView(manager));
    QObject::connect(popover.get(), &platform::Popover::didClose, &app, [] {
        say(QStringLiteral("popover closed"));
        QTimer::singleShot(100, qApp, &QCoreApplication::quit);
    });
    QObject::connect(&app, &QApplication::focusChanged, &app, [](QWidget*, QWidget* now) {
        if (!now)
            return;
        const QPoint middle = now->mapToGlobal(now->rect().center());
        say(QStringLiteral("focus: %1 @ %2 %3").arg(now->accessibleName()).arg(middle.x()).arg(middle.y()));
    });
    PopupWatcher watcher;
    app.installEventFilter(&watcher);

    // Where a tray in the top right corner would anchor it.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    popover->show(QRectF(screen.right() - 60, 0, 24, 24), platform::Popover::Edge::minY);
    QTimer::singleShot(0, &app, [] { say(QStringLiteral("ready")); });
    return app.exec();
}

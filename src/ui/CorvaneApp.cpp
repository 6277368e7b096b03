#include "ui/CorvaneApp.h"

#include "ui/AppDelegate.h"
#include "ui/AppPalette.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>

CorvaneApp::CorvaneApp(QApplication& application)
    : m_application(application), m_appDelegate(std::make_unique<AppDelegate>()) {
    // Closing the settings window or the About panel must not end a status-area application.
    QApplication::setQuitOnLastWindowClosed(false);
    // The About panel and the settings window show the status symbol as the application's icon.
    const QImage icon = ui::Symbols::image(AppDelegate::statusSymbolName, 64, AppPalette::accent);
    if (!icon.isNull())
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    QObject::connect(&m_application, &QCoreApplication::aboutToQuit, m_appDelegate.get(),
                     [delegate = m_appDelegate.get()] { delegate->applicationWillTerminate(); });
}

CorvaneApp::~CorvaneApp() = default;

int CorvaneApp::run() {
    // Launching has finished once the event loop runs.
    QTimer::singleShot(0, m_appDelegate.get(),
                       [delegate = m_appDelegate.get()] { delegate->applicationDidFinishLaunching(); });
    return m_application.exec();
}

int Corvane_main(QApplication& application) {
    CorvaneApp app(application);
    return app.run();
}

#include "ui/Services/SettingsWindowCoordinator.h"

#include "platform/desktop/Desktop.h"
#include "ui/Views/SettingsView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

SettingsWindowCoordinator& SettingsWindowCoordinator::shared() {
    static SettingsWindowCoordinator coordinator;
    return coordinator;
}

namespace {

constexpr auto windowTitle = "Corvane";

// Puts a freshly built view into the window, dropping the one shown before.
void replaceContent(QWidget& window) {
    auto* layout = static_cast<QVBoxLayout*>(window.layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->addWidget(new SettingsView(&window));
}

void bringToFront(QWidget& window) {
    // A minimised window comes back as well; showing alone would leave it in the task bar.
    if (window.windowState() & Qt::WindowMinimized)
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
    if (const auto& application = platform::currentDesktop().application)
        application->activateIgnoringOtherApps();
}

} // namespace

void SettingsWindowCoordinator::show() {
    if (m_window) {
        replaceContent(*m_window);
        m_window->setWindowTitle(QString::fromLatin1(windowTitle));
        bringToFront(*m_window);
        return;
    }

    // Titled, closable and minimisable; the content fixes the size, so the window cannot be resized.
    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                            Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint);
    window->setObjectName(QStringLiteral("settingsWindow"));
    window->setWindowTitle(QString::fromLatin1(windowTitle));
    // Closing only hides the window, and it must not end a tray application that has no other window.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setAttribute(Qt::WA_QuitOnClose, false);
    // Escape and Ctrl+W close it, as they close other settings windows of the desktop.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, window);
        QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    window->resize(420, 220);
    replaceContent(*window);
    window->adjustSize();

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    bringToFront(*window);
    m_window = window;
}

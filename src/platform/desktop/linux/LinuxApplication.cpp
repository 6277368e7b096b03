/*
 * Implements the desktop application services with Qt widgets: bringing windows forward, showing
 * an About panel and quitting. The About panel is built only when none exists and is kept through
 * a QPointer. Closing it deletes the dialog, which nulls the pointer, so the next call builds a
 * new one. Each call then looks up the two labels by object name and sets their texts, so
 * "AboutName" and "AboutVersion" must stay the names given when building.
 */
#include "platform/desktop/linux/LinuxDesktopPieces.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace platform::linuxdesktop {

namespace {

// In pixels; the name label gets this less the layout's side margins, 300 − 24 − 24 = 252.
constexpr int aboutPanelMinimumWidth = 300;

class LinuxApplication final : public Application {
public:
    void activateIgnoringOtherApps() override {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // Hidden windows and popups are skipped, so only shown ordinary windows are raised and
            // activated.
            if (!window->isVisible() || window->windowType() == Qt::Popup)
                continue;
            window->raise();
            window->activateWindow();
        }
    }

    void showAboutPanel(const QString& applicationName, const QString& applicationVersion,
                        const QString& version) override {
        if (!m_about) {
            // Built without a parent, so it is a top-level window of its own; WA_DeleteOnClose
            // frees it on close.
            auto* dialog = new QDialog;
            dialog->setObjectName(QStringLiteral("CorvaneAboutPanel"));
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            auto* layout = new QVBoxLayout(dialog);
            // SetFixedSize sizes the dialog to its layout's size hint and keeps it from being
            // resized.
            layout->setSizeConstraint(QLayout::SetFixedSize);
            layout->setContentsMargins(24, 20, 24, 16);
            const QIcon icon = QApplication::windowIcon();
            // The icon row is added only when the application has a window icon.
            if (!icon.isNull()) {
                auto* image = new QLabel(dialog);
                image->setObjectName(QStringLiteral("AboutIcon"));
                image->setPixmap(icon.pixmap(64, 64));
                image->setAlignment(Qt::AlignCenter);
                layout->addWidget(image);
            }
            auto* name = new QLabel(dialog);
            name->setObjectName(QStringLiteral("AboutName"));
            QFont bold = name->font();
            bold.setBold(true);
            name->setFont(bold);
            name->setAlignment(Qt::AlignCenter);
            // The panel fixes its size to its lines; this keeps it wide enough for the window
            // manager to show the title in full rather than eliding it.
            name->setMinimumWidth(aboutPanelMinimumWidth - layout->contentsMargins().left() -
                                  layout->contentsMargins().right());
            layout->addWidget(name);
            auto* versionLabel = new QLabel(dialog);
            versionLabel->setObjectName(QStringLiteral("AboutVersion"));
            versionLabel->setAlignment(Qt::AlignCenter);
            layout->addWidget(versionLabel);
            auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
            // Close emits rejected; closing also deletes the dialog, which resets m_about.
            QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
            layout->addWidget(buttons);
            m_about = dialog;
        }
        // Set on every call, on a reused panel too, so the texts always match the latest
        // arguments.
        m_about->setWindowTitle(QStringLiteral("About %1").arg(applicationName));
        m_about->findChild<QLabel*>(QStringLiteral("AboutName"))->setText(applicationName);
        m_about->findChild<QLabel*>(QStringLiteral("AboutVersion"))
            ->setText(QStringLiteral("Version %1 (%2)").arg(applicationVersion, version));
        m_about->show();
        m_about->raise();
        m_about->activateWindow();
    }

    // The will-terminate hook runs from the application's aboutToQuit.
    void terminate() override { QCoreApplication::quit(); }

private:
    // Null until the first showAboutPanel and again once the dialog deletes itself.
    QPointer<QDialog> m_about;
};

} // namespace

std::shared_ptr<Application> makeApplication() {
    return std::make_shared<LinuxApplication>();
}

} // namespace platform::linuxdesktop

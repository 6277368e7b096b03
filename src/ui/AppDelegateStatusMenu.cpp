#include "ui/AppDelegate.h"

#include "core/ProductAnalytics.h"
#include "core/WiFiManager.h"
#include "platform/Platform.h"
#include "services/AppSettings.h"
#include "ui/Services/SettingsWindowCoordinator.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include <cmath>

namespace {

QAction* addItem(QMenu& menu, const QString& title, AppDelegate* target, void (AppDelegate::*action)(),
                 const QKeySequence& shortcut = {}) {
    QAction* item = menu.addAction(title);
    item->setShortcut(shortcut);
    QObject::connect(item, &QAction::triggered, target, action);
    return item;
}

} // namespace

bool AppDelegate::checkEveryItemTicked(double storedSeconds, double itemSeconds) {
    return std::abs(storedSeconds - itemSeconds) < 0.5;
}

// Built anew for every opening, so the ticks always show the stored settings.
std::unique_ptr<QMenu> AppDelegate::buildStatusMenu() {
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("CorvaneStatusMenu"));
    addItem(*menu, QStringLiteral("Open Corvane"), this, &AppDelegate::openCorvanePopover);
    menu->addSeparator();
    addItem(*menu, QStringLiteral("Settings\u2026"), this, &AppDelegate::openSettingsWindow,
            QKeySequence(Qt::CTRL | Qt::Key_Comma));
    menu->addSeparator();
    menu->addAction(checkEveryMenuItem(*menu));
    menu->addAction(menuBarStatusMenuItem(*menu));
    menu->addSeparator();
    addItem(*menu, QStringLiteral("Check for Updates\u2026"), this, &AppDelegate::checkForUpdates);
    addItem(*menu, QStringLiteral("About Corvane"), this, &AppDelegate::showAboutPanel);
    if (m_diagnostics.isDeveloperMachine) {
        menu->addSeparator();
        menu->addAction(developerMenuItem(*menu));
    }
    menu->addSeparator();
    addItem(*menu, QStringLiteral("Quit Corvane"), this, &AppDelegate::quitApp,
            QKeySequence(Qt::CTRL | Qt::Key_Q));
    return menu;
}

QAction* AppDelegate::checkEveryMenuItem(QMenu& parent) {
    auto* submenu = new QMenu(QStringLiteral("Check every"), &parent);
    const double stored = AppSettings::checkEverySeconds();
    for (const auto& option : AppSettings::checkEveryOptions()) {
        QAction* item = submenu->addAction(option.label);
        item->setData(option.seconds);
        item->setCheckable(true);
        item->setChecked(checkEveryItemTicked(stored, option.seconds));
        connect(item, &QAction::triggered, this, [this, item] { setCheckEveryFromMenu(item); });
    }
    return submenu->menuAction();
}

QAction* AppDelegate::menuBarStatusMenuItem(QMenu& parent) {
    auto* submenu = new QMenu(QStringLiteral("Menu bar status"), &parent);
    const QString stored = AppSettings::menuBarStatusStyle();
    for (const auto& option : AppSettings::menuBarStatusOptions()) {
        QAction* item = submenu->addAction(option.label);
        item->setData(option.value);
        item->setCheckable(true);
        item->setChecked(stored == option.value);
        connect(item, &QAction::triggered, this, [this, item] { setMenuBarStatusStyleFromMenu(item); });
    }
    return submenu->menuAction();
}

QAction* AppDelegate::developerMenuItem(QMenu& parent) {
    auto* submenu = new QMenu(QStringLiteral("Developer"), &parent);
    addItem(*submenu, QStringLiteral("Open App Support Folder"), this,
            &AppDelegate::openDeveloperApplicationSupportFolder);
    addItem(*submenu, QStringLiteral("Open Logs Folder"), this, &AppDelegate::openDeveloperLogsFolder);
    return submenu->menuAction();
}

void AppDelegate::showStatusMenu() {
    if (m_popover && m_popover->isShown()) {
        m_pendingDismissalReason = PopoverDismissalReason::statusMenu;
        m_popover->performClose();
    }
    std::unique_ptr<QMenu> menu = buildStatusMenu();
    // Returns when the menu has closed; the next click reaches the toggle again.
    if (m_statusItem && m_statusItem->hasButton())
        m_statusItem->popUpMenu(*menu);
}

void AppDelegate::openCorvanePopover() {
    m_hasUserOpenedPopover = true;
    showPopover(PopoverPresentationReason::user);
}

void AppDelegate::openSettingsWindow() {
    ProductAnalytics::trackSettingsOpened(QStringLiteral("status_menu"), &WiFiManager::shared());
    if (const auto& application = platform::currentDesktop().application)
        application->activateIgnoringOtherApps();
    m_settingsWindowCoordinator.show();
}

void AppDelegate::setCheckEveryFromMenu(QAction* item) {
    if (!item)
        return;
    const QVariant value = item->data();
    const auto type = value.typeId();
    const bool isNumber = type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::Int ||
                          type == QMetaType::LongLong || type == QMetaType::UInt ||
                          type == QMetaType::ULongLong;
    if (!isNumber)
        return;
    platform::current().defaults->setValue(AppSettings::checkEverySecondsKey, value.toDouble());
    updateMenuBarIcon();
}

void AppDelegate::setMenuBarStatusStyleFromMenu(QAction* item) {
    if (!item || item->data().typeId() != QMetaType::QString)
        return;
    AppSettings::setMenuBarStatusStyle(item->data().toString());
    updateMenuBarIcon();
}

void AppDelegate::openDeveloperApplicationSupportFolder() {
    if (const auto& workspace = platform::currentDesktop().workspace)
        workspace->openFolder(m_diagnostics.applicationSupportDirectoryURL);
}

void AppDelegate::openDeveloperLogsFolder() {
    if (const auto& workspace = platform::currentDesktop().workspace)
        workspace->openFolder(m_diagnostics.logsDirectoryURL);
}

void AppDelegate::checkForUpdates() {
    if (const auto& application = platform::currentDesktop().application)
        application->activateIgnoringOtherApps();
    if (m_updaterController)
        m_updaterController->checkForUpdates();
}

void AppDelegate::showAboutPanel() {
    const auto& application = platform::currentDesktop().application;
    if (!application)
        return;
    application->activateIgnoringOtherApps();
    application->showAboutPanel(QStringLiteral("Corvane"), appVersion(), buildVersion());
}

void AppDelegate::quitApp() {
    if (const auto& application = platform::currentDesktop().application)
        application->terminate();
}

QString AppDelegate::appVersion(const std::optional<QString>& shortVersion) {
    return shortVersion.value_or(QStringLiteral("Unknown"));
}

QString AppDelegate::buildVersion(const std::optional<QString>& shortVersion,
                                  const std::optional<QString>& buildNumber) {
    return buildNumber.value_or(appVersion(shortVersion));
}

QString AppDelegate::appVersion() {
    const auto& bundle = platform::current().bundle;
    return appVersion(bundle ? bundle->shortVersion() : std::nullopt);
}

QString AppDelegate::buildVersion() {
    const auto& bundle = platform::current().bundle;
    if (!bundle)
        return appVersion(std::nullopt);
    return buildVersion(bundle->shortVersion(), bundle->buildNumber());
}

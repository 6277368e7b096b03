/*
 * Builds the status item's menu and wires the application-wide Settings and Quit shortcuts.
 * makeKeyEquivalentActions creates the two shared actions and installs an event filter on the
 * application. eventFilter then attaches both actions to each top-level window as it is shown, and
 * answers their keys while a menu has the keyboard. buildStatusMenu assembles a fresh QMenu on
 * each call and reads the stored settings to tick the radio items of its two choice submenus;
 * showStatusMenu closes the popover before popping that menu up. The remaining slots act on menu
 * picks through the platform desktop services, and the version helpers fall back from build number
 * to short version to "Unknown".
 */
#include "core/ProductAnalytics.h"
#include "core/WiFiManager.h"
#include "platform/Platform.h"
#include "services/AppSettings.h"
#include "ui/AppDelegate.h"
#include "ui/Services/SettingsWindowCoordinator.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>
#include <cmath>

namespace {

// Adds a titled item to the menu, wired to a member slot of target; an empty shortcut leaves the
// item without one. The menu creates the action, so the action belongs to that menu and is deleted
// with it.
QAction* addItem(QMenu& menu, const QString& title, AppDelegate* target, void (AppDelegate::*action)(),
                 const QKeySequence& shortcut = {}) {
    QAction* item = menu.addAction(title);
    item->setShortcut(shortcut);
    QObject::connect(item, &QAction::triggered, target, action);
    return item;
}

} // namespace

// Must run before buildStatusMenu or eventFilter touch the two actions, since both use
// m_settingsAction and m_quitAction without a null check. Both actions are parented to this
// delegate, so the menus that list them never own them, and they outlive each throwaway status
// menu.
void AppDelegate::makeKeyEquivalentActions() {
    m_settingsAction = new QAction(QStringLiteral("Settings\u2026"), this);
    m_settingsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // ApplicationShortcut lets the keys fire from any window of the application, not only from the
    // focused one.
    m_settingsAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_settingsAction, &QAction::triggered, this, &AppDelegate::openSettingsWindow);
    m_quitAction = new QAction(QStringLiteral("Quit Corvane"), this);
    m_quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quitAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_quitAction, &QAction::triggered, this, &AppDelegate::quitApp);
    // An application shortcut only fires while a visible widget carries its action, so every window
    // gets both as it is shown (the popover, the settings window, the About panel, pickers' lists).
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

// Once installed on the application, this sees every event of every object.
bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // An open menu takes every key for its own navigation and leaves application shortcuts to the
    // windows behind it, which may all be hidden; its two keyed items answer here instead.
    if (event->type() == QEvent::KeyPress && qobject_cast<QMenu*>(watched)) {
        // keyCombination folds the modifiers and the key into one value, so Ctrl+Q compares equal
        // to the action's stored sequence.
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        for (QAction* action : {m_settingsAction, m_quitAction}) {
            if (pressed != action->shortcut())
                continue;
            // Closes popups from the top down until none remain or one refuses to close, so a
            // submenu and its parent menu are both gone before the action runs.
            for (QWidget* popup = QApplication::activePopupWidget(); popup && popup->close();
                 popup = QApplication::activePopupWidget()) {
            }
            // Queued so the action runs after this key event and the menu's own handling have
            // unwound; returning true keeps the menu from treating the key as navigation.
            QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
            return true;
        }
    }
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // Menus list their actions as items; the status menu shows these two as its own rows.
        if (widget->isWindow() && !qobject_cast<QMenu*>(widget) && widget->windowType() != Qt::ToolTip)
            widget->addActions({m_settingsAction, m_quitAction});
    }
    // All other events, including every Show, go on to the default handling.
    return QObject::eventFilter(watched, event);
}

// Allows half a second of slack, so a stored value that went through floating-point storage still
// ticks its option. Stored 300.2 against option 300 differs by 0.2 and ticks; 300.6 ticks nothing
// at 300.
bool AppDelegate::checkEveryItemTicked(double storedSeconds, double itemSeconds) {
    return std::abs(storedSeconds - itemSeconds) < 0.5;
}

// Built anew for every opening, so the ticks always show the stored settings.
std::unique_ptr<QMenu> AppDelegate::buildStatusMenu() {
    // The caller owns the menu, and the submenus made below take it as parent, so they are deleted
    // with it.
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("CorvaneStatusMenu"));
    addItem(*menu, QStringLiteral("Open Corvane"), this, &AppDelegate::openCorvanePopover);
    menu->addSeparator();
    // The shared action itself is listed, so the row shows its shortcut, and a click and the key
    // run the same slot.
    menu->addAction(m_settingsAction);
    menu->addSeparator();
    menu->addAction(checkEveryMenuItem(*menu));
    menu->addAction(menuBarStatusMenuItem(*menu));
    menu->addSeparator();
    addItem(*menu, QStringLiteral("Check for Updates\u2026"), this, &AppDelegate::checkForUpdates);
    addItem(*menu, QStringLiteral("About Corvane"), this, &AppDelegate::showAboutPanel);
    // The Developer submenu appears only when the diagnostics mark the machine as a developer one.
    if (m_diagnostics.isDeveloperMachine) {
        menu->addSeparator();
        menu->addAction(developerMenuItem(*menu));
    }
    menu->addSeparator();
    menu->addAction(m_quitAction);
    return menu;
}

// Each option's seconds go into the item's data, where setCheckEveryFromMenu reads them back, and
// the exclusive group keeps at most one tick. If no option lies within half a second of the stored
// value, no item is ticked.
QAction* AppDelegate::checkEveryMenuItem(QMenu& parent) {
    auto* submenu = new QMenu(QStringLiteral("Check every"), &parent);
    // One choice of several: radio marks, not check boxes.
    auto* choices = new QActionGroup(submenu);
    choices->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    const double stored = AppSettings::checkEverySeconds();
    for (const auto& option : AppSettings::checkEveryOptions()) {
        QAction* item = submenu->addAction(option.label);
        choices->addAction(item);
        item->setData(option.seconds);
        item->setCheckable(true);
        item->setChecked(checkEveryItemTicked(stored, option.seconds));
        // The lambda captures the item pointer; the item lives in the submenu, which is deleted
        // with the status menu, and the connection goes with it.
        connect(item, &QAction::triggered, this, [this, item] { setCheckEveryFromMenu(item); });
    }
    return submenu->menuAction();
}

// Same shape as checkEveryMenuItem, but it matches the stored style by exact string equality and
// stores the option's value string as the item's data.
QAction* AppDelegate::menuBarStatusMenuItem(QMenu& parent) {
    auto* submenu = new QMenu(QStringLiteral("Menu bar status"), &parent);
    auto* choices = new QActionGroup(submenu);
    choices->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    const QString stored = AppSettings::menuBarStatusStyle();
    for (const auto& option : AppSettings::menuBarStatusOptions()) {
        QAction* item = submenu->addAction(option.label);
        choices->addAction(item);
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

// The reason is stored before performClose, so it is already set when the close is carried out.
// Nothing happens when there is no popover or it is hidden.
void AppDelegate::closePopoverForStatusMenu() {
    if (m_popover && m_popover->isShown()) {
        m_pendingDismissalReason = PopoverDismissalReason::statusMenu;
        m_popover->performClose();
    }
}

// Rebuilds the menu on each call, and the unique_ptr deletes it and its submenus when this returns
// after the popup has closed. Without a status item or button, the menu is built and dropped
// without being shown.
void AppDelegate::showStatusMenu() {
    closePopoverForStatusMenu();
    std::unique_ptr<QMenu> menu = buildStatusMenu();
    // Returns when the menu has closed; the next click reaches the toggle again.
    if (m_statusItem && m_statusItem->hasButton())
        m_statusItem->popUpMenu(*menu);
}

void AppDelegate::openCorvanePopover() {
    // Records that the user has opened the popover before showing it with the user reason.
    m_hasUserOpenedPopover = true;
    showPopover(PopoverPresentationReason::user);
}

// Records the open with the source tag status_menu and brings the application forward so the
// window is not left behind others, then shows it through the coordinator.
void AppDelegate::openSettingsWindow() {
    ProductAnalytics::trackSettingsOpened(QStringLiteral("status_menu"), &WiFiManager::shared());
    if (const auto& application = platform::currentDesktop().application)
        application->activateIgnoringOtherApps();
    m_settingsWindowCoordinator.show();
}

void AppDelegate::setCheckEveryFromMenu(QAction* item) {
    if (!item)
        return;
    // Accepts only numeric data types, so an item with empty or text data changes nothing. Any
    // integer or floating type is written as a double under the check-interval key, and then the
    // menu bar icon is refreshed.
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
    // Stores only string data; anything else leaves both the style and the icon unchanged.
    if (!item || item->data().typeId() != QMetaType::QString)
        return;
    AppSettings::setMenuBarStatusStyle(item->data().toString());
    updateMenuBarIcon();
}

void AppDelegate::openDeveloperApplicationSupportFolder() {
    // Does nothing when the desktop has no workspace service.
    if (const auto& workspace = platform::currentDesktop().workspace)
        workspace->openFolder(m_diagnostics.applicationSupportDirectoryURL);
}

void AppDelegate::openDeveloperLogsFolder() {
    if (const auto& workspace = platform::currentDesktop().workspace)
        workspace->openFolder(m_diagnostics.logsDirectoryURL);
}

// Brings the application forward before the check, so any updater window appears in front; without
// an updater controller, only the activation happens.
void AppDelegate::checkForUpdates() {
    if (const auto& application = platform::currentDesktop().application)
        application->activateIgnoringOtherApps();
    if (m_updaterController)
        m_updaterController->checkForUpdates();
}

void AppDelegate::showAboutPanel() {
    // Without an application service, no About panel is shown at all.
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

// An absent short version reads as "Unknown".
QString AppDelegate::appVersion(const std::optional<QString>& shortVersion) {
    return shortVersion.value_or(QStringLiteral("Unknown"));
}

// Prefers the build number, then the short version, then "Unknown". Given only a short version X,
// it returns X; given neither, it returns "Unknown".
QString AppDelegate::buildVersion(const std::optional<QString>& shortVersion,
                                  const std::optional<QString>& buildNumber) {
    return buildNumber.value_or(appVersion(shortVersion));
}

QString AppDelegate::appVersion() {
    const auto& bundle = platform::current().bundle;
    return appVersion(bundle ? bundle->shortVersion() : std::nullopt);
}

// Without a bundle, the result is "Unknown", the same as appVersion() gives.
QString AppDelegate::buildVersion() {
    const auto& bundle = platform::current().bundle;
    if (!bundle)
        return appVersion(std::nullopt);
    return buildVersion(bundle->shortVersion(), bundle->buildNumber());
}

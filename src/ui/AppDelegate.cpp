#include "ui/AppDelegate.h"

#include "core/ProductAnalytics.h"
#include "core/WiFiManager.h"
#include "platform/Platform.h"
#include "services/AppAnalytics.h"
#include "services/AppLogger.h"
#include "ui/Services/SettingsWindowCoordinator.h"

#include <QMenu>

// Copying the shared diagnostics record is its first use in the process: the developer-machine
// decision is taken here, before anything logs.
AppDelegate::AppDelegate()
    : m_settingsWindowCoordinator(SettingsWindowCoordinator::shared()),
      m_diagnostics(AppDiagnostics::shared()) {
    qRegisterMetaType<platform::StatusItemEvent>();
    makeKeyEquivalentActions();
}

AppDelegate::~AppDelegate() {
    if (m_observationTask)
        m_observationTask->cancel();
    if (m_reanchorWorkItem)
        m_reanchorWorkItem->cancel();
    if (m_settingsObservation)
        QObject::disconnect(*m_settingsObservation);
}

void AppDelegate::applicationDidFinishLaunching() {
    AppLogger::shared().info(
        QStringLiteral("Corvane launched"), AppLogCategory::app,
        {{QStringLiteral("developer_machine"),
          m_diagnostics.isDeveloperMachine ? QStringLiteral("true") : QStringLiteral("false")},
         {QStringLiteral("developer_marker"),
          m_diagnostics.developerMarkerURL.value_or(QStringLiteral("none"))},
         {QStringLiteral("log_file"), m_diagnostics.appLogURL}});

    const platform::Desktop& desktop = platform::currentDesktop();
    m_statusItem.reset();
    if (desktop.statusBar)
        m_statusItem = desktop.statusBar->statusItem(platform::StatusItemLength::square);

    if (m_statusItem && m_statusItem->hasButton()) {
        // This first drawing reads the Wi-Fi manager and so creates it, with everything it starts.
        updateMenuBarIcon();
        // The item reports left and right mouse-up only.
        connect(m_statusItem.get(), &platform::StatusItem::activated, this,
                &AppDelegate::onStatusItemActivated);
        // Status areas that draw the menu themselves show this one, built anew for each opening.
        m_statusItem->setMenuBuilder([this] { return buildStatusMenu(); });
        connect(m_statusItem.get(), &platform::StatusItem::menuAboutToShow, this,
                &AppDelegate::closePopoverForStatusMenu);
    }

    setupPopover();

    if (desktop.makeSoftwareUpdater) {
        m_updaterController = desktop.makeSoftwareUpdater();
        if (m_updaterController)
            m_updaterController->startUpdater();
    }

    observeSettings();
    startObservingQuality();

    WiFiManager& manager = WiFiManager::shared();
    manager.refreshStatus();
    AppAnalytics::shared().trackInstallIfNeeded();
    ProductAnalytics::trackAppLaunch(&manager, m_diagnostics);
}

void AppDelegate::applicationWillTerminate() {
    if (m_observationTask)
        m_observationTask->cancel();
    if (m_settingsObservation) {
        QObject::disconnect(*m_settingsObservation);
        m_settingsObservation.reset();
    }
}

void AppDelegate::onStatusItemActivated(platform::StatusItemEvent event) {
    m_currentEvent = event;
    togglePopover();
    m_currentEvent.reset();
}

// The store may write from any thread; the redraw always happens on the main thread, one per write.
void AppDelegate::observeSettings() {
    if (m_settingsObservation)
        QObject::disconnect(*m_settingsObservation);
    m_settingsObservation.reset();
    const auto& defaults = platform::current().defaults;
    if (!defaults)
        return;
    m_settingsObservation = connect(
        defaults.get(), &platform::DefaultsStore::changed, this,
        [this] {
            updateMenuBarIcon();
            // A menu the status area shows by itself ticks the stored interval and style.
            if (m_statusItem)
                m_statusItem->menuChanged();
        },
        Qt::QueuedConnection);
}

AppDelegate::StatusSnapshot AppDelegate::StatusSnapshot::read(const WiFiManager& manager) {
    const NetworkQualityMonitor& monitor = manager.qualityMonitor();
    StatusSnapshot snapshot;
    snapshot.reliabilityScore = monitor.reliabilityScore();
    snapshot.isRunning = monitor.isRunning();
    snapshot.isPoweredOn = manager.isPoweredOn();
    if (manager.currentNetwork())
        snapshot.ssid = manager.currentNetwork()->ssid;
    snapshot.connectionState = manager.connectionState();
    return snapshot;
}

void AppDelegate::startObservingQuality() {
    if (m_observationTask)
        m_observationTask->cancel();
    m_observationTask = std::make_shared<TaskHandle>();
    statusLoop(this, platform::current().clock, m_observationTask);
}

// Polls rather than observes: the icon follows a change of the five values within half a second.
QCoro::Task<void> AppDelegate::statusLoop(QPointer<AppDelegate> delegate,
                                          std::shared_ptr<platform::Clock> clock, TaskHandlePtr handle) {
    // The loop starts once start-up has returned to the event loop.
    co_await NextEventLoopTurn{};
    if (!delegate || handle->isCancelled())
        co_return;
    // A score is never -1, so the first pass always redraws.
    StatusSnapshot lastSeen = StatusSnapshot::read(WiFiManager::shared());
    lastSeen.reliabilityScore = -1.0;
    const auto period = std::chrono::milliseconds(500);
    while (!handle->isCancelled()) {
        if (!delegate)
            co_return;
        const StatusSnapshot current = StatusSnapshot::read(WiFiManager::shared());
        if (!(current == lastSeen)) {
            delegate->updateMenuBarIcon();
            lastSeen = current;
        }
        QCoro::Task<void> pause = clock->sleep(period);
        co_await pause;
    }
}

#include "core/WiFiManager.h"

#include "core/ProductAnalytics.h"
#include "core/Published.h"
#include "services/AppLogger.h"
#include "services/AppSettings.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <chrono>
#include <utility>

namespace {

using LocationStatus = platform::LocationAuthorization::Status;

// Kept for the life of the process and never destroyed at exit; only tests delete it.
WiFiManager*& sharedInstance() {
    static WiFiManager* instance = nullptr;
    return instance;
}

// A platform without a Wi-Fi facility behaves as a machine without a Wi-Fi interface: every reader
// finds none and no event ever arrives.
class NoWiFiClient final : public platform::WiFiClient {
public:
    std::shared_ptr<platform::WiFiInterface> interface() override { return nullptr; }
    platform::Result<void> startMonitoringEvent(platform::WiFiEventType) override { return {}; }
    void setDelegate(platform::WiFiEventDelegate*) override {}
};

// A platform without a location-permission gate never withholds network names.
class UngatedLocation final : public platform::LocationAuthorization {
public:
    Status authorizationStatus() const override { return Status::AuthorizedAlways; }
    void requestWhenInUseAuthorization() override {}
    void setChangeHandler(std::function<void(Status)>) override {}
};

// Runs work on the main thread at its next turn; the manager is looked up there, not here.
template <typename Work> void onMainThread(Work work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

} // namespace

// Forwards permission changes from the platform's thread to the manager on the main thread.
class WiFiManager::LocationDelegate {
public:
    QPointer<WiFiManager> manager;

    void didChangeAuthorization(LocationStatus status) {
        const bool granted = status == LocationStatus::AuthorizedAlways;
        onMainThread([weak = manager, granted] {
            if (weak)
                weak->applyLocationAuthorization(granted);
        });
    }
};

// Turns every Wi-Fi event into one status refresh on the main thread.
class WiFiManager::EventDelegate final : public platform::WiFiEventDelegate {
public:
    QPointer<WiFiManager> manager;

    void ssidDidChange(const QString&) override { refresh(); }
    void linkDidChange(const QString&) override { refresh(); }
    void powerStateDidChange(const QString&) override { refresh(); }

private:
    void refresh() {
        onMainThread([weak = manager] {
            if (weak)
                weak->refreshStatus();
        });
    }
};

WiFiManager& WiFiManager::shared() {
    auto& instance = sharedInstance();
    if (!instance)
        instance = new WiFiManager(platform::current());
    return *instance;
}

void WiFiManager::resetShared() {
    delete std::exchange(sharedInstance(), nullptr);
}

WiFiManager::WiFiManager(const platform::Services& services) : m_services(services) {
    m_qualityMonitor = std::make_unique<NetworkQualityMonitor>(m_services);
    m_locationManager = m_services.location ? m_services.location : std::make_shared<UngatedLocation>();
    m_locationDelegate = std::make_shared<LocationDelegate>();
    m_wifiEventDelegate = std::make_unique<EventDelegate>();
    m_client = m_services.wifi ? m_services.wifi : std::make_shared<NoWiFiClient>();

    m_locationDelegate->manager = this;
    m_locationManager->setChangeHandler(
        [delegate = std::weak_ptr<LocationDelegate>(m_locationDelegate)](LocationStatus status) {
            if (auto d = delegate.lock())
                d->didChangeAuthorization(status);
        });
    m_wifiEventDelegate->manager = this;
    m_qualityMonitor->setOwnerManager(this);

    // The first registration that fails ends them, and the delegate is not installed.
    platform::Result<void> monitoring;
    for (const auto type : {platform::WiFiEventType::SSIDDidChange, platform::WiFiEventType::LinkDidChange,
                            platform::WiFiEventType::PowerDidChange})
        if (monitoring = m_client->startMonitoringEvent(type); !monitoring)
            break;
    if (monitoring) {
        m_client->setDelegate(m_wifiEventDelegate.get());
        m_eventDelegateInstalled = true;
    } else {
        AppLogger::shared().error(QStringLiteral("Failed to start Wi-Fi monitoring"), AppLogCategory::wifi,
                                  {{QStringLiteral("error"), monitoring.error().description}});
    }

    requestLocationAccess();
    refreshStatus();
    startProactiveRetestLoop();
}

WiFiManager::~WiFiManager() {
    // The platform objects may outlive the manager; leave them nothing that points back at it.
    if (m_eventDelegateInstalled)
        m_client->setDelegate(nullptr);
    m_locationManager->setChangeHandler({});
    if (m_proactiveRetestTask)
        m_proactiveRetestTask->cancel();
}

QString WiFiManager::text(ConnectionState state) {
    return state == ConnectionState::connected ? QStringLiteral("connected") : QStringLiteral("idle");
}

double WiFiManager::checkEverySeconds() const {
    return AppSettings::checkEverySeconds(*m_services.defaults);
}

void WiFiManager::requestLocationAccess() {
    switch (m_locationManager->authorizationStatus()) {
    case LocationStatus::AuthorizedAlways:
        publish(this, m_locationAuthorized, true, &WiFiManager::locationAuthorizedChanged);
        refreshStatus();
        break;
    case LocationStatus::NotDetermined:
        m_locationManager->requestWhenInUseAuthorization();
        break;
    default:
        // Only "always" counts: the interface withholds names from a when-in-use grant as well.
        publish(this, m_locationAuthorized, false, &WiFiManager::locationAuthorizedChanged);
        break;
    }
}

void WiFiManager::applyLocationAuthorization(bool granted) {
    publish(this, m_locationAuthorized, granted, &WiFiManager::locationAuthorizedChanged);
    if (granted)
        refreshStatus();
}

void WiFiManager::refreshStatus() {
    const std::shared_ptr<platform::WiFiInterface> interface = m_client->interface();
    if (!interface) {
        publish(this, m_error, std::optional<QString>(QStringLiteral("No WiFi interface found")),
                &WiFiManager::errorChanged);
        AppLogger::shared().error(QStringLiteral("No Wi-Fi interface found"), AppLogCategory::wifi);
        return;
    }

    const bool wasPoweredOn = m_isPoweredOn;
    const std::optional<QString> previousSSID =
        m_currentNetwork ? std::optional<QString>(m_currentNetwork->ssid) : std::nullopt;

    publish(this, m_isPoweredOn, interface->powerOn(), &WiFiManager::isPoweredOnChanged);

    const std::optional<QString> ssid = m_isPoweredOn ? interface->ssid() : std::nullopt;
    if (ssid) {
        const double rate = interface->transmitRate();
        const int rssi = interface->rssiValue();
        const int noise = interface->noiseMeasurement();
        publish(this, m_transmitRateMbps, rate > 0 ? std::optional<double>(rate) : std::nullopt,
                &WiFiManager::transmitRateMbpsChanged);

        // The security is what the associated access point offers, read as a scan entry's is; the
        // current network always counts as known.
        const std::optional<platform::WiFiChannel> channel = interface->wlanChannel();
        const std::optional<platform::ScanEntry> associated = interface->associatedScanEntry();
        Network network;
        network.id = interface->bssid().value_or(QStringLiteral("current"));
        network.ssid = *ssid;
        network.rssi = rssi;
        network.noise = noise;
        network.channel = channel ? channel->channelNumber : 0;
        network.channelWidth = Network::channelWidthMHz(channel);
        network.security = associated ? Network::detectSecurity(*associated) : Network::SecurityType::unknown;
        network.isKnown = true;
        publish(this, m_currentNetwork, std::optional<Network>(network), &WiFiManager::currentNetworkChanged);
        m_qualityMonitor->setWifiSignalSnapshot(NetworkQualityMonitor::WiFiSignalSnapshot{rssi, noise});
    } else {
        publish(this, m_transmitRateMbps, std::optional<double>(), &WiFiManager::transmitRateMbpsChanged);
        publish(this, m_currentNetwork, std::optional<Network>(), &WiFiManager::currentNetworkChanged);
        m_qualityMonitor->setWifiSignalSnapshot(std::nullopt);
    }

    if (!m_isPoweredOn) {
        m_qualityMonitor->stop();
        publish(this, m_isScanning, false, &WiFiManager::isScanningChanged);
        publish(this, m_networks, QList<Network>(), &WiFiManager::networksChanged);
        publish(this, m_personalHotspots, QList<PersonalHotspot>(), &WiFiManager::personalHotspotsChanged);
        publish(this, m_connectionState, ConnectionState::idle, &WiFiManager::connectionStateChanged);
        publish(this, m_error, std::optional<QString>(), &WiFiManager::errorChanged);
        return;
    }

    if (!m_currentNetwork) {
        m_qualityMonitor->stop();
        publish(this, m_connectionState, ConnectionState::idle, &WiFiManager::connectionStateChanged);
    } else if (previousSSID != m_currentNetwork->ssid || !wasPoweredOn) {
        publish(this, m_connectionState, ConnectionState::connected, &WiFiManager::connectionStateChanged);
    }

    if (shouldAutoStartQualityTest(previousSSID, wasPoweredOn)) {
        AppLogger::shared().info(QStringLiteral("Starting automatic quality test"), AppLogCategory::quality,
                                 {{QStringLiteral("ssid"),
                                   m_currentNetwork ? m_currentNetwork->ssid : QStringLiteral("unknown")}});
        if (!m_qualityMonitor->isRunning())
            m_qualityMonitor->start(NetworkQualityMonitor::RunTrigger::connectionChange, 0);
    }
}

bool WiFiManager::shouldAutoStartQualityTest(const std::optional<QString>& previousSSID,
                                             bool wasPoweredOn) const {
    if (!m_isPoweredOn || !m_currentNetwork || m_qualityMonitor->isRunning())
        return false;
    if (!previousSSID || *previousSSID != m_currentNetwork->ssid || !wasPoweredOn)
        return true;
    const std::optional<QDateTime> last = m_qualityMonitor->lastTestTime();
    if (!last)
        return true;
    // Strictly greater: an interval of 0 ("never" for the schedule) lets every same-network refresh
    // after a finished check start a new one.
    const double elapsed = double(last->msecsTo(m_services.clock->now())) / 1000.0;
    return checkEverySeconds() < elapsed;
}

void WiFiManager::startProactiveRetestLoop() {
    if (m_proactiveRetestTask)
        return;
    m_proactiveRetestTask = std::make_shared<TaskHandle>();
    // Runs for the life of the process; nothing awaits it.
    proactiveRetestLoop(this, m_services.clock, m_proactiveRetestTask);
}

QCoro::Task<void> WiFiManager::proactiveRetestLoop(QPointer<WiFiManager> manager,
                                                   std::shared_ptr<platform::Clock> clock,
                                                   TaskHandlePtr handle) {
    const auto period = std::chrono::milliseconds(qint64(proactiveRetestPollSeconds * 1000));
    while (!handle->isCancelled()) {
        QCoro::Task<void> pause = clock->sleep(period);
        co_await pause;
        // Only in tests does the loop outlive its manager; there is nothing left to decide for then.
        if (!manager || handle->isCancelled())
            co_return;
        manager->runProactiveQualityTestIfNeeded(clock->now());
    }
}

void WiFiManager::runProactiveQualityTestIfNeeded(const QDateTime& now) {
    const double interval = checkEverySeconds();
    if (interval <= 0)
        return;
    if (!m_isPoweredOn || !m_currentNetwork || m_qualityMonitor->isRunning())
        return;
    const std::optional<QDateTime> last = m_qualityMonitor->lastTestTime();
    if (!last) {
        m_qualityMonitor->start(NetworkQualityMonitor::RunTrigger::scheduled, 0);
        return;
    }
    const double elapsed = double(last->msecsTo(now)) / 1000.0;
    if (elapsed >= interval) {
        AppLogger::shared().info(QStringLiteral("Starting proactive background quality test"),
                                 AppLogCategory::quality, {{QStringLiteral("ssid"), m_currentNetwork->ssid}});
        if (!m_qualityMonitor->isRunning())
            m_qualityMonitor->start(NetworkQualityMonitor::RunTrigger::scheduled, 0);
    }
}

ConnectionDiagnosis WiFiManager::currentDiagnosis() const {
    ConnectionDiagnosis diagnosis;
    if (m_currentNetwork)
        diagnosis.signal = ConnectionDiagnosis::Signal{m_currentNetwork->rssi, m_currentNetwork->noise};
    const NetworkQualityMonitor& monitor = *m_qualityMonitor;
    if (monitor.hasFreshTestResults() || (monitor.isRunning() && monitor.successfulRuns() >= 1)) {
        diagnosis.measurements = ConnectionDiagnosis::Measurements{
            monitor.downloadMbps(),
            monitor.uploadMbps(),
            monitor.responsiveness(),
            monitor.loadedLatencyP95Ms(),
            monitor.observedHDStreamingTraffic(),
            monitor.observed4KStreamingTraffic(),
        };
    }
    return diagnosis;
}

void WiFiManager::trackQualityCheckStarted(NetworkQualityMonitor::RunTrigger trigger, qint64 retryAttempt) {
    ProductAnalytics::trackQualityCheckStarted(trigger, retryAttempt, this);
}

void WiFiManager::trackQualityCheckFailed(NetworkQualityMonitor::RunTrigger trigger, qint64 retryAttempt,
                                          bool hadPreviousResult) {
    ProductAnalytics::trackQualityCheckFailed(trigger, retryAttempt, hadPreviousResult, this);
}

void WiFiManager::trackQualityCheckStopped(NetworkQualityMonitor::RunTrigger trigger) {
    ProductAnalytics::trackQualityCheckStopped(trigger, this);
}

void WiFiManager::trackQualityCheckCompleted(const NetworkQualityMonitor& monitor,
                                             std::optional<qint64> durationMs) {
    ProductAnalytics::trackQualityCheckCompleted(monitor, this, durationMs);
}

#pragma once

#include "core/ConnectionDiagnosis.h"
#include "core/Models/Network.h"
#include "core/NetworkQualityMonitor.h"
#include "core/QualityCheckEvents.h"
#include "core/TaskHandle.h"
#include "platform/Platform.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

// Owner of everything the application knows about the Wi-Fi interface: it reads the interface into
// published state, follows Wi-Fi and location-permission events, scans, and decides when a connection
// change or the user's schedule calls for a quality check. It creates and owns the one quality monitor.
// Confined to the main thread; it never joins or leaves a network and never switches Wi-Fi on or off.
//
// The members are spread over one .cpp file per concern: state, refresh, location and the periodic
// loop (WiFiManager.cpp) and scanning (WiFiScan.cpp).
class WiFiManager final : public QObject, public QualityCheckEvents {
    Q_OBJECT

public:
    enum class ConnectionState { idle, connected };
    Q_ENUM(ConnectionState)

    // A phone or tablet hotspot found among the scanned networks.
    struct PersonalHotspot {
        QString ssid;
        std::optional<Network> matchedNetwork;
        // The name trimmed and lower-cased.
        QString id() const;
        bool operator==(const PersonalHotspot&) const = default;
    };

    Q_PROPERTY(QList<Network> networks READ networks NOTIFY networksChanged)
    Q_PROPERTY(QList<PersonalHotspot> personalHotspots READ personalHotspots NOTIFY personalHotspotsChanged)
    Q_PROPERTY(std::optional<Network> currentNetwork READ currentNetwork NOTIFY currentNetworkChanged)
    Q_PROPERTY(std::optional<double> transmitRateMbps READ transmitRateMbps NOTIFY transmitRateMbpsChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool isPoweredOn READ isPoweredOn NOTIFY isPoweredOnChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)
    Q_PROPERTY(std::optional<QDateTime> lastScanTime READ lastScanTime NOTIFY lastScanTimeChanged)
    Q_PROPERTY(bool locationAuthorized READ locationAuthorized NOTIFY locationAuthorizedChanged)
    Q_PROPERTY(ConnectionState connectionState READ connectionState NOTIFY connectionStateChanged)

    // The one instance, created on first use on the main thread from the installed platform.
    static WiFiManager& shared();
    // Tests only: destroy the instance so the next shared() builds a new one on the current platform.
    static void resetShared();

    ~WiFiManager() override;

    // Reads the interface and updates the state; may stop or start a check.
    void refreshStatus();
    // Scans nearby networks and personal hotspots unless a gate answers first; returns at once.
    void scan(bool force);
    ConnectionDiagnosis currentDiagnosis() const;

    const QList<Network>& networks() const { return m_networks; }
    const QList<PersonalHotspot>& personalHotspots() const { return m_personalHotspots; }
    const std::optional<Network>& currentNetwork() const { return m_currentNetwork; }
    std::optional<double> transmitRateMbps() const { return m_transmitRateMbps; }
    bool isScanning() const { return m_isScanning; }
    bool isPoweredOn() const { return m_isPoweredOn; }
    const std::optional<QString>& error() const { return m_error; }
    std::optional<QDateTime> lastScanTime() const { return m_lastScanTime; }
    bool locationAuthorized() const { return m_locationAuthorized; }
    ConnectionState connectionState() const { return m_connectionState; }
    NetworkQualityMonitor& qualityMonitor() const { return *m_qualityMonitor; }

    static constexpr double scanCacheTTL = 300;              // seconds
    static constexpr double proactiveRetestPollSeconds = 60; // seconds

    // "idle" or "connected".
    static QString text(ConnectionState state);

    // The name contains "iphone", "ipad", "hotspot", "pixel" or "galaxy" once trimmed and lower-cased.
    static bool looksLikePersonalHotspot(const QString& name);
    // The hotspots among scanned networks: one per trimmed, lower-cased name (the later network of
    // the list wins), strongest first, equal signals by name.
    static QList<PersonalHotspot> buildPersonalHotspotEntries(const QList<Network>& scannedNetworks);

    // The monitor's check reports, sent as product events with this manager's state.
    void trackQualityCheckStarted(NetworkQualityMonitor::RunTrigger trigger, qint64 retryAttempt) override;
    void trackQualityCheckFailed(NetworkQualityMonitor::RunTrigger trigger, qint64 retryAttempt,
                                 bool hadPreviousResult) override;
    void trackQualityCheckStopped(NetworkQualityMonitor::RunTrigger trigger) override;
    void trackQualityCheckCompleted(const NetworkQualityMonitor& monitor,
                                    std::optional<qint64> durationMs) override;

signals:
    void networksChanged();
    void personalHotspotsChanged();
    void currentNetworkChanged();
    void transmitRateMbpsChanged();
    void isScanningChanged();
    void isPoweredOnChanged();
    void errorChanged();
    void lastScanTimeChanged();
    void locationAuthorizedChanged();
    void connectionStateChanged();

private:
    class LocationDelegate;
    class EventDelegate;
    struct ScanOutcome;

    explicit WiFiManager(const platform::Services& services);

    void requestLocationAccess();
    void startProactiveRetestLoop();
    static QCoro::Task<void> proactiveRetestLoop(QPointer<WiFiManager> manager,
                                                 std::shared_ptr<platform::Clock> clock,
                                                 TaskHandlePtr handle);
    bool shouldAutoStartQualityTest(const std::optional<QString>& previousSSID, bool wasPoweredOn) const;
    void runProactiveQualityTestIfNeeded(const QDateTime& now);
    void applyLocationAuthorization(bool granted);

    static QSet<QString> getKnownNetworkSSIDsFromCoreWLAN(const platform::SavedNetworks& saved);
    static QStringList getPreferredNetworkSSIDs(const platform::SavedNetworks& saved);
    static QCoro::Task<ScanOutcome> runScanBody(std::shared_ptr<platform::WiFiInterface> interface,
                                                QStringList directedNames, QSet<QString> known);
    static QCoro::Task<void> runScan(QPointer<WiFiManager> manager,
                                     std::shared_ptr<platform::WiFiInterface> interface, bool force);
    void publishScanResult(const ScanOutcome& outcome, bool force);
    void publishScanFailure(const platform::Error& failure, bool force);

    double checkEverySeconds() const;

    platform::Services m_services;

    QList<Network> m_networks;
    QList<PersonalHotspot> m_personalHotspots;
    std::optional<Network> m_currentNetwork;
    std::optional<double> m_transmitRateMbps;
    bool m_isScanning = false;
    bool m_isPoweredOn = true;
    std::optional<QString> m_error;
    std::optional<QDateTime> m_lastScanTime;
    bool m_locationAuthorized = false;
    ConnectionState m_connectionState = ConnectionState::idle;

    std::unique_ptr<NetworkQualityMonitor> m_qualityMonitor;
    std::shared_ptr<platform::LocationAuthorization> m_locationManager;
    std::shared_ptr<LocationDelegate> m_locationDelegate;
    std::unique_ptr<EventDelegate> m_wifiEventDelegate;
    bool m_eventDelegateInstalled = false;
    TaskHandlePtr m_proactiveRetestTask;
    std::shared_ptr<platform::WiFiClient> m_client;
};

#pragma once

#include "platform/WiFi.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace platform {

// The failure a scan gives without location permission (CoreWLAN's domain, code -3931).
Error simLocationError();

// A scan entry in one line, for tests.
ScanEntry simScanEntry(std::optional<QString> bssid, std::optional<QString> ssid, int rssi,
                       std::optional<WiFiChannel> channel = WiFiChannel{36, 1},
                       std::vector<int> securityCodes = {4}, int noise = -92);

// What the simulated interface reports while associated.
struct SimAssociation {
    std::optional<QString> ssid = QStringLiteral("Office");
    std::optional<QString> bssid = QStringLiteral("aa:bb:cc:dd:ee:01");
    int rssi = -55;
    int noise = -92;
    double transmitRate = 866.7;
    std::optional<WiFiChannel> channel = WiFiChannel{36, 3};
    // The access point's security codes as its scan entry lists them; absent: the entry cannot be read.
    std::optional<std::vector<int>> securityCodes = std::vector<int>{4};
};

// A Wi-Fi interface whose every answer a test sets. Safe to script from one thread while another scans.
class SimWiFiInterface final : public WiFiInterface {
public:
    struct ScanCall {
        std::optional<QByteArray> ssid;
        bool includeHidden = false;
        std::thread::id thread;
    };

    // --- Script ---
    void setPowerOn(bool on);
    // Absent: not associated (no name or BSSID, signal, noise and rate 0, no channel).
    void setAssociation(std::optional<SimAssociation> association);
    void setInterfaceName(std::optional<QString> name);
    void setNetworkProfiles(std::optional<std::vector<SavedProfile>> profiles);
    void setPreferredNetworkNames(std::vector<QString> names);
    void setCachedScanResults(std::optional<std::vector<ScanEntry>> entries);
    // The answer to a broadcast scan (default: no entries, no error).
    void setBroadcastScanResult(ScanResult result);
    // The answer to a directed scan for one name (default for a name not set: no entries, no error).
    void setDirectedScanResult(const QByteArray& ssid, ScanResult result);
    // Replaces the two above with a function of the request.
    void setScanHandler(std::function<ScanResult(const std::optional<QByteArray>&, bool)> handler);
    // Every scan takes at least this long (real time).
    void setScanDelay(std::chrono::milliseconds delay);
    // While held, scans wait in scanForNetworks until released.
    void holdScans();
    void releaseScans();
    std::vector<ScanCall> scanCalls() const;
    // Blocks until at least n scans have started (or the timeout passes); true when they have.
    bool waitForScans(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // --- WiFiInterface ---
    bool powerOn() const override;
    std::optional<QString> ssid() const override;
    std::optional<QString> bssid() const override;
    int rssiValue() const override;
    int noiseMeasurement() const override;
    double transmitRate() const override;
    std::optional<WiFiChannel> wlanChannel() const override;
    std::optional<QString> interfaceName() const override;
    std::optional<ScanEntry> associatedScanEntry() const override;
    std::optional<std::vector<SavedProfile>> networkProfiles() const override;
    ScanResult scanForNetworks(const std::optional<QByteArray>& ssid, bool includeHidden) override;
    std::optional<std::vector<ScanEntry>> cachedScanResults() const override;
    std::vector<QString> preferredNetworkNames() const override;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_powerOn = true;
    std::optional<SimAssociation> m_association;
    std::optional<QString> m_interfaceName = QStringLiteral("en0");
    std::optional<std::vector<SavedProfile>> m_profiles = std::vector<SavedProfile>{};
    std::vector<QString> m_preferred;
    std::optional<std::vector<ScanEntry>> m_cached;
    ScanResult m_broadcast;
    std::map<QByteArray, ScanResult> m_directed;
    std::function<ScanResult(const std::optional<QByteArray>&, bool)> m_handler;
    std::chrono::milliseconds m_delay{0};
    bool m_held = false;
    std::vector<ScanCall> m_calls;
};

// A Wi-Fi client that tests drive: the interface it hands out (or none), registrations that succeed or
// fail, and events fired on a thread of their own as the platform fires them.
class SimWiFiClient final : public WiFiClient {
public:
    SimWiFiClient();
    ~SimWiFiClient() override;

    // --- Script ---
    // The interface handed out; null makes interface() report none.
    void setInterface(std::shared_ptr<SimWiFiInterface> interface);
    std::shared_ptr<SimWiFiInterface> simInterface() const;
    // Makes the registration of one event type fail with this description.
    void failRegistration(WiFiEventType type,
                          QString message = QStringLiteral("The operation couldn’t be completed."));
    // Delivers an event to the delegate on a new thread, when its type was registered and a delegate is
    // set (otherwise nothing happens, as on the platform).
    void fireEvent(WiFiEventType type, const QString& interfaceName = QStringLiteral("en0"));
    // Joins every event thread fired so far.
    void waitForEvents();

    // --- Inspection ---
    std::vector<WiFiEventType> registrationAttempts() const;
    bool isRegistered(WiFiEventType type) const;
    WiFiEventDelegate* delegate() const;
    int interfaceRequests() const;

    // --- WiFiClient ---
    std::shared_ptr<WiFiInterface> interface() override;
    Result<void> startMonitoringEvent(WiFiEventType type) override;
    void setDelegate(WiFiEventDelegate* delegate) override;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<SimWiFiInterface> m_interface;
    std::map<WiFiEventType, QString> m_failures;
    std::vector<WiFiEventType> m_attempts;
    std::set<WiFiEventType> m_registered;
    mutable std::mutex m_delegateMutex;
    WiFiEventDelegate* m_delegate = nullptr;
    int m_interfaceRequests = 0;
    std::mutex m_threadsMutex;
    std::vector<std::thread> m_threads;
};

// Location authorisation with a status a test sets, a scriptable answer to the when-in-use request, and
// change callbacks on a thread of their own.
class SimLocationAuthorization final : public LocationAuthorization {
public:
    explicit SimLocationAuthorization(Status initial = Status::NotDetermined);
    ~SimLocationAuthorization() override;

    // Sets the status without telling anyone.
    void setStatus(Status status);
    // Sets the status and calls the change handler on a new thread, as the platform does.
    void changeStatus(Status status);
    // What a when-in-use request leads to: a status change (with its callback), or nothing.
    void setRequestResult(std::optional<Status> result);
    int requestCount() const;
    // Joins every callback thread started so far.
    void waitForCallbacks();

    Status authorizationStatus() const override;
    void requestWhenInUseAuthorization() override;
    void setChangeHandler(std::function<void(Status)> handler) override;

private:
    mutable std::mutex m_mutex;
    Status m_status;
    std::optional<Status> m_requestResult;
    int m_requests = 0;
    std::function<void(Status)> m_handler;
    std::mutex m_threadsMutex;
    std::vector<std::thread> m_threads;
};

} // namespace platform

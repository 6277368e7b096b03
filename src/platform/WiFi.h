#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// A channel as the Wi-Fi interface reports it. Width codes: 0 unknown, 1 = 20 MHz, 2 = 40 MHz,
// 3 = 80 MHz, 4 = 160 MHz.
struct WiFiChannel {
    int channelNumber = 0;
    int channelWidth = 0;
    bool operator==(const WiFiChannel&) const = default;
};

// Security modes a scan entry may support, by their numeric codes.
enum class WiFiSecurityCode : int {
    None = 0,
    WEP = 1,
    WPAPersonal = 2,
    WPAPersonalMixed = 3,
    WPA2Personal = 4,
    DynamicWEP = 6,
    WPAEnterprise = 7,
    WPA2Enterprise = 9,
    WPA3Personal = 11,
    WPA3Enterprise = 12,
    WPA3Transition = 13,
};

// One network seen by a scan.
struct ScanEntry {
    std::optional<QString> bssid;
    std::optional<QString> ssid;
    int rssiValue = 0;
    int noiseMeasurement = 0;
    std::optional<WiFiChannel> wlanChannel;
    // Codes (WiFiSecurityCode values) the network supports.
    std::vector<int> securityCodes;

    bool supportsSecurity(int code) const;
    // Two entries describing the same network compare equal, so a union keeps one of them. With BSSIDs on
    // both sides, the same network is the same radio (BSSID, letter case aside) under the same name
    // (SSID): signal, noise, channel and security are measurements of it and may differ between two
    // scans. Without a BSSID nothing identifies the network, so two such entries are the same only when
    // they say the same things (name, signal, noise, channel, the set of security codes); distinct
    // unnamed networks stay distinct. An entry with a BSSID never equals one without.
    bool operator==(const ScanEntry& other) const;
};

// Consistent with ScanEntry equality, for hashed sets (QSet, std::unordered_set).
size_t qHash(const ScanEntry& entry, size_t seed = 0) noexcept;

// Domain and code of the scan failure that means location permission is missing.
inline constexpr const char* kWiFiErrorDomain = "com.apple.coreWLAN.error";
inline constexpr int kWiFiLocationErrorCode = -3931;

// The entries a scan found, or why it failed (a domain, an integer code and a description).
using ScanResult = Result<std::vector<ScanEntry>>;

struct SavedProfile {
    std::optional<QString> ssid;
    bool operator==(const SavedProfile&) const = default;
};

// What a scan request reads before it scans: the saved profiles (absent without a configuration) and
// the names of the preferred networks.
struct SavedNetworks {
    std::optional<std::vector<SavedProfile>> profiles;
    std::vector<QString> preferred;
};

// The default Wi-Fi interface. Reads are cheap and happen on the main thread; the scans block their
// (background) caller for as long as a scan takes.
class WiFiInterface {
public:
    virtual ~WiFiInterface() = default;
    virtual bool powerOn() const = 0;
    virtual std::optional<QString> ssid() const = 0;
    virtual std::optional<QString> bssid() const = 0;
    virtual int rssiValue() const = 0;
    virtual int noiseMeasurement() const = 0;
    virtual double transmitRate() const = 0;
    virtual std::optional<WiFiChannel> wlanChannel() const = 0;
    virtual std::optional<QString> interfaceName() const = 0;
    // The scan entry of the network the interface is associated with, as a scan lists it (its
    // security codes are what the access point offers); absent when not associated or unreadable.
    virtual std::optional<ScanEntry> associatedScanEntry() const = 0;
    // Saved profiles in their stored order; absent when the interface has no configuration.
    virtual std::optional<std::vector<SavedProfile>> networkProfiles() const = 0;
    // A broadcast scan when ssid is absent, otherwise a directed one for that name.
    virtual ScanResult scanForNetworks(const std::optional<QByteArray>& ssid, bool includeHidden) = 0;
    virtual std::optional<std::vector<ScanEntry>> cachedScanResults() const = 0;
    // The saved networks that may join automatically, by name (the preferred-network list).
    virtual std::vector<QString> preferredNetworkNames() const = 0;

    // The forms the main thread awaits; each resumes its caller on the caller's thread and never
    // blocks it for longer than the blocking form it stands for. An interface whose platform answers
    // asynchronously overrides them; the defaults call networkProfiles() and preferredNetworkNames()
    // in place and run the scan reads on a pool thread.
    virtual QCoro::Task<SavedNetworks> savedNetworks();
    virtual QCoro::Task<ScanResult> scan(std::optional<QByteArray> ssid, bool includeHidden);
    virtual QCoro::Task<std::optional<std::vector<ScanEntry>>> cachedScan();
};

// Receives interface events on a platform thread; the interface name is informational only.
class WiFiEventDelegate {
public:
    virtual ~WiFiEventDelegate() = default;
    virtual void ssidDidChange(const QString& interfaceName) = 0;
    virtual void linkDidChange(const QString& interfaceName) = 0;
    virtual void powerStateDidChange(const QString& interfaceName) = 0;
};

enum class WiFiEventType : int { PowerDidChange = 1, SSIDDidChange = 2, LinkDidChange = 5 };

class WiFiClient {
public:
    virtual ~WiFiClient() = default;
    // The default Wi-Fi interface, or null when the machine has none. Called afresh by each reader.
    virtual std::shared_ptr<WiFiInterface> interface() = 0;
    // The error's description says why the registration failed.
    virtual Result<void> startMonitoringEvent(WiFiEventType type) = 0;
    // Not owned; the caller keeps it alive for as long as it is set.
    virtual void setDelegate(WiFiEventDelegate* delegate) = 0;
};

// Location permission. Status codes: 0 not determined, 1 restricted, 2 denied, 3 authorized always,
// 4 authorized when in use.
class LocationAuthorization {
public:
    enum class Status : int {
        NotDetermined = 0,
        Restricted = 1,
        Denied = 2,
        AuthorizedAlways = 3,
        AuthorizedWhenInUse = 4,
    };
    virtual ~LocationAuthorization() = default;
    virtual Status authorizationStatus() const = 0;
    virtual void requestWhenInUseAuthorization() = 0;
    // Called on a platform thread whenever the status changes.
    virtual void setChangeHandler(std::function<void(Status)> handler) = 0;
};

} // namespace platform

template <> struct std::hash<platform::ScanEntry> {
    size_t operator()(const platform::ScanEntry& entry) const noexcept { return platform::qHash(entry); }
};

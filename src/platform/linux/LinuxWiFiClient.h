#pragma once

#include "platform/WiFi.h"
#include "platform/linux/LinuxWiFiEvents.h"
#include "platform/linux/LinuxWiFiSystem.h"
#include "platform/linux/NetworkManagerClient.h"
#include "platform/linux/Nl80211Messages.h"
#include "platform/linux/Nl80211Transport.h"

#include <QDBusConnection>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// Scan failures reported by the kernel carry the domain nl80211::kNl80211ErrorDomain and a negative
// errno as the code: the kernel's refusal (for instance -EBUSY, -ENETDOWN), -ECANCELED for an aborted
// scan, -ETIMEDOUT when no result came within the wait.

namespace linuxwifi {

// The interface index of the route the kernel picks for traffic to the internet; absent when it
// cannot be asked or has none. Only looked up, never sent to.
std::optional<uint32_t> internetRouteInterfaceIndex();

} // namespace linuxwifi

struct LinuxWiFiOptions {
    // NetworkManager, for saved networks and for scans the process may not trigger itself.
    QDBusConnection bus = QDBusConnection::systemBus();
    // Paces the wait for a NetworkManager scan; the system clock when null.
    std::shared_ptr<Clock> clock;
    QString networkManagerService = QString::fromLatin1(kNetworkManagerService);
    QString sysfsRoot = QStringLiteral("/sys");
    QString rfkillDevice = QStringLiteral("/dev/rfkill");
    // Whether scans may be triggered over nl80211 (which needs CAP_NET_ADMIN).
    std::function<bool()> mayTriggerScans = linuxwifi::processHasNetAdminCapability;
    // The longest a scan is waited for.
    std::chrono::milliseconds scanTimeout{20000};
    // Opens the nl80211 socket; null when the family does not resolve. Asked again while it is null.
    std::function<std::shared_ptr<nl80211::Transport>()> openTransport =
        []() -> std::shared_ptr<nl80211::Transport> {
        return nl80211::LibnlTransport::open().valueOr(nullptr);
    };
    // Which interface carries the default route, for choosing between connected interfaces.
    std::function<std::optional<uint32_t>()> defaultRouteInterfaceIndex =
        linuxwifi::internetRouteInterfaceIndex;
};

namespace linuxwifi {

// What the interfaces of one client share.
struct Context {
    explicit Context(LinuxWiFiOptions o)
        : options(std::move(o)), networkManager(options.bus, options.networkManagerService, options.clock) {}
    LinuxWiFiOptions options;
    NetworkManagerClient networkManager;
};

// A station-mode interface as the choice of the default one sees it.
struct StationCandidate {
    nl80211::InterfaceInfo info;
    bool connected = false;
    bool up = false; // administratively
};

// The station interface a user means: the connected one; among several connected, the one that
// carries the default route (else the one of the lowest index); else the lowest index that is up;
// else the lowest index. The index, not the kernel's order, makes it stable: the kernel lists the
// newest radio first, which a USB adapter plugged in beside the built-in one would win. The default
// route is asked for only when it decides.
std::optional<nl80211::InterfaceInfo>
chooseStationInterface(const std::vector<StationCandidate>& stations,
                       const std::function<std::optional<uint32_t>()>& defaultRouteInterfaceIndex);

} // namespace linuxwifi

// One station-mode interface read over nl80211 (values) and NetworkManager (saved networks, scans the
// process may not trigger). Every read asks the kernel afresh; a value the driver does not report reads
// as CoreWLAN reads a missing one (0, or absent). The awaitable forms keep the main thread free: the
// NetworkManager calls are asynchronous, and the kernel's scan trigger and dump run on a pool thread.
// The blocking forms of the saved networks and scans wait for those (for tools and tests).
class LinuxWiFiInterface final : public WiFiInterface {
public:
    LinuxWiFiInterface(std::shared_ptr<linuxwifi::Context> context,
                       std::shared_ptr<nl80211::Transport> transport, nl80211::InterfaceInfo info);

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

    QCoro::Task<SavedNetworks> savedNetworks() override;
    QCoro::Task<ScanResult> scan(std::optional<QByteArray> ssid, bool includeHidden) override;

private:
    // What the kernel's own scan came to: done (false), refused for want of a capability the kernel
    // does not honour here (true: NetworkManager scans then), or failed.
    Result<bool> kernelScan(const std::optional<QByteArray>& ssid) const;
    ScanResult readScan(const std::optional<QByteArray>& ssid, bool includeHidden) const;
    QCoro::Task<std::vector<SavedWiFiConnection>> savedConnections() const;
    std::optional<nl80211::InterfaceInfo> currentInfo() const;
    std::optional<nl80211::StationInfo> accessPoint() const;
    std::optional<std::vector<nl80211::BssInfo>> scanDump() const;
    std::vector<nl80211::SurveyInfo> surveys() const;

    std::shared_ptr<linuxwifi::Context> m_context;
    std::shared_ptr<nl80211::Transport> m_transport;
    nl80211::InterfaceInfo m_info;
};

// The Linux Wi-Fi client: the station-mode interface a user means (chooseStationInterface), and events
// from nl80211, rtnetlink and rfkill delivered from the event loop of the thread that created it. The
// choice is kept until the kernel reports a change that may move it (an interface coming, going, going
// up or down, a connection made or lost, a route change), and it is the one interface every reader
// uses: the Wi-Fi values here, the traffic counters of the path tools, the names of power events.
// While a delegate listens, such a change is followed at once, and a choice that moved is delivered
// as a name and link change of the interface chosen now.
class LinuxWiFiClient final : public WiFiClient {
public:
    explicit LinuxWiFiClient(LinuxWiFiOptions options = {});
    ~LinuxWiFiClient() override;

    std::shared_ptr<WiFiInterface> interface() override;
    Result<void> startMonitoringEvent(WiFiEventType type) override;
    void setDelegate(WiFiEventDelegate* delegate) override;

    // The network interface name of interface(); empty when there is none.
    QString stationInterfaceName();
    // Drops the cached choice; the interface events call it.
    void forgetStationInterface();

    // For tests: which interfaces count as Wi-Fi for power events.
    void setWirelessPredicate(std::function<bool(const QString&)> predicate);

private:
    std::shared_ptr<nl80211::Transport> transport();
    std::optional<nl80211::InterfaceInfo> stationInterface(const std::shared_ptr<nl80211::Transport>& t);
    // After the choice was dropped: the name to announce when it is another interface now.
    std::optional<QString> choiceMoved();

    std::shared_ptr<linuxwifi::Context> m_context;
    std::mutex m_mutex;
    std::shared_ptr<nl80211::Transport> m_transport;
    linuxwifi::EventMonitor m_monitor;
    // Without interface events nothing tells when the choice goes stale, so it is not kept.
    bool m_followsInterfaces = false;
    std::mutex m_stationMutex;
    // Outer absent: not chosen yet (or forgotten); inner absent: there is no station interface.
    std::optional<std::optional<nl80211::InterfaceInfo>> m_station;
    // The name of the last choice made (empty: none), kept when the choice is dropped; absent until
    // the first.
    std::optional<QString> m_lastChoice;
};

} // namespace platform

#pragma once

#include "platform/Clock.h"
#include "platform/WiFi.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

inline constexpr const char* kNetworkManagerService = "org.freedesktop.NetworkManager";

// Scan failures reported through NetworkManager carry this domain and one of these codes.
inline constexpr const char* kNetworkManagerErrorDomain = "org.freedesktop.NetworkManager";
enum class NetworkManagerScanError : int {
    Unavailable = 1,        // NetworkManager does not answer on the bus
    NoDevice = 2,           // it does not manage the interface
    Refused = 3,            // RequestScan returned an error (not allowed, not authorised, rate-limited)
    TimedOut = 4,           // the scan did not finish within the wait
    NoCompletionReport = 5, // the device has no LastScan property to tell when a scan ends
};

// A saved connection of type 802-11-wireless.
struct SavedWiFiConnection {
    QString id;
    QByteArray ssid;
    bool autoconnect = true;
    QString interfaceName; // empty when the connection applies to any interface
    bool operator==(const SavedWiFiConnection&) const = default;
};

// The few NetworkManager D-Bus calls the Wi-Fi interface needs, all asynchronous: a call suspends its
// coroutine, never the thread, and resumes it on the thread it was made from, which must run an event
// loop (the main thread). The connection and service name are passed in so tests can point them at a
// fake service on a private bus; the clock paces the wait for a scan's end.
class NetworkManagerClient {
public:
    explicit NetworkManagerClient(QDBusConnection bus,
                                  QString service = QString::fromLatin1(kNetworkManagerService),
                                  std::shared_ptr<Clock> clock = nullptr,
                                  std::chrono::milliseconds callTimeout = std::chrono::seconds(5));

    // The saved Wi-Fi connections in NetworkManager's order; absent when NetworkManager cannot be reached.
    QCoro::Task<std::optional<std::vector<SavedWiFiConnection>>> savedWiFiConnections() const;

    // Asks NetworkManager to scan on the interface (for one name when ssid is given) and waits, at most
    // the timeout, for the device's LastScan to change.
    QCoro::Task<Result<void>> requestScan(QString interfaceName, std::optional<QByteArray> ssid,
                                          std::chrono::milliseconds timeout) const;

    // How often LastScan is read while waiting.
    void setPollInterval(std::chrono::milliseconds interval) { m_pollInterval = interval; }

private:
    QCoro::Task<QDBusMessage> call(QString path, QString interface, QString method,
                                   QVariantList arguments) const;
    QCoro::Task<std::optional<qint64>> lastScan(QString devicePath) const;

    QDBusConnection m_bus;
    QString m_service;
    std::shared_ptr<Clock> m_clock;
    std::chrono::milliseconds m_callTimeout;
    std::chrono::milliseconds m_pollInterval{200};
};

} // namespace platform

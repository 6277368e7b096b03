#pragma once

// Helpers for the Wi-Fi platform tests: hex byte fixtures, a private D-Bus session bus started by the
// test, and a small fake NetworkManager served on it.

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QThread>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace testsupport {

// The messages of a hex fixture under tests/fixtures ("nl80211/station.hex"): hex bytes with # comments,
// messages separated by lines of "---".
std::vector<QByteArray> hexFixtureMessages(const QString& relativePath);
// All bytes of a hex fixture, messages concatenated.
QByteArray hexFixture(const QString& relativePath);

// A dbus-daemon of the test's own (session configuration, no fork), stopped when this goes away.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    QString error() const { return m_error; }
    QString address() const { return m_address; }
    // A new connection to the bus under a name unique to this bus.
    QDBusConnection connect(const QString& label);

private:
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    std::vector<QString> m_connections;
};

// What NetworkManager's GetSettings returns: setting name -> (key -> value).
using NMSettingsMap = QMap<QString, QVariantMap>;

// The parts of NetworkManager the Wi-Fi client calls: GetDeviceByIpIface, the wireless device's
// LastScan property and RequestScan, Settings.ListConnections and Connection.GetSettings. Served from a
// thread of its own, so the client under test may block the main thread in its calls.
class FakeNetworkManager {
public:
    enum class ScanBehaviour { CompleteAfterDelay, Refuse, NeverComplete };
    struct ScanRequest {
        QString devicePath;
        QVariantMap options;
        std::vector<QByteArray> ssids;
    };

    // Registers the service on a connection of its own to the bus.
    FakeNetworkManager(PrivateBus& bus,
                       const QString& serviceName = QStringLiteral("org.freedesktop.NetworkManager"));
    ~FakeNetworkManager();

    void addDevice(const QString& interfaceName, int index);
    void setScanBehaviour(ScanBehaviour behaviour, int delayMs = 50);
    void setRefusal(const QString& errorName, const QString& message);
    void setReportsLastScan(bool reports);
    void setLastScan(qint64 value);
    // Adds a saved connection; returns its object path.
    QString addConnection(const NMSettingsMap& settings);
    static NMSettingsMap wifiConnection(const QString& id, const QByteArray& ssid,
                                        std::optional<bool> autoconnect = {},
                                        const QString& interfaceName = {});

    std::vector<ScanRequest> scanRequests() const;
    qint64 lastScan() const;

    struct State;

private:
    class Object;
    std::shared_ptr<State> m_state;
    QThread* m_thread = nullptr;
    Object* m_object = nullptr;
    QDBusConnection m_connection;
    QString m_serviceName;
};

} // namespace testsupport

/*
 * Test helpers for the Wi-Fi platform code: a hex fixture reader, a dbus-daemon started per test,
 * and a fake NetworkManager answering on it. FakeNetworkManager keeps all of its configuration and
 * recorded calls in a State shared with a QDBusVirtualObject that runs on its own QThread. Setters
 * and getters on the test thread and the message handler on the service thread take the same
 * mutex. The fake is created with a PrivateBus, opens its own connection through connect() and
 * then claims the service name. The PrivateBus must outlive it, because the bus's destructor
 * disconnects every connection it handed out.
 */
#include "support/WiFiTestSupport.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <sys/prctl.h>

// QVariant::fromValue in the GetSettings reply needs this declaration to hold the nested settings
// map.
Q_DECLARE_METATYPE(testsupport::NMSettingsMap)

namespace testsupport {

std::vector<QByteArray> hexFixtureMessages(const QString& relativePath) {
    QFile f(QStringLiteral(CORVANE_TEST_FIXTURES "/") + relativePath);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        qFatal("Cannot open fixture %s", qPrintable(f.fileName()));
    // The list starts with one empty message, so bytes before the first "---" go into it. A
    // trailing "---" leaves an empty last message.
    std::vector<QByteArray> messages(1);
    while (!f.atEnd()) {
        QByteArray line = f.readLine();
        // For example, "0a0b 0c # header" keeps "0a0b 0c" and yields three bytes, since a token
        // can hold several bytes.
        if (const auto hash = line.indexOf('#'); hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line == "---") {
            messages.emplace_back();
            continue;
        }
        for (const QByteArray& token : line.split(' '))
            if (!token.isEmpty())
                messages.back().append(QByteArray::fromHex(token));
    }
    return messages;
}

QByteArray hexFixture(const QString& relativePath) {
    QByteArray all;
    for (const auto& m : hexFixtureMessages(relativePath))
        all += m;
    return all;
}

// --- PrivateBus -----------------------------------------------------------------------------------------

PrivateBus::PrivateBus() {
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    // --print-address=1 writes the bus address on stdout, which the constructor reads back below.
    m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    // A test that aborts must not leave its bus behind.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon.start();
    if (!m_daemon.waitForStarted(5000)) {
        m_error = QStringLiteral("dbus-daemon did not start: %1").arg(m_daemon.errorString());
        return;
    }
    QByteArray line;
    // Reading stops at the first newline or after 5 s without output, so a silent daemon ends with
    // an empty address.
    while (!line.contains('\n') && m_daemon.waitForReadyRead(5000))
        line += m_daemon.readAllStandardOutput();
    m_address = QString::fromUtf8(line.trimmed());
    // An empty address is what isRunning() reports as false, with stderr kept as the reason.
    if (m_address.isEmpty())
        m_error = QStringLiteral("dbus-daemon printed no address: %1")
                      .arg(QString::fromUtf8(m_daemon.readAllStandardError()));
}

PrivateBus::~PrivateBus() {
    // Client connections are dropped before the daemon stops, so no connection is left attached to
    // a vanished bus.
    for (const QString& name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        // SIGTERM gets 3 s before the daemon is killed.
        if (!m_daemon.waitForFinished(3000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(3000);
        }
    }
}

QDBusConnection PrivateBus::connect(const QString& label) {
    // The counter is shared by every bus in the process because QtDBus connection names are
    // process-wide, and reusing a name would hand back the existing connection. Example: the first
    // connect("fake-nm") gives "corvane-test-fake-nm-1".
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("corvane-test-%1-%2").arg(label).arg(++counter);
    m_connections.push_back(name);
    return QDBusConnection::connectToBus(m_address, name);
}

// --- FakeNetworkManager ---------------------------------------------------------------------------------

namespace {
// The object is registered with SubPath at kRoot, so it also receives calls for the device and
// Settings paths beneath it.
const QString kRoot = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kSettings = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
} // namespace

struct FakeNetworkManager::State {
    mutable std::mutex mutex;
    std::map<QString, QString> devices; // interface name -> object path
    // NeverComplete sets no completion time, so LastScan stays put after RequestScan.
    ScanBehaviour behaviour = ScanBehaviour::CompleteAfterDelay;
    int delayMs = 50;
    QString refusalName = QStringLiteral("org.freedesktop.NetworkManager.Device.NotAllowed");
    QString refusalMessage = QStringLiteral("Scanning not allowed while unavailable");
    bool reportsLastScan = true;
    // This is the starting value; each completed scan adds 5000.
    qint64 lastScan = 1000;
    std::vector<std::pair<QString, NMSettingsMap>> connections;
    std::vector<ScanRequest> requests;
    // Set only by an accepted RequestScan under CompleteAfterDelay, and cleared by the first
    // LastScan read after it.
    std::optional<std::chrono::steady_clock::time_point> completesAt;
};

class FakeNetworkManager::Object final : public QDBusVirtualObject {
public:
    explicit Object(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    // Returning empty introspection data means callers must know the methods in advance.
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString path = message.path();
        const QString member = message.member();
        const QVariantList args = message.arguments();
        // The lock is held through the whole dispatch, so test-thread setters never see a
        // half-recorded request.
        std::unique_lock lock(m_state->mutex);

        if (path == kRoot && member == QLatin1String("GetDeviceByIpIface")) {
            const auto it = m_state->devices.find(args.value(0).toString());
            if (it == m_state->devices.end())
                return reply(connection, message.createErrorReply(
                                             QStringLiteral("org.freedesktop.NetworkManager.UnknownDevice"),
                                             QStringLiteral("No device found for the requested iface.")));
            // The path goes back as an object path type, so it arrives as "o" rather than as a
            // plain string.
            return reply(connection, message.createReply(QVariant::fromValue(QDBusObjectPath(it->second))));
        }
        // Properties.Get carries the interface and then the property name, so only the second
        // argument is checked.
        if (isDevice(path) && member == QLatin1String("Get") &&
            args.value(1).toString() == QLatin1String("LastScan")) {
            // The scan "ends" once its delay has passed: LastScan moves on at the first read after that.
            if (m_state->completesAt && std::chrono::steady_clock::now() >= *m_state->completesAt) {
                // For example, RequestScan at t with a 50 ms delay: a read at t+60 moves 1000 to
                // 6000 once, and later reads stay at 6000. This happens even when the property is
                // reported as missing.
                m_state->completesAt.reset();
                m_state->lastScan += 5000;
            }
            if (!m_state->reportsLastScan)
                return reply(connection, message.createErrorReply(
                                             QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                             QStringLiteral("No such property 'LastScan'")));
            return reply(connection, message.createReply(QVariant::fromValue(
                                         QDBusVariant(QVariant::fromValue(m_state->lastScan)))));
        }
        if (isDevice(path) && member == QLatin1String("RequestScan")) {
            ScanRequest request;
            request.devicePath = path;
            // QtDBus usually delivers the a{sv} argument unmarshalled as a QDBusArgument, so it is
            // cast rather than converted.
            request.options = qdbus_cast<QVariantMap>(args.value(0));
            const QVariant ssids = request.options.value(QStringLiteral("ssids"));
            if (ssids.isValid()) {
                // Depending on how the caller built it, "ssids" may still be marshalled or may
                // already be a plain byte-array list.
                const auto list = ssids.canConvert<QDBusArgument>() ? qdbus_cast<QList<QByteArray>>(ssids)
                                                                    : ssids.value<QList<QByteArray>>();
                request.ssids.assign(list.begin(), list.end());
            }
            request.options.remove(QStringLiteral("ssids"));
            if (ssids.isValid())
                request.options.insert(QStringLiteral("ssids"), QString::fromLatin1(ssids.typeName()));
            // Requests are recorded before the behaviour is applied, so refused scans are recorded
            // too.
            m_state->requests.push_back(request);
            if (m_state->behaviour == ScanBehaviour::Refuse)
                return reply(connection,
                             message.createErrorReply(m_state->refusalName, m_state->refusalMessage));
            if (m_state->behaviour == ScanBehaviour::CompleteAfterDelay)
                m_state->completesAt =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(m_state->delayMs);
            return reply(connection, message.createReply());
        }
        if (path == kSettings && member == QLatin1String("ListConnections")) {
            QList<QDBusObjectPath> paths;
            // Paths come back in the order connections were added.
            for (const auto& c : m_state->connections)
                paths.push_back(QDBusObjectPath(c.first));
            return reply(connection, message.createReply(QVariant::fromValue(paths)));
        }
        if (path.startsWith(kSettings + QLatin1Char('/')) && member == QLatin1String("GetSettings")) {
            for (const auto& c : m_state->connections)
                if (c.first == path)
                    return reply(connection, message.createReply(QVariant::fromValue(c.second)));
            return reply(connection,
                         message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                                  QStringLiteral("No such connection")));
        }
        // Any other call is answered with an error instead of being left unhandled, so a client
        // calling something unfaked fails at once instead of waiting for a timeout.
        return reply(connection,
                     message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                              QStringLiteral("Not faked: %1 on %2").arg(member, path)));
    }

private:
    bool isDevice(const QString& path) const {
        for (const auto& d : m_state->devices)
            if (d.second == path)
                return true;
        return false;
    }
    static bool reply(const QDBusConnection& connection, const QDBusMessage& message) {
        connection.send(message);
        // Returning true tells QtDBus the message was handled, including error replies.
        return true;
    }
    std::shared_ptr<State> m_state;
};

FakeNetworkManager::FakeNetworkManager(PrivateBus& bus, const QString& serviceName)
    : m_state(std::make_shared<State>()), m_connection(bus.connect(QStringLiteral("fake-nm"))),
      m_serviceName(serviceName) {
    // Registration lets QtDBus marshal NMSettingsMap in GetSettings replies.
    qDBusRegisterMetaType<NMSettingsMap>();
    m_thread = new QThread;
    m_thread->start();
    m_object = new Object(m_state);
    // Registered while still on this thread: QtDBus gives the object a helper child, which must be
    // created on the object's thread; moving the object then takes the child along.
    if (!m_connection.registerVirtualObject(kRoot, m_object, QDBusConnection::SubPath))
        qFatal("Cannot register the fake NetworkManager object");
    m_object->moveToThread(m_thread);
    // The name is claimed only after the object is in place, so a client that sees the service
    // finds the object ready.
    if (!m_connection.registerService(serviceName))
        qFatal("Cannot own %s on the private bus", qPrintable(serviceName));
}

FakeNetworkManager::~FakeNetworkManager() {
    // Unregistering first stops new dispatches before the thread that runs the handler ends.
    m_connection.unregisterObject(kRoot, QDBusConnection::UnregisterTree);
    m_connection.unregisterService(m_serviceName);
    m_thread->quit();
    m_thread->wait();
    // The object is deleted only after its thread has finished, so no handler can still be
    // running.
    delete m_object;
    delete m_thread;
}

void FakeNetworkManager::addDevice(const QString& interfaceName, int index) {
    std::lock_guard lock(m_state->mutex);
    // Re-adding an interface replaces its path; addDevice("wlan0", 3) maps wlan0 to
    // ".../Devices/3".
    m_state->devices[interfaceName] = QStringLiteral("/org/freedesktop/NetworkManager/Devices/%1").arg(index);
}

void FakeNetworkManager::setScanBehaviour(ScanBehaviour behaviour, int delayMs) {
    std::lock_guard lock(m_state->mutex);
    m_state->behaviour = behaviour;
    m_state->delayMs = delayMs;
}

void FakeNetworkManager::setRefusal(const QString& errorName, const QString& message) {
    std::lock_guard lock(m_state->mutex);
    // Setting a refusal also switches the behaviour, so no separate setScanBehaviour call is
    // needed.
    m_state->behaviour = ScanBehaviour::Refuse;
    m_state->refusalName = errorName;
    m_state->refusalMessage = message;
}

void FakeNetworkManager::setReportsLastScan(bool reports) {
    std::lock_guard lock(m_state->mutex);
    m_state->reportsLastScan = reports;
}

void FakeNetworkManager::setLastScan(qint64 value) {
    std::lock_guard lock(m_state->mutex);
    m_state->lastScan = value;
}

QString FakeNetworkManager::addConnection(const NMSettingsMap& settings) {
    std::lock_guard lock(m_state->mutex);
    // Paths are numbered by position, so the first connection becomes ".../Settings/1".
    const QString path = QStringLiteral("%1/%2").arg(kSettings).arg(m_state->connections.size() + 1);
    m_state->connections.emplace_back(path, settings);
    return path;
}

NMSettingsMap FakeNetworkManager::wifiConnection(const QString& id, const QByteArray& ssid,
                                                 std::optional<bool> autoconnect,
                                                 const QString& interfaceName) {
    NMSettingsMap s;
    QVariantMap connection{
        {QStringLiteral("id"), id},
        {QStringLiteral("type"), QStringLiteral("802-11-wireless")},
        {QStringLiteral("uuid"), QStringLiteral("5e3c1a52-6a6e-4a8b-9c1d-%1")
                                     .arg(qHash(id) % 1000000000000ULL, 12, 10, QLatin1Char('0'))}};
    // Autoconnect and interface-name are added only when given, so tests can cover settings that
    // lack them.
    if (autoconnect)
        connection.insert(QStringLiteral("autoconnect"), *autoconnect);
    if (!interfaceName.isEmpty())
        connection.insert(QStringLiteral("interface-name"), interfaceName);
    s.insert(QStringLiteral("connection"), connection);
    s.insert(QStringLiteral("802-11-wireless"),
             QVariantMap{{QStringLiteral("ssid"), ssid},
                         {QStringLiteral("mode"), QStringLiteral("infrastructure")}});
    s.insert(QStringLiteral("ipv4"), QVariantMap{{QStringLiteral("method"), QStringLiteral("auto")}});
    return s;
}

std::vector<FakeNetworkManager::ScanRequest> FakeNetworkManager::scanRequests() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

qint64 FakeNetworkManager::lastScan() const {
    std::lock_guard lock(m_state->mutex);
    // The stored value is returned as is; a completion that is due applies only at the next D-Bus
    // LastScan read.
    return m_state->lastScan;
}

} // namespace testsupport

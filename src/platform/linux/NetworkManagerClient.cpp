#include "platform/linux/NetworkManagerClient.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <thread>

using NMSettings = QMap<QString, QVariantMap>;
Q_DECLARE_METATYPE(NMSettings)

namespace platform {

namespace {

const QString kRootPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kSettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString kManagerInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString kConnectionInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString kWirelessInterface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

WiFiError scanError(NetworkManagerScanError code, const QString& description) {
    return {QString::fromLatin1(kNetworkManagerErrorDomain), static_cast<int>(code), description};
}

bool isUnreachable(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           name == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
           name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
           name == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
           name == QLatin1String("org.freedesktop.DBus.Error.TimedOut");
}

QString describe(const QDBusMessage& reply) {
    const QString message = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return QStringLiteral("%1 (%2)").arg(message, reply.errorName());
}

void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<NMSettings>();
        qDBusRegisterMetaType<QList<QByteArray>>(); // "aay", the ssids option of RequestScan
        return true;
    }();
    (void)registered;
}

} // namespace

NetworkManagerClient::NetworkManagerClient(QDBusConnection bus, QString service,
                                           std::chrono::milliseconds callTimeout)
    : m_bus(std::move(bus)), m_service(std::move(service)), m_callTimeout(callTimeout) {
    registerTypes();
}

QDBusMessage NetworkManagerClient::call(const QString& path, const QString& interface, const QString& method,
                                        const QVariantList& arguments) const {
    QDBusMessage message = QDBusMessage::createMethodCall(m_service, path, interface, method);
    message.setArguments(arguments);
    if (!m_bus.isConnected())
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
                                        QStringLiteral("Not connected to the bus"));
    return m_bus.call(message, QDBus::Block, static_cast<int>(m_callTimeout.count()));
}

std::optional<std::vector<SavedWiFiConnection>> NetworkManagerClient::savedWiFiConnections() const {
    const QDBusMessage listed =
        call(kSettingsPath, kSettingsInterface, QStringLiteral("ListConnections"), {});
    if (listed.type() != QDBusMessage::ReplyMessage || listed.arguments().isEmpty())
        return std::nullopt;
    const auto paths = qdbus_cast<QList<QDBusObjectPath>>(listed.arguments().constFirst());

    std::vector<SavedWiFiConnection> out;
    for (const QDBusObjectPath& path : paths) {
        const QDBusMessage reply = call(path.path(), kConnectionInterface, QStringLiteral("GetSettings"), {});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            continue; // removed meanwhile, or not visible to this user
        const auto settings = qdbus_cast<NMSettings>(reply.arguments().constFirst());
        const QVariantMap connection = settings.value(QStringLiteral("connection"));
        if (connection.value(QStringLiteral("type")).toString() != QLatin1String("802-11-wireless"))
            continue;
        const QVariantMap wireless = settings.value(QStringLiteral("802-11-wireless"));
        SavedWiFiConnection c;
        c.id = connection.value(QStringLiteral("id")).toString();
        c.ssid = wireless.value(QStringLiteral("ssid")).toByteArray();
        // NetworkManager leaves out a setting that has its default, and autoconnect defaults to true.
        c.autoconnect = connection.value(QStringLiteral("autoconnect"), true).toBool();
        c.interfaceName = connection.value(QStringLiteral("interface-name")).toString();
        out.push_back(std::move(c));
    }
    return out;
}

std::optional<qint64> NetworkManagerClient::lastScan(const QString& devicePath) const {
    const QDBusMessage reply = call(devicePath, kPropertiesInterface, QStringLiteral("Get"),
                                    {kWirelessInterface, QStringLiteral("LastScan")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    bool ok = false;
    const qint64 v = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

std::optional<WiFiError> NetworkManagerClient::requestScan(const QString& interfaceName,
                                                           const std::optional<QByteArray>& ssid,
                                                           std::chrono::milliseconds timeout) const {
    const QDBusMessage device =
        call(kRootPath, kManagerInterface, QStringLiteral("GetDeviceByIpIface"), {interfaceName});
    if (device.type() != QDBusMessage::ReplyMessage || device.arguments().isEmpty()) {
        if (isUnreachable(device) || device.type() != QDBusMessage::ErrorMessage)
            return scanError(NetworkManagerScanError::Unavailable,
                             QStringLiteral("NetworkManager is not available: %1").arg(describe(device)));
        return scanError(
            NetworkManagerScanError::NoDevice,
            QStringLiteral("NetworkManager does not manage %1: %2").arg(interfaceName, describe(device)));
    }
    const QString devicePath = qvariant_cast<QDBusObjectPath>(device.arguments().constFirst()).path();

    const std::optional<qint64> before = lastScan(devicePath);
    if (!before)
        return scanError(
            NetworkManagerScanError::NoCompletionReport,
            QStringLiteral("NetworkManager does not report when a scan of %1 ends").arg(interfaceName));

    QVariantMap options;
    if (ssid)
        options.insert(QStringLiteral("ssids"), QVariant::fromValue(QList<QByteArray>{*ssid}));
    const QDBusMessage requested =
        call(devicePath, kWirelessInterface, QStringLiteral("RequestScan"), {options});
    if (requested.type() != QDBusMessage::ReplyMessage) {
        if (isUnreachable(requested))
            return scanError(NetworkManagerScanError::Unavailable,
                             QStringLiteral("NetworkManager is not available: %1").arg(describe(requested)));
        return scanError(NetworkManagerScanError::Refused,
                         QStringLiteral("NetworkManager refused the scan: %1").arg(describe(requested)));
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto now = lastScan(devicePath); now && *now != *before)
            return std::nullopt;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, m_pollInterval));
    }
    return scanError(NetworkManagerScanError::TimedOut,
                     QStringLiteral("The scan of %1 did not finish within %2 s")
                         .arg(interfaceName)
                         .arg(std::chrono::duration<double>(timeout).count()));
}

} // namespace platform

#include "platform/linux/NetworkManagerClient.h"

#include "platform/linux/SystemClock.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDateTime>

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

Error scanError(NetworkManagerScanError code, const QString& description) {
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

NetworkManagerClient::NetworkManagerClient(QDBusConnection bus, QString service, std::shared_ptr<Clock> clock,
                                           std::chrono::milliseconds callTimeout)
    : m_bus(std::move(bus)), m_service(std::move(service)),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()), m_callTimeout(callTimeout) {
    registerTypes();
}

QCoro::Task<QDBusMessage> NetworkManagerClient::call(QString path, QString interface, QString method,
                                                     QVariantList arguments) const {
    QDBusMessage message = QDBusMessage::createMethodCall(m_service, path, interface, method);
    message.setArguments(arguments);
    if (!m_bus.isConnected())
        co_return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
                                           QStringLiteral("Not connected to the bus"));
    // Named before awaiting: g++ 12 destroys temporaries of a co_await expression twice.
    QDBusPendingCall pending = m_bus.asyncCall(message, static_cast<int>(m_callTimeout.count()));
    co_return co_await pending;
}

QCoro::Task<std::optional<std::vector<SavedWiFiConnection>>>
NetworkManagerClient::savedWiFiConnections() const {
    QCoro::Task<QDBusMessage> list =
        call(kSettingsPath, kSettingsInterface, QStringLiteral("ListConnections"), {});
    const QDBusMessage listed = co_await list;
    if (listed.type() != QDBusMessage::ReplyMessage || listed.arguments().isEmpty())
        co_return std::nullopt;
    const auto paths = qdbus_cast<QList<QDBusObjectPath>>(listed.arguments().constFirst());

    // All settings are asked for at once; the answers are read in the list's order.
    std::vector<QDBusPendingCall> pending;
    pending.reserve(std::size_t(paths.size()));
    for (const QDBusObjectPath& path : paths) {
        QDBusMessage message = QDBusMessage::createMethodCall(m_service, path.path(), kConnectionInterface,
                                                              QStringLiteral("GetSettings"));
        pending.push_back(m_bus.asyncCall(message, static_cast<int>(m_callTimeout.count())));
    }

    std::vector<SavedWiFiConnection> out;
    for (QDBusPendingCall& answer : pending) {
        const QDBusMessage reply = co_await answer;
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
    co_return out;
}

QCoro::Task<std::optional<qint64>> NetworkManagerClient::lastScan(QString devicePath) const {
    // Arguments named before awaiting: g++ 12 mishandles braced lists inside a co_await expression.
    const QVariantList arguments{kWirelessInterface, QStringLiteral("LastScan")};
    QCoro::Task<QDBusMessage> get = call(devicePath, kPropertiesInterface, QStringLiteral("Get"), arguments);
    const QDBusMessage reply = co_await get;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return std::nullopt;
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    bool ok = false;
    const qint64 v = value.toLongLong(&ok);
    co_return ok ? std::optional<qint64>(v) : std::nullopt;
}

QCoro::Task<Result<void>> NetworkManagerClient::requestScan(QString interfaceName,
                                                            std::optional<QByteArray> ssid,
                                                            std::chrono::milliseconds timeout) const {
    const QVariantList deviceArguments{interfaceName};
    QCoro::Task<QDBusMessage> deviceCall =
        call(kRootPath, kManagerInterface, QStringLiteral("GetDeviceByIpIface"), deviceArguments);
    const QDBusMessage device = co_await deviceCall;
    if (device.type() != QDBusMessage::ReplyMessage || device.arguments().isEmpty()) {
        if (isUnreachable(device) || device.type() != QDBusMessage::ErrorMessage)
            co_return scanError(NetworkManagerScanError::Unavailable,
                                QStringLiteral("NetworkManager is not available: %1").arg(describe(device)));
        co_return scanError(
            NetworkManagerScanError::NoDevice,
            QStringLiteral("NetworkManager does not manage %1: %2").arg(interfaceName, describe(device)));
    }
    const QString devicePath = qvariant_cast<QDBusObjectPath>(device.arguments().constFirst()).path();

    const std::optional<qint64> before = co_await lastScan(devicePath);
    if (!before)
        co_return scanError(
            NetworkManagerScanError::NoCompletionReport,
            QStringLiteral("NetworkManager does not report when a scan of %1 ends").arg(interfaceName));

    QVariantMap options;
    if (ssid)
        options.insert(QStringLiteral("ssids"), QVariant::fromValue(QList<QByteArray>{*ssid}));
    const QVariantList scanArguments{options};
    QCoro::Task<QDBusMessage> scanCall =
        call(devicePath, kWirelessInterface, QStringLiteral("RequestScan"), scanArguments);
    const QDBusMessage requested = co_await scanCall;
    if (requested.type() != QDBusMessage::ReplyMessage) {
        if (isUnreachable(requested))
            co_return scanError(
                NetworkManagerScanError::Unavailable,
                QStringLiteral("NetworkManager is not available: %1").arg(describe(requested)));
        co_return scanError(NetworkManagerScanError::Refused,
                            QStringLiteral("NetworkManager refused the scan: %1").arg(describe(requested)));
    }

    // LastScan is read again at each poll until it moves; the waits between reads suspend on the
    // clock, so neither the caller's thread nor any other sits in them.
    const QDateTime deadline = m_clock->now().addMSecs(timeout.count());
    for (;;) {
        if (const auto now = co_await lastScan(devicePath); now && *now != *before)
            co_return Result<void>();
        const qint64 left = m_clock->now().msecsTo(deadline);
        if (left <= 0)
            break;
        co_await m_clock->sleep(std::min(std::chrono::milliseconds(left), m_pollInterval));
    }
    co_return scanError(NetworkManagerScanError::TimedOut,
                        QStringLiteral("The scan of %1 did not finish within %2 s")
                            .arg(interfaceName)
                            .arg(std::chrono::duration<double>(timeout).count()));
}

} // namespace platform

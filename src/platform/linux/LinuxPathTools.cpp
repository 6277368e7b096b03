#include "platform/linux/LinuxPathTools.h"

#include "platform/linux/LinuxToolParsing.h"

#include "BuildConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/socket.h>

namespace platform {

QStringList bundledToolCandidates(const QString& executableDir, const QString& name) {
    const QDir dir(executableDir);
    return {dir.filePath(name),
            QDir::cleanPath(dir.filePath(QString::fromUtf8(buildconfig::toolsFromExecutableDir) +
                                         QLatin1Char('/') + name))};
}

QString bundledToolPath(const QString& executableDir, const QString& name) {
    const QStringList candidates = bundledToolCandidates(executableDir, name);
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return candidates.first();
}

LinuxPathTools::LinuxPathTools(std::shared_ptr<ToolRunner> tools, LinuxToolPaths paths)
    : m_tools(std::move(tools)), m_paths(std::move(paths)) {}

ToolCommand LinuxPathTools::networkQualityTool() const {
    QString path = m_paths.networkQuality;
    if (path.isEmpty())
        path =
            bundledToolPath(QCoreApplication::applicationDirPath(), QStringLiteral("corvane-networkquality"));
    return {path, {QStringLiteral("-c")}};
}

QString LinuxPathTools::trafficInterfaceName() const {
    // A wireless netdev carries a "wireless" folder (wireless extensions) or a "phy80211" link
    // (cfg80211); checking both covers old and new drivers.
    const QDir root(m_paths.sysClassNet);
    const QStringList names = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QString base = root.filePath(name);
        if (QFileInfo::exists(base + QStringLiteral("/wireless")) ||
            QFileInfo::exists(base + QStringLiteral("/phy80211")))
            return name;
    }
    return {};
}

QCoro::Task<std::optional<PingStats>> LinuxPathTools::ping(QString host, int count, int timeoutMs) {
    const std::shared_ptr<ToolRunner> tools = m_tools;
    const QString path = m_paths.ping;
    // Numeric output only: no reverse lookups of the answering address.
    const QStringList arguments{QStringLiteral("-n"),
                                QStringLiteral("-c"),
                                QString::number(count),
                                QStringLiteral("-W"),
                                iputilsTimeoutSeconds(timeoutMs),
                                host};
    co_return co_await runPingTool(tools, path, arguments, &parseIputilsPingStats);
}

std::optional<QString> LinuxPathTools::routeTable() const {
    QFile file(m_paths.routeTable);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decodeToolOutput(file.readAll());
}

std::optional<QString> LinuxPathTools::defaultGatewayIPv4() const {
    const std::optional<QString> table = routeTable();
    if (!table)
        return std::nullopt;
    return parseProcNetRouteDefaultGateway(*table);
}

std::optional<QString> LinuxPathTools::defaultRouteInterfaceName() const {
    const std::optional<QString> table = routeTable();
    if (!table)
        return std::nullopt;
    return parseProcNetRouteDefaultInterface(*table);
}

QStringList LinuxPathTools::tunnelNamePrefixes() const {
    // WireGuard interfaces are the common Linux VPN and carry their own prefix.
    return {QStringLiteral("utun"), QStringLiteral("ppp"), QStringLiteral("ipsec"),
            QStringLiteral("tap"),  QStringLiteral("tun"), QStringLiteral("wg")};
}

int LinuxPathTools::inet6Family() const {
    return AF_INET6;
}

} // namespace platform

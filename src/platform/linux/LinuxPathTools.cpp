/*
 * Supplies the Linux path facts: the tool commands, ping runs, the default gateway, the
 * default-route interface and the traffic interface. Paths and kernel lookups come from
 * LinuxToolPaths, and an empty field or a missing function there leads to a fallback. The
 * fallbacks are the bundled tool, ping on PATH and then fixed locations, and /proc/net/route when
 * the kernel's route lookup is absent. Route answers come through internetRoute, which asks for
 * the route to the probe address. Ping output goes to the iputils reader.
 */
#include "platform/linux/LinuxPathTools.h"

#include "BuildConfig.h"
#include "platform/linux/LinuxToolParsing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <sys/socket.h>

namespace platform {

// Cleans the second candidate, which joins the compiled relative tools folder to the executable's
// folder, so that a path such as bin/../libexec collapses to a plain one.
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
    // Returned even when it is not executable, so the caller still has a path to run or to report.
    return candidates.first();
}

LinuxPathTools::LinuxPathTools(std::shared_ptr<ToolRunner> tools, LinuxToolPaths paths,
                               std::function<QString()> trafficInterface)
    : m_tools(std::move(tools)), m_paths(std::move(paths)), m_trafficInterface(std::move(trafficInterface)) {}

ToolCommand LinuxPathTools::networkQualityTool() const {
    // A configured path is used as given, without checking that it exists.
    QString path = m_paths.networkQuality;
    if (path.isEmpty())
        path =
            bundledToolPath(QCoreApplication::applicationDirPath(), QStringLiteral("corvane-networkquality"));
    return {path, {QStringLiteral("-c")}};
}

QString LinuxPathTools::trafficInterfaceName() const {
    return m_trafficInterface ? m_trafficInterface() : QString();
}

QString LinuxPathTools::pingExecutable() const {
    if (!m_paths.ping.isEmpty())
        return m_paths.ping;
    // A desktop session may start the application with a PATH that lacks the system folders.
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("ping"));
    if (!onPath.isEmpty())
        return onPath;
    // Tries the fallbacks in order and keeps the first executable one.
    for (const QString& candidate : m_paths.pingFallbacks)
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    return {};
}

// Empty when a ping is found. Otherwise it names the PATH that was searched and the fixed
// fallbacks, joined with "or".
QString LinuxPathTools::pingUnavailableReason() const {
    if (!pingExecutable().isEmpty())
        return {};
    return QStringLiteral("no ping executable on PATH (%1) nor at %2; install iputils-ping")
        .arg(qEnvironmentVariable("PATH"), m_paths.pingFallbacks.join(QStringLiteral(" or ")));
}

QCoro::Task<std::optional<PingStats>> LinuxPathTools::ping(QString host, int count, int timeoutMs) {
    // Copied before the first suspension, so the coroutine frame holds its own reference to the
    // runner for the await.
    const std::shared_ptr<ToolRunner> tools = m_tools;
    const QString path = pingExecutable();
    if (path.isEmpty())
        co_return std::nullopt;
    // Numeric output only: no reverse lookups of the answering address.
    const QStringList arguments{QStringLiteral("-n"),
                                QStringLiteral("-c"),
                                QString::number(count),
                                QStringLiteral("-W"),
                                iputilsTimeoutSeconds(timeoutMs),
                                host};
    // -W takes seconds, so a 1500 ms timeout is passed as 1.5; the output is read by the iputils
    // ping parser.
    co_return co_await runPingTool(tools, path, arguments, &parseIputilsPingStats);
}

std::optional<QString> LinuxPathTools::routeTable() const {
    // Absent when the table file cannot be opened.
    QFile file(m_paths.routeTable);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decodeToolOutput(file.readAll());
}

std::optional<rtnetlink::RouteReply> LinuxPathTools::internetRoute() const {
    // No lookup function means the kernel cannot be asked.
    if (!m_paths.lookupRoute)
        return std::nullopt;
    return m_paths.lookupRoute(m_paths.internetProbeAddress);
}

std::optional<QString> LinuxPathTools::defaultGatewayIPv4() const {
    // The kernel's answer is used only when it succeeded and names a next hop; any other case
    // falls through to the table.
    if (const auto route = internetRoute(); route && route->ok() && route->value().gateway)
        return route->value().gateway;
    // A route over a tunnel device has no next hop; the router is then the one of the main table's
    // default route, which carries the tunnel itself. The table also stands in when the kernel cannot
    // be asked.
    const std::optional<QString> table = routeTable();
    if (!table)
        return std::nullopt;
    return parseProcNetRouteDefaultGateway(*table);
}

std::optional<QString> LinuxPathTools::defaultRouteInterfaceName() const {
    // Once the kernel has answered, its answer stands. An error, no output interface or no way to
    // name that interface gives no name, and the table is not read.
    if (const auto route = internetRoute()) {
        if (!route->ok() || !route->value().oif || !m_paths.interfaceName)
            return std::nullopt; // the kernel has no route to the internet
        return m_paths.interfaceName(*route->value().oif);
    }
    // Reached only when the kernel could not be asked.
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

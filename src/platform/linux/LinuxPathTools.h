#pragma once

#include "platform/PathTools.h"
#include "platform/ToolRunner.h"
#include "platform/linux/RouteLookup.h"

#include <functional>
#include <memory>

namespace platform {

// Where a tool shipped with the application may be, in order: beside the executable (the build
// tree) and in the installed tools folder relative to it (bin/../libexec/corvane).
QStringList bundledToolCandidates(const QString& executableDir, const QString& name);
// The first candidate that is an executable file; the first candidate when none is.
QString bundledToolPath(const QString& executableDir, const QString& name);

// Where the tools and kernel tables live; tests point them elsewhere.
struct LinuxToolPaths {
    // Empty: the stand-in tool shipped with the application (bundledToolPath).
    QString networkQuality;
    // Empty: the first ping on PATH, else the first of pingFallbacks that exists.
    QString ping;
    // Where iputils installs ping; some systems have only /bin/ping.
    QStringList pingFallbacks{QStringLiteral("/usr/bin/ping"), QStringLiteral("/bin/ping")};
    QString routeTable = QStringLiteral("/proc/net/route");
    // Asks the kernel which route traffic to an address takes; absent when it cannot be asked.
    std::function<std::optional<rtnetlink::RouteReply>(const QString&)> lookupRoute = rtnetlink::lookupRoute;
    std::function<std::optional<QString>(uint32_t)> interfaceName = rtnetlink::interfaceName;
    // The destination whose route stands for "the internet". Only looked up, never sent to.
    QString internetProbeAddress = QString::fromLatin1(rtnetlink::kInternetProbeAddress);
};

// Linux has no network-quality tool of its own; the project ships one beside the application. The
// default-route interface and the gateway are those of the route the kernel picks for traffic to the
// internet (rules and all), pings come from iputils, and the traffic interface is the one the Wi-Fi
// client reads.
class LinuxPathTools final : public PathTools {
public:
    // trafficInterface names the Wi-Fi client's interface (empty when there is none); null counts
    // no traffic.
    explicit LinuxPathTools(std::shared_ptr<ToolRunner> tools, LinuxToolPaths paths = {},
                            std::function<QString()> trafficInterface = {});

    ToolCommand networkQualityTool() const override;
    QString trafficInterfaceName() const override;
    QCoro::Task<std::optional<PingStats>> ping(QString host, int count, int timeoutMs) override;
    QString pingUnavailableReason() const override;
    std::optional<QString> defaultGatewayIPv4() const override;
    std::optional<QString> defaultRouteInterfaceName() const override;
    QStringList tunnelNamePrefixes() const override;
    int inet6Family() const override;

    // The ping executable used; empty when none is found.
    QString pingExecutable() const;

private:
    std::optional<QString> routeTable() const;
    std::optional<rtnetlink::RouteReply> internetRoute() const;

    std::shared_ptr<ToolRunner> m_tools;
    LinuxToolPaths m_paths;
    std::function<QString()> m_trafficInterface;
};

} // namespace platform

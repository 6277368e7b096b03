#pragma once

#include "platform/PathTools.h"
#include "platform/ToolRunner.h"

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
    QString ping = QStringLiteral("/usr/bin/ping");
    QString routeTable = QStringLiteral("/proc/net/route");
    QString sysClassNet = QStringLiteral("/sys/class/net");
};

// Linux has no network-quality tool of its own; the project ships one beside the application. The
// gateway and the default-route interface come from the kernel's routing table, pings from iputils,
// and the Wi-Fi interface is the first wireless one the kernel lists.
class LinuxPathTools final : public PathTools {
public:
    explicit LinuxPathTools(std::shared_ptr<ToolRunner> tools, LinuxToolPaths paths = {});

    ToolCommand networkQualityTool() const override;
    QString trafficInterfaceName() const override;
    QCoro::Task<std::optional<PingStats>> ping(QString host, int count, int timeoutMs) override;
    std::optional<QString> defaultGatewayIPv4() const override;
    std::optional<QString> defaultRouteInterfaceName() const override;
    QStringList tunnelNamePrefixes() const override;
    int inet6Family() const override;

private:
    std::optional<QString> routeTable() const;

    std::shared_ptr<ToolRunner> m_tools;
    LinuxToolPaths m_paths;
};

} // namespace platform

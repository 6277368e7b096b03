#pragma once

#include "platform/PathTools.h"
#include "platform/ToolRunner.h"

#include <memory>

namespace platform {

// Where the tools live; tests point them at fake ones.
struct BsdToolPaths {
    QString networkQuality = QStringLiteral("/usr/bin/networkQuality");
    QString ping = QStringLiteral("/sbin/ping");
    QString netstat = QStringLiteral("/usr/sbin/netstat");
    QString route = QStringLiteral("/sbin/route");
};

// The tools, names and formats of the BSD-derived desktop platform the application was first
// written for: `ping -c N -W ms`, `netstat -rn`, `route -n get default`, the interface "en0".
class BsdPathTools final : public PathTools {
public:
    explicit BsdPathTools(std::shared_ptr<ToolRunner> tools, BsdToolPaths paths = {});

    ToolCommand networkQualityTool() const override;
    QString trafficInterfaceName() const override { return QStringLiteral("en0"); }
    QCoro::Task<std::optional<PingStats>> ping(QString host, int count, int timeoutMs) override;
    std::optional<QString> defaultGatewayIPv4() const override;
    std::optional<QString> defaultRouteInterfaceName() const override;
    QStringList tunnelNamePrefixes() const override;
    int inet6Family() const override { return 30; }

private:
    std::shared_ptr<ToolRunner> m_tools;
    BsdToolPaths m_paths;
};

} // namespace platform

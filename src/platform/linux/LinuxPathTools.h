#pragma once

#include "platform/PathTools.h"

namespace platform {

// Where the tools and kernel tables live; tests point them elsewhere.
struct LinuxToolPaths {
    // Empty: the stand-in tool next to the running executable.
    QString networkQuality;
    QString sysClassNet = QStringLiteral("/sys/class/net");
};

// Linux has no network-quality tool of its own; the project ships one beside the application.
// The Wi-Fi interface is the first wireless one the kernel lists.
class LinuxPathTools final : public PathTools {
public:
    explicit LinuxPathTools(LinuxToolPaths paths = {});

    ToolCommand networkQualityTool() const override;
    QString trafficInterfaceName() const override;

private:
    LinuxToolPaths m_paths;
};

} // namespace platform

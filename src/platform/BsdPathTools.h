#pragma once

#include "platform/PathTools.h"

namespace platform {

// Where the tools live; tests point them at fake ones.
struct BsdToolPaths {
    QString networkQuality = QStringLiteral("/usr/bin/networkQuality");
};

// The tools and names of the BSD-derived desktop platform the application was first written for.
class BsdPathTools final : public PathTools {
public:
    explicit BsdPathTools(BsdToolPaths paths = {});

    ToolCommand networkQualityTool() const override;
    QString trafficInterfaceName() const override { return QStringLiteral("en0"); }

private:
    BsdToolPaths m_paths;
};

} // namespace platform

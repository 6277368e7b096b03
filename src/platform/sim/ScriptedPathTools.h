#pragma once

#include "platform/PathTools.h"

namespace platform {

// Path facts a test sets directly.
class ScriptedPathTools final : public PathTools {
public:
    ToolCommand networkQuality{QStringLiteral("/nonexistent/networkquality"), {QStringLiteral("-c")}};
    QString trafficInterface = QStringLiteral("wlan0");

    ToolCommand networkQualityTool() const override { return networkQuality; }
    QString trafficInterfaceName() const override { return trafficInterface; }
};

} // namespace platform

#include "platform/BsdPathTools.h"

namespace platform {

BsdPathTools::BsdPathTools(BsdToolPaths paths) : m_paths(std::move(paths)) {}

ToolCommand BsdPathTools::networkQualityTool() const {
    return {m_paths.networkQuality, {QStringLiteral("-c")}};
}

} // namespace platform

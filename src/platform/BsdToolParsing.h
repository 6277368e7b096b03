#pragma once

#include "platform/PathTools.h"

#include <QString>
#include <optional>

namespace platform {

// Readers of the BSD tools' text output. Pure functions.

// The loss line ("... 25.0% packet loss") and the "round-trip min/avg/max/stddev = " line of ping's
// summary; absent unless the loss, the average and the deviation all read as numbers.
std::optional<PingStats> parsePingStats(const QString& output);

// The first "default" line of `netstat -rn` whose gateway is a dotted address without a zone.
std::optional<QString> parseNetstatDefaultGateway(const QString& output);

// The "interface:" line of `route -n get default`.
std::optional<QString> parseRouteDefaultInterface(const QString& output);

} // namespace platform

#pragma once

#include "platform/PathTools.h"

#include <QString>
#include <optional>

namespace platform {

// Readers of the Linux path facts. Pure functions.

// iputils ping's summary: the loss line ("..., 25% packet loss, time 7011ms") and the
// "rtt min/avg/max/mdev = a/b/c/d ms" line; absent unless both read.
std::optional<PingStats> parseIputilsPingStats(const QString& output);

// The kernel's IPv4 routing table as /proc/net/route prints it: the gateway of the default route with
// the lowest metric among those that have a gateway.
std::optional<QString> parseProcNetRouteDefaultGateway(const QString& table);

// The interface of the default route with the lowest metric (the one the kernel uses).
std::optional<QString> parseProcNetRouteDefaultInterface(const QString& table);

// iputils takes its per-packet wait in seconds.
QString iputilsTimeoutSeconds(int timeoutMs);

} // namespace platform

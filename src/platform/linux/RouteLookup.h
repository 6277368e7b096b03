#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>

// The kernel's answer to "which route does traffic to this address take", as `ip route get` asks it
// over rtnetlink (RTM_GETROUTE). The lookup applies the policy rules, so a default route in another
// table (wg-quick and most VPN clients) or two /1 routes over a tunnel are found where the main table
// alone would name the physical interface. A lookup sends nothing on the network.
namespace platform::rtnetlink {

struct RouteAnswer {
    std::optional<uint32_t> oif;    // output interface index
    std::optional<QString> gateway; // dotted IPv4 next hop; absent for a route on the link itself
    std::optional<uint32_t> table;
    bool operator==(const RouteAnswer&) const = default;
};

// The destination whose route stands for "the internet". Only looked up, never sent to.
inline constexpr char kInternetProbeAddress[] = "1.1.1.1";

// The domain of the kernel's refusal; its code is the negative errno (-ENETUNREACH: no route).
inline constexpr char kRtnetlinkErrorDomain[] = "rtnetlink";

// The route, or the kernel's refusal to name one.
using RouteReply = Result<RouteAnswer>;

// One RTM_GETROUTE request for an IPv4 destination in dotted form; empty when it is not one.
QByteArray routeRequest(const QString& destination, uint32_t sequence);

// The answer to the request with this sequence number in a datagram: the route (RTM_NEWROUTE) or the
// kernel's refusal (NLMSG_ERROR). Absent when the datagram holds neither.
std::optional<RouteReply> parseRouteReply(QByteArrayView datagram, uint32_t sequence);

// Asks the kernel of the calling thread's network namespace. Absent when it cannot be asked (no
// netlink socket, no answer); a reply may still be the kernel's refusal.
std::optional<RouteReply> lookupRoute(const QString& destination);

// The name of an interface index in the calling thread's network namespace; absent when it is gone.
std::optional<QString> interfaceName(uint32_t ifindex);

} // namespace platform::rtnetlink

#pragma once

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
    int error = 0;                  // 0, or the kernel's negative errno (-ENETUNREACH: no route)
    std::optional<uint32_t> oif;    // output interface index
    std::optional<QString> gateway; // dotted IPv4 next hop; absent for a route on the link itself
    std::optional<uint32_t> table;
    bool operator==(const RouteAnswer&) const = default;
};

// One RTM_GETROUTE request for an IPv4 destination in dotted form; empty when it is not one.
QByteArray routeRequest(const QString& destination, uint32_t sequence);

// The answer to the request with this sequence number in a datagram: the route (RTM_NEWROUTE) or the
// kernel's refusal (NLMSG_ERROR). Absent when the datagram holds neither.
std::optional<RouteAnswer> parseRouteReply(QByteArrayView datagram, uint32_t sequence);

// Asks the kernel of the calling thread's network namespace. Absent when it cannot be asked (no
// netlink socket, no answer); an answer may still carry the kernel's error.
std::optional<RouteAnswer> lookupRoute(const QString& destination);

// The name of an interface index in the calling thread's network namespace; absent when it is gone.
std::optional<QString> interfaceName(uint32_t ifindex);

} // namespace platform::rtnetlink

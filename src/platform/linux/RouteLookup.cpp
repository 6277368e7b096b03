/*
 * Asks the kernel which IPv4 route traffic to an address would take. routeRequest builds one
 * RTM_GETROUTE message tagged with a sequence number. lookupRoute sends it on a fresh
 * NETLINK_ROUTE socket and reads datagrams until parseRouteReply finds the route or the refusal
 * carrying that same number. parseRouteReply can also be used on its own against any captured
 * datagram. interfaceName then turns the route's output index into a name.
 */
#include "platform/linux/RouteLookup.h"

#include "platform/linux/Nl80211Attributes.h"

#include <QHostAddress>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform::rtnetlink {

namespace {

// The fixed headers are copied in and out whole, so these sizes are also the offsets of what
// follows them.
constexpr qsizetype kNetlinkHeader = sizeof(nlmsghdr);
constexpr qsizetype kRouteHeader = sizeof(rtmsg);

// The kernel's negative errno as text. The datagram is only read, so its number may be any: the
// one with no negation is named, not negated.
QString refusalText(int32_t negativeErrno) {
    if (negativeErrno == std::numeric_limits<int32_t>::min())
        return QStringLiteral("Unknown error %1").arg(negativeErrno);
    return QString::fromLocal8Bit(std::strerror(-negativeErrno));
}

QString dotted(QByteArrayView bytes) {
    const auto* b = reinterpret_cast<const uchar*>(bytes.data());
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

} // namespace

// Returns an empty array for anything but an IPv4 literal, such as "::1" or a host name.
QByteArray routeRequest(const QString& destination, uint32_t sequence) {
    QHostAddress address;
    if (!address.setAddress(destination) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return {};
    const quint32 host = address.toIPv4Address();
    const uchar networkOrder[4] = {uchar(host >> 24), uchar(host >> 16), uchar(host >> 8), uchar(host)};
    const QByteArray attributes =
        nl80211::AttributeWriter()
            .putBytes(RTA_DST, QByteArrayView(reinterpret_cast<const char*>(networkOrder), 4))
            .data();

    rtmsg route{};
    route.rtm_family = AF_INET;
    // A prefix length of 32 asks about this one address, not a subnet.
    route.rtm_dst_len = 32;
    nlmsghdr header{};
    // The length covers all three parts that are appended below: the 16-byte nlmsghdr, the 12-byte
    // rtmsg and the attributes.
    header.nlmsg_len = static_cast<uint32_t>(kNetlinkHeader + kRouteHeader + attributes.size());
    header.nlmsg_type = RTM_GETROUTE;
    // Without NLM_F_DUMP the kernel answers with a single route; no acknowledgement is asked for.
    header.nlmsg_flags = NLM_F_REQUEST;
    header.nlmsg_seq = sequence;

    QByteArray out(reinterpret_cast<const char*>(&header), kNetlinkHeader);
    out.append(reinterpret_cast<const char*>(&route), kRouteHeader);
    out.append(attributes);
    return out;
}

std::optional<RouteReply> parseRouteReply(QByteArrayView datagram, uint32_t sequence) {
    qsizetype at = 0;
    while (datagram.size() - at >= kNetlinkHeader) {
        nlmsghdr header;
        std::memcpy(&header, datagram.data() + at, kNetlinkHeader);
        // A length shorter than the header, or longer than what remains, stops the walk rather
        // than reading past the datagram.
        if (header.nlmsg_len < kNetlinkHeader ||
            header.nlmsg_len > static_cast<uint64_t>(datagram.size() - at))
            break;
        const QByteArrayView body(datagram.data() + at + kNetlinkHeader, header.nlmsg_len - kNetlinkHeader);
        // The next message starts at the following 4-byte boundary, so a length of 37 advances by
        // 40. The advance happens before the checks below, so every continue moves on correctly.
        at += (static_cast<qsizetype>(header.nlmsg_len) + 3) & ~qsizetype(3);
        if (header.nlmsg_seq != sequence)
            continue;
        // An error body begins with an int32 errno, copied out with memcpy because the buffer need
        // not be aligned.
        if (header.nlmsg_type == NLMSG_ERROR && body.size() >= 4) {
            int32_t error = 0;
            std::memcpy(&error, body.data(), 4);
            if (error == 0)
                continue; // an acknowledgement carries no route
            // A code such as -ENETUNREACH becomes an Error in the rtnetlink domain.
            return RouteReply(Error{QString::fromLatin1(kRtnetlinkErrorDomain), error, refusalText(error)});
        }
        if (header.nlmsg_type != RTM_NEWROUTE || body.size() < kRouteHeader)
            continue;
        rtmsg route;
        std::memcpy(&route, body.data(), kRouteHeader);
        if (route.rtm_family != AF_INET)
            continue;
        const nl80211::AttributeMap a(body.sliced(kRouteHeader)); // rtattrs share the netlink layout
        RouteAnswer answer;
        answer.oif = a.u32(RTA_OIF);
        // Only a 4-byte gateway is kept; a route on the link itself has none.
        if (const auto gateway = a.bytes(RTA_GATEWAY); gateway && gateway->size() == 4)
            answer.gateway = dotted(*gateway);
        // RTA_TABLE holds the full 32-bit table id, while rtm_table is one byte and is used only
        // when the attribute is absent.
        answer.table = a.u32(RTA_TABLE);
        if (!answer.table)
            answer.table = route.rtm_table;
        return answer;
    }
    // Nothing here answered this sequence, so the caller may read another datagram.
    return std::nullopt;
}

std::optional<RouteReply> lookupRoute(const QString& destination) {
    // A process-wide counter starting at 1 gives each lookup its own sequence, even across
    // threads.
    static std::atomic<uint32_t> nextSequence{1};
    const uint32_t sequence = nextSequence++;
    const QByteArray request = routeRequest(destination, sequence);
    if (request.isEmpty())
        return std::nullopt;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return std::nullopt;
    // The kernel answers while handling the request; the time-out only guards against a socket that
    // never delivers.
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // A zeroed address with nl_pid 0 addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<RouteReply> answer;
    // A short send counts as failure, so no answer is read and the result is absent.
    if (::sendto(fd, request.constData(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) == request.size()) {
        QByteArray buffer(8192, Qt::Uninitialized);
        // At most eight datagrams are read, ending at the first one that holds an answer.
        for (int reads = 0; !answer && reads < 8; ++reads) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            // An interrupted read is retried, but it still uses up one of the eight reads.
            if (n < 0 && errno == EINTR)
                continue;
            // An error, including the one-second receive time-out, or an empty read ends the wait
            // with no answer.
            if (n <= 0)
                break;
            answer = parseRouteReply(QByteArrayView(buffer.constData(), n), sequence);
        }
    }
    ::close(fd);
    return answer;
}

// The buffer has the IF_NAMESIZE bytes that if_indextoname requires; an unknown index yields a
// null pointer.
std::optional<QString> interfaceName(uint32_t ifindex) {
    char name[IF_NAMESIZE] = {};
    if (!if_indextoname(ifindex, name))
        return std::nullopt;
    return QString::fromLocal8Bit(name);
}

} // namespace platform::rtnetlink

// The rtnetlink route question and its answers, built and read in memory.
#include "platform/linux/RouteLookup.h"

#include "platform/linux/Nl80211Attributes.h"
#include "support/WiFiTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

using platform::nl80211::AttributeWriter;
using platform::rtnetlink::parseRouteReply;
using platform::rtnetlink::RouteAnswer;
using platform::rtnetlink::RouteReply;
using platform::rtnetlink::routeRequest;

namespace {

QByteArray message(uint16_t type, uint32_t sequence, const QByteArray& body) {
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(sizeof header + body.size());
    header.nlmsg_type = type;
    header.nlmsg_seq = sequence;
    QByteArray out(reinterpret_cast<const char*>(&header), sizeof header);
    out += body;
    while (out.size() % 4)
        out += '\0';
    return out;
}

QByteArray route(uint8_t family, uint8_t table, const AttributeWriter& attributes) {
    rtmsg r{};
    r.rtm_family = family;
    r.rtm_table = table;
    r.rtm_type = RTN_UNICAST;
    return QByteArray(reinterpret_cast<const char*>(&r), sizeof r) + attributes.data();
}

QByteArray error(int32_t code) {
    QByteArray body(reinterpret_cast<const char*>(&code), 4);
    body += QByteArray(sizeof(nlmsghdr), '\0'); // the request's header, echoed
    return body;
}

// The kernel's refusal as the lookup reports it.
RouteReply refusal(int negativeErrno) {
    return platform::Error{QStringLiteral("rtnetlink"), negativeErrno,
                           QString::fromLocal8Bit(std::strerror(-negativeErrno))};
}

QByteArray ipv4(uchar a, uchar b, uchar c, uchar d) {
    const char bytes[4] = {char(a), char(b), char(c), char(d)};
    return QByteArray(bytes, 4);
}

} // namespace

TEST(RouteLookup, TheRequestAsksForOneIPv4Destination) {
    const QByteArray request = routeRequest(QStringLiteral("1.1.1.1"), 42);
    ASSERT_GE(request.size(), qsizetype(sizeof(nlmsghdr) + sizeof(rtmsg)));
    nlmsghdr header;
    std::memcpy(&header, request.constData(), sizeof header);
    EXPECT_EQ(header.nlmsg_len, uint32_t(request.size()));
    EXPECT_EQ(header.nlmsg_type, RTM_GETROUTE);
    EXPECT_EQ(header.nlmsg_flags, NLM_F_REQUEST) << "a lookup, not a dump of the table";
    EXPECT_EQ(header.nlmsg_seq, 42u);
    rtmsg r;
    std::memcpy(&r, request.constData() + sizeof header, sizeof r);
    EXPECT_EQ(r.rtm_family, AF_INET);
    EXPECT_EQ(r.rtm_dst_len, 32);
    const platform::nl80211::AttributeMap a(request.sliced(sizeof header + sizeof r));
    EXPECT_EQ(a.bytes(RTA_DST), ipv4(1, 1, 1, 1));

    for (const char* bad : {"", "one.one.one.one", "2606:4700::1111", "1.1.1.1; reboot"})
        EXPECT_TRUE(routeRequest(QString::fromLatin1(bad), 1).isEmpty()) << bad;
}

TEST(RouteLookup, Answers) {
    const QByteArray tunnel = route(AF_INET, RT_TABLE_COMPAT,
                                    AttributeWriter()
                                        .putU32(RTA_TABLE, 51820)
                                        .putU32(RTA_OIF, 9)
                                        .putBytes(RTA_PREFSRC, ipv4(10, 8, 0, 2)));
    const QByteArray viaRouter =
        route(AF_INET, RT_TABLE_MAIN,
              AttributeWriter().putU32(RTA_OIF, 3).putBytes(RTA_GATEWAY, ipv4(192, 168, 1, 1)));
    struct Case {
        const char* name;
        QByteArray datagram;
        std::optional<RouteReply> expected;
    };
    const Case cases[] = {
        {"over a tunnel, from another table", message(RTM_NEWROUTE, 7, tunnel),
         RouteAnswer{9, std::nullopt, 51820}},
        {"through the router, table from the header", message(RTM_NEWROUTE, 7, viaRouter),
         RouteAnswer{3, QStringLiteral("192.168.1.1"), RT_TABLE_MAIN}},
        {"no route", message(NLMSG_ERROR, 7, error(-ENETUNREACH)), refusal(-ENETUNREACH)},
        {"another request's answer first",
         message(RTM_NEWROUTE, 6, tunnel) + message(RTM_NEWROUTE, 7, viaRouter),
         RouteAnswer{3, QStringLiteral("192.168.1.1"), RT_TABLE_MAIN}},
        {"an acknowledgement only", message(NLMSG_ERROR, 7, error(0)), std::nullopt},
        {"an IPv6 route", message(RTM_NEWROUTE, 7, route(AF_INET6, RT_TABLE_MAIN, AttributeWriter())),
         std::nullopt},
        {"truncated", message(RTM_NEWROUTE, 7, viaRouter).left(20), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseRouteReply(c.datagram, 7), c.expected) << c.name;

    // Any number may stand where the kernel's errno goes, even one that cannot be negated.
    const auto odd = parseRouteReply(message(NLMSG_ERROR, 7, error(INT32_MIN)), 7);
    ASSERT_TRUE(odd && !odd->ok());
    EXPECT_EQ(odd->error().code, INT32_MIN);
}

// The recorded datagrams the fuzz target starts from read as what they say they are.
TEST(RouteLookup, FixtureDatagrams) {
    const std::pair<const char*, RouteReply> cases[] = {
        {"route-via-router.hex", RouteAnswer{3, QStringLiteral("192.168.1.1"), RT_TABLE_MAIN}},
        {"route-tunnel-table.hex", RouteAnswer{9, std::nullopt, 51820}},
        {"route-unreachable.hex", refusal(-ENETUNREACH)},
        {"route-after-another-answer.hex", RouteAnswer{3, QStringLiteral("192.168.1.1"), RT_TABLE_MAIN}},
    };
    for (const auto& [name, expected] : cases) {
        const QByteArray datagram = testsupport::hexFixture(QStringLiteral("rtnetlink/") + name);
        EXPECT_EQ(parseRouteReply(datagram, 1), expected) << name;
    }
}

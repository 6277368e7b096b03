// Tunnel detection on the Linux back ends in a network namespace of the test's own: the route the
// kernel picks (rules and all) decides whether the tunnel carries the traffic.
#include "QualityTestSupport.h"
#include "platform/linux/LinuxNetwork.h"
#include "platform/linux/LinuxPathTools.h"
#include "platform/linux/LinuxToolParsing.h"
#include "support/NetworkNamespace.h"
#include "support/QStringPrinter.h"

#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using testsupport::NetworkNamespace;

// The thread's own view of the routing table: the namespace's inside NetworkNamespace::run.
platform::LinuxToolPaths namespacePaths() {
    platform::LinuxToolPaths paths;
    paths.routeTable = QStringLiteral("/proc/thread-self/net/route");
    return paths;
}

class NamespacedInterfaces final : public platform::InterfaceAddresses {
public:
    explicit NamespacedInterfaces(const NetworkNamespace& ns) : m_ns(ns) {}
    std::optional<std::vector<platform::InterfaceAddress>> list() const override {
        return m_ns.run([this] { return m_real.list(); });
    }

private:
    const NetworkNamespace& m_ns;
    platform::LinuxInterfaceAddresses m_real;
};

// The Linux path tools asked inside the namespace. Pings never go out from here.
class NamespacedPathTools final : public platform::PathTools {
public:
    explicit NamespacedPathTools(const NetworkNamespace& ns) : m_ns(ns), m_real(nullptr, namespacePaths()) {}
    platform::ToolCommand networkQualityTool() const override { return m_real.networkQualityTool(); }
    QString trafficInterfaceName() const override { return {}; }
    QCoro::Task<std::optional<platform::PingStats>> ping(QString, int, int) override {
        co_return std::nullopt;
    }
    std::optional<QString> defaultGatewayIPv4() const override {
        return m_ns.run([this] { return m_real.defaultGatewayIPv4(); });
    }
    std::optional<QString> defaultRouteInterfaceName() const override {
        return m_ns.run([this] { return m_real.defaultRouteInterfaceName(); });
    }
    QStringList tunnelNamePrefixes() const override { return m_real.tunnelNamePrefixes(); }
    int inet6Family() const override { return m_real.inet6Family(); }

private:
    const NetworkNamespace& m_ns;
    platform::LinuxPathTools m_real;
};

// A process attached to a tun device gives it a carrier, so it runs as a live tunnel does.
int attachTun(const char* name) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QStringList words(const char* line) {
    return QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

TEST(PolicyRouting, TheTunnelThatCarriesTheInternetRouteIsFound) {
    NetworkNamespace ns;
    if (!ns.isReady())
        GTEST_SKIP() << ns.error().toStdString();
    // phy0 stands for the Wi-Fi link with its router; wg0 (a tun device, point-to-point like a
    // WireGuard link) for the tunnel.
    for (const char* setup :
         {"link add phy0 type veth peer name phy1", "addr add 192.168.50.2/24 dev phy0", "link set phy1 up",
          "link set phy0 up", "tuntap add dev wg0 mode tun", "addr add 10.8.0.2 peer 10.8.0.1 dev wg0",
          "link set wg0 up", "route add default via 192.168.50.1 dev phy0"})
        ASSERT_TRUE(ns.ip(words(setup))) << ns.error().toStdString();
    const int tun = ns.run([] { return attachTun("wg0"); });
    ASSERT_GE(tun, 0) << "cannot attach to the tun device";
    struct CloseTun {
        int fd;
        ~CloseTun() { ::close(fd); }
    } closeTun{tun};

    QualityTestEnvironment env;
    platform::Services services = env.services();
    services.interfaces = std::make_shared<NamespacedInterfaces>(ns);
    services.pathTools = std::make_shared<NamespacedPathTools>(ns);
    NetworkQualityMonitor monitor(services);

    struct Case {
        const char* name;
        std::vector<const char*> before; // ip commands that make the situation
        std::optional<QString> routeInterface;
        std::optional<QString> gateway;
        bool tunnel;
        std::vector<const char*> after; // and undo it
    };
    const Case cases[] = {
        {"no VPN", {}, QStringLiteral("phy0"), QStringLiteral("192.168.50.1"), false, {}},
        {"wg-quick: default in its own table, rules around the main table",
         {"route add default dev wg0 table 51820", "rule add not fwmark 51820 table 51820",
          "rule add table main suppress_prefixlength 0"},
         QStringLiteral("wg0"),
         QStringLiteral("192.168.50.1"), // the router that carries the tunnel
         true,
         {"rule del table main suppress_prefixlength 0", "rule del not fwmark 51820 table 51820"}},
        {"two /1 routes over the tunnel",
         {"route add 0.0.0.0/1 via 10.8.0.1 dev wg0", "route add 128.0.0.0/1 via 10.8.0.1 dev wg0"},
         QStringLiteral("wg0"),
         QStringLiteral("10.8.0.1"),
         true,
         {"route del 0.0.0.0/1", "route del 128.0.0.0/1"}},
        {"the main table's default over the tunnel",
         {"route replace default dev wg0"},
         QStringLiteral("wg0"),
         std::nullopt, // a link without a next hop names no gateway
         true,
         {"route del default"}},
        {"no route to the internet at all", {}, std::nullopt, std::nullopt, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* command : c.before)
            ASSERT_TRUE(ns.ip(words(command))) << ns.error().toStdString();
        EXPECT_EQ(monitor.defaultRouteInterfaceName(), c.routeInterface);
        EXPECT_EQ(monitor.getGatewayIP(), c.gateway);
        const auto found = monitor.detectActiveTunnelInterfaces();
        EXPECT_EQ(found.isActive, c.tunnel);
        // With no route at all every live tunnel counts, which here is the one.
        EXPECT_EQ(found.names, c.tunnel ? QStringList{QStringLiteral("wg0")} : QStringList{});
        if (std::strncmp(c.name, "wg-quick", 8) == 0) {
            // The main table alone still names the physical link: what reading it used to find.
            const auto table = ns.run([] {
                QFile f(QStringLiteral("/proc/thread-self/net/route"));
                return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
            });
            EXPECT_EQ(platform::parseProcNetRouteDefaultInterface(table), QStringLiteral("phy0"));
        }
        for (const char* command : c.after)
            ASSERT_TRUE(ns.ip(words(command))) << ns.error().toStdString();
    }
}

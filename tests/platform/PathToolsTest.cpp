/*
 * Tests the path tools that run ping, netstat and route on BSD, and ping plus the kernel routing
 * table and a route lookup on Linux. The text parsers are checked first, on fixtures and inline
 * text. BsdPathTools and LinuxPathTools are then run against shell scripts written by FakeTools,
 * which record their arguments for comparison. The last tests cover the rules for locating the
 * bundled network-quality tool and ping, and how the kernel's route lookup takes precedence over
 * the table.
 */
#include "platform/BsdPathTools.h"
#include "platform/BsdToolParsing.h"
#include "platform/linux/LinuxPathTools.h"
#include "platform/linux/LinuxToolParsing.h"
#include "platform/linux/ProcessToolRunner.h"
#include "support/FakeTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::FakeTools;
using testsupport::readFixture;

namespace {

// An expected value of nullopt means the parser must reject the output.
struct PingCase {
    const char* name;
    QString output;
    std::optional<platform::PingStats> expected;
};

void expectPing(const std::optional<platform::PingStats>& got, const PingCase& c) {
    // ASSERT_EQ inside a void helper returns only from the helper, so the caller's loop goes on to
    // the next case.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (!got)
        return;
    EXPECT_DOUBLE_EQ(got->avg, c.expected->avg) << c.name;
    EXPECT_DOUBLE_EQ(got->stddev, c.expected->stddev) << c.name;
    EXPECT_DOUBLE_EQ(got->packetLossPercent, c.expected->packetLossPercent) << c.name;
}

QString fixture(const char* name) {
    // Fixture bytes are decoded as UTF-8 before they reach the parsers, which take QString.
    return QString::fromUtf8(readFixture(QString::fromLatin1(name)));
}

TEST(BsdToolParsing, PingSummaries) {
    const QString loss = QStringLiteral("8 packets transmitted, 6 packets received, 25.0% packet loss\n");
    const QString rtt = QStringLiteral("round-trip min/avg/max/stddev = 3.1/4.2/7.9/1.05 ms\n");
    // A result needs both the loss line and the four-value round-trip line. Three values, or a CR
    // after "ms", make the parse fail. With duplicate replies, the loss comes from the last
    // comma-separated piece. A loss line that cannot be read is skipped in favour of a later one.
    const PingCase cases[] = {
        {"loss and round trip", loss + rtt, platform::PingStats{4.2, 1.05, 25.0}},
        {"all lost", fixture("macos/ping-all-lost.txt"), std::nullopt},
        {"round trip only", rtt, std::nullopt},
        {"three round-trip values", loss + QStringLiteral("round-trip min/avg/max/stddev = 3.1/4.2/7.9 ms\n"),
         std::nullopt},
        {"carriage return after ms",
         loss + QStringLiteral("round-trip min/avg/max/stddev = 3.1/4.2/7.9/1.05 ms\r\n"), std::nullopt},
        {"duplicates: the last comma piece", fixture("macos/ping-duplicates.txt"),
         platform::PingStats{2.287, 0.301, 0.0}},
        {"recorded partial loss", fixture("macos/ping-partial-loss.txt"),
         platform::PingStats{16.122, 2.930, 25.0}},
        {"recorded clean run", fixture("macos/ping-ok.txt"), platform::PingStats{3.582, 0.842, 0.0}},
        {"an unreadable loss tries later lines", QStringLiteral("x, y% packet loss\n") + loss + rtt,
         platform::PingStats{4.2, 1.05, 25.0}},
        {"Linux output", fixture("linux/ping-loopback.txt"), std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    for (const PingCase& c : cases)
        expectPing(platform::parsePingStats(c.output), c);
}

TEST(BsdToolParsing, DefaultGatewayAndRouteInterface) {
    // IPv6 and link defaults may come first, but the dotted IPv4 gateway is the one chosen. A
    // default whose only gateway is a link entry, or a bare "default", gives nothing.
    EXPECT_EQ(platform::parseNetstatDefaultGateway(fixture("macos/netstat-rn.txt")),
              QStringLiteral("192.168.1.1"));
    // An IPv6 default with a zone and a link default come first; the dotted IPv4 one wins.
    EXPECT_EQ(platform::parseNetstatDefaultGateway(fixture("macos/netstat-rn-ipv6-first.txt")),
              QStringLiteral("10.0.0.1"));
    EXPECT_FALSE(
        platform::parseNetstatDefaultGateway(QStringLiteral("default            link#22   UCSg  utun3\n")));
    EXPECT_FALSE(platform::parseNetstatDefaultGateway(QStringLiteral("default\n")));

    EXPECT_EQ(platform::parseRouteDefaultInterface(fixture("macos/route-get-default.txt")),
              QStringLiteral("en0"));
    EXPECT_EQ(platform::parseRouteDefaultInterface(fixture("macos/route-get-default-utun.txt")),
              QStringLiteral("utun3"));
    // Error text from route, with no interface line, gives nothing.
    EXPECT_FALSE(platform::parseRouteDefaultInterface(
        QStringLiteral("route: writing to routing socket: not in table\n")));
}

TEST(LinuxToolParsing, IputilsPingSummaries) {
    // The iputils parser accepts a "+N errors" piece, a trailing ", pipe N" and CRLF, and it
    // rejects BSD output, just as the BSD parser rejects Linux output.
    const PingCase cases[] = {
        {"loopback", fixture("linux/ping-loopback.txt"), platform::PingStats{0.045, 0.006, 0}},
        {"partial loss", fixture("linux/ping-partial-loss.txt"), platform::PingStats{16.1, 2.93, 25}},
        {"all lost", fixture("linux/ping-all-lost.txt"), std::nullopt},
        {"errors and pipe",
         QStringLiteral("8 packets transmitted, 7 received, +1 errors, 12.5% packet loss, time 7ms\n"
                        "rtt min/avg/max/mdev = 1.0/2.5/4.0/0.5 ms, pipe 2\r\n"),
         platform::PingStats{2.5, 0.5, 12.5}},
        {"BSD output", fixture("macos/ping-ok.txt"), std::nullopt},
    };
    for (const PingCase& c : cases)
        expectPing(platform::parseIputilsPingStats(c.output), c);
    // Milliseconds become seconds written without trailing zeros: 250 gives "0.25".
    EXPECT_EQ(platform::iputilsTimeoutSeconds(1000), QStringLiteral("1"));
    EXPECT_EQ(platform::iputilsTimeoutSeconds(250), QStringLiteral("0.25"));
    EXPECT_EQ(platform::iputilsTimeoutSeconds(1500), QStringLiteral("1.5"));
}

TEST(LinuxToolParsing, KernelRoutingTable) {
    const QString plain = fixture("linux/proc-net-route.txt");
    EXPECT_EQ(platform::parseProcNetRouteDefaultGateway(plain), QStringLiteral("192.168.1.1"));
    EXPECT_EQ(platform::parseProcNetRouteDefaultInterface(plain), QStringLiteral("wlp2s0"));
    // A tunnel's default without a gateway wins the interface; the gateway is the router's.
    const QString tunnel = fixture("linux/proc-net-route-tunnel-default.txt");
    EXPECT_EQ(platform::parseProcNetRouteDefaultGateway(tunnel), QStringLiteral("192.168.1.1"));
    EXPECT_EQ(platform::parseProcNetRouteDefaultInterface(tunnel), QStringLiteral("wg0"));

    // The first line of the fixture is reused as the header, so the hand-built rows parse under
    // the same columns.
    const QString header = plain.section(QLatin1Char('\n'), 0, 0) + QLatin1Char('\n');
    // Both rows are up defaults with a gateway, and metric 100 beats 600 for both the gateway and
    // the interface. The gateway column is hex with the low byte first, so 0A00000A reads as
    // 10.0.0.10.
    const QString lowerMetric = header + "eth1\t00000000\t0A00000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n" +
                                "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
    EXPECT_EQ(platform::parseProcNetRouteDefaultGateway(lowerMetric), QStringLiteral("10.0.0.10"));
    EXPECT_EQ(platform::parseProcNetRouteDefaultInterface(lowerMetric), QStringLiteral("eth1"));
    // Flags 0002 lack the RTF_UP bit that 0003 has, so a route that is down gives no gateway. A
    // header alone, or text that is not a table, gives no interface.
    const QString down = header + "wlp2s0\t00000000\t0101A8C0\t0002\t0\t0\t600\t00000000\t0\t0\t0\n";
    EXPECT_FALSE(platform::parseProcNetRouteDefaultGateway(down));
    EXPECT_FALSE(platform::parseProcNetRouteDefaultInterface(header));
    EXPECT_FALSE(platform::parseProcNetRouteDefaultInterface(QStringLiteral("garbage")));
}

class PathToolsRun : public ::testing::Test {
protected:
    FakeTools tools;
    // Every tool in a test shares one runner.
    std::shared_ptr<platform::ProcessToolRunner> runner = std::make_shared<platform::ProcessToolRunner>();
    // A fake tool that records its arguments, one per line, and prints a recorded output.
    QString recordingTool(const QString& name, const QString& fixturePath, int exitStatus = 0) {
        // The recorded output sits in name.out, and the script writes its arguments to name.args.
        // Both are found through $0, so each lives beside its script. The script then exits with
        // the given status, and the script's path is returned for use in a tool-path struct.
        tools.writeFile(name + QStringLiteral(".out"), readFixture(fixturePath));
        return tools.write(
            name, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\ncat \"$0.out\"\nexit " +
                      QByteArray::number(exitStatus));
    }
    QString args(const QString& name) { return QString::fromUtf8(tools.readFile(name + ".args")); }
};

TEST_F(PathToolsRun, BsdCommandLines) {
    platform::BsdToolPaths paths;
    paths.ping = recordingTool(QStringLiteral("ping"), QStringLiteral("macos/ping-partial-loss.txt"), 2);
    paths.netstat = recordingTool(QStringLiteral("netstat"), QStringLiteral("macos/netstat-rn.txt"), 1);
    paths.route = recordingTool(QStringLiteral("route"), QStringLiteral("macos/route-get-default-utun.txt"));
    platform::BsdPathTools bsd(runner, paths);

    const auto stats = QCoro::waitFor(bsd.ping(QStringLiteral("192.168.1.1"), 8, 1000));
    // ping exits with 2 here, yet its partial-loss output is still parsed.
    ASSERT_TRUE(stats); // the exit status of ping is ignored
    EXPECT_EQ(stats->packetLossPercent, 25.0);
    // The BSD ping receives the timeout in milliseconds as given.
    EXPECT_EQ(args(QStringLiteral("ping")), QStringLiteral("-c\n8\n-W\n1000\n192.168.1.1\n"));

    EXPECT_EQ(bsd.defaultGatewayIPv4(), QStringLiteral("192.168.1.1")); // so is that of netstat
    EXPECT_EQ(args(QStringLiteral("netstat")), QStringLiteral("-rn\n"));
    EXPECT_EQ(bsd.defaultRouteInterfaceName(), QStringLiteral("utun3"));
    EXPECT_EQ(args(QStringLiteral("route")), QStringLiteral("-n\nget\ndefault\n"));

    paths.route = recordingTool(QStringLiteral("route"), QStringLiteral("macos/route-get-default.txt"), 1);
    // Unlike netstat, route must exit with 0; its valid output is ignored when it exits with 1.
    EXPECT_FALSE(platform::BsdPathTools(runner, paths).defaultRouteInterfaceName()); // route must succeed

    // The octal escapes keep printf from reading a percent directive and end the output with a
    // byte that is not valid UTF-8. That byte makes both ping and route give nothing.
    tools.write(QStringLiteral("latin1"),
                "printf '8 packets transmitted, 8 packets received, 0.0\\045 packet loss\\n"
                "round-trip min/avg/max/stddev = 1/2/3/4 ms\\n\\377'");
    paths.ping = tools.path(QStringLiteral("latin1"));
    paths.route = tools.path(QStringLiteral("latin1"));
    paths.netstat = tools.path(QStringLiteral("absent"));
    platform::BsdPathTools odd(runner, paths);
    EXPECT_FALSE(QCoro::waitFor(odd.ping(QStringLiteral("192.168.1.1"), 8, 1000))); // not UTF-8
    EXPECT_FALSE(odd.defaultRouteInterfaceName());
    EXPECT_FALSE(odd.defaultGatewayIPv4()); // cannot start
    EXPECT_EQ(odd.inet6Family(), 30);
}

TEST_F(PathToolsRun, LinuxCommandLinesAndTables) {
    platform::LinuxToolPaths paths;
    // ping exits with 1 here and is still parsed. On Linux, -n comes first and the timeout is
    // given in seconds: 1000 ms becomes "1".
    paths.ping = recordingTool(QStringLiteral("ping"), QStringLiteral("linux/ping-partial-loss.txt"), 1);
    paths.routeTable = QStringLiteral(CORVANE_TEST_FIXTURES "/linux/proc-net-route-tunnel-default.txt");
    // A lookup that cannot reach the kernel makes both queries fall back to the routeTable file.
    // The tunnel fixture then gives the interface wg0 and the router's gateway.
    paths.lookupRoute = [](const QString&) { return std::optional<platform::rtnetlink::RouteReply>(); };
    platform::LinuxPathTools linux(runner, paths);

    const auto stats = QCoro::waitFor(linux.ping(QStringLiteral("192.168.1.1"), 8, 1000));
    ASSERT_TRUE(stats);
    EXPECT_DOUBLE_EQ(stats->avg, 16.1);
    EXPECT_EQ(args(QStringLiteral("ping")), QStringLiteral("-n\n-c\n8\n-W\n1\n192.168.1.1\n"));
    EXPECT_EQ(linux.defaultGatewayIPv4(), QStringLiteral("192.168.1.1"));
    EXPECT_EQ(linux.defaultRouteInterfaceName(), QStringLiteral("wg0"));

    paths.routeTable = tools.path(QStringLiteral("no-such-table"));
    // A routing table that does not exist gives no gateway.
    EXPECT_FALSE(platform::LinuxPathTools(runner, paths).defaultGatewayIPv4());
}

TEST_F(PathToolsRun, LinuxPingsTheLoopbackForReal) {
    // Uses the ping found on this machine and a real loopback; the test fails on a host where ping
    // cannot run.
    platform::LinuxPathTools linux(runner);
    const auto stats = QCoro::waitFor(linux.ping(QStringLiteral("127.0.0.1"), 1, 1000));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->packetLossPercent, 0);
    EXPECT_GE(stats->avg, 0);
}

TEST(PathTools, TheNetworkQualityToolOfEachPlatform) {
    // These queries are answered without a runner.
    platform::BsdPathTools bsd(nullptr);
    EXPECT_EQ(bsd.networkQualityTool().path, QStringLiteral("/usr/bin/networkQuality"));
    EXPECT_EQ(bsd.networkQualityTool().arguments, QStringList{QStringLiteral("-c")});
    EXPECT_EQ(bsd.trafficInterfaceName(), QStringLiteral("en0"));

    platform::LinuxPathTools linux(nullptr);
    EXPECT_EQ(linux.networkQualityTool().path,
              QCoreApplication::applicationDirPath() + QStringLiteral("/corvane-networkquality"));
    EXPECT_EQ(linux.networkQualityTool().arguments, QStringList{QStringLiteral("-c")});
    EXPECT_TRUE(linux.tunnelNamePrefixes().contains(QStringLiteral("wg")));
}

TEST(PathTools, TheBundledToolIsFoundBesideTheExecutableOrInTheInstalledLibexecFolder) {
    QTemporaryDir prefix;
    QDir root(prefix.path());
    root.mkpath(QStringLiteral("bin"));
    root.mkpath(QStringLiteral("libexec/corvane"));
    const QString bin = root.filePath(QStringLiteral("bin"));
    const QString beside = root.filePath(QStringLiteral("bin/tool"));
    const QString installed = root.filePath(QStringLiteral("libexec/corvane/tool"));
    // The candidates are the tool beside the executable, then libexec/corvane next to the bin
    // directory's parent, in that order.
    EXPECT_EQ(platform::bundledToolCandidates(bin, QStringLiteral("tool")), (QStringList{beside, installed}));
    const auto place = [](const QString& path, bool executable) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(executable ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner);
    };

    // When neither candidate exists, the path beside the executable is returned. An installed copy
    // without the execute bit is ignored, an executable one is chosen, and an executable copy
    // beside the binary takes precedence over both.
    EXPECT_EQ(platform::bundledToolPath(bin, QStringLiteral("tool")), beside) << "none: the build-tree place";
    place(installed, false);
    EXPECT_EQ(platform::bundledToolPath(bin, QStringLiteral("tool")), beside) << "not executable";
    QFile::remove(installed);
    place(installed, true);
    EXPECT_EQ(platform::bundledToolPath(bin, QStringLiteral("tool")), installed);
    place(beside, true);
    EXPECT_EQ(platform::bundledToolPath(bin, QStringLiteral("tool")), beside) << "a build tree wins";
}

TEST(PathTools, LinuxRoutesComeFromTheKernelsLookupWithTheTableAsFallback) {
    using platform::rtnetlink::RouteAnswer;
    using platform::rtnetlink::RouteReply;
    // An error reply from the lookup, here no route to the network, carried as an Error rather
    // than a RouteAnswer.
    const RouteReply unreachable = platform::Error{QStringLiteral("rtnetlink"), -ENETUNREACH, QString()};
    struct Case {
        const char* name;
        std::optional<RouteReply> answer; // absent: the kernel cannot be asked
        std::optional<QString> interface;
        std::optional<QString> gateway;
    };
    // The interface comes from the lookup's index through interfaceName, and an unknown index or
    // an error gives none. The gateway is the lookup's next hop when there is one; otherwise it is
    // the table's router. Only when the lookup gives nothing is the table's interface used.
    const Case cases[] = {
        {"a tunnel route without next hop: the main table's router", RouteAnswer{9, std::nullopt, 51820},
         QStringLiteral("wg0"), QStringLiteral("192.168.1.1")},
        {"a route with a next hop", RouteAnswer{3, QStringLiteral("10.8.0.1"), 254}, QStringLiteral("eth1"),
         QStringLiteral("10.8.0.1")},
        {"an interface gone since", RouteAnswer{77, std::nullopt, 254}, std::nullopt,
         QStringLiteral("192.168.1.1")},
        {"no route to the internet", unreachable, std::nullopt, QStringLiteral("192.168.1.1")},
        {"the kernel cannot be asked", std::nullopt, QStringLiteral("wlp2s0"), QStringLiteral("192.168.1.1")},
    };
    for (const Case& c : cases) {
        platform::LinuxToolPaths paths;
        paths.routeTable = QStringLiteral(CORVANE_TEST_FIXTURES "/linux/proc-net-route.txt");
        QStringList asked;
        paths.lookupRoute = [&](const QString& destination) {
            asked << destination;
            return c.answer;
        };
        paths.interfaceName = [](uint32_t index) -> std::optional<QString> {
            if (index == 9)
                return QStringLiteral("wg0");
            if (index == 3)
                return QStringLiteral("eth1");
            return std::nullopt;
        };
        const platform::LinuxPathTools linux(nullptr, paths);
        EXPECT_EQ(linux.defaultRouteInterfaceName(), c.interface) << c.name;
        EXPECT_EQ(linux.defaultGatewayIPv4(), c.gateway) << c.name;
        EXPECT_EQ(asked, (QStringList{QStringLiteral("1.1.1.1"), QStringLiteral("1.1.1.1")})) << c.name;
    }
}

TEST(PathTools, LinuxFindsPingOnThePathThenInItsUsualPlaces) {
    FakeTools tools;
    const QString onPath = tools.write(QStringLiteral("ping"), "exit 0");
    const QString fallback = tools.write(QStringLiteral("bin-ping"), "exit 0");
    const QString saved = qEnvironmentVariable("PATH");
    // The destructor puts PATH back even when an assertion returns early from the test.
    struct RestorePath {
        QString path;
        ~RestorePath() { qputenv("PATH", path.toLocal8Bit()); }
    } restore{saved};
    platform::LinuxToolPaths paths;
    paths.pingFallbacks = {tools.path(QStringLiteral("absent")), fallback};

    // A directory on PATH takes precedence over the fallbacks. Without it, the first fallback that
    // exists is used and absent ones are skipped.
    qputenv("PATH", (QFileInfo(onPath).path() + QStringLiteral(":/nonexistent")).toLocal8Bit());
    EXPECT_EQ(platform::LinuxPathTools(nullptr, paths).pingExecutable(), onPath);
    qputenv("PATH", "/nonexistent");
    EXPECT_EQ(platform::LinuxPathTools(nullptr, paths).pingExecutable(), fallback);
    EXPECT_TRUE(platform::LinuxPathTools(nullptr, paths).pingUnavailableReason().isEmpty());

    // With no ping found, the path is empty and the reason names the PATH that was searched. ping
    // then gives nothing instead of running a tool.
    paths.pingFallbacks = {tools.path(QStringLiteral("absent"))};
    platform::LinuxPathTools none(nullptr, paths);
    EXPECT_TRUE(none.pingExecutable().isEmpty());
    EXPECT_TRUE(none.pingUnavailableReason().contains(QStringLiteral("/nonexistent"))) << "names the PATH";
    EXPECT_FALSE(QCoro::waitFor(none.ping(QStringLiteral("127.0.0.1"), 1, 1000)));
}

} // namespace

/*
 * Tests the monitor's path diagnostics: tunnel detection from interface addresses and the default
 * route, logging when ping is unavailable, timed DNS lookups, target hosts read from settings, and
 * captive-portal probing. The tunnel, ping and lookup tests rely on the environment's fake
 * interfaces, paths and resolver. The portal tests add a LocalHttpServer on loopback, fetch single
 * probes with fetchCaptiveProbe, then run checkCaptivePortalStatus, which reads both probe hosts
 * from settings and merges the two answers with combineCaptiveProbes.
 */
#include "QualityTestSupport.h"
#include "platform/linux/LinuxNetwork.h"
#include "platform/linux/QtHttpClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

namespace {

using M = NetworkQualityMonitor;
using Captive = M::CaptivePortalStatus;
using testsupport::CannedResponse;
using testsupport::LocalHttpServer;
using testsupport::RecordedRequest;

// Flags of a live point-to-point interface, the shape every tunnel candidate below starts from.
constexpr unsigned tunnelFlags = IFF_UP | IFF_RUNNING | IFF_POINTOPOINT;

platform::InterfaceAddress entry(const char* name, unsigned flags, int family) {
    platform::InterfaceAddress e;
    e.name = QString::fromLatin1(name);
    e.flags = flags;
    e.family = family;
    return e;
}

class PathDiagnosticsTest : public ::testing::Test {
protected:
    QualityTestEnvironment env;
    M monitor{env.services()};
};

// With a default route, only that interface can count, and only if it qualifies, so utun7, which
// has only a link-level address, fails. Without a route, each qualifying name is reported once and
// sorted, so utun3's two addresses give one entry. utun8 lacks the running flag, wlan0 lacks a
// tunnel name, and tun0, which also carries the loopback flag, is left out.
TEST_F(PathDiagnosticsTest, TunnelsCountOnlyWhenTheyCarryTheDefaultRoute) {
    env.interfaces->set(std::vector<platform::InterfaceAddress>{
        entry("utun5", tunnelFlags, AF_INET), entry("utun3", tunnelFlags, AF_INET6),
        entry("utun3", tunnelFlags, AF_PACKET),
        entry("utun7", tunnelFlags, AF_PACKET),            // only a link-level address
        entry("utun8", IFF_UP | IFF_POINTOPOINT, AF_INET), // not running
        entry("tun0", tunnelFlags | IFF_LOOPBACK, AF_INET), entry("en0", IFF_UP | IFF_RUNNING, AF_INET),
        entry("wlan0", tunnelFlags, AF_INET), // not a tunnel name
    });
    struct Case {
        std::optional<QString> route;
        bool active;
        QStringList names;
    };
    const Case cases[] = {
        {QStringLiteral("utun3"), true, {QStringLiteral("utun3")}},
        {QStringLiteral("en0"), false, {}},
        {QStringLiteral("utun7"), false, {}},
        {std::nullopt, true, {QStringLiteral("utun3"), QStringLiteral("utun5")}},
    };
    for (const Case& c : cases) {
        env.paths->routeInterface = c.route;
        const M::TunnelDetection found = monitor.detectActiveTunnelInterfaces();
        EXPECT_EQ(found.isActive, c.active) << c.route.value_or(QStringLiteral("(no route)")).toStdString();
        EXPECT_EQ(found.names, c.names) << c.route.value_or(QStringLiteral("(no route)")).toStdString();
    }

    // Neither a missing interface list nor an empty one reports an active tunnel.
    env.interfaces->set(std::nullopt);
    EXPECT_FALSE(monitor.detectActiveTunnelInterfaces().isActive);
    env.interfaces->set(std::vector<platform::InterfaceAddress>{});
    EXPECT_FALSE(monitor.detectActiveTunnelInterfaces().isActive);
}

// While ping is reported unavailable, ping returns nullopt without running anything, even though
// an answer is prepared, and three batches write only one log line, which carries the reason.
// Clearing the reason makes the same call succeed.
TEST_F(PathDiagnosticsTest, AMissingPingToolIsLoggedOnceWithItsReason) {
    env.paths->pingAnswers.insert(QStringLiteral("127.0.0.1"), {1, 0.1, 0});
    env.paths->pingUnavailable = QStringLiteral("no ping executable on PATH");
    for (int batch = 0; batch < 3; ++batch)
        EXPECT_FALSE(QCoro::waitFor(monitor.ping(QStringLiteral("127.0.0.1"), 8, 1000)));
    EXPECT_TRUE(env.paths->pinged.isEmpty());
    const auto lines = env.platform.log->matching(QStringLiteral("Ping figures unavailable"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].message.contains(QStringLiteral("no ping executable on PATH")))
        << lines[0].message.toStdString();

    env.paths->pingUnavailable.clear();
    EXPECT_TRUE(QCoro::waitFor(monitor.ping(QStringLiteral("127.0.0.1"), 8, 1000)));
}

// The environment's fake resolver answers 12.5 ms by default; a resolver answer of false, or an
// empty name, yields no figure.
TEST_F(PathDiagnosticsTest, TimedLookup) {
    EXPECT_EQ(QCoro::waitFor(monitor.measureDNSLookupMs(QStringLiteral("127.0.0.1"))), 12.5);
    env.resolver->answer = [](const QString&) { return false; };
    EXPECT_FALSE(QCoro::waitFor(monitor.measureDNSLookupMs(QStringLiteral("127.0.0.1"))));
    EXPECT_FALSE(QCoro::waitFor(monitor.measureDNSLookupMs(QString())));

    // The system resolver answers a numeric name without asking anyone.
    platform::SystemNameResolver system;
    const auto ms = QCoro::waitFor(system.timedResolve(QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(ms);
    EXPECT_GE(*ms, 0);
}

// The test environment's own settings point the resolver at a loopback address. Whitespace-only
// values count as unset, so each target falls back to its public default.
TEST_F(PathDiagnosticsTest, TargetsComeFromSettingsWithPublicDefaults) {
    const auto local = monitor.diagnosticsTargets();
    EXPECT_EQ(local.resolverAddress, QStringLiteral("127.0.0.1"));
    for (const QString& key :
         {M::resolverAddressKey, M::resolverHostKey, M::captivePortalHostKey, M::browserPortalHostKey})
        env.defaults->setValue(key, QStringLiteral("  "));
    const auto defaults = monitor.diagnosticsTargets();
    EXPECT_EQ(defaults.resolverAddress, QStringLiteral("1.1.1.1"));
    EXPECT_EQ(defaults.resolverHost, QStringLiteral("one.one.one.one"));
    EXPECT_EQ(defaults.captivePortalHost, QStringLiteral("captive.apple.com"));
    EXPECT_EQ(defaults.browserPortalHost, QStringLiteral("detectportal.firefox.com"));
}

// Adds a loopback HTTP server started in SetUp; url() builds a plain-http address on it, and
// probe() awaits one fetchCaptiveProbe for a path and the expected body fragment.
class CaptivePortalTest : public PathDiagnosticsTest {
protected:
    LocalHttpServer server;
    void SetUp() override { ASSERT_TRUE(server.listen()); }
    QUrl url(const char* path) const {
        return QUrl(QStringLiteral("http://%1%2").arg(server.hostAndPort(), path));
    }
    Captive probe(const char* path, const char* fragment) {
        return QCoro::waitFor(monitor.fetchCaptiveProbe(url(path), QString::fromLatin1(fragment)));
    }
};

// A probe is clear when the final page's body contains the fragment, ignoring case as /shouting
// shows, and detected otherwise. Redirects are followed and the page they reach is judged. A 511
// status is detected even with a matching body, and a closed port gives unreachable.
TEST_F(CaptivePortalTest, OneProbe) {
    server.handler = [this](const RecordedRequest& r) {
        CannedResponse answer;
        if (r.target == "/hotspot-detect.html")
            answer.body = "<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>";
        else if (r.target == "/redirect") {
            answer.status = 302;
            answer.reason = "Found";
            answer.headers = {{"Location", url("/login").toString().toUtf8()}};
        } else if (r.target == "/login")
            answer.body = "<html>Please sign in</html>";
        else if (r.target == "/portal") {
            answer.status = 511;
            answer.reason = "Network Authentication Required";
            answer.body = "Success";
        } else if (r.target == "/shouting")
            answer.body = "SUCCESS\n";
        return answer;
    };
    EXPECT_EQ(probe("/hotspot-detect.html", "Success"), Captive::clear);
    EXPECT_EQ(probe("/redirect", "Success"), Captive::detected); // judged on the page it ends at
    EXPECT_EQ(probe("/portal", "Success"), Captive::detected);
    EXPECT_EQ(probe("/shouting", "Success"), Captive::clear);

    // The probe is a GET that asks for no cached copy; the third request being /login shows the
    // redirect from the second was followed.
    const RecordedRequest& first = server.requests().front();
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.header("Cache-Control"), "no-cache");
    ASSERT_GE(server.requests().size(), 5u);
    EXPECT_EQ(server.requests().at(2).target, "/login");

    const QUrl closed(QStringLiteral("http://127.0.0.1:%1/success.txt").arg(testsupport::closedLocalPort()));
    EXPECT_EQ(QCoro::waitFor(monitor.fetchCaptiveProbe(closed, QStringLiteral("success"))),
              Captive::unreachable);
}

// The final response is judged: a redirect whose target cannot be fetched is no answer at all.
TEST_F(CaptivePortalTest, ARedirectWhoseTargetFailsIsUnreachable) {
    // A TLS server whose certificate the environment's client accepts but the Qt client does not.
    // The plain server redirects /to-refused to a closed port and every other path to this server.
    LocalHttpServer tls(LocalHttpServer::Mode::Tls);
    ASSERT_TRUE(tls.listen());
    tls.handler = [](const RecordedRequest&) { return CannedResponse{200, "OK", {}, "Success"}; };
    const QByteArray refused =
        QStringLiteral("http://127.0.0.1:%1/login").arg(testsupport::closedLocalPort()).toUtf8();
    const QByteArray secure = QStringLiteral("https://%1/login").arg(tls.hostAndPort()).toUtf8();
    server.handler = [&](const RecordedRequest& r) {
        CannedResponse answer{302, "Found", {}, "Success"};
        answer.headers = {{"Location", r.target == "/to-refused" ? refused : secure}};
        return answer;
    };

    // A client that does not trust the test certificate, as a real one would not.
    platform::Services strictServices = env.services();
    strictServices.http = std::make_shared<platform::QtHttpClient>();
    M strict{strictServices};
    const struct {
        M* monitor;
        const char* path;
        Captive expected;
    } cases[] = {
        {&monitor, "/to-refused", Captive::unreachable},
        {&strict, "/to-refused", Captive::unreachable},
        {&strict, "/to-tls", Captive::unreachable}, // untrusted certificate
        {&monitor, "/to-tls", Captive::clear},      // the same page, trusted
    };
    for (const auto& c : cases)
        EXPECT_EQ(QCoro::waitFor(c.monitor->fetchCaptiveProbe(url(c.path), QStringLiteral("Success"))),
                  c.expected)
            << c.path << (c.monitor == &strict ? " (untrusting client)" : "");
}

// Cancelling the handle before the fetch is awaited ends the probe as unreachable instead of
// waiting on the server.
TEST_F(CaptivePortalTest, ACancelledCheckAbandonsItsProbes) {
    auto handle = std::make_shared<TaskHandle>();
    auto pending = monitor.fetchCaptiveProbe(url("/hotspot-detect.html"), QStringLiteral("Success"), handle);
    handle->cancel();
    EXPECT_EQ(QCoro::waitFor(pending), Captive::unreachable);
}

// With both hosts on the server, /hotspot-detect.html lacks its fragment and is detected,
// /success.txt matches and is clear, and the combined result is detected. Both paths are fetched,
// in no fixed order.
TEST_F(CaptivePortalTest, BothProbesFromSettingsAndTheirCombination) {
    server.handler = [](const RecordedRequest& r) {
        CannedResponse answer;
        answer.body = r.target == "/success.txt" ? "success\n" : "nothing here";
        return answer;
    };
    env.defaults->setValue(M::captivePortalHostKey, server.hostAndPort());
    env.defaults->setValue(M::browserPortalHostKey, server.hostAndPort());
    EXPECT_EQ(QCoro::waitFor(monitor.checkCaptivePortalStatus()), Captive::detected);
    std::vector<QByteArray> targets;
    for (const auto& r : server.requests())
        targets.push_back(r.target);
    EXPECT_THAT(targets, ::testing::UnorderedElementsAre("/hotspot-detect.html", "/success.txt"));

    // The first host now points at a closed port, so its probe is unreachable while the other
    // probe stays clear.
    env.defaults->setValue(M::captivePortalHostKey,
                           QStringLiteral("127.0.0.1:%1").arg(testsupport::closedLocalPort()));
    EXPECT_EQ(QCoro::waitFor(monitor.checkCaptivePortalStatus()), Captive::clear); // clear beats unreachable

    // A host setting that would change the path is refused rather than followed.
    env.defaults->setValue(M::captivePortalHostKey, QStringLiteral("127.0.0.1/elsewhere?"));
    env.defaults->setValue(M::browserPortalHostKey, QStringLiteral("127.0.0.1 x"));
    const auto before = server.requests().size();
    EXPECT_EQ(QCoro::waitFor(monitor.checkCaptivePortalStatus()), Captive::unknown);
    EXPECT_EQ(server.requests().size(), before);

    struct Case {
        std::optional<Captive> a, b;
        Captive combined;
    };
    // The merge ranks detected over clear and clear over unreachable. When one answer is missing
    // it takes the other, and it gives unknown only when both are missing.
    const Case cases[] = {
        {Captive::clear, Captive::unreachable, Captive::clear},
        {Captive::detected, Captive::clear, Captive::detected},
        {Captive::unreachable, Captive::detected, Captive::detected},
        {Captive::unreachable, Captive::unreachable, Captive::unreachable},
        {std::nullopt, Captive::unreachable, Captive::unreachable},
        {std::nullopt, std::nullopt, Captive::unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(M::combineCaptiveProbes(c.a, c.b), c.combined);
}

} // namespace

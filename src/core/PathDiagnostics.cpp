#include "core/NetworkQualityMonitor.h"
#include "services/AppLogger.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QHostAddress>
#include <QLocale>
#include <QPromise>
#include <QSet>
#include <algorithm>
#include <atomic>

namespace {

constexpr unsigned interfaceUp = 0x1;
constexpr unsigned interfaceLoopback = 0x8;
constexpr unsigned interfacePointToPoint = 0x10;
constexpr unsigned interfaceRunning = 0x40;
constexpr int inet4Family = 2;

constexpr int pingCount = 8;
constexpr int pingTimeoutMs = 1000;
constexpr std::chrono::milliseconds probeTimeout{4000};

const QString defaultResolverAddress = QStringLiteral("1.1.1.1");
const QString defaultResolverHost = QStringLiteral("one.one.one.one");
const QString defaultCaptivePortalHost = QStringLiteral("captive.apple.com");
const QString defaultBrowserPortalHost = QStringLiteral("detectportal.firefox.com");

// The settings only name a host (and port); the scheme and path stay fixed, so a stored value can
// never turn the probe into a request for something else.
std::optional<QUrl> probeUrl(const QString& host, const QString& path) {
    const QUrl url(QStringLiteral("http://") + host + path, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.path() != path || url.hasQuery() || url.hasFragment() ||
        !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

// Only a literal IPv4 address goes to ping, so the setting cannot smuggle in an option.
std::optional<QString> ipv4Literal(const QString& text) {
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return address.toString();
}

} // namespace

NetworkQualityMonitor::DiagnosticsTargets NetworkQualityMonitor::diagnosticsTargets() const {
    auto read = [this](const QString& key, const QString& fallback) {
        const QString value =
            m_services.defaults ? m_services.defaults->stringValue(key).trimmed() : QString();
        return value.isEmpty() ? fallback : value;
    };
    return {read(resolverAddressKey, defaultResolverAddress), read(resolverHostKey, defaultResolverHost),
            read(captivePortalHostKey, defaultCaptivePortalHost),
            read(browserPortalHostKey, defaultBrowserPortalHost)};
}

QCoro::Task<std::optional<NetworkQualityMonitor::PingStats>>
NetworkQualityMonitor::ping(QString host, int count, int timeoutMs) {
    const std::shared_ptr<platform::PathTools> tools = m_services.pathTools;
    if (!tools)
        co_return std::nullopt;
    if (const QString reason = tools->pingUnavailableReason(); !reason.isEmpty()) {
        if (!std::exchange(m_pingUnavailableLogged, true))
            AppLogger::shared().warning(QStringLiteral("Ping figures unavailable"), AppLogCategory::quality,
                                        {{QStringLiteral("reason"), reason}});
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<PingStats>> batch = tools->ping(std::move(host), count, timeoutMs);
    const std::optional<PingStats> stats = co_await batch;
    co_return stats;
}

std::optional<QString> NetworkQualityMonitor::getGatewayIP() const {
    if (!m_services.pathTools)
        return std::nullopt;
    return m_services.pathTools->defaultGatewayIPv4();
}

std::optional<QString> NetworkQualityMonitor::defaultRouteInterfaceName() const {
    if (!m_services.pathTools)
        return std::nullopt;
    return m_services.pathTools->defaultRouteInterfaceName();
}

NetworkQualityMonitor::TunnelDetection NetworkQualityMonitor::detectActiveTunnelInterfaces() const {
    if (!m_services.interfaces || !m_services.pathTools)
        return {};
    const auto entries = m_services.interfaces->list();
    if (!entries || entries->empty())
        return {};
    const QStringList prefixes = m_services.pathTools->tunnelNamePrefixes();
    const int inet6Family = m_services.pathTools->inet6Family();
    constexpr unsigned required = interfaceUp | interfaceRunning | interfacePointToPoint;

    QSet<QString> tunnels;
    for (const platform::InterfaceAddress& entry : *entries) {
        const bool tunnelName = std::any_of(prefixes.begin(), prefixes.end(), [&](const QString& prefix) {
            return entry.name.startsWith(prefix);
        });
        // A tunnel with only a link-level address carries no traffic yet.
        const bool routable = entry.family == inet4Family || entry.family == inet6Family;
        if (tunnelName && (entry.flags & required) == required && !(entry.flags & interfaceLoopback) &&
            routable)
            tunnels.insert(entry.name);
    }
    QStringList names(tunnels.begin(), tunnels.end());
    names.sort();

    const std::optional<QString> defaultInterface = defaultRouteInterfaceName();
    if (!defaultInterface)
        return {!names.isEmpty(), names};
    // Tunnels that do not carry the default route leave the traffic alone.
    if (tunnels.contains(*defaultInterface))
        return {true, {*defaultInterface}};
    return {};
}

QCoro::Task<std::optional<double>> NetworkQualityMonitor::measureDNSLookupMs(QString host) {
    const std::shared_ptr<platform::NameResolver> resolver = m_services.resolver;
    if (!resolver || host.isEmpty())
        co_return std::nullopt;
    QCoro::Task<std::optional<double>> lookup = resolver->timedResolve(std::move(host));
    const std::optional<double> ms = co_await lookup;
    co_return ms;
}

QCoro::Task<NetworkQualityMonitor::CaptivePortalStatus>
NetworkQualityMonitor::fetchCaptiveProbe(QUrl url, QString expectedBodyFragment, TaskHandlePtr cancellation) {
    const std::shared_ptr<platform::HttpClient> http = m_services.http;
    if (!http)
        co_return CaptivePortalStatus::unreachable;

    // The answer arrives on the client's thread; a cancellation of the check may beat it. Whichever
    // comes first settles the probe.
    struct Outcome {
        std::atomic<bool> settled{false};
        QPromise<std::optional<platform::HttpResponse>> promise;
        void settle(std::optional<platform::HttpResponse> response) {
            if (settled.exchange(true))
                return;
            promise.addResult(std::move(response));
            promise.finish();
        }
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->promise.start();
    QFuture<std::optional<platform::HttpResponse>> answer = outcome->promise.future();
    if (cancellation)
        cancellation->onCancel([outcome] { outcome->settle(std::nullopt); });

    platform::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeout = probeTimeout;
    request.followRedirects = true;
    request.bypassCaches = true;
    http->send(std::move(request),
               [outcome](platform::HttpResponse response) { outcome->settle(std::move(response)); });

    const std::optional<platform::HttpResponse> response = co_await answer;
    if (!response || response->failure || !response->status)
        co_return CaptivePortalStatus::unreachable;
    if (*response->status < 200 || *response->status > 399)
        co_return CaptivePortalStatus::detected;
    const QString body = platform::decodeToolOutput(response->body).value_or(QString());
    const QLocale locale;
    co_return locale.toLower(body).contains(locale.toLower(expectedBodyFragment))
        ? CaptivePortalStatus::clear
        : CaptivePortalStatus::detected;
}

NetworkQualityMonitor::CaptivePortalStatus
NetworkQualityMonitor::combineCaptiveProbes(std::optional<CaptivePortalStatus> first,
                                            std::optional<CaptivePortalStatus> second) {
    auto either = [&](CaptivePortalStatus s) { return first == s || second == s; };
    if (either(CaptivePortalStatus::detected))
        return CaptivePortalStatus::detected;
    if (either(CaptivePortalStatus::clear))
        return CaptivePortalStatus::clear;
    if (either(CaptivePortalStatus::unreachable))
        return CaptivePortalStatus::unreachable;
    return CaptivePortalStatus::unknown;
}

QCoro::Task<NetworkQualityMonitor::CaptivePortalStatus>
NetworkQualityMonitor::checkCaptivePortalStatus(TaskHandlePtr cancellation) {
    const DiagnosticsTargets targets = diagnosticsTargets();
    const std::optional<QUrl> vendorUrl =
        probeUrl(targets.captivePortalHost, QStringLiteral("/hotspot-detect.html"));
    const std::optional<QUrl> browserUrl =
        probeUrl(targets.browserPortalHost, QStringLiteral("/success.txt"));
    // Both probes are under way before either is awaited.
    std::optional<QCoro::Task<CaptivePortalStatus>> vendorProbe, browserProbe;
    if (vendorUrl)
        vendorProbe.emplace(fetchCaptiveProbe(*vendorUrl, QStringLiteral("Success"), cancellation));
    if (browserUrl)
        browserProbe.emplace(fetchCaptiveProbe(*browserUrl, QStringLiteral("success"), cancellation));
    std::optional<CaptivePortalStatus> vendor, browser;
    if (vendorProbe)
        vendor = co_await *vendorProbe;
    if (browserProbe)
        browser = co_await *browserProbe;
    co_return combineCaptiveProbes(vendor, browser);
}

QCoro::Task<void> NetworkQualityMonitor::runPingDiagnostics(std::uint64_t generation, TaskHandlePtr handle) {
    using M = NetworkQualityMonitor;
    QPointer<NetworkQualityMonitor> self(this);
    // Cancellation is not observed here; only a newer check silences these figures.
    auto current = [&] { return self && isCurrentCheck(generation); };

    const DiagnosticsTargets targets = diagnosticsTargets();
    QCoro::Task<std::optional<double>> lookup = measureDNSLookupMs(targets.resolverHost);
    QCoro::Task<CaptivePortalStatus> portal = checkCaptivePortalStatus(handle);

    const TunnelDetection tunnels = detectActiveTunnelInterfaces();
    if (current()) {
        publish(m_figures.hasActiveTunnel, tunnels.isActive, &M::hasActiveTunnelChanged);
        publish(m_figures.tunnelInterfaceNames, tunnels.names, &M::tunnelInterfaceNamesChanged);
    }

    const std::optional<QString> gateway = getGatewayIP();
    if (gateway) {
        QCoro::Task<std::optional<PingStats>> batch = ping(*gateway, pingCount, pingTimeoutMs);
        const std::optional<PingStats> stats = co_await batch;
        if (current()) {
            publish(m_figures.gatewayLatencyMs, stats ? std::optional(stats->avg) : std::nullopt,
                    &M::gatewayLatencyMsChanged);
            publish(m_figures.gatewayPacketLossPercent,
                    stats ? std::optional(stats->packetLossPercent) : std::nullopt,
                    &M::gatewayPacketLossPercentChanged);
            publish(m_figures.gatewayJitterMs, stats ? std::optional(stats->stddev) : std::nullopt,
                    &M::gatewayJitterMsChanged);
        }
    }

    std::optional<PingStats> internet;
    if (const std::optional<QString> address = ipv4Literal(targets.resolverAddress)) {
        QCoro::Task<std::optional<PingStats>> batch = ping(*address, pingCount, pingTimeoutMs);
        internet = co_await batch;
    }
    if (current()) {
        publish(m_figures.internetLatencyMs, internet ? std::optional(internet->avg) : std::nullopt,
                &M::internetLatencyMsChanged);
        publish(m_figures.internetPacketLossPercent,
                internet ? std::optional(internet->packetLossPercent) : std::nullopt,
                &M::internetPacketLossPercentChanged);
        publish(m_figures.internetJitterMs, internet ? std::optional(internet->stddev) : std::nullopt,
                &M::internetJitterMsChanged);
    }

    const std::optional<double> dnsMs = co_await lookup;
    if (current())
        publish(m_figures.dnsLookupMs, dnsMs, &M::dnsLookupMsChanged);
    const CaptivePortalStatus status = co_await portal;
    if (current())
        publish(m_figures.captivePortalStatus, status, &M::captivePortalStatusChanged);
}

/*
 * Reads Wi-Fi state over nl80211 and builds scan results, handing a scan to NetworkManager when
 * the kernel may not or will not trigger it. LinuxWiFiClient opens the transport lazily, picks one
 * station-mode interface and hands out a LinuxWiFiInterface bound to it. That interface object
 * asks the kernel afresh on each call, and it shares the client's context for the options and the
 * NetworkManager link. The station choice is cached only while the event monitor follows interface
 * changes, since the monitor's callback is what drops the cache. m_mutex guards the transport, and
 * m_stationMutex guards the cached station and the last choice.
 */
#include "platform/linux/LinuxWiFiClient.h"

#include "platform/linux/Ieee80211Elements.h"
#include "platform/linux/RouteLookup.h"

#include <QCoro/QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <linux/nl80211.h>

namespace platform {

using namespace nl80211;

namespace {

// Whether a station interface has an access point (a peer that is no TDLS link).
bool hasAccessPoint(Transport& t, uint32_t ifindex) {
    // A dump of the interface's stations; a failed request counts as no access point.
    const Reply r = t.request(NL80211_CMD_GET_STATION, interfaceDumpRequest(ifindex), true);
    if (!r)
        return false;
    return std::any_of(r->begin(), r->end(), [](const Message& m) {
        const auto s = parseStation(m.attributes);
        return s && !s->tdlsPeer;
    });
}

// The kernel's error, said of what failed.
Error kernelError(Error error, const QString& what) {
    error.description = QStringLiteral("%1: %2").arg(what, error.description);
    return error;
}

} // namespace

namespace linuxwifi {

// The interface index of the kernel's route to the probe address. Absent when the lookup cannot be
// made or the kernel answers with an error.
std::optional<uint32_t> internetRouteInterfaceIndex() {
    const auto route = rtnetlink::lookupRoute(QString::fromLatin1(rtnetlink::kInternetProbeAddress));
    if (!route || !route->ok())
        return std::nullopt;
    return route->value().oif;
}

std::optional<InterfaceInfo>
chooseStationInterface(const std::vector<StationCandidate>& stations,
                       const std::function<std::optional<uint32_t>()>& defaultRouteInterfaceIndex) {
    std::vector<const StationCandidate*> byIndex;
    for (const auto& s : stations)
        byIndex.push_back(&s);
    // The stable sort by ifindex makes the pick independent of the dump's order.
    std::stable_sort(byIndex.begin(), byIndex.end(),
                     [](const StationCandidate* a, const StationCandidate* b) {
                         return a->info.ifindex < b->info.ifindex;
                     });
    std::vector<const StationCandidate*> connected;
    for (const StationCandidate* s : byIndex)
        if (s->connected)
            connected.push_back(s);
    // The route breaks a tie only when several stations are connected. With 3 and 5 connected and
    // the route on 5 the answer is 5; with no route answer it falls to 3 below.
    if (connected.size() > 1 && defaultRouteInterfaceIndex)
        if (const auto oif = defaultRouteInterfaceIndex())
            for (const StationCandidate* s : connected)
                if (s->info.ifindex == *oif)
                    return s->info;
    if (!connected.empty())
        return connected.front()->info;
    // When nothing is connected, takes the first interface that is up, else the lowest index of
    // all; an empty list gives nothing.
    for (const StationCandidate* s : byIndex)
        if (s->up)
            return s->info;
    if (!byIndex.empty())
        return byIndex.front()->info;
    return std::nullopt;
}

} // namespace linuxwifi

// --- LinuxWiFiInterface ----------------------------------------------------------------------------------

LinuxWiFiInterface::LinuxWiFiInterface(std::shared_ptr<linuxwifi::Context> context,
                                       std::shared_ptr<Transport> transport, InterfaceInfo info)
    : m_context(std::move(context)), m_transport(std::move(transport)), m_info(std::move(info)) {}

// A non-dump GET_INTERFACE request; a message is used only if it names this interface's index.
std::optional<InterfaceInfo> LinuxWiFiInterface::currentInfo() const {
    const Reply r = m_transport->request(NL80211_CMD_GET_INTERFACE, interfaceRequest(m_info.ifindex), false);
    if (!r)
        return std::nullopt;
    for (const Message& m : *r)
        if (auto i = parseInterface(m.attributes); i && i->ifindex == m_info.ifindex)
            return i;
    return std::nullopt;
}

std::optional<StationInfo> LinuxWiFiInterface::accessPoint() const {
    // A station-mode interface has one peer station: its access point (TDLS peers aside).
    const Reply r = m_transport->request(NL80211_CMD_GET_STATION, interfaceDumpRequest(m_info.ifindex), true);
    if (!r)
        return std::nullopt;
    for (const Message& m : *r)
        if (auto s = parseStation(m.attributes); s && !s->tdlsPeer)
            return s;
    return std::nullopt;
}

// Every parseable BSS in the kernel's scan list for this interface; absent only when the dump
// fails.
std::optional<std::vector<BssInfo>> LinuxWiFiInterface::scanDump() const {
    const Reply r = m_transport->request(NL80211_CMD_GET_SCAN, interfaceDumpRequest(m_info.ifindex), true);
    if (!r)
        return std::nullopt;
    std::vector<BssInfo> out;
    for (const Message& m : *r)
        if (auto b = parseBss(m.attributes))
            out.push_back(std::move(*b));
    return out;
}

std::vector<SurveyInfo> LinuxWiFiInterface::surveys() const {
    const Reply r = m_transport->request(NL80211_CMD_GET_SURVEY, interfaceDumpRequest(m_info.ifindex), true);
    std::vector<SurveyInfo> out;
    if (!r)
        return out; // many drivers keep no survey: no noise figure then
    for (const Message& m : *r)
        if (auto s = parseSurvey(m.attributes))
            out.push_back(*s);
    return out;
}

bool LinuxWiFiInterface::powerOn() const {
    return linuxwifi::powerOn(m_context->options.sysfsRoot, m_info.name);
}

std::optional<QString> LinuxWiFiInterface::ssid() const {
    const auto info = currentInfo();
    if (info && info->ssid)
        return ieee80211::networkName(*info->ssid);
    // Older kernels leave the name out of the interface; the BSS it is associated with has it.
    if (!accessPoint())
        return std::nullopt;
    const auto bsses = scanDump();
    if (!bsses)
        return std::nullopt;
    const auto bss = associatedBss(*bsses);
    if (!bss)
        return std::nullopt;
    const auto name = bss->ssid();
    return name ? ieee80211::networkName(*name) : std::nullopt;
}

std::optional<QString> LinuxWiFiInterface::bssid() const {
    if (const auto ap = accessPoint())
        return formatMac(ap->mac);
    return std::nullopt;
}

// The latest signal, else the average, else 0 when neither is reported or there is no access
// point.
int LinuxWiFiInterface::rssiValue() const {
    const auto ap = accessPoint();
    if (!ap)
        return 0;
    return ap->signalDbm.value_or(ap->signalAverageDbm.value_or(0));
}

// Gives 0 when the surveys yield no noise; noiseInUse is passed no frequency when the interface
// reports none.
int LinuxWiFiInterface::noiseMeasurement() const {
    const auto info = currentInfo();
    return noiseInUse(surveys(), info ? info->frequency : std::nullopt).value_or(0);
}

double LinuxWiFiInterface::transmitRate() const {
    const auto ap = accessPoint();
    return ap ? ap->txBitrateMbps.value_or(0.0) : 0.0;
}

std::optional<WiFiChannel> LinuxWiFiInterface::wlanChannel() const {
    const auto info = currentInfo();
    // The width code is 0 when the kernel reports a frequency but no channel width.
    if (info && info->frequency)
        return WiFiChannel{channelForFrequency(*info->frequency),
                           info->channelWidth ? widthCodeForChannelWidth(*info->channelWidth) : 0};
    // Without a channel on the interface, the associated BSS tells its own.
    if (!accessPoint())
        return std::nullopt;
    const auto bsses = scanDump();
    const auto bss = bsses ? associatedBss(*bsses) : std::nullopt;
    if (!bss || !bss->frequency)
        return std::nullopt;
    // Builds the channel the same way a scan entry does; no noise is passed because only the
    // channel is kept.
    return scanEntryFromBss(*bss, std::nullopt).wlanChannel;
}

std::optional<QString> LinuxWiFiInterface::interfaceName() const {
    return m_info.name;
}

std::optional<ScanEntry> LinuxWiFiInterface::associatedScanEntry() const {
    // The kernel keeps the BSS it is associated with in its scan list, marked as such.
    const auto bsses = scanDump();
    const auto bss = bsses ? associatedBss(*bsses) : std::nullopt;
    if (!bss)
        return std::nullopt;
    return scanEntryFromBss(*bss,
                            bss->frequency ? noiseOnFrequency(surveys(), *bss->frequency) : std::nullopt);
}

// Keeps connections bound to no interface or to this one. A failed NetworkManager read gives an
// empty list.
QCoro::Task<std::vector<SavedWiFiConnection>> LinuxWiFiInterface::savedConnections() const {
    std::vector<SavedWiFiConnection> out;
    const auto all = co_await m_context->networkManager.savedWiFiConnections();
    if (!all)
        co_return out;
    for (const auto& c : *all)
        if (c.interfaceName.isEmpty() ||
            c.interfaceName == m_info.name) // bound to another interface: not ours
            out.push_back(c);
    co_return out;
}

QCoro::Task<SavedNetworks> LinuxWiFiInterface::savedNetworks() {
    const std::vector<SavedWiFiConnection> connections = co_await savedConnections();
    SavedNetworks saved;
    // Engaged even when nothing is saved, so networkProfiles reports an empty list rather than
    // none.
    saved.profiles.emplace();
    for (const auto& c : connections) {
        const auto name = ieee80211::networkName(c.ssid);
        // Every connection gives a profile, even one whose SSID yields no name. preferred holds
        // each name once, in first-seen order.
        saved.profiles->push_back({name});
        // The connections that may join on their own are the preferred networks.
        if (c.autoconnect && name &&
            std::find(saved.preferred.begin(), saved.preferred.end(), *name) == saved.preferred.end())
            saved.preferred.push_back(*name);
    }
    co_return saved;
}

std::optional<std::vector<SavedProfile>> LinuxWiFiInterface::networkProfiles() const {
    // Blocks until the coroutine ends; the cast is needed because savedNetworks is not const.
    return QCoro::waitFor(const_cast<LinuxWiFiInterface*>(this)->savedNetworks()).profiles;
}

std::vector<QString> LinuxWiFiInterface::preferredNetworkNames() const {
    return QCoro::waitFor(const_cast<LinuxWiFiInterface*>(this)->savedNetworks()).preferred;
}

// true means the kernel refused for lack of permission and NetworkManager should scan. false means
// the kernel scan finished. Aborts, timeouts and other refusals come back as errors.
Result<bool> LinuxWiFiInterface::kernelScan(const std::optional<QByteArray>& ssid) const {
    const auto timeout = m_context->options.scanTimeout;
    const ScanOutcome outcome =
        m_transport->triggerScan(m_info.ifindex, triggerScanRequest(m_info.ifindex, ssid), timeout);
    if (outcome)
        return false;
    // Keeps the kernel's error code and rewrites only its description for aborts and timeouts.
    Error error = outcome.error().error;
    switch (outcome.error().kind) {
    case ScanFailure::Kind::Aborted:
        error.description = QStringLiteral("The scan of %1 was aborted").arg(m_info.name);
        return error;
    case ScanFailure::Kind::TimedOut:
        // Shows the timeout in seconds, so 2500 ms reads as 2.5.
        error.description = QStringLiteral("The scan of %1 did not finish within %2 s")
                                .arg(m_info.name)
                                .arg(std::chrono::duration<double>(timeout).count());
        return error;
    case ScanFailure::Kind::Refused:
        break;
    }
    // A capability that the kernel still does not honour (a user namespace, a security module): let
    // NetworkManager scan instead.
    if (error.code == -EPERM || error.code == -EACCES)
        return true;
    return kernelError(std::move(error), QStringLiteral("The kernel refused to scan on %1").arg(m_info.name));
}

// Reads the dump left by a scan. Unparseable entries are skipped, noise comes from the surveys for
// each frequency, and there is one entry per access point. Networks without an SSID are then
// dropped unless includeHidden is set.
ScanResult LinuxWiFiInterface::readScan(const std::optional<QByteArray>& ssid, bool includeHidden) const {
    const Reply r = m_transport->request(NL80211_CMD_GET_SCAN, interfaceDumpRequest(m_info.ifindex), true);
    if (!r)
        return kernelError(r.error(), QStringLiteral("Cannot read the scan results of %1").arg(m_info.name));
    std::vector<ScanEntry> entries;
    const auto noise = surveys();
    for (const Message& m : *r) {
        const auto bss = parseBss(m.attributes);
        if (!bss)
            continue;
        // A directed scan answers for its name only; the dump also holds every other network in range.
        if (ssid && bss->ssid() != *ssid)
            continue;
        ScanEntry e =
            scanEntryFromBss(*bss, bss->frequency ? noiseOnFrequency(noise, *bss->frequency) : std::nullopt);
        entries.push_back(std::move(e));
    }
    // De-duplicates before the hidden entries are dropped.
    entries = oneEntryPerAccessPoint(std::move(entries));
    if (!includeHidden)
        std::erase_if(entries, [](const ScanEntry& e) { return !e.ssid; });
    return entries;
}

// Triggers a kernel scan first when the options allow it. NetworkManager scans instead when they
// do not, or when kernelScan asks for it. The results are then read on the pool. Any error ends
// the scan before reading.
QCoro::Task<ScanResult> LinuxWiFiInterface::scan(std::optional<QByteArray> ssid, bool includeHidden) {
    // The context and transport are held here, so the pool's work never outlives what it reads.
    const std::shared_ptr<linuxwifi::Context> context = m_context;
    // A missing mayTriggerScans callback counts as not allowed.
    const bool mayTrigger = context->options.mayTriggerScans && context->options.mayTriggerScans();
    bool leaveToNetworkManager = !mayTrigger;
    if (mayTrigger) {
        // The kernel's scan wait blocks its thread, so it runs on the pool.
        QFuture<Result<bool>> kernel =
            QtConcurrent::run(QThreadPool::globalInstance(), [this, ssid] { return kernelScan(ssid); });
        const Result<bool> outcome = co_await kernel;
        if (!outcome)
            co_return outcome.error();
        leaveToNetworkManager = *outcome;
    }
    if (leaveToNetworkManager) {
        Result<void> requested =
            co_await context->networkManager.requestScan(m_info.name, ssid, context->options.scanTimeout);
        if (!requested) {
            Error& error = requested.error();
            // The capability hint is added only when the kernel was never tried.
            if (error.code == static_cast<int>(NetworkManagerScanError::Unavailable) && !mayTrigger)
                error.description +=
                    QStringLiteral("; scanning without it needs the CAP_NET_ADMIN capability");
            co_return error;
        }
    }
    // Reading makes kernel requests too, so it also runs on the pool.
    QFuture<ScanResult> results = QtConcurrent::run(
        QThreadPool::globalInstance(), [this, ssid, includeHidden] { return readScan(ssid, includeHidden); });
    co_return co_await results;
}

ScanResult LinuxWiFiInterface::scanForNetworks(const std::optional<QByteArray>& ssid, bool includeHidden) {
    // Blocks the caller until the whole scan is done, including any NetworkManager step.
    return QCoro::waitFor(scan(ssid, includeHidden));
}

// Triggers no scan. Returns whatever the kernel already holds, hidden networks included, with one
// entry per access point.
std::optional<std::vector<ScanEntry>> LinuxWiFiInterface::cachedScanResults() const {
    const auto bsses = scanDump();
    if (!bsses)
        return std::nullopt;
    const auto noise = surveys();
    std::vector<ScanEntry> out;
    for (const BssInfo& b : *bsses)
        out.push_back(
            scanEntryFromBss(b, b.frequency ? noiseOnFrequency(noise, *b.frequency) : std::nullopt));
    return oneEntryPerAccessPoint(std::move(out));
}

// --- LinuxWiFiClient ------------------------------------------------------------------------------------

LinuxWiFiClient::LinuxWiFiClient(LinuxWiFiOptions options)
    : m_context(std::make_shared<linuxwifi::Context>(std::move(options))),
      m_monitor(linuxwifi::EventSourcePaths{m_context->options.sysfsRoot, m_context->options.rfkillDevice}) {
    // watchInterfaces says whether interface changes will be reported, and the station is cached
    // only then because its callback clears the cache. m_monitor is built from m_context's
    // options, so m_context must be initialized first.
    m_followsInterfaces = m_monitor.watchInterfaces([this] { forgetStationInterface(); });
    // The monitor calls back for the current choice and for whether it moved; both callbacks take
    // m_stationMutex.
    m_monitor.setChosenInterface([this] { return stationInterfaceName(); });
    m_monitor.setChoiceMoved([this] { return choiceMoved(); });
}

LinuxWiFiClient::~LinuxWiFiClient() = default;

std::shared_ptr<Transport> LinuxWiFiClient::transport() {
    std::lock_guard lock(m_mutex);
    // Asked again while missing: a driver may be loaded (a USB adapter plugged in) after start-up.
    if (!m_transport && m_context->options.openTransport)
        m_transport = m_context->options.openTransport();
    return m_transport;
}

// A cached choice, even a cached "none", is returned without asking the kernel.
std::optional<InterfaceInfo> LinuxWiFiClient::stationInterface(const std::shared_ptr<Transport>& t) {
    std::lock_guard lock(m_stationMutex);
    // Set but empty means no station was found and that answer is cached.
    if (m_station)
        return *m_station;
    if (!t) {
        // No nl80211 family: no Wi-Fi driver. Loading one adds a network interface, which drops this.
        if (m_followsInterfaces)
            m_station = std::optional<InterfaceInfo>();
        m_lastChoice = QString();
        return std::nullopt;
    }
    // A dump of every interface, of which only station-mode ones become candidates.
    const Reply r = t->request(NL80211_CMD_GET_INTERFACE, {}, true);
    if (!r)
        return std::nullopt; // a failed dump says nothing about the interfaces
    std::vector<linuxwifi::StationCandidate> stations;
    for (const Message& m : *r) {
        auto i = parseInterface(m.attributes);
        if (!i || i->iftype != static_cast<uint32_t>(NL80211_IFTYPE_STATION))
            continue;
        linuxwifi::StationCandidate s;
        // An interface whose up state cannot be read counts as down.
        s.up = linuxwifi::interfaceUp(m_context->options.sysfsRoot, i->name).value_or(false);
        // Kernels that leave the name out of the interface still list the access point as a station.
        s.connected = i->ssid.has_value() || hasAccessPoint(*t, i->ifindex);
        s.info = std::move(*i);
        stations.push_back(std::move(s));
    }
    const auto chosen =
        linuxwifi::chooseStationInterface(stations, m_context->options.defaultRouteInterfaceIndex);
    // The choice is cached only while interface changes are followed. m_lastChoice is updated in
    // either case, and an empty name means no station.
    if (m_followsInterfaces)
        m_station = chosen;
    m_lastChoice = chosen ? chosen->name : QString();
    return chosen;
}

// Names the interface to report after a change. Absent when no choice was recorded before this
// call, none is recorded now, or the name is unchanged. For example, wlan0 then wlan1 gives wlan1,
// and wlan0 then empty gives wlan0.
std::optional<QString> LinuxWiFiClient::choiceMoved() {
    std::optional<QString> before;
    {
        std::lock_guard lock(m_stationMutex);
        before = m_lastChoice;
    }
    (void)stationInterfaceName(); // chooses afresh; a failed dump leaves the last choice as it was
    std::optional<QString> now;
    {
        std::lock_guard lock(m_stationMutex);
        now = m_lastChoice;
    }
    if (!before || !now || *before == *now)
        return std::nullopt;
    // When no station is left, the one that went is the one to tell about.
    return now->isEmpty() ? *before : *now;
}

void LinuxWiFiClient::forgetStationInterface() {
    std::lock_guard lock(m_stationMutex);
    m_station.reset();
}

// Reads the cache under the lock, then releases it before stationInterface takes the same mutex
// again.
QString LinuxWiFiClient::stationInterfaceName() {
    {
        std::lock_guard lock(m_stationMutex);
        if (m_station)
            return *m_station ? (*m_station)->name : QString();
    }
    const auto chosen = stationInterface(transport());
    return chosen ? chosen->name : QString();
}

// Null without a transport or a station. Each call builds a new LinuxWiFiInterface that shares the
// context and transport.
std::shared_ptr<WiFiInterface> LinuxWiFiClient::interface() {
    const auto t = transport();
    if (!t)
        return nullptr;
    const auto chosen = stationInterface(t);
    if (!chosen)
        return nullptr;
    return std::make_shared<LinuxWiFiInterface>(m_context, t, *chosen);
}

// Event monitoring, the delegate and the wireless predicate all pass straight through to the
// monitor.
Result<void> LinuxWiFiClient::startMonitoringEvent(WiFiEventType type) {
    return m_monitor.start(type);
}

void LinuxWiFiClient::setDelegate(WiFiEventDelegate* delegate) {
    m_monitor.setDelegate(delegate);
}

void LinuxWiFiClient::setWirelessPredicate(std::function<bool(const QString&)> predicate) {
    m_monitor.setWirelessPredicate(std::move(predicate));
}

} // namespace platform

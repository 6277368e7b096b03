/*
 * Scans for Wi-Fi networks and publishes the results on the manager. scan() checks its
 * preconditions in this order: an interface, power, a fresh cached result, then no scan already
 * running. It then marks the manager as scanning and starts runScan without awaiting it. runScan
 * reads the saved networks, picks names for directed scans and awaits runScanBody, which merges
 * broadcast, cached and directed entries, sorts them by signal, drops hidden and repeated names
 * and derives the hotspot list. Either publishScanResult or publishScanFailure then clears
 * m_isScanning, so the guard set by scan() is released only through one of them.
 */
#include "core/ProductAnalytics.h"
#include "core/Published.h"
#include "core/WiFiManager.h"
#include "services/AppLogger.h"

#include <QCollator>
#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// Shared by two paths: a platform location error code, and a scan whose names all came back hidden
// while location is not authorized.
const QString kLocationServicesRequired = QStringLiteral("Location Services required");

// Empty or blank names count as hidden, as do the two placeholder texts in any case, so "  Hidden
// Network " is hidden.
bool isHiddenName(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return true;
    const QString lowered = trimmed.toLower();
    return lowered == QStringLiteral("hidden network") || lowered == QStringLiteral("<hidden>");
}

// The scan set keeps one entry per network; platform entries that describe the same network compare
// equal. Insertion order is kept so equal signals sort the same way every time.
void unite(std::vector<platform::ScanEntry>& set, const std::vector<platform::ScanEntry>& more) {
    // Each check is a linear search by ScanEntry equality, so merging costs set size times batch
    // size, and the first copy of a network is the one kept.
    for (const auto& entry : more)
        if (std::find(set.begin(), set.end(), entry) == set.end())
            set.push_back(entry);
}

// Exact, case-sensitive match; an entry without an SSID compares as the empty string.
bool containsName(const std::vector<platform::ScanEntry>& set, const QString& name) {
    return std::any_of(set.begin(), set.end(),
                       [&](const platform::ScanEntry& e) { return e.ssid.value_or(QString()) == name; });
}

} // namespace

// When failure is set, runScanBody returns at once and the lists stay empty; hiddenOnly is true
// only for a non-empty scan in which every name is hidden.
struct WiFiManager::ScanOutcome {
    std::optional<platform::Error> failure;
    QList<Network> networks;
    QList<PersonalHotspot> hotspots;
    bool hiddenOnly = false;
};

// The same trimmed, lowercased key that buildPersonalHotspotEntries uses to merge duplicates.
QString WiFiManager::PersonalHotspot::id() const {
    return ssid.trimmed().toLower();
}

// Case-insensitive substring match, so "Anna's iPhone" matches, and so does any name that merely
// contains a marker, such as "Pixelated".
bool WiFiManager::looksLikePersonalHotspot(const QString& name) {
    const QString lowered = name.trimmed().toLower();
    for (const char* marker : {"iphone", "ipad", "hotspot", "pixel", "galaxy"})
        if (lowered.contains(QLatin1String(marker)))
            return true;
    return false;
}

QList<WiFiManager::PersonalHotspot>
WiFiManager::buildPersonalHotspotEntries(const QList<Network>& scannedNetworks) {
    // A later network with the same trimmed, lowercased name replaces the earlier entry but keeps
    // its position, so "Phone Hotspot" then "phone hotspot " leaves one entry holding the second
    // network.
    QList<PersonalHotspot> entries;
    QHash<QString, qsizetype> indexByKey;
    for (const Network& network : scannedNetworks) {
        if (!looksLikePersonalHotspot(network.ssid))
            continue;
        const QString trimmed = network.ssid.trimmed();
        const QString key = trimmed.toLower();
        PersonalHotspot hotspot{trimmed, network};
        if (const auto it = indexByKey.constFind(key); it != indexByKey.constEnd())
            entries[*it] = hotspot;
        else {
            indexByKey.insert(key, entries.size());
            entries.push_back(hotspot);
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sorting positions rather than the entries themselves: moving the optional networks around in
    // the sort's rotations makes g++ 12 at -O3 warn of uninitialised reads that cannot happen.
    std::vector<qsizetype> order(size_t(entries.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    // Strongest signal first; an entry with no matched network sorts as the weakest. Equal signals
    // fall back to case-insensitive collation, and the stable sort keeps first-seen order when
    // that also ties.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype ia, qsizetype ib) {
        const PersonalHotspot& a = entries[ia];
        const PersonalHotspot& b = entries[ib];
        const int ra = a.matchedNetwork ? a.matchedNetwork->rssi : std::numeric_limits<int>::min();
        const int rb = b.matchedNetwork ? b.matchedNetwork->rssi : std::numeric_limits<int>::min();
        if (ra != rb)
            return ra > rb;
        return collator.compare(a.ssid, b.ssid) < 0;
    });
    QList<PersonalHotspot> sorted;
    sorted.reserve(entries.size());
    for (const qsizetype index : order)
        sorted.push_back(entries[index]);
    return sorted;
}

QSet<QString> WiFiManager::getKnownNetworkSSIDsFromCoreWLAN(const platform::SavedNetworks& saved) {
    QSet<QString> names;
    // Absent profiles give an empty set; profiles without an SSID are skipped.
    if (!saved.profiles)
        return names;
    for (const auto& profile : *saved.profiles)
        if (profile.ssid)
            names.insert(*profile.ssid);
    return names;
}

// The platform lists the preferred networks its own way (a tool on one platform, the connection
// manager on another); the names come back trimmed, case kept.
QStringList WiFiManager::getPreferredNetworkSSIDs(const platform::SavedNetworks& saved) {
    QStringList names;
    // Keeps the first occurrence of each name in platform order. The check is case-sensitive and
    // linear, so the cost grows quadratically with the list.
    for (const QString& name : saved.preferred)
        if (!names.contains(name))
            names.push_back(name);
    return names;
}

void WiFiManager::scan(bool force) {
    auto& logger = AppLogger::shared();
    const std::shared_ptr<platform::WiFiInterface> interface = m_client->interface();
    if (!interface) {
        publish(this, m_error, std::optional<QString>(QStringLiteral("No WiFi interface")),
                &WiFiManager::errorChanged);
        logger.error(QStringLiteral("Unable to scan without a Wi-Fi interface"), AppLogCategory::wifi);
        ProductAnalytics::trackWiFiScanFailed(QStringLiteral("no_wifi_interface"), force, this);
        return;
    }
    if (!m_isPoweredOn) {
        publish(this, m_error, std::optional<QString>(QStringLiteral("WiFi is off")),
                &WiFiManager::errorChanged);
        logger.debug(QStringLiteral("Skipping Wi-Fi scan because power is off"), AppLogCategory::wifi);
        ProductAnalytics::trackWiFiScanSkipped(QStringLiteral("wifi_power_off"), force, this);
        return;
    }
    // The cache applies only to an unforced scan after an earlier successful one that found
    // something. The age is in seconds, so a scan 12,500 ms old gives 12.5, which is then compared
    // with scanCacheTTL.
    if (!force && m_lastScanTime && (!m_networks.isEmpty() || !m_personalHotspots.isEmpty())) {
        const double age = double(m_lastScanTime->msecsTo(m_services.clock->now())) / 1000.0;
        if (age < scanCacheTTL) {
            publish(this, m_error, std::optional<QString>(), &WiFiManager::errorChanged);
            logger.debug(QStringLiteral("Reusing cached Wi-Fi scan results"), AppLogCategory::wifi);
            // force is necessarily false on this path.
            ProductAnalytics::trackWiFiScanSkipped(QStringLiteral("cache_hit"), false, this);
            return;
        }
    }
    // Checked after the cache, so a cache hit is reported even while a scan is running.
    if (m_isScanning) {
        ProductAnalytics::trackWiFiScanSkipped(QStringLiteral("already_scanning"), force, this);
        return;
    }

    // Set before the coroutine starts so that a second call returns at the check above; only the
    // publish methods clear it.
    publish(this, m_isScanning, true, &WiFiManager::isScanningChanged);
    publish(this, m_error, std::optional<QString>(), &WiFiManager::errorChanged);
    logger.debug(QStringLiteral("Starting Wi-Fi scan"), AppLogCategory::wifi,
                 {{QStringLiteral("force"), force ? QStringLiteral("true") : QStringLiteral("false")}});
    ProductAnalytics::trackWiFiScanStarted(force, this);

    // Not awaited. this becomes a QPointer, so the coroutine can tell whether the manager was
    // destroyed while it waited.
    runScan(this, interface, force);
}

QCoro::Task<WiFiManager::ScanOutcome>
WiFiManager::runScanBody(std::shared_ptr<platform::WiFiInterface> interface, QStringList directedNames,
                         QSet<QString> known) {
    ScanOutcome outcome;
    // A failed broadcast scan fails the whole outcome, unlike the cached and directed scans below.
    platform::ScanResult broadcast = co_await interface->scan(std::nullopt, true);
    if (!broadcast) {
        outcome.failure = broadcast.error();
        co_return outcome;
    }
    std::vector<platform::ScanEntry> set;
    unite(set, *broadcast);
    // A missing cached result is ignored.
    if (auto cached = co_await interface->cachedScan())
        unite(set, *cached);

    for (const QString& name : directedNames) {
        // A name already in the merged set, matched case-sensitively, needs no directed scan.
        if (containsName(set, name))
            continue;
        // A failed directed scan only means that network was not found.
        const platform::ScanResult directed = co_await interface->scan(name.toUtf8(), true);
        if (directed)
            unite(set, *directed);
    }

    QList<Network> sorted;
    sorted.reserve(qsizetype(set.size()));
    for (const auto& entry : set)
        sorted.push_back(Network::from(entry, known.contains(entry.ssid.value_or(QString()))));
    // Stable, so equal signals keep merge order: broadcast first, then cached, then directed.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Network& a, const Network& b) { return a.rssi > b.rssi; });

    // Computed before hidden names are filtered out; an empty scan is not hidden-only.
    outcome.hiddenOnly = !sorted.isEmpty() && std::all_of(sorted.begin(), sorted.end(), [](const Network& n) {
        return isHiddenName(n.ssid);
    });

    QSet<QString> keptNames;
    // The list is sorted by signal, so the strongest copy of each case-insensitive name is kept.
    // Names are not trimmed here, so "Cafe " and "cafe" both survive.
    for (const Network& network : sorted) {
        if (isHiddenName(network.ssid))
            continue;
        const QString lowered = network.ssid.toLower();
        if (keptNames.contains(lowered))
            continue;
        keptNames.insert(lowered);
        outcome.networks.push_back(network);
    }
    // Hotspots come from the filtered list, so hidden and duplicate names never become hotspots.
    outcome.hotspots = buildPersonalHotspotEntries(outcome.networks);
    co_return outcome;
}

QCoro::Task<void> WiFiManager::runScan(QPointer<WiFiManager> manager,
                                       std::shared_ptr<platform::WiFiInterface> interface, bool force) {
    // Nothing here blocks the main thread: the interface answers the name reads and the scans
    // asynchronously (the radio's own waits run off the main thread), and the outcome is published
    // here, on the main thread.
    const platform::SavedNetworks saved = co_await interface->savedNetworks();
    const QStringList preferred = getPreferredNetworkSSIDs(saved);
    // Known names are the union of the profile names and the preferred names.
    QSet<QString> known = getKnownNetworkSSIDsFromCoreWLAN(saved);
    for (const QString& name : preferred)
        known.insert(name);

    // Directed scans go to hotspot-looking preferred names; without any, to the hotspot-looking
    // saved names, so a phone remembered only as a profile is still looked for.
    QStringList directed;
    for (const QString& name : preferred)
        if (looksLikePersonalHotspot(name))
            directed.push_back(name);
    if (directed.isEmpty()) {
        QStringList savedNames(known.begin(), known.end());
        // QSet has no stable order; sorting makes the directed scans run in the same order on
        // every run.
        savedNames.sort();
        for (const QString& name : savedNames)
            if (looksLikePersonalHotspot(name))
                directed.push_back(name);
    }

    const ScanOutcome outcome = co_await runScanBody(interface, directed, known);
    // If the manager was destroyed during the awaits, nothing is published.
    if (!manager)
        co_return;
    if (outcome.failure)
        manager->publishScanFailure(*outcome.failure, force);
    else
        manager->publishScanResult(outcome, force);
}

void WiFiManager::publishScanResult(const ScanOutcome& outcome, bool force) {
    // Only a successful scan sets m_lastScanTime, which is the only time stamp the cache check in
    // scan() reads.
    publish(this, m_networks, outcome.networks, &WiFiManager::networksChanged);
    publish(this, m_personalHotspots, outcome.hotspots, &WiFiManager::personalHotspotsChanged);
    publish(this, m_isScanning, false, &WiFiManager::isScanningChanged);
    // Without location permission every network comes back unnamed.
    publish(this, m_error,
            outcome.hiddenOnly && !m_locationAuthorized ? std::optional<QString>(kLocationServicesRequired)
                                                        : std::nullopt,
            &WiFiManager::errorChanged);
    publish(this, m_lastScanTime, std::optional<QDateTime>(m_services.clock->now()),
            &WiFiManager::lastScanTimeChanged);
    AppLogger::shared().debug(QStringLiteral("Wi-Fi scan complete"), AppLogCategory::wifi,
                              {{QStringLiteral("networks"), QString::number(m_networks.size())},
                               {QStringLiteral("hotspots"), QString::number(m_personalHotspots.size())}});
    ProductAnalytics::trackWiFiScanCompleted(force, m_networks.size(), m_personalHotspots.size(),
                                             outcome.hiddenOnly, this);
}

// A platform Wi-Fi error with the location code becomes kLocationServicesRequired; any other code
// in that domain reads "WiFi error: " plus the description; any other domain reads "Scan failed: "
// plus the description.
void WiFiManager::publishScanFailure(const platform::Error& failure, bool force) {
    QString text;
    if (failure.domain == QLatin1String(platform::kWiFiErrorDomain))
        text = failure.code == platform::kWiFiLocationErrorCode
                   ? kLocationServicesRequired
                   : QStringLiteral("WiFi error: ") + failure.description;
    else
        text = QStringLiteral("Scan failed: ") + failure.description;

    publish(this, m_error, std::optional<QString>(text), &WiFiManager::errorChanged);
    // Hotspots are cleared, while m_networks and m_lastScanTime keep their earlier values.
    publish(this, m_personalHotspots, QList<PersonalHotspot>(), &WiFiManager::personalHotspotsChanged);
    publish(this, m_isScanning, false, &WiFiManager::isScanningChanged);
    AppLogger::shared().warning(QStringLiteral("Wi-Fi scan failed"), AppLogCategory::wifi,
                                {{QStringLiteral("error"), text}});
    // The user-facing text doubles as the analytics reason.
    ProductAnalytics::trackWiFiScanFailed(text, force, this);
}

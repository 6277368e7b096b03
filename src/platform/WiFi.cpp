#include "platform/WiFi.h"

#include <QCoro/QCoroFuture>
#include <QHashFunctions>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace platform {

namespace {

std::vector<int> sortedUnique(std::vector<int> codes) {
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

} // namespace

bool ScanEntry::supportsSecurity(int code) const {
    return std::find(securityCodes.begin(), securityCodes.end(), code) != securityCodes.end();
}

bool ScanEntry::operator==(const ScanEntry& other) const {
    if (bssid.has_value() != other.bssid.has_value() || ssid != other.ssid)
        return false;
    if (bssid)
        return bssid->compare(*other.bssid, Qt::CaseInsensitive) == 0;
    return rssiValue == other.rssiValue && noiseMeasurement == other.noiseMeasurement &&
           wlanChannel == other.wlanChannel &&
           sortedUnique(securityCodes) == sortedUnique(other.securityCodes);
}

size_t qHash(const ScanEntry& entry, size_t seed) noexcept {
    // Only what equal entries always share: the BSSID (lower-cased) and the name.
    return qHashMulti(seed, entry.bssid.has_value(), entry.bssid ? entry.bssid->toLower() : QString(),
                      entry.ssid.has_value(), entry.ssid ? *entry.ssid : QString());
}

QCoro::Task<SavedNetworks> WiFiInterface::savedNetworks() {
    SavedNetworks saved;
    saved.preferred = preferredNetworkNames();
    saved.profiles = networkProfiles();
    co_return saved;
}

// The caller holds the interface until the awaited scan ends.
QCoro::Task<ScanResult> WiFiInterface::scan(std::optional<QByteArray> ssid, bool includeHidden) {
    // Named before awaiting: g++ 12 destroys temporaries of a co_await expression twice.
    QFuture<ScanResult> result =
        QtConcurrent::run(QThreadPool::globalInstance(),
                          [this, ssid, includeHidden] { return scanForNetworks(ssid, includeHidden); });
    co_return co_await result;
}

QCoro::Task<std::optional<std::vector<ScanEntry>>> WiFiInterface::cachedScan() {
    QFuture<std::optional<std::vector<ScanEntry>>> result =
        QtConcurrent::run(QThreadPool::globalInstance(), [this] { return cachedScanResults(); });
    co_return co_await result;
}

} // namespace platform

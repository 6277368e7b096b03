#include "platform/WiFi.h"

#include <QHashFunctions>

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

} // namespace platform

#include "platform/WiFi.h"

#include <algorithm>

namespace platform {

bool ScanEntry::supportsSecurity(int code) const {
    return std::find(securityCodes.begin(), securityCodes.end(), code) != securityCodes.end();
}

bool ScanEntry::operator==(const ScanEntry& other) const {
    // The same radio (BSSID) advertising the same name is the same network; without a BSSID fall back
    // to every field, so distinct unnamed entries stay distinct.
    if (bssid && other.bssid)
        return bssid->compare(*other.bssid, Qt::CaseInsensitive) == 0 && ssid == other.ssid;
    return bssid == other.bssid && ssid == other.ssid && rssiValue == other.rssiValue &&
           noiseMeasurement == other.noiseMeasurement && wlanChannel == other.wlanChannel &&
           securityCodes == other.securityCodes;
}

} // namespace platform

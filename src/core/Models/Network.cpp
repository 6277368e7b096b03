/*
 * Builds a Network value from a platform scan entry and derives from it the band, signal bars,
 * quality word, speed tier and string forms. from copies the measured fields, fills fallbacks for
 * a missing BSSID, SSID or channel, maps the channel width code to MHz, and picks the security
 * type from a fixed priority table. band looks only at the channel number, and signalBars only at
 * rssi. signalQuality and speedTier build on those two. rawValue and securityTypeFromRawValue
 * convert security types to and from their names, and label names the speed tiers.
 */
#include "core/Models/Network.h"

#include <QUuid>
#include <array>
#include <utility>

namespace {

using platform::WiFiSecurityCode;

// The order decides, not the codes: an entry offering both WPA2 Personal and WPA3 Transition is WPA3.
constexpr std::array<std::pair<WiFiSecurityCode, Network::SecurityType>, 11> kSecurityOrder{{
    {WiFiSecurityCode::WPA3Personal, Network::SecurityType::wpa3},
    {WiFiSecurityCode::WPA3Transition, Network::SecurityType::wpa3},
    {WiFiSecurityCode::WPA3Enterprise, Network::SecurityType::enterprise},
    {WiFiSecurityCode::WPA2Enterprise, Network::SecurityType::enterprise},
    {WiFiSecurityCode::WPA2Personal, Network::SecurityType::wpa2},
    {WiFiSecurityCode::WPAPersonal, Network::SecurityType::wpa},
    {WiFiSecurityCode::WPAPersonalMixed, Network::SecurityType::wpa},
    {WiFiSecurityCode::DynamicWEP, Network::SecurityType::enterprise},
    {WiFiSecurityCode::WPAEnterprise, Network::SecurityType::enterprise},
    {WiFiSecurityCode::WEP, Network::SecurityType::wep},
    {WiFiSecurityCode::None, Network::SecurityType::open},
}};

} // namespace

Network Network::from(const platform::ScanEntry& entry, bool isKnown) {
    Network n;
    // Without a BSSID a fresh random UUID is used, upper-case and without braces, so the same
    // entry gets a different id on every call.
    n.id = entry.bssid ? *entry.bssid : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    n.ssid = entry.ssid ? *entry.ssid : hiddenNetworkName;
    n.rssi = entry.rssiValue;
    n.noise = entry.noiseMeasurement;
    // Without a channel, channel 0 is stored, which band() then reports as 2.4 GHz.
    n.channel = entry.wlanChannel ? entry.wlanChannel->channelNumber : 0;
    n.channelWidth = channelWidthMHz(entry.wlanChannel);
    n.security = detectSecurity(entry);
    n.isKnown = isKnown;
    return n;
}

// Codes 2, 3 and 4 give 40, 80 and 160 MHz; a missing channel or any other code gives 20.
int Network::channelWidthMHz(const std::optional<platform::WiFiChannel>& channel) {
    if (!channel)
        return 20;
    switch (channel->channelWidth) {
    case 2:
        return 40;
    case 3:
        return 80;
    case 4:
        return 160;
    default:
        return 20;
    }
}

// The first supported entry in table order wins; an entry offering none of them is unknown.
Network::SecurityType Network::detectSecurity(const platform::ScanEntry& entry) {
    for (const auto& [code, type] : kSecurityOrder)
        if (entry.supportsSecurity(static_cast<int>(code)))
            return type;
    return SecurityType::unknown;
}

// Taken from the channel number alone, never from the interface's own band report.
Network::Band Network::band() const {
    if (channel >= 1 && channel <= 14)
        return Band::twoPointFourGHz;
    // 36-64 and 149-177 are 5 GHz.
    if ((channel >= 149 && channel <= 177) || (channel >= 36 && channel <= 64))
        return Band::fiveGHz;
    if (channel >= 100 && channel <= 144)
        return Band::fiveGHz;
    // 178-233 are 6 GHz.
    if (channel >= 178 && channel <= 233)
        return Band::sixGHz;
    // Numbers in no range fall back by size: 0 or 20 gives 2.4 GHz, while 100 is already covered
    // above and 146 or 240 gives 5 GHz.
    return channel < 36 ? Band::twoPointFourGHz : Band::fiveGHz;
}

int Network::signalBars() const {
    // An unmeasured or positive rssi gives no bars.
    if (!isSignalMeasured(rssi) || rssi > 0)
        return 0;
    // Each bar is a 10 dB step: -55 gives 3, -80 gives 1, and -81 gives 0.
    if (rssi >= -50)
        return 4;
    if (rssi >= -60)
        return 3;
    if (rssi >= -70)
        return 2;
    if (rssi >= -80)
        return 1;
    return 0;
}

// "Unknown" only when unmeasured; a measured rssi with no bars, including a positive one, is
// "Poor".
QString Network::signalQuality() const {
    if (!isSignalMeasured(rssi))
        return QStringLiteral("Unknown");
    switch (signalBars()) {
    case 4:
        return QStringLiteral("Excellent");
    case 3:
        return QStringLiteral("Good");
    case 2:
        return QStringLiteral("Fair");
    case 1:
        return QStringLiteral("Weak");
    default:
        return QStringLiteral("Poor");
    }
}

// On 2.4 GHz the tier is always basic; on 5 GHz, rssi -65 on channel 36 gives 2 bars and so good;
// on 6 GHz it is at least fast.
Network::SpeedTier Network::speedTier() const {
    const int bars = signalBars();
    switch (band()) {
    case Band::twoPointFourGHz:
        return SpeedTier::basic;
    case Band::fiveGHz:
        return bars >= 3 ? SpeedTier::fast : bars == 2 ? SpeedTier::good : SpeedTier::basic;
    case Band::sixGHz:
        return bars >= 3 ? SpeedTier::veryFast : SpeedTier::fast;
    }
    return SpeedTier::basic;
}

QString Network::rawValue(SecurityType type) {
    switch (type) {
    case SecurityType::open:
        return QStringLiteral("Open");
    case SecurityType::wep:
        return QStringLiteral("WEP");
    case SecurityType::wpa:
        return QStringLiteral("WPA");
    case SecurityType::wpa2:
        return QStringLiteral("WPA2");
    case SecurityType::wpa3:
        return QStringLiteral("WPA3");
    case SecurityType::enterprise:
        return QStringLiteral("Enterprise");
    case SecurityType::unknown:
        return QStringLiteral("Unknown");
    }
    // Reached only for a value outside the listed enumerators.
    return QStringLiteral("Unknown");
}

// The inverse of rawValue, matching case-sensitively: "WPA2" gives wpa2, while "wpa2" gives
// nothing.
std::optional<Network::SecurityType> Network::securityTypeFromRawValue(const QString& raw) {
    for (auto type : {SecurityType::open, SecurityType::wep, SecurityType::wpa, SecurityType::wpa2,
                      SecurityType::wpa3, SecurityType::enterprise, SecurityType::unknown})
        if (rawValue(type) == raw)
            return type;
    return std::nullopt;
}

QString Network::rawValue(Band band) {
    switch (band) {
    case Band::twoPointFourGHz:
        return QStringLiteral("2.4");
    case Band::fiveGHz:
        return QStringLiteral("5");
    case Band::sixGHz:
        return QStringLiteral("6");
    }
    return QStringLiteral("2.4");
}

QString Network::label(SpeedTier tier) {
    switch (tier) {
    case SpeedTier::basic:
        return QStringLiteral("Basic");
    case SpeedTier::good:
        return QStringLiteral("Good");
    case SpeedTier::fast:
        return QStringLiteral("Fast");
    case SpeedTier::veryFast:
        return QStringLiteral("Very Fast");
    }
    return QStringLiteral("Basic");
}

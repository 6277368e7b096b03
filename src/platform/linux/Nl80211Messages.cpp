#include "platform/linux/Nl80211Messages.h"

#include "platform/linux/Ieee80211Elements.h"

#include <cmath>
#include <cstring>
#include <linux/nl80211.h>
#include <map>

namespace platform::nl80211 {

QByteArray interfaceRequest(uint32_t ifindex) {
    return AttributeWriter().putU32(NL80211_ATTR_IFINDEX, ifindex).data();
}

QByteArray stationRequest(uint32_t ifindex, const QByteArray& mac) {
    return AttributeWriter().putU32(NL80211_ATTR_IFINDEX, ifindex).putBytes(NL80211_ATTR_MAC, mac).data();
}

QByteArray interfaceDumpRequest(uint32_t ifindex) {
    return interfaceRequest(ifindex);
}

QByteArray triggerScanRequest(uint32_t ifindex, const std::optional<QByteArray>& ssid) {
    // The SSID list is indexed from 1; a zero-length name is the wildcard that makes the scan active.
    AttributeWriter ssids;
    ssids.putBytes(1, ssid ? QByteArrayView(*ssid) : QByteArrayView());
    return AttributeWriter()
        .putU32(NL80211_ATTR_IFINDEX, ifindex)
        .putNested(NL80211_ATTR_SCAN_SSIDS, ssids)
        .data();
}

std::optional<InterfaceInfo> parseInterface(QByteArrayView attributes) {
    const AttributeMap a(attributes);
    const auto ifindex = a.u32(NL80211_ATTR_IFINDEX);
    const auto name = a.string(NL80211_ATTR_IFNAME);
    if (!ifindex || !name || name->isEmpty())
        return std::nullopt;
    InterfaceInfo info;
    info.ifindex = *ifindex;
    info.name = *name;
    info.iftype = a.u32(NL80211_ATTR_IFTYPE);
    info.wiphy = a.u32(NL80211_ATTR_WIPHY);
    info.ssid = a.bytes(NL80211_ATTR_SSID);
    info.frequency = a.u32(NL80211_ATTR_WIPHY_FREQ);
    info.channelWidth = a.u32(NL80211_ATTR_CHANNEL_WIDTH);
    return info;
}

std::optional<StationInfo> parseStation(QByteArrayView attributes) {
    const AttributeMap a(attributes);
    const auto mac = a.bytes(NL80211_ATTR_MAC);
    if (!mac || !a.has(NL80211_ATTR_STA_INFO))
        return std::nullopt;
    const AttributeMap info = a.nested(NL80211_ATTR_STA_INFO);
    StationInfo s;
    s.mac = *mac;
    if (auto v = info.s8(NL80211_STA_INFO_SIGNAL))
        s.signalDbm = *v;
    if (auto v = info.s8(NL80211_STA_INFO_SIGNAL_AVG))
        s.signalAverageDbm = *v;
    const AttributeMap rate = info.nested(NL80211_STA_INFO_TX_BITRATE);
    // Both rate attributes count in 100 kbit/s; the 32-bit one exists because fast links overflow 16 bits.
    if (auto v = rate.u32(NL80211_RATE_INFO_BITRATE32))
        s.txBitrateMbps = *v / 10.0;
    else if (auto v16 = rate.u16(NL80211_RATE_INFO_BITRATE))
        s.txBitrateMbps = *v16 / 10.0;
    // struct nl80211_sta_flag_update: a mask of the flags reported, then their values.
    // Read through a view: g++ cannot see that the size check rules out QByteArray's shared empty
    // buffer, and warns of an out-of-bounds copy from it.
    if (auto flags = info.bytes(NL80211_STA_INFO_STA_FLAGS); flags && flags->size() >= 8) {
        const QByteArrayView update(*flags);
        uint32_t maskAndSet[2] = {};
        std::memcpy(maskAndSet, update.data(), sizeof maskAndSet);
        const uint32_t tdls = 1u << NL80211_STA_FLAG_TDLS_PEER;
        s.tdlsPeer = (maskAndSet[0] & maskAndSet[1] & tdls) != 0;
    }
    return s;
}

std::optional<SurveyInfo> parseSurvey(QByteArrayView attributes) {
    const AttributeMap a(attributes);
    const AttributeMap info = a.nested(NL80211_ATTR_SURVEY_INFO);
    const auto frequency = info.u32(NL80211_SURVEY_INFO_FREQUENCY);
    if (!frequency)
        return std::nullopt;
    SurveyInfo s;
    s.frequency = *frequency;
    if (auto v = info.s8(NL80211_SURVEY_INFO_NOISE))
        s.noiseDbm = *v;
    s.inUse = info.has(NL80211_SURVEY_INFO_IN_USE);
    return s;
}

std::optional<int> noiseInUse(const std::vector<SurveyInfo>& surveys, std::optional<uint32_t> frequency) {
    for (const auto& s : surveys)
        if (s.inUse)
            return s.noiseDbm;
    if (frequency)
        return noiseOnFrequency(surveys, *frequency);
    return std::nullopt;
}

std::optional<int> noiseOnFrequency(const std::vector<SurveyInfo>& surveys, uint32_t frequency) {
    for (const auto& s : surveys)
        if (s.frequency == frequency && s.noiseDbm)
            return s.noiseDbm;
    return std::nullopt;
}

bool BssInfo::associated() const {
    return status == static_cast<uint32_t>(NL80211_BSS_STATUS_ASSOCIATED);
}

bool BssInfo::privacy() const {
    return capability && (*capability & 0x0010) != 0;
}

std::optional<QByteArray> BssInfo::ssid() const {
    return ieee80211::ssidBytes(ieee80211::parseElements(informationElements));
}

std::optional<BssInfo> parseBss(QByteArrayView attributes) {
    const AttributeMap a(attributes);
    const AttributeMap bss = a.nested(NL80211_ATTR_BSS);
    const auto bssid = bss.bytes(NL80211_BSS_BSSID);
    if (!bssid || bssid->size() != 6)
        return std::nullopt;
    BssInfo b;
    b.bssid = *bssid;
    b.frequency = bss.u32(NL80211_BSS_FREQUENCY);
    if (auto v = bss.s32(NL80211_BSS_SIGNAL_MBM))
        b.signalMbm = *v;
    b.capability = bss.u16(NL80211_BSS_CAPABILITY);
    if (auto ies = bss.bytes(NL80211_BSS_INFORMATION_ELEMENTS))
        b.informationElements = *ies;
    else if (auto beacon = bss.bytes(NL80211_BSS_BEACON_IES))
        b.informationElements = *beacon;
    b.status = bss.u32(NL80211_BSS_STATUS);
    return b;
}

std::optional<BssInfo> associatedBss(const std::vector<BssInfo>& bsses) {
    for (const auto& b : bsses)
        if (b.associated())
            return b;
    return std::nullopt;
}

void forEachNetlinkMessage(QByteArrayView datagram,
                           const std::function<void(uint16_t, QByteArrayView)>& visit) {
    // struct nlmsghdr (16 bytes: length, type, flags, sequence, port), each message padded to four bytes.
    constexpr qsizetype kNetlinkHeader = 16;
    qsizetype at = 0;
    while (datagram.size() - at >= kNetlinkHeader) {
        uint32_t length = 0;
        uint16_t type = 0;
        std::memcpy(&length, datagram.data() + at, 4);
        std::memcpy(&type, datagram.data() + at + 4, 2);
        if (length < kNetlinkHeader || length > static_cast<uint64_t>(datagram.size() - at))
            break;
        visit(type, QByteArrayView(datagram.data() + at + kNetlinkHeader, length - kNetlinkHeader));
        at += (static_cast<qsizetype>(length) + 3) & ~qsizetype(3);
    }
}

std::vector<GenericMessage> parseGenericNetlinkDatagram(QByteArrayView datagram, int family) {
    // After the netlink header: struct genlmsghdr (4 bytes: command, version, reserved).
    constexpr qsizetype kGenericHeader = 4;
    std::vector<GenericMessage> out;
    forEachNetlinkMessage(datagram, [&](uint16_t type, QByteArrayView body) {
        if (type == family && body.size() >= kGenericHeader)
            out.push_back({static_cast<uint8_t>(body[0]),
                           QByteArray(body.data() + kGenericHeader, body.size() - kGenericHeader)});
    });
    return out;
}

std::optional<uint32_t> messageIfindex(QByteArrayView attributes) {
    return AttributeMap(attributes).u32(NL80211_ATTR_IFINDEX);
}

std::optional<QString> messageIfname(QByteArrayView attributes) {
    auto name = AttributeMap(attributes).string(NL80211_ATTR_IFNAME);
    if (name && name->isEmpty())
        return std::nullopt;
    return name;
}

ScanEvent scanEventFor(uint8_t command, QByteArrayView attributes, uint32_t ifindex) {
    if (command != NL80211_CMD_NEW_SCAN_RESULTS && command != NL80211_CMD_SCAN_ABORTED)
        return ScanEvent::Other;
    if (messageIfindex(attributes) != ifindex)
        return ScanEvent::Other;
    return command == NL80211_CMD_NEW_SCAN_RESULTS ? ScanEvent::Completed : ScanEvent::Aborted;
}

std::optional<QString> formatMac(QByteArrayView mac) {
    if (mac.size() != 6)
        return std::nullopt;
    QString out;
    for (qsizetype i = 0; i < 6; ++i) {
        if (i)
            out += QLatin1Char(':');
        out += QStringLiteral("%1").arg(static_cast<uint8_t>(mac[i]), 2, 16, QLatin1Char('0'));
    }
    return out;
}

int channelForFrequency(uint32_t mhz) {
    if (mhz == 2484)
        return 14;
    if (mhz >= 2412 && mhz <= 2472)
        return static_cast<int>(mhz - 2407) / 5;
    if (mhz >= 5160 && mhz <= 5885)
        return static_cast<int>(mhz - 5000) / 5;
    if (mhz == 5935) // channel 2, the one 6 GHz channel below the 5950 MHz origin
        return 2;
    if (mhz >= 5955 && mhz <= 7115)
        return static_cast<int>(mhz - 5950) / 5;
    return 0;
}

bool isSixGHz(uint32_t mhz) {
    return mhz >= 5925 && mhz <= 7125;
}

int widthCodeForChannelWidth(uint32_t nl80211Width) {
    switch (nl80211Width) {
    case NL80211_CHAN_WIDTH_20_NOHT:
    case NL80211_CHAN_WIDTH_20:
        return 1;
    case NL80211_CHAN_WIDTH_40:
        return 2;
    case NL80211_CHAN_WIDTH_80:
        return 3;
    case NL80211_CHAN_WIDTH_80P80:
    case NL80211_CHAN_WIDTH_160:
        return 4;
    default: // narrow (5, 10 MHz, S1G) and 320 MHz channels have no code
        return 0;
    }
}

int dbmFromMbm(int mbm) {
    return static_cast<int>(std::lround(mbm / 100.0));
}

std::vector<ScanEntry> oneEntryPerAccessPoint(std::vector<ScanEntry> entries) {
    const auto named = [](const ScanEntry& e) { return e.ssid && !e.ssid->isEmpty(); };
    std::vector<ScanEntry> out;
    std::map<QString, std::size_t> slotOfBssid;
    for (ScanEntry& e : entries) {
        if (!e.bssid) {
            out.push_back(std::move(e));
            continue;
        }
        const QString key = e.bssid->toLower();
        const auto [it, inserted] = slotOfBssid.try_emplace(key, out.size());
        if (inserted)
            out.push_back(std::move(e));
        else if (!named(out[it->second]) && named(e))
            out[it->second] = std::move(e);
    }
    return out;
}

ScanEntry scanEntryFromBss(const BssInfo& bss, std::optional<int> noiseDbm) {
    const auto elements = ieee80211::parseElements(bss.informationElements);
    ScanEntry e;
    e.bssid = formatMac(bss.bssid);
    if (auto ssid = ieee80211::ssidBytes(elements))
        e.ssid = ieee80211::networkName(*ssid);
    e.rssiValue = bss.signalMbm ? dbmFromMbm(*bss.signalMbm) : 0;
    e.noiseMeasurement = noiseDbm.value_or(0);
    if (bss.frequency)
        e.wlanChannel = WiFiChannel{channelForFrequency(*bss.frequency),
                                    ieee80211::channelWidthCode(elements, isSixGHz(*bss.frequency))};
    e.securityCodes = ieee80211::securityCodes(ieee80211::securitySuites(elements), bss.privacy());
    return e;
}

} // namespace platform::nl80211

#include "platform/linux/Ieee80211Elements.h"

#include "platform/WiFi.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstdlib>
#include <set>

namespace platform::ieee80211 {

namespace {

constexpr uint32_t kRsnOui = 0x000FAC;
constexpr uint32_t kWpaOui = 0x0050F2;

constexpr uint32_t suite(uint32_t oui, uint8_t type) {
    return oui << 8 | type;
}

// AKM suites (IEEE 802.11-2020 table 9-151 and the WPA specification).
constexpr uint32_t kAkm8021X = suite(kRsnOui, 1);
constexpr uint32_t kAkmPsk = suite(kRsnOui, 2);
constexpr uint32_t kAkmFt8021X = suite(kRsnOui, 3);
constexpr uint32_t kAkmFtPsk = suite(kRsnOui, 4);
constexpr uint32_t kAkm8021XSha256 = suite(kRsnOui, 5);
constexpr uint32_t kAkmPskSha256 = suite(kRsnOui, 6);
constexpr uint32_t kAkmSae = suite(kRsnOui, 8);
constexpr uint32_t kAkmFtSae = suite(kRsnOui, 9);
constexpr uint32_t kAkmSuiteB = suite(kRsnOui, 11);
constexpr uint32_t kAkmSuiteB192 = suite(kRsnOui, 12);
constexpr uint32_t kAkmFt8021XSha384 = suite(kRsnOui, 13);
constexpr uint32_t kAkmFtPskSha384 = suite(kRsnOui, 19);
constexpr uint32_t kAkmPskSha384 = suite(kRsnOui, 20);
constexpr uint32_t kAkmSaeExtKey = suite(kRsnOui, 24);
constexpr uint32_t kAkmFtSaeExtKey = suite(kRsnOui, 25);
constexpr uint32_t kWpaAkm8021X = suite(kWpaOui, 1);
constexpr uint32_t kWpaAkmPsk = suite(kWpaOui, 2);

constexpr uint16_t kRsnCapMfpRequired = 1 << 6;

uint32_t selector(QByteArrayView b, qsizetype at) {
    const auto byte = [&](qsizetype i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

uint16_t le16(QByteArrayView b, qsizetype at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

struct SuiteBody {
    std::vector<uint32_t> akms;
    std::optional<uint16_t> capabilities;
};

// The body after the version field of an RSN element or a WPA element: group suite, pairwise suites,
// AKM suites, then (RSN only) the capabilities. Fields left out at the end take the standard defaults;
// for the AKM list that is 802.1X (IEEE 802.11-2020 9.4.2.24.1).
SuiteBody parseSuiteBody(QByteArrayView b, uint32_t defaultAkm) {
    SuiteBody out;
    qsizetype at = 0;
    at += 4; // group data cipher suite
    if (b.size() < at + 2) {
        out.akms = {defaultAkm};
        return out;
    }
    const int pairwise = le16(b, at);
    at += 2 + 4 * qsizetype(pairwise);
    if (b.size() < at + 2) {
        out.akms = {defaultAkm};
        return out;
    }
    const int akmCount = le16(b, at);
    at += 2;
    for (int i = 0; i < akmCount && at + 4 <= b.size(); ++i, at += 4)
        out.akms.push_back(selector(b, at));
    if (b.size() >= at + 2)
        out.capabilities = le16(b, at);
    return out;
}

bool isWpaVendorElement(const Element& e) {
    return e.id == kVendorSpecific && e.body.size() >= 4 && static_cast<uint8_t>(e.body[0]) == 0x00 &&
           static_cast<uint8_t>(e.body[1]) == 0x50 && static_cast<uint8_t>(e.body[2]) == 0xF2 &&
           static_cast<uint8_t>(e.body[3]) == 0x01;
}

const Element* find(const std::vector<Element>& elements, uint8_t id) {
    for (const auto& e : elements)
        if (e.id == id)
            return &e;
    return nullptr;
}

const Element* findExtension(const std::vector<Element>& elements, uint8_t extId) {
    for (const auto& e : elements)
        if (e.id == kExtension && !e.body.isEmpty() && static_cast<uint8_t>(e.body[0]) == extId)
            return &e;
    return nullptr;
}

// Width code from the three VHT operation information octets (channel width, CCFS0, CCFS1);
// 0 when they only say "20 or 40 MHz" (the HT element decides then).
int vhtWidthCode(uint8_t width, uint8_t ccfs0, uint8_t ccfs1) {
    switch (width) {
    case 1:
        if (ccfs1 == 0)
            return 3;
        // 160 MHz is signalled by CCFS1 eight channels from CCFS0; 80+80 by a larger gap.
        return std::abs(int(ccfs1) - int(ccfs0)) >= 8 ? 4 : 3;
    case 2: // 160 MHz (deprecated signalling)
    case 3: // 80+80 MHz (deprecated signalling)
        return 4;
    default:
        return 0;
    }
}

} // namespace

std::vector<Element> parseElements(QByteArrayView ies) {
    std::vector<Element> out;
    qsizetype at = 0;
    while (ies.size() - at >= 2) {
        const uint8_t id = static_cast<uint8_t>(ies[at]);
        const uint8_t length = static_cast<uint8_t>(ies[at + 1]);
        if (ies.size() - at - 2 < length)
            break;
        out.push_back({id, QByteArray(ies.data() + at + 2, length)});
        at += 2 + length;
    }
    return out;
}

std::optional<QByteArray> ssidBytes(const std::vector<Element>& elements) {
    if (const Element* e = find(elements, kSsid))
        return e->body;
    return std::nullopt;
}

std::optional<QString> networkName(QByteArrayView ssid) {
    if (std::all_of(ssid.begin(), ssid.end(), [](char c) { return c == '\0'; }))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(ssid);
    if (decoder.hasError())
        return QString::fromLatin1(ssid);
    return text;
}

SecuritySuites securitySuites(const std::vector<Element>& elements) {
    SecuritySuites out;
    for (const auto& e : elements) {
        if (e.id == kRsn && !out.hasRsn && e.body.size() >= 2) {
            out.hasRsn = true;
            const SuiteBody body = parseSuiteBody(QByteArrayView(e.body).sliced(2), kAkm8021X);
            out.rsnAkms = body.akms;
            out.managementFrameProtectionRequired =
                body.capabilities && (*body.capabilities & kRsnCapMfpRequired) != 0;
        } else if (isWpaVendorElement(e) && !out.hasWpa && e.body.size() >= 6) {
            out.hasWpa = true;
            out.wpaAkms = parseSuiteBody(QByteArrayView(e.body).sliced(6), kWpaAkm8021X).akms;
        }
    }
    return out;
}

std::vector<int> securityCodes(const SecuritySuites& suites, bool privacy) {
    using C = WiFiSecurityCode;
    std::set<int> codes;
    const auto add = [&](C c) { codes.insert(static_cast<int>(c)); };
    const auto hasAny = [](const std::vector<uint32_t>& akms, std::initializer_list<uint32_t> wanted) {
        return std::any_of(akms.begin(), akms.end(), [&](uint32_t a) {
            return std::find(wanted.begin(), wanted.end(), a) != wanted.end();
        });
    };

    const bool rsnPsk =
        hasAny(suites.rsnAkms, {kAkmPsk, kAkmFtPsk, kAkmPskSha256, kAkmFtPskSha384, kAkmPskSha384});
    const bool rsnSae = hasAny(suites.rsnAkms, {kAkmSae, kAkmFtSae, kAkmSaeExtKey, kAkmFtSaeExtKey});
    const bool rsn8021X = hasAny(suites.rsnAkms, {kAkm8021X, kAkmFt8021X, kAkm8021XSha256});
    // WPA3-Enterprise: the Suite B AKMs, or 802.1X with SHA-256 only and protected management frames
    // required (the WPA3 "Enterprise only" mode).
    const bool rsnWpa3Enterprise =
        hasAny(suites.rsnAkms, {kAkmSuiteB, kAkmSuiteB192, kAkmFt8021XSha384}) ||
        (hasAny(suites.rsnAkms, {kAkm8021XSha256}) && !hasAny(suites.rsnAkms, {kAkm8021X}) &&
         suites.managementFrameProtectionRequired);
    const bool wpaPsk = hasAny(suites.wpaAkms, {kWpaAkmPsk});
    const bool wpa8021X = hasAny(suites.wpaAkms, {kWpaAkm8021X});

    if (rsnPsk)
        add(C::WPA2Personal);
    if (rsnSae)
        add(C::WPA3Personal);
    if (rsnSae && rsnPsk)
        add(C::WPA3Transition);
    if (rsn8021X)
        add(C::WPA2Enterprise);
    if (rsnWpa3Enterprise)
        add(C::WPA3Enterprise);
    if (wpaPsk)
        add(C::WPAPersonal);
    if (wpaPsk && rsnPsk)
        add(C::WPAPersonalMixed);
    if (wpa8021X)
        add(C::WPAEnterprise);
    if (!suites.hasRsn && !suites.hasWpa)
        add(privacy ? C::WEP : C::None);
    return {codes.begin(), codes.end()};
}

int channelWidthCode(const std::vector<Element>& elements, bool sixGHz) {
    if (elements.empty())
        return 0;

    if (const Element* he = findExtension(elements, kExtHeOperation)) {
        // Extension id, HE operation parameters (3), BSS colour (1), basic HE-MCS and NSS set (2), then
        // the optional VHT operation information (3), co-hosted BSS indicator (1) and 6 GHz operation
        // information (5: primary channel, control, CCFS0, CCFS1, minimum rate).
        const QByteArray& b = he->body;
        if (b.size() >= 7) {
            const uint32_t params = static_cast<uint8_t>(b[1]) | static_cast<uint8_t>(b[2]) << 8 |
                                    static_cast<uint32_t>(static_cast<uint8_t>(b[3])) << 16;
            const bool vhtInfo = params & (1u << 14);
            const bool coHosted = params & (1u << 15);
            const bool sixGHzInfo = params & (1u << 17);
            qsizetype at = 7;
            if (vhtInfo) {
                if (!sixGHz && b.size() >= at + 3) {
                    const int code =
                        vhtWidthCode(static_cast<uint8_t>(b[at]), static_cast<uint8_t>(b[at + 1]),
                                     static_cast<uint8_t>(b[at + 2]));
                    if (code && !find(elements, kVhtOperation))
                        return code;
                }
                at += 3;
            }
            if (coHosted)
                at += 1;
            if (sixGHzInfo && sixGHz && b.size() >= at + 5) {
                switch (static_cast<uint8_t>(b[at + 1]) & 0x03) {
                case 0:
                    return 1;
                case 1:
                    return 2;
                case 2:
                    return 3;
                default:
                    return 4;
                }
            }
        }
    }

    if (const Element* vht = find(elements, kVhtOperation); vht && vht->body.size() >= 3) {
        const int code = vhtWidthCode(static_cast<uint8_t>(vht->body[0]), static_cast<uint8_t>(vht->body[1]),
                                      static_cast<uint8_t>(vht->body[2]));
        if (code)
            return code;
    }

    if (const Element* ht = find(elements, kHtOperation); ht && ht->body.size() >= 2) {
        const uint8_t info = static_cast<uint8_t>(ht->body[1]);
        const uint8_t secondaryOffset = info & 0x03;
        const bool anyWidth = info & 0x04;
        if (anyWidth && (secondaryOffset == 1 || secondaryOffset == 3))
            return 2;
    }
    return 1;
}

} // namespace platform::ieee80211

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// The 802.11 information elements of a beacon or probe response, as the kernel's scan results carry
// them: the network name, the security suites and the operating channel width. Pure functions.
namespace platform::ieee80211 {

struct Element {
    uint8_t id = 0;
    QByteArray body; // for an extension element (id 255) the first byte is the extension id
};

inline constexpr uint8_t kSsid = 0;
inline constexpr uint8_t kHtOperation = 61;
inline constexpr uint8_t kRsn = 48;
inline constexpr uint8_t kVhtOperation = 192;
inline constexpr uint8_t kVendorSpecific = 221;
inline constexpr uint8_t kExtension = 255;
inline constexpr uint8_t kExtHeOperation = 36;

// The elements in order; a truncated element ends the list.
std::vector<Element> parseElements(QByteArrayView ies);

// The raw SSID element, absent when the frame has none.
std::optional<QByteArray> ssidBytes(const std::vector<Element>& elements);

// A network name from SSID bytes: absent when empty or all zero (a hidden network); UTF-8 when the bytes
// are valid UTF-8, otherwise each byte taken as Latin-1.
std::optional<QString> networkName(QByteArrayView ssid);

// Security suites advertised by the RSN element and the WPA vendor element. Suites are written as the
// 32-bit selector OUI << 8 | type (00-0F-AC:2 is 0x000FAC02).
struct SecuritySuites {
    bool hasRsn = false;
    bool hasWpa = false;
    std::vector<uint32_t> rsnAkms;
    std::vector<uint32_t> wpaAkms;
    bool managementFrameProtectionRequired = false;
};

SecuritySuites securitySuites(const std::vector<Element>& elements);

// The security codes (WiFiSecurityCode values) a network supports, ascending, from its
// suites and the privacy bit of its capability field.
std::vector<int> securityCodes(const SecuritySuites& suites, bool privacy);

// The operating width code (1 = 20, 2 = 40, 3 = 80, 4 = 160 MHz) from the HT, VHT and HE operation
// elements; a 6 GHz network's width comes from its HE 6 GHz operation information. 0 when there are no
// elements at all; 1 for a network that advertises no wider operation.
int channelWidthCode(const std::vector<Element>& elements, bool sixGHz);

} // namespace platform::ieee80211

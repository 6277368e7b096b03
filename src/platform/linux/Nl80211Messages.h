#pragma once

#include "platform/WiFi.h"
#include "platform/linux/Nl80211Attributes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// nl80211 requests and replies as pure functions: attribute streams in, plain structs out. Every
// metric a driver may leave out is optional here; the Wi-Fi interface decides what an absent one reads
// as.
namespace platform::nl80211 {

// --- Requests (the attribute stream after the generic-netlink header) -------------------------------

QByteArray interfaceRequest(uint32_t ifindex);
// GET_STATION for one peer (the access point the interface is associated with).
QByteArray stationRequest(uint32_t ifindex, const QByteArray& mac);
// GET_SURVEY and GET_SCAN dumps for one interface.
QByteArray interfaceDumpRequest(uint32_t ifindex);
// TRIGGER_SCAN: an active scan for the wildcard name, or a directed one for the given name.
QByteArray triggerScanRequest(uint32_t ifindex, const std::optional<QByteArray>& ssid);

// --- Replies ------------------------------------------------------------------------------------------

struct InterfaceInfo {
    uint32_t ifindex = 0;
    QString name;
    std::optional<uint32_t> iftype;
    std::optional<uint32_t> wiphy;
    std::optional<QByteArray> ssid;       // present while a station is connected
    std::optional<uint32_t> frequency;    // MHz, of the operating channel
    std::optional<uint32_t> channelWidth; // enum nl80211_chan_width
    bool operator==(const InterfaceInfo&) const = default;
};

// A NEW_INTERFACE message (reply to GET_INTERFACE); nothing for a wireless device without a network
// interface (a P2P device has no index or name).
std::optional<InterfaceInfo> parseInterface(QByteArrayView attributes);

struct StationInfo {
    QByteArray mac;
    std::optional<int> signalDbm; // last received frame
    std::optional<int> signalAverageDbm;
    std::optional<double> txBitrateMbps; // current unicast transmit rate
    bool tdlsPeer = false;               // a direct link to another station, not the access point
    bool operator==(const StationInfo&) const = default;
};

// A NEW_STATION message (reply to GET_STATION).
std::optional<StationInfo> parseStation(QByteArrayView attributes);

struct SurveyInfo {
    uint32_t frequency = 0;
    std::optional<int> noiseDbm;
    bool inUse = false;
    bool operator==(const SurveyInfo&) const = default;
};

// A NEW_SURVEY_RESULTS message (one channel of a GET_SURVEY dump).
std::optional<SurveyInfo> parseSurvey(QByteArrayView attributes);
// The noise of the channel in use: the survey entry marked in use, else the one on the given frequency.
std::optional<int> noiseInUse(const std::vector<SurveyInfo>& surveys, std::optional<uint32_t> frequency);
// The noise a survey reports for one frequency.
std::optional<int> noiseOnFrequency(const std::vector<SurveyInfo>& surveys, uint32_t frequency);

struct BssInfo {
    QByteArray bssid;                  // six bytes
    std::optional<uint32_t> frequency; // MHz
    std::optional<int> signalMbm;      // 1/100 dBm
    std::optional<uint16_t> capability;
    QByteArray informationElements; // the latest frame's elements (probe response or beacon)
    std::optional<uint32_t> status; // enum nl80211_bss_status; absent when not joined
    bool operator==(const BssInfo&) const = default;

    bool associated() const;
    bool privacy() const;
    std::optional<QByteArray> ssid() const;
};

// A NEW_SCAN_RESULTS message (one BSS of a GET_SCAN dump).
std::optional<BssInfo> parseBss(QByteArrayView attributes);
// The BSS the interface is associated with, if the dump has one.
std::optional<BssInfo> associatedBss(const std::vector<BssInfo>& bsses);

// --- Datagrams and events ----------------------------------------------------------------------------

// Calls back with each netlink message of a datagram: its type and its payload after the 16-byte
// header. A truncated message ends the walk.
void forEachNetlinkMessage(QByteArrayView datagram,
                           const std::function<void(uint16_t, QByteArrayView)>& visit);

// The generic-netlink messages of one family in a datagram read from a netlink socket; other message
// types (errors, other families) are skipped, a truncated message ends the list.
struct GenericMessage {
    uint8_t command = 0;
    QByteArray attributes;
};
std::vector<GenericMessage> parseGenericNetlinkDatagram(QByteArrayView datagram, int family);

// What a message of the "scan" multicast group says about the scan of one interface.
enum class ScanEvent { Other, Completed, Aborted };
ScanEvent scanEventFor(uint8_t command, QByteArrayView attributes, uint32_t ifindex);

// The interface index an nl80211 message names, if any.
std::optional<uint32_t> messageIfindex(QByteArrayView attributes);
// The network interface name an nl80211 message carries (interface messages do), if any.
std::optional<QString> messageIfname(QByteArrayView attributes);

// --- Conversions to the platform's units and codes ----------------------------------------------------

// "aa:bb:cc:dd:ee:ff", lower case; absent unless six bytes.
std::optional<QString> formatMac(QByteArrayView mac);
// Channel number of a centre frequency in the 2.4, 5 and 6 GHz bands; 0 for any other frequency.
int channelForFrequency(uint32_t mhz);
bool isSixGHz(uint32_t mhz);
// Width code (1 to 4 for 20, 40, 80, 160 MHz) of an nl80211 channel width; 0 for the others.
int widthCodeForChannelWidth(uint32_t nl80211Width);
// dBm of a signal in mBm, rounded to the nearest whole dBm.
int dbmFromMbm(int mbm);

// A scan entry from a BSS, with the noise a survey gave for its channel (0 without one).
ScanEntry scanEntryFromBss(const BssInfo& bss, std::optional<int> noiseDbm);

// One entry per access point. After a directed probe the kernel keeps a hidden network twice under
// its BSSID: the beacon without a name and the probe response with it. Of the entries sharing a BSSID
// (letter case aside) the first named one is kept, in the place of the first; entries without a BSSID
// are all kept.
std::vector<ScanEntry> oneEntryPerAccessPoint(std::vector<ScanEntry> entries);

} // namespace platform::nl80211

/*
 * Tests nl80211 parsing and building. parseStation, parseSurvey, parseInterface and parseBss turn
 * attribute payloads, mostly taken from hex fixtures, into structs. scanEntryFromBss and
 * oneEntryPerAccessPoint turn BSS data into scan table rows, and lookup helpers convert
 * frequencies, channel widths, mBm and MAC bytes. The request builders are checked by reading
 * their output back with AttributeMap. parseGenericNetlinkDatagram and scanEventFor are checked on
 * datagrams built by hand, which lets the test control the netlink headers.
 */
#include "platform/linux/Nl80211Messages.h"

#include "support/WiFiTestSupport.h"

#include <gtest/gtest.h>
#include <linux/nl80211.h>

using namespace platform;
using namespace platform::nl80211;
using testsupport::hexFixtureMessages;

namespace {

QByteArray mac(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// Every message in the scan dump must parse as a BSS. A failure is recorded and the message is
// skipped, which would shift the indexes the scan tests rely on.
std::vector<BssInfo> scanDumpFixture() {
    std::vector<BssInfo> out;
    for (const auto& m : hexFixtureMessages(QStringLiteral("nl80211/scan-dump.hex"))) {
        auto b = parseBss(m);
        EXPECT_TRUE(b.has_value());
        if (b)
            out.push_back(*b);
    }
    return out;
}

} // namespace

// --- Station ---------------------------------------------------------------------------------------------

TEST(Nl80211Station, SignalAndTransmitRateOfTheAccessPoint) {
    const auto messages = hexFixtureMessages(QStringLiteral("nl80211/station.hex"));
    ASSERT_EQ(messages.size(), 1u);
    // A station parses from a single fixture message that carries the peer's MAC together with
    // signal and rate figures.
    const auto s = parseStation(messages[0]);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(formatMac(s->mac), QStringLiteral("a4:2b:b0:c1:d2:e3"));
    EXPECT_EQ(s->signalDbm, -52);
    EXPECT_EQ(s->signalAverageDbm, -54);
    ASSERT_TRUE(s->txBitrateMbps.has_value());
    EXPECT_DOUBLE_EQ(*s->txBitrateMbps, 866.7);
    EXPECT_FALSE(s->tdlsPeer);
}

TEST(Nl80211Station, MetricsTheDriverOmitsAreAbsent) {
    // Metrics the driver leaves out come back as nullopt, not as zero.
    const auto s = parseStation(hexFixtureMessages(QStringLiteral("nl80211/station-no-metrics.hex"))[0]);
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->signalDbm.has_value());
    EXPECT_FALSE(s->signalAverageDbm.has_value());
    EXPECT_FALSE(s->txBitrateMbps.has_value());
}

TEST(Nl80211Station, SixteenBitRateAndAverageSignalOnly) {
    const auto s = parseStation(hexFixtureMessages(QStringLiteral("nl80211/station-legacy-rate.hex"))[0]);
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->signalDbm.has_value());
    EXPECT_EQ(s->signalAverageDbm, -71);
    // value_or(0) turns a missing rate into a plain value mismatch instead of a crash.
    EXPECT_DOUBLE_EQ(s->txBitrateMbps.value_or(0), 54.0);
}

TEST(Nl80211Station, TdlsPeersAreMarked) {
    AttributeWriter info;
    // The two 32-bit words are the mask and then the set bits of an nl80211 station flag update. A
    // station counts as a TDLS peer only when the bit appears in both.
    uint32_t flags[2] = {1u << NL80211_STA_FLAG_TDLS_PEER, 1u << NL80211_STA_FLAG_TDLS_PEER};
    info.putBytes(NL80211_STA_INFO_STA_FLAGS, QByteArrayView(reinterpret_cast<const char*>(flags), 8));
    AttributeWriter w;
    w.putU32(NL80211_ATTR_IFINDEX, 3)
        .putBytes(NL80211_ATTR_MAC, mac({2, 0, 0, 0, 0, 1}))
        .putNested(NL80211_ATTR_STA_INFO, info);
    EXPECT_TRUE(parseStation(w.data())->tdlsPeer);
    // Reported in the mask but not set: not a TDLS peer.
    flags[1] = 0;
    AttributeWriter info2;
    info2.putBytes(NL80211_STA_INFO_STA_FLAGS, QByteArrayView(reinterpret_cast<const char*>(flags), 8));
    AttributeWriter w2;
    w2.putU32(NL80211_ATTR_IFINDEX, 3)
        .putBytes(NL80211_ATTR_MAC, mac({2, 0, 0, 0, 0, 1}))
        .putNested(NL80211_ATTR_STA_INFO, info2);
    EXPECT_FALSE(parseStation(w2.data())->tdlsPeer);
}

TEST(Nl80211Station, WithoutMacOrInfoThereIsNoStation) {
    AttributeWriter w;
    w.putU32(NL80211_ATTR_IFINDEX, 3);
    // A station needs both a MAC and a STA_INFO nest; an ifindex alone, or an ifindex plus a MAC,
    // gives nullopt.
    EXPECT_FALSE(parseStation(w.data()).has_value());
    w.putBytes(NL80211_ATTR_MAC, mac({1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(parseStation(w.data()).has_value());
}

// --- Survey ----------------------------------------------------------------------------------------------

TEST(Nl80211Survey, NoiseOfTheChannelInUse) {
    std::vector<SurveyInfo> surveys;
    // Messages that do not parse as surveys are skipped; the fixture yields exactly three surveys.
    // Each SurveyInfo is compared as frequency, optional noise and in-use mark.
    for (const auto& m : hexFixtureMessages(QStringLiteral("nl80211/survey-dump.hex")))
        if (auto s = parseSurvey(m))
            surveys.push_back(*s);
    ASSERT_EQ(surveys.size(), 3u);
    EXPECT_EQ(surveys[0], (SurveyInfo{5180, -95, true}));
    EXPECT_EQ(surveys[1], (SurveyInfo{2412, -90, false}));
    EXPECT_EQ(surveys[2], (SurveyInfo{5200, std::nullopt, false}));

    // noiseInUse returns the noise of the survey marked in use, whatever frequency is passed in.
    EXPECT_EQ(noiseInUse(surveys, std::nullopt), -95);
    EXPECT_EQ(noiseInUse(surveys, 2412u), -95); // the in-use mark wins over the frequency
    EXPECT_EQ(noiseOnFrequency(surveys, 2412), -90);
    // noiseOnFrequency gives nullopt both for a listed frequency that has no noise and for a
    // frequency that is not listed.
    EXPECT_EQ(noiseOnFrequency(surveys, 5200), std::nullopt);
    EXPECT_EQ(noiseOnFrequency(surveys, 5745), std::nullopt);

    const std::vector<SurveyInfo> notMarked{surveys[1], surveys[2]};
    // With no survey marked in use, noiseInUse falls back to matching the frequency. Without a
    // frequency, or with no surveys at all, it gives nullopt.
    EXPECT_EQ(noiseInUse(notMarked, 2412u), -90);
    EXPECT_EQ(noiseInUse(notMarked, std::nullopt), std::nullopt);
    EXPECT_EQ(noiseInUse({}, 2412u), std::nullopt);
}

// --- Interfaces ------------------------------------------------------------------------------------------

TEST(Nl80211Interface, DumpListsEachInterfaceWithItsType) {
    const auto messages = hexFixtureMessages(QStringLiteral("nl80211/interface-dump.hex"));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_FALSE(parseInterface(messages[0]).has_value()) << "a P2P device has no network interface";

    // Since the first message is skipped, all[0] comes from the second message and all[1] from the
    // third.
    std::vector<InterfaceInfo> all;
    for (const auto& m : messages)
        if (auto i = parseInterface(m))
            all.push_back(*i);
    ASSERT_EQ(all.size(), 2u);
    const InterfaceInfo& station = all[0];
    EXPECT_EQ(station.ifindex, 3u);
    EXPECT_EQ(station.name, QStringLiteral("wlp2s0"));
    EXPECT_EQ(station.iftype, uint32_t(NL80211_IFTYPE_STATION));
    EXPECT_EQ(station.wiphy, 0u);
    EXPECT_EQ(station.ssid, QByteArray("Office"));
    EXPECT_EQ(station.frequency, 5180u);
    EXPECT_EQ(station.channelWidth, uint32_t(NL80211_CHAN_WIDTH_80));
    EXPECT_EQ(all[1].name, QStringLiteral("ap0"));
    EXPECT_EQ(all[1].iftype, uint32_t(NL80211_IFTYPE_AP));
}

TEST(Nl80211Interface, AnIdleStationHasNoNameOrChannel) {
    const auto i =
        parseInterface(hexFixtureMessages(QStringLiteral("nl80211/interface-disconnected.hex"))[0]);
    ASSERT_TRUE(i.has_value());
    // A station that is not connected still parses, but it has no SSID, frequency or channel
    // width.
    EXPECT_FALSE(i->ssid.has_value());
    EXPECT_FALSE(i->frequency.has_value());
    EXPECT_FALSE(i->channelWidth.has_value());
}

// --- Scan results ----------------------------------------------------------------------------------------

TEST(Nl80211Scan, EntriesFromTheScanDump) {
    const auto bsses = scanDumpFixture();
    ASSERT_EQ(bsses.size(), 5u);
    std::vector<ScanEntry> e;
    for (const auto& b : bsses)
        e.push_back(scanEntryFromBss(b, std::nullopt));

    EXPECT_EQ(e[0].bssid, QStringLiteral("a4:2b:b0:c1:d2:e3"));
    EXPECT_EQ(e[0].ssid, QStringLiteral("Office"));
    EXPECT_EQ(e[0].rssiValue, -63);
    EXPECT_EQ(e[0].noiseMeasurement, 0);
    EXPECT_EQ(e[0].wlanChannel, (WiFiChannel{6, 1}));
    EXPECT_EQ(e[0].securityCodes, std::vector<int>{4});
    // associated() reflects the BSS status in the dump; only bsses[0] is associated.
    EXPECT_TRUE(bsses[0].associated());

    // Beacon elements stand in when the dump has no latest-frame elements.
    EXPECT_EQ(e[1].ssid, QStringLiteral("Home-WPA3"));
    EXPECT_EQ(e[1].rssiValue, -49); // -48.50 dBm, rounded
    EXPECT_EQ(e[1].wlanChannel, (WiFiChannel{36, 3}));
    EXPECT_EQ(e[1].securityCodes, std::vector<int>{11});
    EXPECT_FALSE(bsses[1].associated());

    EXPECT_EQ(e[2].bssid, QStringLiteral("3c:37:86:aa:bb:02"));
    // This BSS has no SSID in the dump, so its entry has no name rather than an empty one.
    EXPECT_EQ(e[2].ssid, std::nullopt);
    EXPECT_EQ(e[2].rssiValue, -71);
    EXPECT_EQ(e[2].securityCodes, std::vector<int>{4});

    // Only a 0-100 signal: no dBm figure, so 0 as CoreWLAN gives for a missing one.
    EXPECT_EQ(e[3].ssid, QStringLiteral("Legacy"));
    EXPECT_EQ(e[3].rssiValue, 0);
    EXPECT_EQ(e[3].wlanChannel, (WiFiChannel{3, 1}));
    EXPECT_EQ(e[3].securityCodes, std::vector<int>{1});

    EXPECT_EQ(e[4].ssid, QStringLiteral("Six"));
    EXPECT_EQ(e[4].wlanChannel, (WiFiChannel{37, 4}));
    EXPECT_EQ(e[4].securityCodes, std::vector<int>{11});
    EXPECT_EQ(e[4].rssiValue, -80);

    // associatedBss picks the associated BSS from the list and gives nullopt when none is
    // associated.
    EXPECT_EQ(associatedBss(bsses)->bssid, bsses[0].bssid);
    EXPECT_EQ(associatedBss({bsses[1], bsses[2]}), std::nullopt);
}

TEST(Nl80211Scan, NoiseComesFromTheSurvey) {
    // A noise figure passed in from the survey is copied into noiseMeasurement.
    const auto e = scanEntryFromBss(scanDumpFixture()[1], -95);
    EXPECT_EQ(e.noiseMeasurement, -95);
}

TEST(Nl80211Scan, ABssWithoutBssidIsSkipped) {
    AttributeWriter bss;
    bss.putU32(NL80211_BSS_FREQUENCY, 2412);
    AttributeWriter w;
    w.putNested(NL80211_ATTR_BSS, bss);
    // A BSS with no BSSID, and an empty message, give no BSS at all.
    EXPECT_FALSE(parseBss(w.data()).has_value());
    EXPECT_FALSE(parseBss(QByteArray()).has_value());
}

TEST(Nl80211Scan, ABssWithoutFrequencyHasNoChannel) {
    AttributeWriter bss;
    bss.putBytes(NL80211_BSS_BSSID, mac({0, 1, 2, 3, 4, 5}));
    AttributeWriter w;
    w.putNested(NL80211_ATTR_BSS, bss);
    const auto e = scanEntryFromBss(*parseBss(w.data()), std::nullopt);
    EXPECT_EQ(e.wlanChannel, std::nullopt);
    EXPECT_EQ(e.ssid, std::nullopt);
    // With only a BSSID, the entry has no channel and no SSID, and its security list is the single
    // code 0.
    EXPECT_EQ(e.securityCodes, std::vector<int>{0});
}

// --- Tables ----------------------------------------------------------------------------------------------

TEST(Nl80211Scan, OneEntryPerAccessPoint) {
    // Builds a row with only the three fields that the merge rule looks at.
    const auto entry = [](std::optional<QString> bssid, std::optional<QString> ssid, int rssi) {
        ScanEntry e;
        e.bssid = std::move(bssid);
        e.ssid = std::move(ssid);
        e.rssiValue = rssi;
        return e;
    };
    const QString hidden = QStringLiteral("02:00:00:00:00:01");
    const QString other = QStringLiteral("02:00:00:00:02:00");
    struct Case {
        const char* what;
        std::vector<ScanEntry> in;
        std::vector<std::pair<std::optional<QString>, int>> out; // name and signal, in order
    };
    // BSSIDs match regardless of case. A named row replaces an unnamed one and keeps its own
    // signal, so -41 wins over -40. Rows keep the order in which their BSSIDs first appear. An
    // empty name counts as no name. A BSSID that is never named keeps its first row, so -40 wins
    // over -45. Rows without a BSSID are never merged.
    const Case cases[] = {
        {"the beacon, then the probe response that names it",
         {entry(hidden, std::nullopt, -40), entry(other, QStringLiteral("Cafe"), -50),
          entry(hidden.toUpper(), QStringLiteral("Secret"), -41)},
         {{QStringLiteral("Secret"), -41}, {QStringLiteral("Cafe"), -50}}},
        {"the named one first",
         {entry(hidden, QStringLiteral("Secret"), -41), entry(hidden, std::nullopt, -40)},
         {{QStringLiteral("Secret"), -41}}},
        {"an empty name is no name",
         {entry(hidden, QString(), -40), entry(hidden, QStringLiteral("Secret"), -41)},
         {{QStringLiteral("Secret"), -41}}},
        {"never named",
         {entry(hidden, std::nullopt, -40), entry(hidden, std::nullopt, -45)},
         {{std::nullopt, -40}}},
        {"no BSSID identifies nothing",
         {entry(std::nullopt, std::nullopt, -40), entry(std::nullopt, std::nullopt, -40)},
         {{std::nullopt, -40}, {std::nullopt, -40}}},
    };
    for (const Case& c : cases) {
        const auto out = oneEntryPerAccessPoint(c.in);
        std::vector<std::pair<std::optional<QString>, int>> got;
        for (const auto& e : out)
            got.emplace_back(e.ssid, e.rssiValue);
        EXPECT_EQ(got, c.out) << c.what;
    }
}

TEST(Nl80211Tables, ChannelFromFrequencyAtTheBandBounds) {
    // The cases sit at the band edges. One step off the 5 MHz grid, or just outside a band, gives
    // 0: 2411 and 2477 give 0, while 2412 gives 1 and 2484 gives 14. 5935 gives 2 and 5955 gives
    // 1, so the 6 GHz numbering starts again.
    const std::vector<std::pair<uint32_t, int>> cases{
        {0, 0},      {2407, 0},   {2411, 0},   {2412, 1},   {2437, 6},   {2467, 12}, {2472, 13}, {2477, 0},
        {2483, 0},   {2484, 14},  {2485, 0},   {4920, 0},   {5155, 0},   {5160, 32}, {5180, 36}, {5320, 64},
        {5500, 100}, {5720, 144}, {5745, 149}, {5865, 173}, {5885, 177}, {5890, 0},  {5925, 0},  {5935, 2},
        {5950, 0},   {5955, 1},   {6135, 37},  {7115, 233}, {7120, 0},   {58320, 0},
    };
    for (const auto& [mhz, channel] : cases)
        EXPECT_EQ(channelForFrequency(mhz), channel) << mhz << " MHz";
}

TEST(Nl80211Tables, SixGHzBand) {
    // The cases put 6 GHz between 5935 and 7115 inclusive; 5885 and 7200 fall outside it.
    EXPECT_FALSE(isSixGHz(5885));
    EXPECT_TRUE(isSixGHz(5935));
    EXPECT_TRUE(isSixGHz(5955));
    EXPECT_TRUE(isSixGHz(7115));
    EXPECT_FALSE(isSixGHz(7200));
}

TEST(Nl80211Tables, WidthCodeFromChannelWidth) {
    // Both 20 MHz widths give code 1, 40 gives 2, 80 gives 3, and 80+80 and 160 both give 4. The
    // 5, 10 and 320 MHz widths, and unknown values, give 0.
    const std::vector<std::pair<uint32_t, int>> cases{
        {NL80211_CHAN_WIDTH_20_NOHT, 1}, {NL80211_CHAN_WIDTH_20, 1},
        {NL80211_CHAN_WIDTH_40, 2},      {NL80211_CHAN_WIDTH_80, 3},
        {NL80211_CHAN_WIDTH_80P80, 4},   {NL80211_CHAN_WIDTH_160, 4},
        {NL80211_CHAN_WIDTH_5, 0},       {NL80211_CHAN_WIDTH_10, 0},
        {NL80211_CHAN_WIDTH_320, 0},     {999, 0},
    };
    for (const auto& [width, code] : cases)
        EXPECT_EQ(widthCodeForChannelWidth(width), code) << width;
}

TEST(Nl80211Tables, DbmFromMbm) {
    // The division by 100 rounds halves away from zero: -48.50 becomes -49, while -48.49 becomes
    // -48.
    EXPECT_EQ(dbmFromMbm(-6300), -63);
    EXPECT_EQ(dbmFromMbm(-4850), -49);
    EXPECT_EQ(dbmFromMbm(-4849), -48);
    EXPECT_EQ(dbmFromMbm(0), 0);
}

TEST(Nl80211Tables, MacAddressText) {
    // Bytes are written as lowercase hex pairs joined by colons. Any length other than six bytes
    // gives nullopt.
    EXPECT_EQ(formatMac(mac({0x00, 0x0a, 0xB0, 0xff, 0x01, 0x10})), QStringLiteral("00:0a:b0:ff:01:10"));
    EXPECT_EQ(formatMac(mac({1, 2, 3})), std::nullopt);
}

// --- Requests, datagrams, events -------------------------------------------------------------------------

TEST(Nl80211Requests, TriggerScanCarriesTheWildcardOrTheName) {
    // A broadcast scan carries a single SSID entry of type 1 with an empty payload, which is the
    // wildcard. A directed scan puts the given name in that payload.
    const AttributeMap broadcast(triggerScanRequest(3, std::nullopt));
    EXPECT_EQ(broadcast.u32(NL80211_ATTR_IFINDEX), 3u);
    const auto ssids = broadcast.nestedList(NL80211_ATTR_SCAN_SSIDS);
    ASSERT_EQ(ssids.size(), 1u);
    EXPECT_EQ(ssids[0].type, 1);
    EXPECT_TRUE(ssids[0].payload.isEmpty());

    const AttributeMap directed(triggerScanRequest(3, QByteArray("Pixel 8")));
    const auto named = directed.nestedList(NL80211_ATTR_SCAN_SSIDS);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].payload, QByteArray("Pixel 8"));
}

TEST(Nl80211Requests, StationRequestNamesThePeer) {
    const AttributeMap a(stationRequest(3, mac({1, 2, 3, 4, 5, 6})));
    EXPECT_EQ(a.u32(NL80211_ATTR_IFINDEX), 3u);
    EXPECT_EQ(a.bytes(NL80211_ATTR_MAC), mac({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(AttributeMap(interfaceRequest(9)).u32(NL80211_ATTR_IFINDEX), 9u);
}

namespace {
// Builds a 16-byte netlink header (length, type, flags, sequence and port id, host byte order),
// then the 4-byte generic netlink header (command, version and two reserved bytes), then the
// attributes. The length field excludes the final padding.
QByteArray netlinkMessage(uint16_t type, uint8_t command, const QByteArray& attributes) {
    QByteArray m;
    const uint32_t length = 16 + 4 + attributes.size();
    const uint16_t flags = 0;
    const uint32_t zero = 0;
    m.append(reinterpret_cast<const char*>(&length), 4);
    m.append(reinterpret_cast<const char*>(&type), 2);
    m.append(reinterpret_cast<const char*>(&flags), 2);
    m.append(reinterpret_cast<const char*>(&zero), 4);
    m.append(reinterpret_cast<const char*>(&zero), 4);
    m.append(static_cast<char>(command));
    m.append(static_cast<char>(0));
    m.append(2, '\0');
    m.append(attributes);
    // Pads to a multiple of four: a 26-byte message gets 2 zero bytes, while a 28-byte one gets
    // none.
    m.append(QByteArray((4 - m.size() % 4) % 4, '\0'));
    return m;
}
} // namespace

TEST(Nl80211Datagrams, MessagesOfTheFamilyOnly) {
    const QByteArray ifindex3 = AttributeWriter().putU32(NL80211_ATTR_IFINDEX, 3).data();
    // Type 28 is the family the parser is asked for below. The middle message has a different
    // type, so it is left out.
    const QByteArray datagram = netlinkMessage(28, NL80211_CMD_CONNECT, ifindex3) +
                                netlinkMessage(2 /* NLMSG_ERROR */, 0, QByteArray(4, '\0')) +
                                netlinkMessage(28, NL80211_CMD_DISCONNECT, ifindex3);
    const auto messages = parseGenericNetlinkDatagram(datagram, 28);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].command, NL80211_CMD_CONNECT);
    EXPECT_EQ(messages[1].command, NL80211_CMD_DISCONNECT);
    // messageIfindex reads NL80211_ATTR_IFINDEX from the attributes of a parsed message.
    EXPECT_EQ(messageIfindex(messages[1].attributes), 3u);

    // A message longer than the datagram ends the list.
    EXPECT_EQ(parseGenericNetlinkDatagram(datagram.left(datagram.size() - 2), 28).size(), 1u);
    // Asking for another family drops every message.
    EXPECT_TRUE(parseGenericNetlinkDatagram(datagram, 29).empty());
}

TEST(Nl80211Datagrams, ScanEvents) {
    const QByteArray on3 = AttributeWriter().putU32(NL80211_ATTR_IFINDEX, 3).data();
    const QByteArray on4 = AttributeWriter().putU32(NL80211_ATTR_IFINDEX, 4).data();
    // A scan event is reported only when both the command and the message's ifindex match. A
    // different interface, an unrelated command or a missing ifindex all give Other.
    EXPECT_EQ(scanEventFor(NL80211_CMD_NEW_SCAN_RESULTS, on3, 3), ScanEvent::Completed);
    EXPECT_EQ(scanEventFor(NL80211_CMD_SCAN_ABORTED, on3, 3), ScanEvent::Aborted);
    EXPECT_EQ(scanEventFor(NL80211_CMD_NEW_SCAN_RESULTS, on4, 3), ScanEvent::Other);
    EXPECT_EQ(scanEventFor(NL80211_CMD_TRIGGER_SCAN, on3, 3), ScanEvent::Other);
    EXPECT_EQ(scanEventFor(NL80211_CMD_NEW_SCAN_RESULTS, QByteArray(), 3), ScanEvent::Other);
}

/*
 * Tests the Network model built from platform scan entries. It covers signal bars and quality
 * words from RSSI, band and speed tier from channel and signal, and the security type chosen from
 * the advertised codes. It also covers field copying in the from() factory and identity by id
 * alone. The helpers withRssi and onChannel set only the fields under test on a default Network.
 */
#include "core/Models/Network.h"

#include "support/QStringPrinter.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

using platform::ScanEntry;
using platform::WiFiChannel;
using platform::WiFiSecurityCode;
using Security = Network::SecurityType;
using Band = Network::Band;
using Tier = Network::SpeedTier;

Network withRssi(int rssi) {
    Network n;
    n.rssi = rssi;
    return n;
}

Network onChannel(int channel, int rssi = -40) {
    Network n;
    n.channel = channel;
    n.rssi = rssi;
    return n;
}

// Each threshold includes its bound: -50 is 4 bars, -60 is 3, -70 is 2, -80 is 1, and anything
// weaker is 0. An RSSI of exactly 0 reads as Unknown, while any positive value falls to Poor with
// 0 bars.
TEST(NetworkTest, SignalBarsAndQualityAtEveryBound) {
    struct Case {
        int rssi;
        int bars;
        const char* quality;
    };
    const std::vector<Case> cases{
        {1, 0, "Poor"},   {0, 0, "Unknown"}, {-50, 4, "Excellent"}, {-51, 3, "Good"},
        {-60, 3, "Good"}, {-61, 2, "Fair"},  {-70, 2, "Fair"},      {-71, 1, "Weak"},
        {-80, 1, "Weak"}, {-81, 0, "Poor"},  {-120, 0, "Poor"},     {90, 0, "Poor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rssi);
        EXPECT_EQ(withRssi(c.rssi).signalBars(), c.bars);
        EXPECT_EQ(withRssi(c.rssi).signalQuality(), c.quality);
    }
}

// Channels up to 35, including zero and negatives, are 2.4 GHz, 36 through 177 are 5 GHz, and 178
// through 233 are 6 GHz; anything above 233 falls back to 5 GHz.
TEST(NetworkTest, BandFromTheChannelNumberAtEveryBound) {
    struct Case {
        int channel;
        Band band;
    };
    const std::vector<Case> cases{
        {-3, Band::twoPointFourGHz}, {0, Band::twoPointFourGHz},  {1, Band::twoPointFourGHz},
        {14, Band::twoPointFourGHz}, {15, Band::twoPointFourGHz}, {35, Band::twoPointFourGHz},
        {36, Band::fiveGHz},         {64, Band::fiveGHz},         {65, Band::fiveGHz},
        {99, Band::fiveGHz},         {100, Band::fiveGHz},        {144, Band::fiveGHz},
        {145, Band::fiveGHz},        {148, Band::fiveGHz},        {149, Band::fiveGHz},
        {177, Band::fiveGHz},        {178, Band::sixGHz},         {233, Band::sixGHz},
        {234, Band::fiveGHz},        {1000, Band::fiveGHz},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(onChannel(c.channel).band(), c.band);
    }
    EXPECT_EQ(Network::rawValue(Band::twoPointFourGHz), "2.4");
    EXPECT_EQ(Network::rawValue(Band::fiveGHz), "5");
    EXPECT_EQ(Network::rawValue(Band::sixGHz), "6");
}

// 2.4 GHz stays Basic at both strengths. On 5 GHz, three or more bars (-55 and stronger) is Fast,
// two bars (-65) is Good and weaker is Basic. On 6 GHz, three or more bars is Very Fast and
// anything weaker is Fast, even at -95.
TEST(NetworkTest, SpeedTierFromBandAndBars) {
    struct Case {
        int channel;
        int rssi;
        Tier tier;
    };
    const std::vector<Case> cases{
        {6, -40, Tier::basic},  {6, -90, Tier::basic},      {36, -40, Tier::fast},
        {36, -55, Tier::fast},  {36, -65, Tier::good},      {36, -75, Tier::basic},
        {36, -90, Tier::basic}, {200, -40, Tier::veryFast}, {200, -55, Tier::veryFast},
        {200, -65, Tier::fast}, {200, -95, Tier::fast},
    };
    for (const auto& c : cases) {
        // Packs both inputs into one trace number, so channel 36 at -65 shows as 35935.
        SCOPED_TRACE(c.channel * 1000 + c.rssi);
        EXPECT_EQ(onChannel(c.channel, c.rssi).speedTier(), c.tier);
    }
    EXPECT_EQ(Network::label(Tier::basic), "Basic");
    EXPECT_EQ(Network::label(Tier::veryFast), "Very Fast");
}

// The cases fix the precedence: WPA3 personal or transition outranks WPA2, and any enterprise
// code, DynamicWEP included, outranks personal and WEP codes. WPA2 outranks WPA, WEP outranks
// None, None alone is open, and an empty code list gives unknown.
TEST(NetworkTest, SecurityFollowsTheFixedOrder) {
    using C = WiFiSecurityCode;
    struct Case {
        std::vector<C> codes;
        Security expected;
    };
    const std::vector<Case> cases{
        {{C::WPA2Personal, C::WPA3Transition}, Security::wpa3},
        {{C::WPA3Personal}, Security::wpa3},
        {{C::WPA3Enterprise, C::WPA2Personal}, Security::enterprise},
        {{C::WPA2Enterprise}, Security::enterprise},
        {{C::WPA2Personal, C::WPAPersonal}, Security::wpa2},
        {{C::WPAPersonalMixed}, Security::wpa},
        {{C::DynamicWEP, C::WEP}, Security::enterprise},
        {{C::WPAEnterprise}, Security::enterprise},
        {{C::WEP, C::None}, Security::wep},
        {{C::None}, Security::open},
        {{}, Security::unknown},
    };
    for (const auto& c : cases) {
        ScanEntry e;
        for (C code : c.codes)
            e.securityCodes.push_back(static_cast<int>(code));
        EXPECT_EQ(Network::from(e, false).security, c.expected) << e.securityCodes.size();
    }
    // Codes outside the eleven asked are never consulted.
    ScanEntry other;
    other.securityCodes = {5, 8, 10, 14};
    EXPECT_EQ(Network::from(other, false).security, Security::unknown);
}

// from() takes the id from the BSSID, copies the name, RSSI, noise and channel number, and stores
// its second argument as isKnown. Width codes 1 to 4 map to 20, 40, 80 and 160 MHz, and 0 or any
// other code maps to 20. A bare entry becomes Hidden Network on channel 0 with width 20, and
// therefore on the 2.4 GHz band.
TEST(NetworkTest, FactoryCopiesTheEntryAndMapsWidthCodes) {
    ScanEntry e;
    e.bssid = "aa:bb:cc:dd:ee:ff";
    e.ssid = "Office";
    e.rssiValue = -58;
    e.noiseMeasurement = -92;
    e.wlanChannel = WiFiChannel{149, 3};
    const Network n = Network::from(e, true);
    EXPECT_EQ(n.id, "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(n.ssid, "Office");
    EXPECT_EQ(n.rssi, -58);
    EXPECT_EQ(n.noise, -92);
    EXPECT_EQ(n.channel, 149);
    EXPECT_EQ(n.channelWidth, 80);
    EXPECT_TRUE(n.isKnown);

    const std::vector<std::pair<int, int>> widths{{0, 20},  {1, 20}, {2, 40}, {3, 80},
                                                  {4, 160}, {5, 20}, {-1, 20}};
    for (const auto& [code, mhz] : widths)
        EXPECT_EQ(Network::channelWidthMHz(WiFiChannel{36, code}), mhz) << code;

    ScanEntry bare;
    const Network b = Network::from(bare, false);
    EXPECT_EQ(b.ssid, "Hidden Network");
    EXPECT_EQ(b.channel, 0);
    EXPECT_EQ(b.channelWidth, 20);
    EXPECT_EQ(b.band(), Band::twoPointFourGHz);
}

// Equality and qHash look only at id, so two entries sharing a BSSID match despite a different
// name, signal and known flag; the optional and vector comparisons below follow the same rule.
TEST(NetworkTest, IdentityIsTheIdAlone) {
    ScanEntry e;
    e.bssid = "11:22:33:44:55:66";
    e.ssid = "One";
    ScanEntry renamed = e;
    renamed.ssid = "Two";
    renamed.rssiValue = -90;
    EXPECT_EQ(Network::from(e, false), Network::from(renamed, true));
    EXPECT_EQ(qHash(Network::from(e, false)), qHash(Network::from(renamed, true)));

    // Without a BSSID every construction gets a fresh upper-case UUID, so two scans never match.
    ScanEntry unnamed;
    const Network first = Network::from(unnamed, false);
    const Network second = Network::from(unnamed, false);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.id.size(), 36);
    EXPECT_EQ(first.id, first.id.toUpper());

    std::optional<Network> none;
    EXPECT_EQ(none, std::optional<Network>());
    EXPECT_NE(none, std::optional<Network>(first));
    const std::vector<Network> a{Network::from(e, false)}, b{Network::from(renamed, false)};
    EXPECT_EQ(a, b);
}

// Every type survives the trip through its raw value, but parsing is case-sensitive, so lower-case
// wpa2 and the empty string both give nullopt.
TEST(NetworkTest, SecurityRawValuesRoundTripCaseSensitively) {
    for (auto t : {Security::open, Security::wep, Security::wpa, Security::wpa2, Security::wpa3,
                   Security::enterprise, Security::unknown})
        EXPECT_EQ(Network::securityTypeFromRawValue(Network::rawValue(t)), t);
    EXPECT_EQ(Network::rawValue(Security::wpa3), "WPA3");
    EXPECT_EQ(Network::securityTypeFromRawValue("wpa2"), std::nullopt);
    EXPECT_EQ(Network::securityTypeFromRawValue(""), std::nullopt);
}

} // namespace

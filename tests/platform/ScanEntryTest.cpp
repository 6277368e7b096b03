#include "platform/WiFi.h"
#include "platform/sim/SimWiFi.h"

#include <QSet>
#include <gtest/gtest.h>
#include <unordered_set>

using namespace platform;

namespace {

struct Pair {
    const char* what;
    ScanEntry a;
    ScanEntry b;
    bool equal;
};

void PrintTo(const Pair& p, std::ostream* os) {
    *os << p.what;
}

const QString kBssid = QStringLiteral("aa:bb:cc:dd:ee:01");

std::vector<Pair> pairs() {
    const ScanEntry office = simScanEntry(kBssid, QStringLiteral("Office"), -50, WiFiChannel{36, 3}, {4, 11});
    ScanEntry stronger = office;
    stronger.rssiValue = -40;
    stronger.noiseMeasurement = -90;
    stronger.wlanChannel = WiFiChannel{40, 2};
    stronger.securityCodes = {4};
    ScanEntry upper = office;
    upper.bssid = QStringLiteral("AA:BB:CC:DD:EE:01");
    ScanEntry renamed = office;
    renamed.ssid = QStringLiteral("Office-5G");
    ScanEntry hiddenName = office;
    hiddenName.ssid.reset();
    ScanEntry otherRadio = office;
    otherRadio.bssid = QStringLiteral("aa:bb:cc:dd:ee:02");
    ScanEntry noBssid = office;
    noBssid.bssid.reset();
    ScanEntry noBssidReordered = noBssid;
    noBssidReordered.securityCodes = {11, 4};
    ScanEntry noBssidWeaker = noBssid;
    noBssidWeaker.rssiValue = -70;
    ScanEntry anonymous = simScanEntry(std::nullopt, std::nullopt, -60);
    ScanEntry anonymousElsewhere = simScanEntry(std::nullopt, std::nullopt, -60, WiFiChannel{1, 1});
    return {
        {"the same radio measured twice", office, stronger, true},
        {"BSSID letter case", office, upper, true},
        {"the same radio under another name", office, renamed, false},
        {"the same radio without its name", office, hiddenName, false},
        {"another radio of the same network", office, otherRadio, false},
        {"with and without BSSID", office, noBssid, false},
        {"no BSSID, same description", noBssid, noBssid, true},
        {"no BSSID, security codes in another order", noBssid, noBssidReordered, true},
        {"no BSSID, another signal", noBssid, noBssidWeaker, false},
        {"nothing but measurements, the same", anonymous, anonymous, true},
        {"nothing but measurements, another channel", anonymous, anonymousElsewhere, false},
    };
}

class ScanEntryPairs : public ::testing::TestWithParam<Pair> {};

} // namespace

TEST_P(ScanEntryPairs, EqualityAndHash) {
    const Pair& p = GetParam();
    EXPECT_EQ(p.a == p.b, p.equal);
    EXPECT_EQ(p.b == p.a, p.equal) << "symmetric";
    EXPECT_TRUE(p.a == p.a) << "reflexive";
    if (p.equal) {
        EXPECT_EQ(qHash(p.a), qHash(p.b));
        EXPECT_EQ(std::hash<ScanEntry>{}(p.a), std::hash<ScanEntry>{}(p.b));
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, ScanEntryPairs, ::testing::ValuesIn(pairs()));

TEST(ScanEntry, AUnionKeepsOneEntryPerNetwork) {
    // A broadcast scan, the system's cache and a directed scan that see partly the same networks.
    const std::vector<ScanEntry> broadcast{
        simScanEntry(kBssid, QStringLiteral("Office"), -50),
        simScanEntry(QStringLiteral("aa:bb:cc:dd:ee:02"), std::nullopt, -70)};
    const std::vector<ScanEntry> cached{
        simScanEntry(QStringLiteral("AA:BB:CC:DD:EE:01"), QStringLiteral("Office"), -52),
        simScanEntry(QStringLiteral("aa:bb:cc:dd:ee:03"), QStringLiteral("Cafe"), -80)};
    const std::vector<ScanEntry> directed{
        simScanEntry(QStringLiteral("aa:bb:cc:dd:ee:02"), QStringLiteral("Pixel 8"), -69)};

    QSet<ScanEntry> qset;
    std::unordered_set<ScanEntry> stdset;
    for (const auto* list : {&broadcast, &cached, &directed})
        for (const auto& e : *list) {
            qset.insert(e);
            stdset.insert(e);
        }
    EXPECT_EQ(qset.size(), 4) << "Office once; the hidden radio and its directed answer are two entries";
    EXPECT_EQ(stdset.size(), 4u);
    EXPECT_TRUE(qset.contains(simScanEntry(kBssid, QStringLiteral("Office"), -99)));
}

TEST(ScanEntry, SupportsSecurityByCode) {
    const ScanEntry e = simScanEntry(kBssid, QStringLiteral("Cafe"), -50, WiFiChannel{36, 1}, {4, 11, 13});
    for (int code : {0, 1, 2, 3, 6, 7, 9, 12})
        EXPECT_FALSE(e.supportsSecurity(code)) << code;
    for (int code : {4, 11, 13})
        EXPECT_TRUE(e.supportsSecurity(code)) << code;
}

TEST(WiFiCodes, TheNumericCodesCallersAskFor) {
    EXPECT_EQ(static_cast<int>(WiFiSecurityCode::None), 0);
    EXPECT_EQ(static_cast<int>(WiFiSecurityCode::WEP), 1);
    EXPECT_EQ(static_cast<int>(WiFiSecurityCode::WPAPersonal), 2);
    EXPECT_EQ(static_cast<int>(WiFiSecurityCode::WPAPersonalMixed), 3);
    EXPECT_EQ(static_cast<int>(WiFiSecurityCode::WPA2Personal), 4);
    EXPECT_EQ(static_cast<int>(WiFiSecurityCode::DynamicWEP), 6);
    EXPECT_EQ(static_cast<int>(WiFiSecurityCode::WPAEnterprise), 7);
    EXPECT_EQ(static_cast<int>(WiFiSecurityCode::WPA2Enterprise), 9);
    EXPECT_EQ(static_cast<int>(WiFiSecurityCode::WPA3Personal), 11);
    EXPECT_EQ(static_cast<int>(WiFiSecurityCode::WPA3Enterprise), 12);
    EXPECT_EQ(static_cast<int>(WiFiSecurityCode::WPA3Transition), 13);
    EXPECT_EQ(static_cast<int>(WiFiEventType::PowerDidChange), 1);
    EXPECT_EQ(static_cast<int>(WiFiEventType::SSIDDidChange), 2);
    EXPECT_EQ(static_cast<int>(WiFiEventType::LinkDidChange), 5);
    EXPECT_EQ(static_cast<int>(LocationAuthorization::Status::NotDetermined), 0);
    EXPECT_EQ(static_cast<int>(LocationAuthorization::Status::Restricted), 1);
    EXPECT_EQ(static_cast<int>(LocationAuthorization::Status::Denied), 2);
    EXPECT_EQ(static_cast<int>(LocationAuthorization::Status::AuthorizedAlways), 3);
    EXPECT_EQ(static_cast<int>(LocationAuthorization::Status::AuthorizedWhenInUse), 4);
}

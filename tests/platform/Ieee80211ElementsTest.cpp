#include "platform/linux/Ieee80211Elements.h"

#include "support/WiFiTestSupport.h"

#include <gtest/gtest.h>

using namespace platform::ieee80211;

namespace {

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

QByteArray element(int id, const QByteArray& body) {
    return bytes({id, static_cast<int>(body.size())}) + body;
}

std::vector<int> codesOf(const QByteArray& ies, bool privacy) {
    return securityCodes(securitySuites(parseElements(ies)), privacy);
}

struct FixtureCase {
    const char* file;
    bool privacy;
    std::optional<QString> name;
    std::vector<int> codes;
    int width;
    bool sixGHz = false;
};

void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.file;
}

class ElementFixtures : public ::testing::TestWithParam<FixtureCase> {};

} // namespace

TEST_P(ElementFixtures, NameSecurityAndWidth) {
    const FixtureCase& c = GetParam();
    const auto elements = parseElements(testsupport::hexFixture(QStringLiteral("ieee80211/%1").arg(c.file)));
    ASSERT_FALSE(elements.empty());
    const auto ssid = ssidBytes(elements);
    ASSERT_TRUE(ssid.has_value()) << "every fixture has an SSID element";
    EXPECT_EQ(networkName(*ssid), c.name);
    EXPECT_EQ(securityCodes(securitySuites(elements), c.privacy), c.codes);
    EXPECT_EQ(channelWidthCode(elements, c.sixGHz), c.width);
}

// Codes: 0 none, 1 WEP, 2 WPA Personal, 3 WPA Personal Mixed, 4 WPA2 Personal, 7 WPA Enterprise,
// 9 WPA2 Enterprise, 11 WPA3 Personal, 12 WPA3 Enterprise, 13 WPA3 Transition.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ElementFixtures,
    ::testing::Values(FixtureCase{"wpa2-psk.hex", true, QStringLiteral("Office"), {4}, 1},
                      FixtureCase{"sae.hex", true, QStringLiteral("Home-WPA3"), {11}, 3},
                      FixtureCase{"sae-psk-transition.hex", true, QStringLiteral("Cafe"), {4, 11, 13}, 4},
                      FixtureCase{"wpa2-enterprise.hex", true, QStringLiteral("Corp"), {9}, 2},
                      FixtureCase{"wpa3-enterprise-suiteb.hex", true, QStringLiteral("Corp-192"), {12}, 3},
                      FixtureCase{"wpa1-psk.hex", true, QStringLiteral("OldRouter"), {2}, 1},
                      FixtureCase{"wpa-wpa2-mixed.hex", true, QStringLiteral("Mixed"), {2, 3, 4}, 1},
                      FixtureCase{"wep.hex", true, QStringLiteral("Legacy"), {1}, 1},
                      FixtureCase{"open.hex", false, QStringLiteral("Guest"), {0}, 1},
                      FixtureCase{"hidden-empty.hex", true, std::nullopt, {4}, 1},
                      FixtureCase{"hidden-zeros.hex", true, std::nullopt, {4}, 2},
                      FixtureCase{"sixghz-he.hex", true, QStringLiteral("Six"), {11}, 4, true},
                      FixtureCase{"he-vht-info.hex", true, QStringLiteral("Lab"), {4}, 3}),
    [](const auto& info) {
        std::string name = info.param.file;
        name = name.substr(0, name.find('.'));
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(Ieee80211Elements, TheWepNetworkWithoutPrivacyIsOpen) {
    EXPECT_EQ(codesOf(testsupport::hexFixture(QStringLiteral("ieee80211/wep.hex")), false),
              std::vector<int>{0});
}

TEST(Ieee80211Elements, RsnDefaultsWhenFieldsAreLeftOut) {
    // Version only: group and pairwise CCMP and AKM 802.1X are implied (IEEE 802.11-2020 9.4.2.24.1).
    EXPECT_EQ(codesOf(element(48, bytes({0x01, 0x00})), true), std::vector<int>{9});
    // Up to the pairwise list: the AKM list is still implied.
    EXPECT_EQ(
        codesOf(element(48, bytes({0x01, 0x00, 0x00, 0x0f, 0xac, 0x04, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x04})),
                true),
        std::vector<int>{9});
}

TEST(Ieee80211Elements, AkmsOutsideTheElevenCodesGiveNone) {
    // OWE (00-0F-AC:18) and an empty AKM list.
    const QByteArray owe = element(48, bytes({0x01, 0x00, 0x00, 0x0f, 0xac, 0x04, 0x01, 0x00, 0x00, 0x0f,
                                              0xac, 0x04, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x12, 0xc0, 0x00}));
    EXPECT_TRUE(codesOf(owe, true).empty());
    const QByteArray none = element(48, bytes({0x01, 0x00, 0x00, 0x0f, 0xac, 0x04, 0x01, 0x00, 0x00, 0x0f,
                                               0xac, 0x04, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(codesOf(none, true).empty());
}

TEST(Ieee80211Elements, Wpa3EnterpriseOnlyModeIsAlsoWpa3Enterprise) {
    // AKM 802.1X-SHA256 (00-0F-AC:5) with management frame protection required.
    const QByteArray ies = element(48, bytes({0x01, 0x00, 0x00, 0x0f, 0xac, 0x04, 0x01, 0x00, 0x00, 0x0f,
                                              0xac, 0x04, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x05, 0xc0, 0x00}));
    EXPECT_EQ(codesOf(ies, true), (std::vector<int>{9, 12}));
    // The same without MFP required is WPA2 Enterprise only.
    QByteArray optional = ies;
    optional[ies.size() - 2] = char(0x80);
    EXPECT_EQ(codesOf(optional, true), std::vector<int>{9});
}

TEST(Ieee80211Elements, WpaEnterpriseFromTheVendorElement) {
    const QByteArray wpa =
        element(221, bytes({0x00, 0x50, 0xf2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xf2, 0x02, 0x01,
                            0x00, 0x00, 0x50, 0xf2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xf2, 0x01}));
    EXPECT_EQ(codesOf(wpa, true), std::vector<int>{7});
    // Other vendor elements (WMM: 00-50-F2 type 2) are not WPA.
    const QByteArray wmm = element(221, bytes({0x00, 0x50, 0xf2, 0x02, 0x01, 0x01, 0x00}));
    EXPECT_EQ(codesOf(wmm, false), std::vector<int>{0});
}

TEST(Ieee80211Elements, ATruncatedElementEndsTheList) {
    const QByteArray ies = element(0, "Net") + bytes({48, 20, 0x01, 0x00});
    const auto elements = parseElements(ies);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].body, QByteArray("Net"));
    EXPECT_TRUE(parseElements(bytes({0x00})).empty());
}

TEST(Ieee80211Elements, NetworkNames) {
    EXPECT_EQ(networkName(QByteArray("Caf\xc3\xa9")), QStringLiteral("Café"));
    EXPECT_EQ(networkName(QByteArray("Caf\xe9")), QStringLiteral("Café")); // not UTF-8: Latin-1
    EXPECT_EQ(networkName(QByteArray()), std::nullopt);
    EXPECT_EQ(networkName(QByteArray(5, '\0')), std::nullopt);
    EXPECT_EQ(networkName(QByteArray(" ")), QStringLiteral(" "));
}

TEST(Ieee80211Elements, WidthCodes) {
    const QByteArray ht40above = element(61, bytes({36, 0x05}) + QByteArray(20, '\0'));
    const QByteArray ht40withoutAnyWidth = element(61, bytes({36, 0x01}) + QByteArray(20, '\0'));
    const QByteArray ht20 = element(61, bytes({6, 0x00}) + QByteArray(20, '\0'));
    const auto vht = [](int width, int c0, int c1) {
        return element(192, bytes({width, c0, c1, 0xfc, 0xff}));
    };

    EXPECT_EQ(channelWidthCode({}, false), 0);
    EXPECT_EQ(channelWidthCode(parseElements(element(0, "x")), false), 1); // legacy: 20 MHz
    EXPECT_EQ(channelWidthCode(parseElements(ht20), false), 1);
    EXPECT_EQ(channelWidthCode(parseElements(ht40above), false), 2);
    EXPECT_EQ(channelWidthCode(parseElements(ht40withoutAnyWidth), false), 1);
    EXPECT_EQ(channelWidthCode(parseElements(ht40above + vht(0, 0, 0)), false), 2);
    EXPECT_EQ(channelWidthCode(parseElements(ht40above + vht(1, 42, 0)), false), 3);
    EXPECT_EQ(channelWidthCode(parseElements(ht40above + vht(1, 42, 50)), false), 4);  // 160
    EXPECT_EQ(channelWidthCode(parseElements(ht40above + vht(1, 42, 155)), false), 4); // 80+80
    EXPECT_EQ(channelWidthCode(parseElements(ht40above + vht(2, 50, 0)), false), 4);   // old 160 signalling
    EXPECT_EQ(channelWidthCode(parseElements(ht40above + vht(3, 42, 155)), false), 4); // old 80+80 signalling

    for (int control = 0; control < 4; ++control) {
        const QByteArray he =
            element(255, bytes({36, 0x00, 0x00, 0x02, 0x01, 0xfc, 0xff, 37, control, 39, 0, 6}));
        EXPECT_EQ(channelWidthCode(parseElements(he), true), control + 1) << control;
        // The 6 GHz information says nothing about a network outside 6 GHz.
        EXPECT_EQ(channelWidthCode(parseElements(he), false), 1) << control;
    }
    // HE with the co-hosted BSS indicator before the 6 GHz information.
    const QByteArray heCoHosted =
        element(255, bytes({36, 0x00, 0x80, 0x02, 0x01, 0xfc, 0xff, 0x03, 37, 0x02, 39, 0, 6}));
    EXPECT_EQ(channelWidthCode(parseElements(heCoHosted), true), 3);
}

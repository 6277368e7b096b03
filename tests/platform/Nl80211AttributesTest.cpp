/*
 * Tests the netlink attribute codec. AttributeWriter appends length-type-value records padded to
 * four bytes, and AttributeMap and parseAttributeList read them back. The tests cover a round trip
 * of every put, padding, flag bits stripped from the type, stopping at a truncated record,
 * payloads too short for the requested width, and repeated types.
 */
#include "platform/linux/Nl80211Attributes.h"

#include <gtest/gtest.h>

using namespace platform::nl80211;

namespace {

// Each int is narrowed to a single byte, so the test can spell out raw wire data.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

} // namespace

TEST(Nl80211Attributes, WrittenValuesReadBack) {
    AttributeWriter inner;
    // The inner writer is nested under type 9 below; a nested map must find its own values.
    inner.putU8(1, 0xcc).putFlag(3);
    AttributeWriter w;
    w.putU8(1, 7)
        .putU16(2, 0xbeef)
        .putU32(3, 0xdeadbeef)
        .putS32(4, -6300)
        .putU64(5, 0x0102030405060708ULL)
        .putFlag(6)
        .putBytes(7, QByteArray("\x01\x02\x03", 3))
        .putString(8, QStringLiteral("wlp2s0"))
        .putNested(9, inner);

    const AttributeMap a(w.data());
    EXPECT_EQ(a.u8(1), 7);
    EXPECT_EQ(a.u16(2), 0xbeef);
    EXPECT_EQ(a.u32(3), 0xdeadbeefu);
    EXPECT_EQ(a.s32(4), -6300);
    EXPECT_EQ(a.u64(5), 0x0102030405060708ULL);
    EXPECT_TRUE(a.has(6));
    // A flag carries no payload, so its bytes read back empty even though has() is true.
    EXPECT_EQ(a.bytes(6), QByteArray());
    EXPECT_EQ(a.bytes(7), QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(a.string(8), QStringLiteral("wlp2s0"));
    EXPECT_EQ(a.nested(9).s8(1), -52);
    EXPECT_TRUE(a.nested(9).has(3));
    EXPECT_FALSE(a.has(10));
    EXPECT_FALSE(a.u32(10).has_value());
    // An absent nested attribute gives an empty map rather than failing.
    EXPECT_TRUE(a.nested(10).empty());
}

TEST(Nl80211Attributes, EachAttributeIsPaddedToFourBytes) {
    AttributeWriter w;
    w.putU8(1, 0xaa);
    // The header is a two-byte length and a two-byte type, low byte first. The length 5 counts the
    // four header bytes plus one payload byte, and three zero bytes pad the record to 8.
    EXPECT_EQ(w.data(), bytes({0x05, 0x00, 0x01, 0x00, 0xaa, 0x00, 0x00, 0x00}));
    w.putBytes(2, QByteArray("\x01\x02\x03\x04\x05\x06", 6));
    EXPECT_EQ(w.data().size(), 8 + 12);
    // Six payload bytes give a length of 4 + 6 = 10, padded to 12. The second record therefore
    // starts at offset 8, and the total is 8 + 12.
    EXPECT_EQ(w.data().mid(8, 4), bytes({0x0a, 0x00, 0x02, 0x00}));
}

TEST(Nl80211Attributes, NestedAndByteOrderFlagsAreNotPartOfTheType) {
    // 0x8015: NL80211_ATTR_STA_INFO (21) with NLA_F_NESTED set, as newer kernels send it.
    const QByteArray data = bytes({0x0c, 0x00, 0x15, 0x80, 0x05, 0x00, 0x07, 0x00, 0xcc, 0x00, 0x00, 0x00});
    const auto list = parseAttributeList(data);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type, 21);
    EXPECT_EQ(AttributeMap(data).nested(21).s8(7), -52);
}

TEST(Nl80211Attributes, ATruncatedAttributeEndsTheList) {
    AttributeWriter w;
    w.putU32(1, 1).putU32(2, 2);
    QByteArray data = w.data();
    data.append(bytes({0x10, 0x00, 0x03, 0x00, 0x01})); // claims 16 bytes, has 5
    const auto list = parseAttributeList(data);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].type, 2);

    // A length below the header size is malformed too.
    EXPECT_TRUE(parseAttributeList(bytes({0x02, 0x00, 0x01, 0x00})).empty());
    EXPECT_TRUE(parseAttributeList(bytes({0x08, 0x00})).empty());
}

TEST(Nl80211Attributes, AShortPayloadReadsAsMissing) {
    AttributeWriter w;
    w.putU16(1, 5);
    const AttributeMap a(w.data());
    EXPECT_EQ(a.u16(1), 5);
    // Reading wider than the stored payload gives nullopt rather than a partial value.
    EXPECT_FALSE(a.u32(1).has_value());
    EXPECT_FALSE(a.u64(1).has_value());
}

TEST(Nl80211Attributes, TextWithoutTerminatorIsTakenWhole) {
    AttributeWriter w;
    w.putBytes(1, QByteArray("wlan0"));
    // The payload has no terminating zero byte, yet the whole text is still returned.
    EXPECT_EQ(AttributeMap(w.data()).string(1), QStringLiteral("wlan0"));
}

TEST(Nl80211Attributes, LastAttributeOfATypeWins) {
    AttributeWriter w;
    w.putU32(1, 1).putU32(1, 2);
    // The map keeps the last value of a repeated type, while the list keeps every record in order.
    EXPECT_EQ(AttributeMap(w.data()).u32(1), 2u);
    EXPECT_EQ(parseAttributeList(w.data()).size(), 2u);
}

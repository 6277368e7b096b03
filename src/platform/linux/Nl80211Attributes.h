#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// Netlink attribute streams as plain bytes: a reader and a writer with no socket behind them, so the
// nl80211 messages can be parsed and built in tests. Values are in host byte order, as netlink sends
// them.
namespace platform::nl80211 {

struct Attribute {
    uint16_t type = 0; // without the nested and byte-order flags
    QByteArray payload;
};

// The attributes of a stream, in order. A truncated or malformed attribute ends the list.
std::vector<Attribute> parseAttributeList(QByteArrayView data);

// The attributes of a stream by type (the last one of a type wins), with typed reads that give
// nothing when an attribute is missing or too short.
class AttributeMap {
public:
    AttributeMap() = default;
    explicit AttributeMap(QByteArrayView data);

    bool has(uint16_t type) const { return m_attributes.count(type) != 0; }
    bool empty() const { return m_attributes.empty(); }
    std::optional<QByteArray> bytes(uint16_t type) const;
    std::optional<uint8_t> u8(uint16_t type) const;
    std::optional<int8_t> s8(uint16_t type) const;
    std::optional<uint16_t> u16(uint16_t type) const;
    std::optional<uint32_t> u32(uint16_t type) const;
    std::optional<int32_t> s32(uint16_t type) const;
    std::optional<uint64_t> u64(uint16_t type) const;
    // A NUL-terminated text attribute, decoded as UTF-8.
    std::optional<QString> string(uint16_t type) const;
    // The attributes nested inside one attribute; empty when it is missing.
    AttributeMap nested(uint16_t type) const;
    // The attributes nested inside one attribute, in order (for indexed lists).
    std::vector<Attribute> nestedList(uint16_t type) const;

private:
    std::map<uint16_t, QByteArray> m_attributes;
};

// Builds an attribute stream, each attribute padded to four bytes.
class AttributeWriter {
public:
    AttributeWriter& putU8(uint16_t type, uint8_t value);
    AttributeWriter& putU16(uint16_t type, uint16_t value);
    AttributeWriter& putU32(uint16_t type, uint32_t value);
    AttributeWriter& putS32(uint16_t type, int32_t value);
    AttributeWriter& putU64(uint16_t type, uint64_t value);
    AttributeWriter& putFlag(uint16_t type);
    AttributeWriter& putBytes(uint16_t type, QByteArrayView value);
    // Text with its terminating NUL, as the kernel expects of NLA_NUL_STRING attributes.
    AttributeWriter& putString(uint16_t type, const QString& value);
    AttributeWriter& putNested(uint16_t type, const AttributeWriter& inner);

    const QByteArray& data() const { return m_data; }

private:
    QByteArray m_data;
};

} // namespace platform::nl80211

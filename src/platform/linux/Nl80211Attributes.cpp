#include "platform/linux/Nl80211Attributes.h"

#include <cstring>

namespace platform::nl80211 {

namespace {

constexpr int kHeaderSize = 4;
constexpr uint16_t kTypeMask = 0x3fff; // clears NLA_F_NESTED and NLA_F_NET_BYTEORDER

constexpr int align4(int n) {
    return (n + 3) & ~3;
}

template <typename T> std::optional<T> readScalar(const std::optional<QByteArray>& payload) {
    if (!payload || payload->size() < static_cast<qsizetype>(sizeof(T)))
        return std::nullopt;
    T value;
    std::memcpy(&value, payload->constData(), sizeof(T));
    return value;
}

} // namespace

std::vector<Attribute> parseAttributeList(QByteArrayView data) {
    std::vector<Attribute> out;
    qsizetype offset = 0;
    while (data.size() - offset >= kHeaderSize) {
        uint16_t length = 0;
        uint16_t type = 0;
        std::memcpy(&length, data.data() + offset, 2);
        std::memcpy(&type, data.data() + offset + 2, 2);
        if (length < kHeaderSize || length > data.size() - offset)
            break;
        out.push_back({static_cast<uint16_t>(type & kTypeMask),
                       QByteArray(data.data() + offset + kHeaderSize, length - kHeaderSize)});
        offset += align4(length);
    }
    return out;
}

AttributeMap::AttributeMap(QByteArrayView data) {
    for (auto& a : parseAttributeList(data))
        m_attributes[a.type] = std::move(a.payload);
}

std::optional<QByteArray> AttributeMap::bytes(uint16_t type) const {
    auto it = m_attributes.find(type);
    if (it == m_attributes.end())
        return std::nullopt;
    return it->second;
}

std::optional<uint8_t> AttributeMap::u8(uint16_t type) const {
    return readScalar<uint8_t>(bytes(type));
}
std::optional<int8_t> AttributeMap::s8(uint16_t type) const {
    return readScalar<int8_t>(bytes(type));
}
std::optional<uint16_t> AttributeMap::u16(uint16_t type) const {
    return readScalar<uint16_t>(bytes(type));
}
std::optional<uint32_t> AttributeMap::u32(uint16_t type) const {
    return readScalar<uint32_t>(bytes(type));
}
std::optional<int32_t> AttributeMap::s32(uint16_t type) const {
    return readScalar<int32_t>(bytes(type));
}
std::optional<uint64_t> AttributeMap::u64(uint16_t type) const {
    return readScalar<uint64_t>(bytes(type));
}

std::optional<QString> AttributeMap::string(uint16_t type) const {
    auto b = bytes(type);
    if (!b)
        return std::nullopt;
    const auto end = b->indexOf('\0');
    return QString::fromUtf8(end < 0 ? *b : b->left(end));
}

AttributeMap AttributeMap::nested(uint16_t type) const {
    auto b = bytes(type);
    return b ? AttributeMap(*b) : AttributeMap();
}

std::vector<Attribute> AttributeMap::nestedList(uint16_t type) const {
    auto b = bytes(type);
    return b ? parseAttributeList(*b) : std::vector<Attribute>{};
}

AttributeWriter& AttributeWriter::putBytes(uint16_t type, QByteArrayView value) {
    const int length = kHeaderSize + static_cast<int>(value.size());
    const uint16_t len16 = static_cast<uint16_t>(length);
    m_data.append(reinterpret_cast<const char*>(&len16), 2);
    m_data.append(reinterpret_cast<const char*>(&type), 2);
    m_data.append(value.data(), value.size());
    m_data.append(QByteArray(align4(length) - length, '\0'));
    return *this;
}

AttributeWriter& AttributeWriter::putU8(uint16_t type, uint8_t value) {
    return putBytes(type, QByteArrayView(reinterpret_cast<const char*>(&value), 1));
}
AttributeWriter& AttributeWriter::putU16(uint16_t type, uint16_t value) {
    return putBytes(type, QByteArrayView(reinterpret_cast<const char*>(&value), 2));
}
AttributeWriter& AttributeWriter::putU32(uint16_t type, uint32_t value) {
    return putBytes(type, QByteArrayView(reinterpret_cast<const char*>(&value), 4));
}
AttributeWriter& AttributeWriter::putS32(uint16_t type, int32_t value) {
    return putBytes(type, QByteArrayView(reinterpret_cast<const char*>(&value), 4));
}
AttributeWriter& AttributeWriter::putU64(uint16_t type, uint64_t value) {
    return putBytes(type, QByteArrayView(reinterpret_cast<const char*>(&value), 8));
}
AttributeWriter& AttributeWriter::putFlag(uint16_t type) {
    return putBytes(type, QByteArrayView());
}

AttributeWriter& AttributeWriter::putString(uint16_t type, const QString& value) {
    QByteArray utf8 = value.toUtf8();
    utf8.append('\0');
    return putBytes(type, utf8);
}

AttributeWriter& AttributeWriter::putNested(uint16_t type, const AttributeWriter& inner) {
    return putBytes(type, inner.data());
}

} // namespace platform::nl80211

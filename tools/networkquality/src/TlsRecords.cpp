/*
 * Protects TLS 1.3 application records from the two traffic secrets of a finished handshake.
 * create checks the suite and secret sizes, then install derives each direction's key and IV with
 * expandLabel and keeps one AES-GCM context per direction; seal and open build each record's nonce
 * from that IV and the direction's sequence number, which each successful call advances.
 * recordSize frames incoming bytes before open is called on a whole record. PostHandshake
 * reassembles handshake messages carried inside opened records, checks KeyUpdate and
 * NewSessionTicket, and reports them; updateReadKey and updateWriteKey move a direction to its
 * next secret.
 */
#include "TlsRecords.h"

#include <algorithm>
#include <cstring>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <string_view>

namespace nq {

namespace {

// Skipped for an empty vector, whose data() may be null.
void cleanse(std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty()) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
}

// HKDF-Expand-Label (RFC 8446 section 7.1) with an empty context.
platform::Result<std::vector<std::uint8_t>, std::string> expandLabel(bool sha384,
                                                                     const std::vector<std::uint8_t>& secret,
                                                                     const std::string& label,
                                                                     std::size_t length) {
    // For length 16 and label "key" the info is 13 bytes: 00 10, 09, "tls13 key", then the 00 of
    // the empty context, which the vector already holds at its end.
    const std::string full = "tls13 " + label;
    // HkdfLabel: length, the label with its length, an empty context. Sized once: growing the vector
    // piece by piece makes g++ 12 at -O3 warn of a write past its end that cannot happen.
    std::vector<std::uint8_t> info(3 + full.size() + 1, 0);
    info[0] = static_cast<std::uint8_t>(length >> 8);
    info[1] = static_cast<std::uint8_t>(length & 0xff);
    info[2] = static_cast<std::uint8_t>(full.size());
    std::copy(full.begin(), full.end(), info.begin() + 3);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
    EVP_KDF_free(kdf);
    if (ctx == nullptr) {
        return std::string("HKDF is not available");
    }
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    // A writable buffer, since OSSL_PARAM_construct_utf8_string takes a non-const char pointer; 16
    // bytes hold either name.
    char digest[16];
    std::strcpy(digest, sha384 ? "SHA384" : "SHA256");
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret.data()),
                                          secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::vector<std::uint8_t> out(length);
    const int rc = EVP_KDF_derive(ctx, out.data(), out.size(), params);
    OPENSSL_cleanse(info.data(), info.size());
    EVP_KDF_CTX_free(ctx);
    if (rc != 1) {
        return std::string("HKDF failed");
    }
    return out;
}

} // namespace

platform::Result<std::unique_ptr<TlsRecords>, std::string>
TlsRecords::create(std::uint16_t cipherSuite, const std::vector<std::uint8_t>& writeSecret,
                   const std::vector<std::uint8_t>& readSecret) {
    // Only TLS_AES_128_GCM_SHA256 and TLS_AES_256_GCM_SHA384 are handled: the second means
    // SHA-384, 48-byte secrets and a 32-byte AES-256 key, the first SHA-256, 32-byte secrets and a
    // 16-byte AES-128 key.
    if (cipherSuite != 0x1301 && cipherSuite != 0x1302) {
        return std::string("cipher suite not handled");
    }
    const bool sha384 = cipherSuite == 0x1302;
    const std::size_t hashLength = sha384 ? 48 : 32;
    if (writeSecret.size() != hashLength || readSecret.size() != hashLength) {
        return std::string("traffic secret of the wrong size");
    }
    // Both directions are installed before the object is returned, so a failure in either discards
    // it.
    std::unique_ptr<TlsRecords> records(new TlsRecords(sha384, sha384 ? 32 : 16));
    records->write_.secret = writeSecret;
    records->read_.secret = readSecret;
    if (auto r = records->install(records->write_, true); !r) {
        return r.error();
    }
    if (auto r = records->install(records->read_, false); !r) {
        return r.error();
    }
    return records;
}

TlsRecords::~TlsRecords() {
    // The secrets and IVs are the connection's keys: nothing of them stays in freed memory.
    for (Direction* d : {&write_, &read_}) {
        EVP_CIPHER_CTX_free(d->ctx); // clears its key schedule
        cleanse(d->secret);
        OPENSSL_cleanse(d->iv.data(), d->iv.size());
    }
}

platform::Result<void, std::string> TlsRecords::install(Direction& d, bool encrypt) {
    auto key = expandLabel(sha384_, d.secret, "key", keyLength_);
    auto iv = expandLabel(sha384_, d.secret, "iv", 12);
    if (!key || !iv) {
        return key ? iv.error() : key.error();
    }
    // The IV is kept for nonce(); the IV given to the cipher init below is only a starting value,
    // because seal and open set the nonce again for every record.
    std::memcpy(d.iv.data(), iv->data(), 12);
    cleanse(*iv);
    // A new key always starts its sequence at zero, at creation and after each key update.
    d.sequence = 0;
    if (d.ctx == nullptr) {
        d.ctx = EVP_CIPHER_CTX_new();
    }
    const EVP_CIPHER* cipher = keyLength_ == 32 ? EVP_aes_256_gcm() : EVP_aes_128_gcm();
    if (d.ctx == nullptr ||
        EVP_CipherInit_ex(d.ctx, cipher, nullptr, key->data(), d.iv.data(), encrypt ? 1 : 0) != 1) {
        cleanse(*key);
        return std::string("cannot set up AES-GCM");
    }
    cleanse(*key);
    return {};
}

std::array<std::uint8_t, 12> TlsRecords::nonce(const Direction& d) {
    std::array<std::uint8_t, 12> n = d.iv;
    // The 64-bit sequence is XORed big-endian into the last 8 bytes of the IV: sequence 1 flips
    // the low bit of n[11], sequence 256 the low bit of n[10].
    for (int i = 0; i < 8; ++i) {
        n[11 - i] ^= static_cast<std::uint8_t>(d.sequence >> (8 * i));
    }
    return n;
}

std::size_t TlsRecords::seal(std::uint8_t type, std::initializer_list<Piece> pieces, std::uint8_t* out) {
    // out must hold the header, every piece, one type byte and the tag; pieces are encrypted one
    // after another, so they need not be contiguous.
    std::size_t plaintext = 0;
    for (const Piece& p : pieces) {
        plaintext += p.second;
    }
    // The length counts the encrypted pieces, the inner type byte and the tag: 100 bytes of pieces
    // give 101 + kTag.
    const std::size_t body = plaintext + 1 + kTag;
    out[0] = kApplicationData; // the outer type of every protected record
    out[1] = 3;
    out[2] = 3;
    out[3] = static_cast<std::uint8_t>(body >> 8);
    out[4] = static_cast<std::uint8_t>(body & 0xff);
    const auto n = nonce(write_);
    int len = 0;
    EVP_EncryptInit_ex(write_.ctx, nullptr, nullptr, nullptr, n.data());
    EVP_EncryptUpdate(write_.ctx, nullptr, &len, out, kHeader); // the header is the additional data
    std::uint8_t* p = out + kHeader;
    for (const Piece& piece : pieces) {
        EVP_EncryptUpdate(write_.ctx, p, &len, piece.first, static_cast<int>(piece.second));
        p += len;
    }
    // The real content type follows the content and is encrypted with it; no padding is added.
    EVP_EncryptUpdate(write_.ctx, p, &len, &type, 1);
    p += len;
    EVP_EncryptFinal_ex(write_.ctx, p, &len);
    p += len;
    EVP_CIPHER_CTX_ctrl(write_.ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTag), p);
    // Advancing per sealed record keeps every nonce under one key distinct.
    ++write_.sequence;
    return kHeader + body;
}

platform::Result<std::size_t, TlsRecords::Violation> TlsRecords::recordSize(const std::uint8_t* data,
                                                                            std::size_t available) {
    // Zero means the header is still incomplete and more bytes are needed, not an error.
    if (available < kHeader) {
        return std::size_t{0};
    }
    // Example: length bytes 0x40 0x11 give a body of 16401, so the record spans kHeader + 16401
    // bytes.
    const std::size_t body = (static_cast<std::size_t>(data[3]) << 8) | data[4];
    if (body > kMaxPlaintext + 256) {
        return Violation{"record too long (record_overflow)", kRecordOverflow};
    }
    return kHeader + body;
}

platform::Result<TlsRecords::Opened, TlsRecords::Violation> TlsRecords::open(std::uint8_t* record,
                                                                             std::size_t size) {
    if (record[0] != kApplicationData) {
        if (record[0] == kChangeCipherSpec) {
            return Violation{"change_cipher_spec after the handshake (unexpected_message)",
                             kUnexpectedMessage};
        }
        return Violation{"unprotected record of type " + std::to_string(record[0]) + " (unexpected_message)",
                         kUnexpectedMessage};
    }
    // The smallest valid body is one encrypted type byte plus the tag.
    if (size < kHeader + kTag + 1) {
        return Violation{"record too short (decode_error)", kDecodeError};
    }
    const std::size_t cipherLength = size - kHeader - kTag;
    std::uint8_t* body = record + kHeader;
    const auto n = nonce(read_);
    int len = 0;
    EVP_DecryptInit_ex(read_.ctx, nullptr, nullptr, nullptr, n.data());
    // The header is authenticated as additional data, as in seal, and the body is decrypted in
    // place over itself.
    EVP_DecryptUpdate(read_.ctx, nullptr, &len, record, kHeader);
    EVP_DecryptUpdate(read_.ctx, body, &len, body, static_cast<int>(cipherLength));
    EVP_CIPHER_CTX_ctrl(read_.ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTag), body + cipherLength);
    // The sequence advances only for a record whose tag verified, so a failure leaves the read
    // side where it was.
    if (EVP_DecryptFinal_ex(read_.ctx, body + len, &len) != 1) {
        return Violation{"bad record MAC", kBadRecordMac};
    }
    ++read_.sequence;
    // Content, type and padding together at most 2^14 + 1 bytes.
    if (cipherLength > kMaxPlaintext + 1) {
        return Violation{"inner plaintext over 2^14 bytes (record_overflow)", kRecordOverflow};
    }
    // The inner type is the last non-zero byte; zeros after it are padding.
    std::size_t end = cipherLength;
    // Example: a plaintext of 'h', 'i', 0x17, 0, 0 ends at 3, so the type is 0x17 and the content
    // two bytes.
    while (end > 0 && body[end - 1] == 0) {
        --end;
    }
    if (end == 0) {
        return Violation{"record without a content type (unexpected_message)", kUnexpectedMessage};
    }
    if (body[end - 1] == kChangeCipherSpec) {
        return Violation{"protected change_cipher_spec (unexpected_message)", kUnexpectedMessage};
    }
    // The content points into the caller's record buffer, which now holds plaintext, so it lives
    // only as long as that buffer.
    return Opened{body[end - 1], body, end - 1};
}

std::size_t TlsRecords::sealAlert(std::uint8_t description, std::uint8_t* out) {
    const std::uint8_t alert[] = {2, description}; // fatal
    return seal(kAlert, {{alert, sizeof alert}}, out);
}

void TlsRecords::takeTrafficSecret(const char* line, std::vector<std::uint8_t>& client,
                                   std::vector<std::uint8_t>& server) {
    // Expects a label, a field that is skipped and the secret in hex, separated by single spaces.
    const char* labelEnd = std::strchr(line, ' ');
    if (labelEnd == nullptr) {
        return;
    }
    const std::string_view label(line, static_cast<std::size_t>(labelEnd - line));
    std::vector<std::uint8_t>* target = label == "CLIENT_TRAFFIC_SECRET_0"   ? &client
                                        : label == "SERVER_TRAFFIC_SECRET_0" ? &server
                                                                             : nullptr;
    // Other labels, or a line without a second space, leave both outputs untouched.
    const char* hex = target != nullptr ? std::strchr(labelEnd + 1, ' ') : nullptr;
    if (hex == nullptr) {
        return;
    }
    auto nibble = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    cleanse(*target);
    target->clear();
    // Digits are read in pairs up to the end of the string, so an odd last digit is ignored;
    // "0aFF" gives 0x0a and 0xff.
    for (++hex; hex[0] != '\0' && hex[1] != '\0'; hex += 2) {
        const int high = nibble(hex[0]);
        const int low = nibble(hex[1]);
        // A non-hex digit leaves the target empty rather than holding part of a secret.
        if (high < 0 || low < 0) {
            cleanse(*target);
            target->clear();
            return;
        }
        target->push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
}

platform::Result<void, std::string> TlsRecords::updateWriteKey() {
    // The next secret has label "traffic upd" and the current secret's length; install then
    // derives its key and IV and resets the sequence to zero.
    auto next = expandLabel(sha384_, write_.secret, "traffic upd", write_.secret.size());
    if (!next) {
        return next.error();
    }
    cleanse(write_.secret);
    write_.secret = std::move(*next);
    return install(write_, true);
}

platform::Result<void, std::string> TlsRecords::updateReadKey() {
    auto next = expandLabel(sha384_, read_.secret, "traffic upd", read_.secret.size());
    if (!next) {
        return next.error();
    }
    cleanse(read_.secret);
    read_.secret = std::move(*next);
    return install(read_, false);
}

namespace {

// A reader over one message's body; every read checks the bounds.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}
    bool skip(std::size_t n) {
        if (n > left_) {
            return false;
        }
        p_ += n;
        left_ -= n;
        return true;
    }
    // Big-endian; when too few bytes are left, the position and value stay unchanged.
    bool number(std::size_t bytes, std::size_t& value) {
        if (bytes > left_) {
            return false;
        }
        value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            value = (value << 8) | p_[i];
        }
        return skip(bytes);
    }
    // An opaque vector with a length of `lengthBytes` bytes; its body as a reader of its own.
    bool vector(std::size_t lengthBytes, std::size_t min, std::size_t max, Reader& body) {
        std::size_t length = 0;
        // The length must lie in [min, max] and fit in what is left; body then views those bytes
        // without copying, and this reader moves past them.
        if (!number(lengthBytes, length) || length < min || length > max || length > left_) {
            return false;
        }
        body = Reader(p_, length);
        return skip(length);
    }
    bool empty() const { return left_ == 0; }

private:
    const std::uint8_t* p_;
    std::size_t left_;
};

constexpr std::uint16_t kEarlyDataExtension = 42;

// The body is 8 bytes of lifetime and age_add, a nonce of up to 255 bytes, a ticket of 1 to 65535
// bytes and extensions of up to 65534 bytes, with nothing after them.
platform::Result<void, TlsRecords::Violation> checkTicket(const std::uint8_t* body, std::size_t size) {
    const auto malformed = [](const std::string& what) {
        return TlsRecords::Violation{"malformed NewSessionTicket: " + what + " (decode_error)",
                                     TlsRecords::kDecodeError};
    };
    Reader r(body, size);
    Reader nonce(nullptr, 0), ticket(nullptr, 0), extensions(nullptr, 0);
    if (!r.skip(8)) {
        return malformed("no lifetime and age_add");
    }
    if (!r.vector(1, 0, 255, nonce)) {
        return malformed("ticket_nonce");
    }
    if (!r.vector(2, 1, 65535, ticket)) {
        return malformed("ticket");
    }
    if (!r.vector(2, 0, 65534, extensions)) {
        return malformed("extensions");
    }
    if (!r.empty()) {
        return malformed("bytes after the extensions");
    }
    // Each extension is a 2-byte type and a body with a 2-byte length; only early_data is
    // inspected and must hold exactly a 4-byte max_early_data_size.
    while (!extensions.empty()) {
        std::size_t type = 0;
        Reader data(nullptr, 0);
        if (!extensions.number(2, type) || !extensions.vector(2, 0, 65535, data)) {
            return malformed("an extension");
        }
        std::size_t maxEarlyData = 0;
        if (type == kEarlyDataExtension && (!data.number(4, maxEarlyData) || !data.empty())) {
            return malformed("early_data");
        }
    }
    return {};
}

} // namespace

platform::Result<TlsRecords::PostHandshake::Taken, TlsRecords::Violation>
TlsRecords::PostHandshake::take(const std::uint8_t* content, std::size_t size) {
    if (size == 0) {
        return Violation{"empty handshake record (unexpected_message)", kUnexpectedMessage};
    }
    Taken taken;
    if (!held_.empty()) {
        // The held message is completed from the start of this record, its header first so that
        // its bound holds before any of its body is kept; the rest is parsed in place.
        std::size_t at = std::min(held_.size() < 4 ? 4 - held_.size() : 0, size);
        held_.insert(held_.end(), content, content + at);
        kept_ += at;
        if (held_.size() < 4) {
            return taken;
        }
        std::size_t used = 0;
        // Parsing just the 4-byte header applies parse's type and length checks before any body
        // byte is kept.
        if (auto header = parse(held_.data(), 4, used); !header) {
            return header.error();
        }
        const std::size_t total = 4 + ((static_cast<std::size_t>(held_[1]) << 16) |
                                       (static_cast<std::size_t>(held_[2]) << 8) | held_[3]);
        // Takes what the held message still lacks, or the whole rest of the record if that is
        // less, in which case the message waits for the next record.
        const std::size_t n = std::min(total - held_.size(), size - at);
        held_.insert(held_.end(), content + at, content + at + n);
        kept_ += n;
        at += n;
        if (held_.size() < total) {
            return taken;
        }
        auto whole = parse(held_.data(), held_.size(), used);
        if (!whole) {
            return whole.error();
        }
        // Because a completed KeyUpdate must end its record, size is zero below in that case and
        // the function returns, so only ticket counts ever need merging with the rest.
        if (whole->keyUpdate && at != size) {
            return Violation{"KeyUpdate not at the end of its record (unexpected_message)",
                             kUnexpectedMessage};
        }
        taken = *whole;
        held_.clear();
        content += at;
        size -= at;
        if (size == 0) {
            return taken;
        }
    }
    std::size_t used = 0;
    auto rest = parse(content, size, used);
    if (!rest) {
        return rest.error();
    }
    rest->tickets += taken.tickets;
    held_.assign(content + used, content + size); // the start of a message the next record ends
    kept_ += size - used;
    return rest;
}

platform::Result<TlsRecords::PostHandshake::Taken, TlsRecords::Violation>
TlsRecords::PostHandshake::parse(const std::uint8_t* data, std::size_t size, std::size_t& used) {
    Taken taken;
    std::size_t at = 0;
    // Each pass needs a whole 4-byte header; at never passes size, because it advances only past a
    // body that fits.
    while (size - at >= 4) {
        const std::uint8_t type = data[at];
        const std::size_t length = (static_cast<std::size_t>(data[at + 1]) << 16) |
                                   (static_cast<std::size_t>(data[at + 2]) << 8) | data[at + 3];
        // Refused at the header, before any of the body is kept.
        if (type == kKeyUpdate) {
            if (length != 1) {
                return Violation{"KeyUpdate of " + std::to_string(length) + " bytes (decode_error)",
                                 kDecodeError};
            }
        } else if (type == kNewSessionTicket) {
            if (length > kMaxTicket) {
                return Violation{"NewSessionTicket of " + std::to_string(length) + " bytes, above the " +
                                     std::to_string(kMaxTicket) + " a ticket can have (decode_error)",
                                 kDecodeError};
            }
        } else {
            return Violation{"unexpected handshake message " + std::to_string(type) + " (unexpected_message)",
                             kUnexpectedMessage};
        }
        // An incomplete body ends the loop; used then excludes that message, and take keeps its
        // bytes for the next record.
        if (size - at - 4 < length) {
            break;
        }
        const std::uint8_t* body = data + at + 4;
        at += 4 + length;
        if (type == kKeyUpdate) {
            // request_update may be 0 or 1; 1 is reported as updateRequested.
            if (body[0] > 1) {
                return Violation{"KeyUpdate with request_update " + std::to_string(body[0]) +
                                     " (illegal_parameter)",
                                 kIllegalParameter};
            }
            // The next record is under the new key, so the key change must end its record.
            if (at != size) {
                return Violation{"KeyUpdate not at the end of its record (unexpected_message)",
                                 kUnexpectedMessage};
            }
            taken.keyUpdate = true;
            taken.updateRequested = body[0] == 1;
        } else {
            if (auto ok = checkTicket(body, length); !ok) {
                return ok.error();
            }
            // Only the number of tickets is reported; their contents are checked and dropped.
            ++taken.tickets;
        }
    }
    used = at;
    return taken;
}

} // namespace nq

#pragma once

// TLS 1.3 record protection (RFC 8446 section 5) for an established connection, with the traffic
// secrets OpenSSL's handshake produced. OpenSSL's own record layer copies every byte once more
// (into its write buffer, out of its read buffer), writes one record per send and costs a
// provider round trip per record; here records are sealed straight from the caller's bytes into
// one send buffer and opened in place in the receive buffer.

#include "platform/Result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct evp_cipher_ctx_st;

namespace nq {

class TlsRecords {
public:
    static constexpr std::size_t kHeader = 5;
    static constexpr std::size_t kTag = 16;
    static constexpr std::size_t kMaxPlaintext = 16384;
    static constexpr std::uint8_t kHandshake = 22;
    static constexpr std::uint8_t kApplicationData = 23;
    static constexpr std::uint8_t kAlert = 21;
    static constexpr std::uint8_t kChangeCipherSpec = 20;
    // Alert descriptions (RFC 8446 section 6) this side sends.
    static constexpr std::uint8_t kUnexpectedMessage = 10;
    static constexpr std::uint8_t kBadRecordMac = 20;
    static constexpr std::uint8_t kRecordOverflow = 22;
    static constexpr std::uint8_t kIllegalParameter = 47;
    static constexpr std::uint8_t kDecodeError = 50;

    // A record the peer must not have sent: why, and the alert that answers it.
    struct Violation {
        std::string text;
        std::uint8_t alert = kUnexpectedMessage;
    };

    // `cipherSuite` as IANA numbers it (0x1301 AES-128-GCM-SHA256, 0x1302 AES-256-GCM-SHA384; the
    // others are refused). Secrets are the current traffic secrets of each side.
    static platform::Result<std::unique_ptr<TlsRecords>, std::string>
    create(std::uint16_t cipherSuite, const std::vector<std::uint8_t>& writeSecret,
           const std::vector<std::uint8_t>& readSecret);
    ~TlsRecords();
    TlsRecords(const TlsRecords&) = delete;
    TlsRecords& operator=(const TlsRecords&) = delete;

    static constexpr std::size_t sealedSize(std::size_t plaintext) { return kHeader + plaintext + 1 + kTag; }
    using Piece = std::pair<const std::uint8_t*, std::size_t>;
    // Seals `pieces` (at most kMaxPlaintext bytes in all) as one record of inner type `type` at
    // `out`, which has room for sealedSize() bytes; returns that size.
    std::size_t seal(std::uint8_t type, std::initializer_list<Piece> pieces, std::uint8_t* out);

    struct Opened {
        std::uint8_t type;
        std::uint8_t* content;
        std::size_t size;
    };
    // Length of the record starting at `data` (header included) once the header is there, or 0
    // while fewer than kHeader bytes are; an error for a length no peer may send.
    static platform::Result<std::size_t, Violation> recordSize(const std::uint8_t* data,
                                                               std::size_t available);
    // Opens the whole record at `record` in place. The handshake is over, so a change_cipher_spec
    // (kept for middlebox compatibility only until the peer's Finished) is refused like any other
    // record the RFC forbids.
    platform::Result<Opened, Violation> open(std::uint8_t* record, std::size_t size);
    // A fatal alert record (sealed) at `out`, which has room for sealedSize(2) bytes.
    std::size_t sealAlert(std::uint8_t description, std::uint8_t* out);

    // The application traffic secret an NSS key log line (OpenSSL's keylog callback) carries:
    // CLIENT_TRAFFIC_SECRET_0 into `client`, SERVER_TRAFFIC_SECRET_0 into `server`; other lines are
    // ignored. Read in place, so no copy of a secret is left in freed memory.
    static void takeTrafficSecret(const char* line, std::vector<std::uint8_t>& client,
                                  std::vector<std::uint8_t>& server);

    // A KeyUpdate: the next traffic secret of that side.
    platform::Result<void, std::string> updateWriteKey();
    platform::Result<void, std::string> updateReadKey();

    // Post-handshake messages (RFC 8446 section 4.6) from the peer's handshake records: joined across
    // records, parsed to their structure, each byte looked at a bounded number of times.
    class PostHandshake {
    public:
        static constexpr std::uint8_t kNewSessionTicket = 4;
        static constexpr std::uint8_t kKeyUpdate = 24;
        // The largest NewSessionTicket the RFC allows: lifetime, age_add, a 255-byte nonce, a
        // ticket of 2^16-1 bytes and 2^16-2 bytes of extensions, each vector with its length.
        static constexpr std::size_t kMaxTicket = 4 + 4 + 1 + 255 + 2 + 65535 + 2 + 65534;

        struct Taken {
            bool keyUpdate = false;       // a KeyUpdate ended the record: the next one is under a new key
            bool updateRequested = false; // and it asked for ours (update_requested)
            std::size_t tickets = 0;      // NewSessionTickets (dropped: no resumption)
        };
        // One handshake record's content. A message may continue in the next handshake record, but
        // nothing else may come in between (see partial()).
        platform::Result<Taken, Violation> take(const std::uint8_t* content, std::size_t size);
        bool partial() const { return !held_.empty(); }
        void clear() { held_.clear(); }
        // Bytes copied or moved to keep unfinished messages, over this reader's life: the work
        // beyond one look at each byte.
        std::size_t bytesKept() const { return kept_; }

    private:
        // The messages in [data, data + size); `used` is how many bytes whole messages took.
        platform::Result<Taken, Violation> parse(const std::uint8_t* data, std::size_t size,
                                                 std::size_t& used);
        std::vector<std::uint8_t> held_; // a message whose end has not come, up to one message's bound
        std::size_t kept_ = 0;
    };

private:
    struct Direction {
        evp_cipher_ctx_st* ctx = nullptr;
        std::vector<std::uint8_t> secret;
        std::array<std::uint8_t, 12> iv{};
        std::uint64_t sequence = 0;
    };
    TlsRecords(bool sha384, std::size_t keyLength) : sha384_(sha384), keyLength_(keyLength) {}
    platform::Result<void, std::string> install(Direction& d, bool encrypt);
    static std::array<std::uint8_t, 12> nonce(const Direction& d);

    bool sha384_;
    std::size_t keyLength_;
    Direction write_;
    Direction read_;
};

} // namespace nq

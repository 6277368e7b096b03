#pragma once

// What the parts of H2Connection share: its buffer sizes and limits, and nghttp2's callbacks.

#include "H2Connection.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nghttp2/nghttp2.h>
#include <string>

struct ssl_st;

namespace nq::h2 {

// One upload DATA frame (9-byte header and payload) fills exactly one TLS record of 16 KB, so each
// frame is one SSL_write, one record and one send. A payload of 16 KB would add a 9-byte record
// after every frame.
inline constexpr std::size_t kFrameHeader = 9;
inline constexpr std::size_t kFramePayload = 16384 - kFrameHeader;
// Windows far above any bandwidth-delay product here, so flow control never holds a flow back.
inline constexpr std::int32_t kStreamWindow = 32 * 1024 * 1024;
inline constexpr std::int32_t kConnectionWindow = 64 * 1024 * 1024;
// OpenSSL reads ahead into a buffer this large: one recv takes many records.
inline constexpr std::size_t kTlsReadBuffer = 256 * 1024;
inline constexpr std::size_t kReadChunk = 64 * 1024;
inline constexpr std::size_t kRecordBuffer = 512 * 1024;
inline constexpr std::size_t kOutBuffer = 128 * 1024;
inline constexpr std::size_t kSkbFill = 64 * 1024;
// At most this much per readable event, so one fast connection does not starve the others.
inline constexpr std::size_t kReadBudget = 2 * 1024 * 1024;
// Unsent bytes the kernel may hold per load socket: small, as the draft advises (TCP_NOTSENT_LOWAT),
// so the client's own send queue does not hide the network's.
inline constexpr int kNotSentLowWatermark = 16 * 1024;
// An upload socket's unsent bytes are kept to about this much of its own sending rate: a fixed
// byte count is a longer wait for a slower flow, so a self probe's time followed the flow count
// (80 KB ahead of it is 14 ms at 47 Mbit/s, 21 ms at 31) rather than the network's queues.
inline constexpr double kBacklogSeconds = 0.004;
inline constexpr std::size_t kMinBacklog = 8 * 1024;
inline constexpr auto kConnectTimeout = std::chrono::seconds(10);
// A connection the server ends sooner than this after its start makes the next one wait: first
// kFirstBackoff, then kMaxBackoff, so one connection reconnects at most two to four times a
// second; a longer-lived one reconnects at once. Longer waits would leave a direction idle long
// enough to look stalled, hiding what the server does.
inline constexpr auto kQuickEnd = std::chrono::seconds(2);
inline constexpr auto kFirstBackoff = std::chrono::milliseconds(250);
inline constexpr auto kMaxBackoff = std::chrono::milliseconds(500);

std::string opensslErrorText();
// OpenSSL's keylog callback: hands the traffic secrets to the connection.
void keylogCallback(const ssl_st* ssl, const char* line);
// The endless body of an upload request.
nghttp2_data_provider uploadBody();

} // namespace nq::h2

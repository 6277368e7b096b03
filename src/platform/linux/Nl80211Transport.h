#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::nl80211 {

struct Message {
    uint8_t command = 0;
    QByteArray attributes; // the stream after the generic-netlink header
};

// Errors of the nl80211 socket carry this domain, the kernel's negative errno as the code (-EIO when
// the socket itself failed) and the errno's text as the description.
inline constexpr const char* kNl80211ErrorDomain = "nl80211";
Error kernelError(int negativeErrno);

// The messages that answer one request.
using Reply = Result<std::vector<Message>>;

// Why a triggered scan did not complete.
struct ScanFailure {
    enum class Kind { Refused, Aborted, TimedOut };
    Kind kind = Kind::Refused;
    Error error; // the kernel's refusal for Refused; -ECANCELED, -ETIMEDOUT for the others
};
using ScanOutcome = Result<void, ScanFailure>;

// The socket side of nl80211: send one request, collect its replies. Thin on purpose; the messages are
// built and read by the pure functions of Nl80211Messages.h. Implementations are safe to call from
// several threads.
class Transport {
public:
    virtual ~Transport() = default;
    virtual Reply request(uint8_t command, const QByteArray& attributes, bool dump) = 0;
    // Sends TRIGGER_SCAN and waits, at most the timeout, for the scan of that interface to end. A scan
    // already running (EBUSY) is waited for like one's own.
    virtual ScanOutcome triggerScan(uint32_t ifindex, const QByteArray& attributes,
                                    std::chrono::milliseconds timeout) = 0;
};

// The nl80211 generic-netlink family over libnl. open() fails, with the reason, when the family does
// not resolve (no Wi-Fi driver loaded).
class LibnlTransport final : public Transport {
public:
    static Result<std::shared_ptr<LibnlTransport>> open();
    ~LibnlTransport() override;

    Reply request(uint8_t command, const QByteArray& attributes, bool dump) override;
    ScanOutcome triggerScan(uint32_t ifindex, const QByteArray& attributes,
                            std::chrono::milliseconds timeout) override;

    int familyId() const { return m_family; }

    struct Impl;

private:
    explicit LibnlTransport(std::unique_ptr<Impl> impl, int family);
    std::unique_ptr<Impl> m_impl;
    int m_family;
};

// A non-blocking socket subscribed to nl80211 multicast groups ("mlme", "scan", "config"), for waiting
// on events with poll(). open() fails, with the reason, when the family or a group does not resolve
// or the membership is refused.
class MulticastSocket {
public:
    static Result<std::unique_ptr<MulticastSocket>> open(const std::vector<const char*>& groups);
    ~MulticastSocket();
    MulticastSocket(const MulticastSocket&) = delete;
    MulticastSocket& operator=(const MulticastSocket&) = delete;

    int fd() const;
    // Appends every message queued on the socket to `into`. Fails when the socket failed, which
    // includes an overrun of its buffer (code -ENOBUFS), after which reading may go on; the messages
    // read before are appended all the same.
    Result<void> drain(std::vector<Message>& into);

    struct Impl;

private:
    explicit MulticastSocket(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::nl80211

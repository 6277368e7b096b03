#pragma once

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

struct Reply {
    int error = 0; // 0, or a negative errno from the kernel (or -EIO when the socket failed)
    std::vector<Message> messages;
};

// How a triggered scan ended.
struct ScanOutcome {
    enum class Kind { Completed, Refused, Aborted, TimedOut };
    Kind kind = Kind::Completed;
    int error = 0; // negative errno for Refused
};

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

// The nl80211 generic-netlink family over libnl. open() gives null, with the reason, when the family
// does not resolve (no Wi-Fi driver loaded).
class LibnlTransport final : public Transport {
public:
    static std::shared_ptr<LibnlTransport> open(QString* whyNot = nullptr);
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
// on events with poll(). open() gives null, with the reason, when the family or a group does not
// resolve or the membership is refused.
class MulticastSocket {
public:
    static std::unique_ptr<MulticastSocket> open(const std::vector<const char*>& groups,
                                                 QString* whyNot = nullptr);
    ~MulticastSocket();
    MulticastSocket(const MulticastSocket&) = delete;
    MulticastSocket& operator=(const MulticastSocket&) = delete;

    int fd() const;
    // Every message queued on the socket; empty when none is. error is set (negative) when the socket
    // failed, which includes an overrun of its buffer (-ENOBUFS), after which reading may go on.
    std::vector<Message> drain(int* error = nullptr);

    struct Impl;

private:
    explicit MulticastSocket(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::nl80211

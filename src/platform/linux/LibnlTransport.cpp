// The libnl side of nl80211: sockets, family resolution, send and receive. Message contents are left to
// Nl80211Messages.
#include "platform/linux/Nl80211Messages.h"
#include "platform/linux/Nl80211Transport.h"

#include <cerrno>
#include <cstring>
#include <linux/nl80211.h>
#include <mutex>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <poll.h>
#include <sys/socket.h>

namespace platform::nl80211 {

namespace {

constexpr const char* kFamily = NL80211_GENL_NAME;

struct SocketDeleter {
    void operator()(nl_sock* s) const { nl_socket_free(s); }
};
using SocketPtr = std::unique_ptr<nl_sock, SocketDeleter>;

struct CallbackDeleter {
    void operator()(nl_cb* cb) const { nl_cb_put(cb); }
};
using CallbackPtr = std::unique_ptr<nl_cb, CallbackDeleter>;

struct MessageDeleter {
    void operator()(nl_msg* m) const { nlmsg_free(m); }
};
using MessagePtr = std::unique_ptr<nl_msg, MessageDeleter>;

QString libnlError(int code) {
    return QString::fromUtf8(nl_geterror(code));
}

Result<SocketPtr> connectGenericNetlink() {
    SocketPtr sock(nl_socket_alloc());
    if (!sock)
        return describedError(QStringLiteral("Cannot allocate a netlink socket"));
    if (int r = genl_connect(sock.get()); r < 0)
        return describedError(QStringLiteral("Cannot open a generic netlink socket: %1").arg(libnlError(r)));
    // A reply that never comes must not hang the caller.
    timeval timeout{5, 0};
    setsockopt(nl_socket_get_fd(sock.get()), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    nl_socket_set_buffer_size(sock.get(), 1 << 20, 0);
    return sock;
}

struct Collector {
    std::vector<Message> messages;
    int error = 0;
    bool done = false;
};

void appendMessage(nl_msg* msg, std::vector<Message>& out) {
    nlmsghdr* header = nlmsg_hdr(msg);
    if (!genlmsg_valid_hdr(header, 0))
        return;
    auto* generic = static_cast<genlmsghdr*>(nlmsg_data(header));
    out.push_back({generic->cmd, QByteArray(reinterpret_cast<const char*>(genlmsg_attrdata(generic, 0)),
                                            genlmsg_attrlen(generic, 0))});
}

int onValid(nl_msg* msg, void* arg) {
    appendMessage(msg, static_cast<Collector*>(arg)->messages);
    return NL_OK;
}

int onFinish(nl_msg*, void* arg) {
    static_cast<Collector*>(arg)->done = true;
    return NL_SKIP;
}

int onAck(nl_msg*, void* arg) {
    static_cast<Collector*>(arg)->done = true;
    return NL_STOP;
}

int onError(sockaddr_nl*, nlmsgerr* err, void* arg) {
    auto* c = static_cast<Collector*>(arg);
    c->error = err->error;
    c->done = true;
    return NL_STOP;
}

ScanFailure refused(int negativeErrno) {
    return {ScanFailure::Kind::Refused, kernelError(negativeErrno)};
}

} // namespace

Error kernelError(int negativeErrno) {
    return {QString::fromLatin1(kNl80211ErrorDomain), negativeErrno,
            QString::fromLocal8Bit(std::strerror(-negativeErrno))};
}

struct LibnlTransport::Impl {
    std::mutex mutex;
    SocketPtr sock;
};

Result<std::shared_ptr<LibnlTransport>> LibnlTransport::open() {
    Result<SocketPtr> sock = connectGenericNetlink();
    if (!sock)
        return sock.error();
    const int family = genl_ctrl_resolve(sock->get(), kFamily);
    if (family < 0)
        return describedError(
            QStringLiteral("The nl80211 family does not resolve: %1").arg(libnlError(family)));
    auto impl = std::make_unique<Impl>();
    impl->sock = std::move(*sock);
    return std::shared_ptr<LibnlTransport>(new LibnlTransport(std::move(impl), family));
}

LibnlTransport::LibnlTransport(std::unique_ptr<Impl> impl, int family)
    : m_impl(std::move(impl)), m_family(family) {}

LibnlTransport::~LibnlTransport() = default;

Reply LibnlTransport::request(uint8_t command, const QByteArray& attributes, bool dump) {
    MessagePtr msg(nlmsg_alloc());
    if (!msg ||
        !genlmsg_put(msg.get(), NL_AUTO_PORT, NL_AUTO_SEQ, m_family, 0, dump ? NLM_F_DUMP : 0, command, 0) ||
        nlmsg_append(msg.get(), const_cast<char*>(attributes.constData()), attributes.size(), NLMSG_ALIGNTO) <
            0)
        return kernelError(-ENOMEM);
    CallbackPtr cb(nl_cb_alloc(NL_CB_DEFAULT));
    if (!cb)
        return kernelError(-ENOMEM);
    Collector collector;
    nl_cb_set(cb.get(), NL_CB_VALID, NL_CB_CUSTOM, onValid, &collector);
    nl_cb_set(cb.get(), NL_CB_FINISH, NL_CB_CUSTOM, onFinish, &collector);
    nl_cb_set(cb.get(), NL_CB_ACK, NL_CB_CUSTOM, onAck, &collector);
    nl_cb_err(cb.get(), NL_CB_CUSTOM, onError, &collector);

    std::lock_guard lock(m_impl->mutex);
    if (nl_send_auto(m_impl->sock.get(), msg.get()) < 0)
        return kernelError(-EIO);
    while (!collector.done) {
        const int r = nl_recvmsgs(m_impl->sock.get(), cb.get());
        if (collector.done)
            break;
        if (r < 0) {
            collector.error = r == -NLE_AGAIN ? -ETIMEDOUT : -EIO;
            break;
        }
    }
    if (collector.error != 0)
        return kernelError(collector.error);
    return std::move(collector.messages);
}

ScanOutcome LibnlTransport::triggerScan(uint32_t ifindex, const QByteArray& attributes,
                                        std::chrono::milliseconds timeout) {
    // Subscribe before triggering, so the end of a short scan cannot be missed.
    auto opened = MulticastSocket::open({NL80211_MULTICAST_GROUP_SCAN});
    if (!opened)
        return refused(-EIO);
    const std::unique_ptr<MulticastSocket> events = std::move(*opened);
    const Reply trigger = request(NL80211_CMD_TRIGGER_SCAN, attributes, false);
    if (!trigger && trigger.error().code != -EBUSY)
        return ScanFailure{ScanFailure::Kind::Refused, trigger.error()};

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return ScanFailure{ScanFailure::Kind::TimedOut, kernelError(-ETIMEDOUT)};
        pollfd p{events->fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return refused(-errno);
        if (ready <= 0)
            continue;
        // An overrun of the socket's buffer (ENOBUFS) may have lost the scan's end; the wait goes on
        // and the deadline bounds it. Any other socket error ends the wait.
        std::vector<Message> messages;
        const Result<void> read = events->drain(messages);
        for (const Message& m : messages) {
            switch (scanEventFor(m.command, m.attributes, ifindex)) {
            case ScanEvent::Completed:
                return {};
            case ScanEvent::Aborted:
                return ScanFailure{ScanFailure::Kind::Aborted, kernelError(-ECANCELED)};
            case ScanEvent::Other:
                break;
            }
        }
        if (!read && read.error().code != -ENOBUFS)
            return ScanFailure{ScanFailure::Kind::Refused, read.error()};
        if (messages.empty() && (p.revents & (POLLHUP | POLLNVAL)))
            return refused(-EIO);
    }
}

struct MulticastSocket::Impl {
    SocketPtr sock;
    int family = 0;
};

Result<std::unique_ptr<MulticastSocket>> MulticastSocket::open(const std::vector<const char*>& groups) {
    Result<SocketPtr> sock = connectGenericNetlink();
    if (!sock)
        return sock.error();
    const int family = genl_ctrl_resolve(sock->get(), kFamily);
    if (family < 0)
        return describedError(
            QStringLiteral("The nl80211 family does not resolve: %1").arg(libnlError(family)));
    for (const char* group : groups) {
        const int id = genl_ctrl_resolve_grp(sock->get(), kFamily, group);
        if (id < 0)
            return describedError(QStringLiteral("The nl80211 multicast group \"%1\" does not resolve: %2")
                                      .arg(QString::fromUtf8(group), libnlError(id)));
        if (int r = nl_socket_add_membership(sock->get(), id); r < 0)
            return describedError(QStringLiteral("Cannot join the nl80211 multicast group \"%1\": %2")
                                      .arg(QString::fromUtf8(group), libnlError(r)));
    }
    nl_socket_set_nonblocking(sock->get());
    auto impl = std::make_unique<Impl>();
    impl->sock = std::move(*sock);
    impl->family = family;
    return std::unique_ptr<MulticastSocket>(new MulticastSocket(std::move(impl)));
}

MulticastSocket::MulticastSocket(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

MulticastSocket::~MulticastSocket() = default;

int MulticastSocket::fd() const {
    return nl_socket_get_fd(m_impl->sock.get());
}

Result<void> MulticastSocket::drain(std::vector<Message>& into) {
    int error = 0;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::recv(fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                error = -errno;
            // After an overrun (ENOBUFS) the socket goes on delivering; anything else ends this read.
            if (errno == ENOBUFS)
                continue;
            break;
        }
        if (n == 0)
            break;
        for (auto& m : parseGenericNetlinkDatagram(QByteArrayView(buffer.constData(), n), m_impl->family))
            into.push_back({m.command, std::move(m.attributes)});
    }
    if (error != 0)
        return kernelError(error);
    return {};
}

} // namespace platform::nl80211

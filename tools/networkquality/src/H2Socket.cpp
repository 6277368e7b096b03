// A load connection's socket: the connect over each address in turn, its options, its end.

#include "H2Internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/tcp.h> // struct tcp_info with the pacing rate and unsent bytes
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace nq {

using namespace h2;

// Starts a fresh connect from the first resolved address. The address list and its index are
// rebuilt on each call, so a reconnect begins again at address zero, and the deadline is counted
// from now. With no resolved answer the connection fails before any socket is opened.
void H2Connection::connect() {
    state_ = State::Connecting;
    connectStarted_ = Clock::now();
    connectDeadline_ = connectStarted_ + kConnectTimeout;
    addresses_.clear();
    nextAddress_ = 0;
    if (!endpoint_.resolved) {
        fail({H2Failure::Kind::Network, "name resolution gave no address for " + url_.host, 0});
        return;
    }
    addresses_ = endpoint_.resolved->withPort(url_.port);
    // Seeds the error text so that an empty address list still gives tryNextAddress a readable
    // reason for its final failure.
    lastConnectError_ = "no address";
    tryNextAddress();
}

// Walks addresses_ from nextAddress_, opening a nonblocking socket for each until a connect is
// accepted or pending, and returns true then. The index advances before each attempt, so a later
// call resumes with the next address. Each failure overwrites lastConnectError_, so only the last
// errno text reaches the final message.
bool H2Connection::tryNextAddress() {
    while (nextAddress_ < addresses_.size()) {
        const auto& address = addresses_[nextAddress_++];
        const auto* sa = reinterpret_cast<const sockaddr*>(address.data());
        fd_ = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            lastConnectError_ = std::strerror(errno);
            continue;
        }
        const int one = 1;
        const int lowat = kNotSentLowWatermark;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // TCP_NOTSENT_LOWAT bounds the unsent bytes at which the socket reports writable again.
        // lowat_ mirrors it so paceBacklog can tell how far a new target is from the current
        // value.
        setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof lowat);
        lowat_ = lowat;
        // A failure to bind to the named interface fails the connection at once, without trying
        // the remaining addresses.
        if (!endpoint_.interface.empty() &&
            setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, endpoint_.interface.c_str(),
                       static_cast<socklen_t>(endpoint_.interface.size())) != 0) {
            const std::string reason = std::strerror(errno);
            closeSocket();
            fail({H2Failure::Kind::Network, "cannot bind to interface " + endpoint_.interface + ": " + reason,
                  0});
            return false;
        }
        // EINPROGRESS is the normal answer on a nonblocking socket. Resetting interest_ to zero
        // makes updateInterest register the socket, and it asks for EPOLLOUT while Connecting.
        if (::connect(fd_, sa, static_cast<socklen_t>(address.size())) == 0 || errno == EINPROGRESS) {
            interest_ = 0;
            updateInterest();
            return true;
        }
        lastConnectError_ = std::strerror(errno);
        closeSocket();
    }
    fail({H2Failure::Kind::Network,
          "Failed to connect to " + url_.host + " port " + std::to_string(url_.port) + ": " +
              lastConnectError_,
          0});
    return false;
}

// The target backlog is the pacing rate times kBacklogSeconds, clamped between kMinBacklog and the
// low-water mark plus one skb fill. The new low-water mark is half of that, capped at
// kNotSentLowWatermark.
UploadBacklog uploadBacklog(std::uint64_t pacingBytesPerSecond) {
    // Past the low-water mark the kernel still fills the skb it is on (up to 64 KB); on fast flows
    // keeping fewer unsent bytes than that left them short of data at times, which emptied the
    // bottleneck's queue and changed what the probes measure. Slow flows need far less.
    const double rateBytes = static_cast<double>(pacingBytesPerSecond) * kBacklogSeconds;
    const auto bytes = static_cast<std::size_t>(std::clamp(
        rateBytes, static_cast<double>(kMinBacklog), static_cast<double>(kNotSentLowWatermark + kSkbFill)));
    // The kernel wakes the loop once the unsent bytes fall below half of that.
    return {bytes, std::min(kNotSentLowWatermark, static_cast<int>(bytes / 2))};
}

// Reads TCP_INFO to size the upload backlog from the kernel's current pacing rate, and returns the
// bytes still unsent. When the call fails, or tcp_info is too short to reach tcpi_notsent_bytes,
// it takes the largest backlog and returns 0.
std::size_t H2Connection::paceBacklog() {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes) {
        backlog_ = kNotSentLowWatermark + kSkbFill;
        return 0;
    }
    const UploadBacklog target = uploadBacklog(info.tcpi_pacing_rate);
    backlog_ = target.bytes;
    // The low-water mark is rewritten only when the target moves by more than an eighth of the
    // current value. For example, with lowat_ at 16384 the target must differ by over 2048.
    if (std::abs(target.lowWatermark - lowat_) > lowat_ / 8) {
        setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &target.lowWatermark, sizeof target.lowWatermark);
        lowat_ = target.lowWatermark;
    }
    return info.tcpi_notsent_bytes;
}

// Registers with the loop only when the wanted event set changes. While Connecting only EPOLLOUT
// is asked for; otherwise reads are always wanted, and writes only on request.
void H2Connection::updateInterest(bool wantWrite) {
    std::uint32_t want = EPOLLIN;
    if (state_ == State::Connecting) {
        want = EPOLLOUT;
    } else if (wantWrite) {
        want |= EPOLLOUT;
    }
    if (fd_ >= 0 && want != interest_) {
        loop_.watch(fd_, want, this);
        interest_ = want;
    }
}

// Defers the connect by `delay` with a one-shot monotonic timerfd watched by the loop; the Waiting
// state marks that no socket exists yet.
void H2Connection::connectAfter(Clock::duration delay) {
    state_ = State::Waiting;
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
    itimerspec at{};
    // Splits the nanosecond count into whole seconds and the remainder: 1.5 s gives tv_sec 1 and
    // tv_nsec 500000000.
    at.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    at.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    if (timerFd_ < 0 || timerfd_settime(timerFd_, 0, &at, nullptr) != 0) {
        closeTimer();
        connect(); // no timer to be had: at once, as before
        return;
    }
    loop_.watch(timerFd_, EPOLLIN, this);
}

// Setting timerFd_ to -1 after close makes a second call do nothing.
void H2Connection::closeTimer() {
    if (timerFd_ >= 0) {
        loop_.unwatch(timerFd_);
        close(timerFd_);
        timerFd_ = -1;
    }
}

// Tears down everything tied to one socket so the object can connect again. The loop watch is
// dropped before close, while the descriptor still names this socket.
void H2Connection::closeSocket() {
    closeTimer();
    if (fd_ >= 0) {
        loop_.unwatch(fd_);
    }
    if (session_ != nullptr) {
        nghttp2_session_del(session_);
        session_ = nullptr;
    }
    if (ssl_ != nullptr) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    interest_ = 0;
    pending_.clear();
    frameBlocked_ = false;
    records_.reset();
    // Each secret is wiped with OPENSSL_cleanse before clear, because clear alone would leave its
    // bytes in the buffer's memory.
    for (auto* secret : {&clientSecret_, &serverSecret_}) {
        if (!secret->empty()) {
            OPENSSL_cleanse(secret->data(), secret->size());
        }
        secret->clear();
    }
    sentGoawayError_ = NGHTTP2_NO_ERROR;
    inStart_ = inEnd_ = outStart_ = outEnd_ = 0;
    postHandshake_.clear();
    keyUpdateDue_ = false;
}

} // namespace nq

// The record channel of a load connection after the TLS 1.3 hand-off: the connection opens and
// seals its own records instead of OpenSSL's SSL_read and SSL_write.

#include "H2Internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

namespace nq {

using namespace h2;

bool H2Connection::takeOverRecords() {
    // TLS 1.3 with AES-GCM only, and only when OpenSSL holds nothing it has read but not handed on.
    if (SSL_version(ssl_) != TLS1_3_VERSION || SSL_has_pending(ssl_) == 1) {
        return false;
    }
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
    if (cipher == nullptr) {
        return false;
    }
    auto records = TlsRecords::create(SSL_CIPHER_get_protocol_id(cipher), clientSecret_, serverSecret_);
    if (!records) {
        return false;
    }
    records_ = std::move(*records);
    in_.resize(kRecordBuffer);
    out_.resize(kOutBuffer);
    batch_ = 0;
    return true;
}

void H2Connection::readRecords() {
    std::size_t taken = 0;
    for (;;) {
        // Every whole record first, so that nothing stays buffered that epoll would not report.
        for (;;) {
            auto size = TlsRecords::recordSize(in_.data() + inStart_, inEnd_ - inStart_);
            if (!size) {
                refuse(size.error());
                return;
            }
            if (*size == 0 || *size > inEnd_ - inStart_) {
                break;
            }
            auto opened = records_->open(in_.data() + inStart_, *size);
            inStart_ += *size;
            if (!opened) {
                refuse(opened.error());
                return;
            }
            if (!handleRecord(*opened)) {
                return;
            }
        }
        if (inStart_ == inEnd_) {
            inStart_ = inEnd_ = 0;
        } else if (in_.size() - inEnd_ < TlsRecords::sealedSize(TlsRecords::kMaxPlaintext) + 256) {
            std::memmove(in_.data(), in_.data() + inStart_, inEnd_ - inStart_);
            inEnd_ -= inStart_;
            inStart_ = 0;
        }
        if (taken >= kReadBudget) {
            return; // the socket still has data: epoll reports it again
        }
        const ssize_t n = ::recv(fd_, in_.data() + inEnd_, in_.size() - inEnd_, 0);
        if (n > 0) {
            inEnd_ += static_cast<std::size_t>(n);
            taken += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            serverClosed();
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            fail({H2Failure::Kind::Network, std::string("connection lost: ") + std::strerror(errno), 0});
        }
        return;
    }
}

bool H2Connection::handleRecord(const TlsRecords::Opened& record) {
    if (postHandshake_.partial() && record.type != TlsRecords::kHandshake) {
        refuse({"handshake message fragment interleaved with other records (unexpected_message)",
                TlsRecords::kUnexpectedMessage});
        return false;
    }
    switch (record.type) {
    case TlsRecords::kApplicationData: {
        const ssize_t used = nghttp2_session_mem_recv(session_, record.content, record.size);
        if (state_ == State::Dead) {
            return false;
        }
        if (used < 0) {
            fail({H2Failure::Kind::Network,
                  std::string("HTTP/2 error: ") + nghttp2_strerror(static_cast<int>(used)), 0});
            return false;
        }
        if (restartLoad_) {
            restartLoad_ = false;
            if (goaway_ || nghttp2_session_check_request_allowed(session_) == 0) {
                reconnect();
                return false;
            }
            return submitLoad();
        }
        return true;
    }
    case TlsRecords::kHandshake: {
        auto taken = postHandshake_.take(record.content, record.size);
        if (!taken) {
            refuse(taken.error());
            return false;
        }
        if (taken->keyUpdate) {
            if (auto r = records_->updateReadKey(); !r) {
                fail({H2Failure::Kind::Tls, "TLS failure: " + r.error(), 0});
                return false;
            }
            keyUpdateDue_ = keyUpdateDue_ || taken->updateRequested;
        }
        return true;
    }
    case TlsRecords::kAlert:
        if (record.size >= 2 && record.content[1] == 0) { // close_notify
            serverClosed();
            return false;
        }
        fail({H2Failure::Kind::Tls,
              std::string("TLS alert from the server: ") +
                  (record.size >= 2 ? SSL_alert_desc_string_long(record.content[1]) : "malformed"),
              0});
        return false;
    default:
        refuse({"record of type " + std::to_string(record.type) + " (unexpected_message)",
                TlsRecords::kUnexpectedMessage});
        return false;
    }
}

void H2Connection::refuse(const TlsRecords::Violation& violation) {
    // The alert goes after whatever is already sealed, best effort: the connection ends either way.
    reserveOut(TlsRecords::sealedSize(2));
    outEnd_ += records_->sealAlert(violation.alert, out_.data() + outEnd_);
    while (outStart_ < outEnd_) {
        const ssize_t n = ::send(fd_, out_.data() + outStart_, outEnd_ - outStart_, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        outStart_ += static_cast<std::size_t>(n);
    }
    fail({H2Failure::Kind::Tls, "TLS failure: " + violation.text, 0});
}

void H2Connection::reserveOut(std::size_t bytes) {
    if (out_.size() - outEnd_ < bytes) {
        out_.resize(outEnd_ + bytes);
    }
}

void H2Connection::sealPending() {
    for (std::size_t at = 0; at < pending_.size();) {
        const std::size_t chunk = std::min(pending_.size() - at, TlsRecords::kMaxPlaintext);
        reserveOut(TlsRecords::sealedSize(chunk));
        outEnd_ += records_->seal(TlsRecords::kApplicationData, {{pending_.data() + at, chunk}},
                                  out_.data() + outEnd_);
        at += chunk;
    }
    pending_.clear();
}

bool H2Connection::flushOut() {
    while (outStart_ < outEnd_) {
        const std::size_t want = outEnd_ - outStart_;
        const ssize_t n = ::send(fd_, out_.data() + outStart_, want, MSG_NOSIGNAL);
        if (n > 0) {
            outStart_ += static_cast<std::size_t>(n);
            if (static_cast<std::size_t>(n) < want) {
                return false; // the socket is full
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            fail({H2Failure::Kind::Network, std::string("connection lost: ") + std::strerror(errno), 0});
        }
        return false;
    }
    outStart_ = outEnd_ = 0;
    return true;
}

void H2Connection::writeRecords() {
    // A few batches per event at most; a socket that still takes more reports EPOLLOUT again.
    for (int round = 0; round < 8; ++round) {
        if (!flushOut()) {
            if (state_ == State::Open) {
                updateInterest(true);
            }
            return;
        }
        if (keyUpdateDue_) {
            // The peer asked for our next key: KeyUpdate(update_not_requested) under the old one.
            keyUpdateDue_ = false;
            const std::uint8_t message[] = {24, 0, 0, 1, 0};
            reserveOut(TlsRecords::sealedSize(sizeof message));
            outEnd_ +=
                records_->seal(TlsRecords::kHandshake, {{message, sizeof message}}, out_.data() + outEnd_);
            if (auto r = records_->updateWriteKey(); !r) {
                fail({H2Failure::Kind::Tls, "TLS failure: " + r.error(), 0});
                return;
            }
        }
        // Upload records: as many as the kernel takes now, no more. Sealed records it does not take
        // wait in front of a self probe's request (sealing 128 KB ahead added 2 ms to the upload
        // self probes at 500 Mbit/s).
        if (load_ == Load::Upload) {
            const std::size_t unsent = paceBacklog();
            batch_ = unsent < backlog_ ? backlog_ - unsent : 0;
        }
        if (!sendSession()) {
            return;
        }
        sealPending();
        if (outStart_ == outEnd_) {
            // Nothing sealed: done, or the kernel's unsent bytes are at the mark (then EPOLLOUT comes
            // once they drain below it).
            updateInterest(load_ == Load::Upload && batch_ == 0 && nghttp2_session_want_write(session_) != 0);
            return;
        }
    }
    updateInterest(true);
}

} // namespace nq

// A load connection's life: TLS setup and handshake, its events, OpenSSL's own record path, its
// failure and its reconnect.

#include "H2Internal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace nq {

using namespace h2;

namespace h2 {
// Takes the oldest error in OpenSSL's queue and clears the rest, so a later call reports nothing
// stale; an empty queue gives a generic text.
std::string opensslErrorText() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) {
        return "TLS failure";
    }
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}
} // namespace h2

namespace {

// Chooses in onEvents between checking the certificate by IP address and checking it by host name
// with SNI.
bool isIpLiteral(const std::string& host) {
    in6_addr a6{};
    in_addr a4{};
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

} // namespace

// Parses with libcurl's URL API and accepts only https; every part libcurl cannot supply comes
// back empty rather than failing.
platform::Result<HttpsUrl, std::string> parseHttpsUrl(const std::string& url) {
    CURLU* u = curl_url();
    if (u == nullptr || curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        curl_url_cleanup(u);
        return std::string("not a valid URL: " + url);
    }
    auto part = [u](CURLUPart which, unsigned flags = 0) {
        char* text = nullptr;
        std::string out;
        if (curl_url_get(u, which, &text, flags) == CURLUE_OK && text != nullptr) {
            out = text;
        }
        curl_free(text);
        return out;
    };
    const std::string scheme = part(CURLUPART_SCHEME);
    HttpsUrl parsed;
    std::string host = part(CURLUPART_HOST);
    // The port is read twice. explicitPort is empty unless the URL names one and goes into the
    // authority as written. port falls back to the scheme's default and is what gets connected to.
    const std::string explicitPort = part(CURLUPART_PORT);
    const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    const std::string path = part(CURLUPART_PATH);
    const std::string query = part(CURLUPART_QUERY);
    curl_url_cleanup(u);
    if (scheme != "https") {
        return std::string("not an https URL: " + url);
    }
    parsed.authority = explicitPort.empty() ? host : host + ":" + explicitPort;
    // A bracketed IPv6 host keeps its brackets in the authority but loses them in host, which
    // inet_pton and certificate checks need.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    parsed.host = host;
    parsed.port = std::atoi(port.c_str());
    // An empty path becomes "/", and a query is kept after "?".
    parsed.path = (path.empty() ? "/" : path) + (query.empty() ? "" : "?" + query);
    return parsed;
}

platform::Result<std::shared_ptr<TlsContext>, std::string>
TlsContext::create(const std::string& extraCaFile) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        return opensslErrorText();
    }
    // Owned from here on, so each early return below frees the SSL_CTX through the destructor.
    std::shared_ptr<TlsContext> context(new TlsContext(ctx));
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // AES-128-GCM first, as the probes offer it: the bulk cipher is most of the CPU per GB.
    SSL_CTX_set_ciphersuites(ctx,
                             "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        return "cannot load the system's trusted certificates: " + opensslErrorText();
    }
    // An extra CA file adds to the system store; it does not replace it.
    if (!extraCaFile.empty() && SSL_CTX_load_verify_locations(ctx, extraCaFile.c_str(), nullptr) != 1) {
        return "cannot load certificates from " + extraCaFile + ": " + opensslErrorText();
    }
    static const unsigned char alpn[] = {2, 'h', '2'};
    // ALPN offers only h2, and handshake() fails the connection when the server selects anything
    // else.
    SSL_CTX_set_alpn_protos(ctx, alpn, sizeof alpn);
    // Lets SSL_write be retried after WANT_WRITE with the same bytes at a different address, as
    // happens when pending_ grows between retries.
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // No read-ahead during the handshake: the connection takes over the socket after it, at a record
    // boundary (a connection left to OpenSSL turns it on then).
    SSL_CTX_set_default_read_buffer_len(ctx, kTlsReadBuffer);
    SSL_CTX_set_keylog_callback(ctx, &keylogCallback);
    // With the cache off, every connection does a full handshake.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    return context;
}

TlsContext::~TlsContext() {
    SSL_CTX_free(ctx_);
}

H2Connection::H2Connection(CurlLoop& loop, const H2Endpoint& endpoint, const HttpsUrl& url, Load load,
                           Events events)
    : loop_(loop), endpoint_(endpoint), url_(url), load_(load), events_(std::move(events)),
      readBuffer_(kReadChunk) {
    if (load_ == Load::Upload) {
        // The body's content is irrelevant (TLS does not compress); pseudo-random bytes keep
        // anything on the way from compressing it.
        frame_.resize(kFrameHeader + kFramePayload);
        // Fixed seed: every connection and run sends the same payload. Only the bytes after the
        // frame header are filled; the header is left for the sender.
        std::uint32_t x = 0x9e3779b9u;
        for (std::size_t i = kFrameHeader; i < frame_.size(); ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            frame_[i] = static_cast<std::uint8_t>(x & 0xff);
        }
    }
    connect();
}

H2Connection::~H2Connection() {
    // Dead first, so anything closeSocket sets off that reaches fail() returns at once.
    state_ = State::Dead;
    closeSocket();
}

void H2Connection::onEvents(std::uint32_t epollEvents) {
    switch (state_) {
    case State::Dead:
        return;
    case State::Waiting: {
        // Only the timer's expiry: an event for a closed socket whose number the timer took
        // must not cut the wait short.
        std::uint64_t expirations = 0;
        // Reading the timerfd's 8-byte count consumes the expiry; a short or failed read means it
        // has not expired, so the wait goes on.
        if (::read(timerFd_, &expirations, sizeof expirations) != sizeof expirations) {
            return;
        }
        closeTimer();
        connect();
        return;
    }
    case State::Connecting: {
        int error = 0;
        socklen_t len = sizeof error;
        // A non-blocking connect reports its result through SO_ERROR; on an error the next
        // resolved address is tried, and lastConnectError_ keeps the reason for the final report.
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) {
            lastConnectError_ = std::strerror(error);
            closeSocket();
            tryNextAddress();
            return;
        }
        // Without an error, only writability means the connect finished; any other event keeps
        // waiting.
        if ((epollEvents & EPOLLOUT) == 0) {
            return;
        }
        ssl_ = SSL_new(endpoint_.tls->get());
        if (ssl_ == nullptr) {
            fail({H2Failure::Kind::Tls, opensslErrorText(), 0});
            return;
        }
        SSL_set_fd(ssl_, fd_);
        // The app data lets OpenSSL callbacks find this connection from the SSL object.
        SSL_set_app_data(ssl_, this);
        SSL_set_connect_state(ssl_);
        if (isIpLiteral(url_.host)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), url_.host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl_, url_.host.c_str());
            SSL_set1_host(ssl_, url_.host.c_str());
        }
        state_ = State::Handshaking;
        handshake();
        return;
    }
    case State::Handshaking:
        handshake();
        return;
    case State::Open:
        readSome();
        if (state_ == State::Open) {
            writeSome();
        }
        return;
    }
}

void H2Connection::onTick(Clock::time_point now) {
    // One deadline covers connect and handshake together; an open connection is never timed out
    // here.
    if ((state_ == State::Connecting || state_ == State::Handshaking) && now >= connectDeadline_) {
        fail({H2Failure::Kind::Network,
              "Connection timed out after " +
                  std::to_string(
                      std::chrono::duration_cast<std::chrono::milliseconds>(kConnectTimeout).count()) +
                  " milliseconds",
              0});
    }
}

void H2Connection::handshake() {
    const int rc = SSL_do_handshake(ssl_);
    if (rc != 1) {
        const int err = SSL_get_error(ssl_, rc);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            // Non-blocking: writable interest is asked for only when OpenSSL wants to write, and
            // the next event re-enters handshake().
            updateInterest(err == SSL_ERROR_WANT_WRITE);
            return;
        }
        fail(tlsFailure(err, "the TLS handshake"));
        return;
    }
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl_, &protocol, &length);
    if (length != 2 || std::memcmp(protocol, "h2", 2) != 0) {
        fail({H2Failure::Kind::NotHttp2, {}, 0});
        return;
    }
    // When the connection cannot take over record processing, reading stays with OpenSSL, and
    // read-ahead is safe to turn on now that the handshake is over.
    if (!takeOverRecords()) {
        SSL_set_read_ahead(ssl_, 1);
    }
    if (!startSession()) {
        return;
    }
    // Open only once the HTTP/2 session exists; a false startSession leaves the state as it was.
    state_ = State::Open;
    // The handshake may have read ahead the server's first frames: they are in OpenSSL's buffer,
    // which epoll does not see.
    readSome();
    if (state_ == State::Open) {
        writeSome();
    }
}

void H2Connection::readSome() {
    if (records_) {
        readRecords();
        return;
    }
    std::size_t taken = 0;
    for (;;) {
        std::size_t n = 0;
        // Cleared before each read so the errno checked below belongs to this SSL_read_ex.
        errno = 0;
        const int rc = SSL_read_ex(ssl_, readBuffer_.data(), readBuffer_.size(), &n);
        const int readError = errno;
        if (rc == 1) {
            const ssize_t used = nghttp2_session_mem_recv(session_, readBuffer_.data(), n);
            // A callback inside nghttp2 may have failed the connection; after that nothing may
            // touch it.
            if (state_ == State::Dead) {
                return;
            }
            if (used < 0) {
                fail({H2Failure::Kind::Network,
                      std::string("HTTP/2 error: ") + nghttp2_strerror(static_cast<int>(used)), 0});
                return;
            }
            // The flag is acted on only after nghttp2_session_mem_recv has returned. When a GOAWAY
            // came or the session allows no new stream, the load goes on over a new connection
            // instead.
            if (restartLoad_) {
                restartLoad_ = false;
                if (goaway_ || nghttp2_session_check_request_allowed(session_) == 0) {
                    reconnect();
                    return;
                }
                if (!submitLoad()) {
                    return;
                }
            }
            taken += n;
            // At most kReadBudget bytes per event, so one busy connection cannot hold the loop
            // from the others.
            if (taken >= kReadBudget) {
                if (SSL_has_pending(ssl_) == 1) {
                    loop_.again(this); // epoll does not see what OpenSSL has buffered
                }
                return;
            }
            continue;
        }
        const int err = SSL_get_error(ssl_, rc);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            return;
        }
        // SYSCALL with an empty OpenSSL queue and a set errno is a socket error. With errno 0 it
        // is an end without close_notify, treated below like a clean TLS close.
        if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && readError != 0) {
            // A reset (or another socket error), not an end: said as the own record path says it.
            fail({H2Failure::Kind::Network, std::string("connection lost: ") + std::strerror(readError), 0});
            return;
        }
        if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
            ERR_clear_error();
            serverClosed();
            return;
        }
        fail(tlsFailure(err, "receiving"));
        return;
    }
}

bool H2Connection::sendSession() {
    // nghttp2 writes through callbacks that may fail the connection, so the state is checked
    // before rc.
    const int rc = nghttp2_session_send(session_);
    if (state_ != State::Open) {
        return false;
    }
    if (rc != 0) {
        fail({H2Failure::Kind::Network, std::string("HTTP/2 error: ") + nghttp2_strerror(rc), 0});
        return false;
    }
    return sessionAlive();
}

bool H2Connection::sessionAlive() {
    // After some frames (a window past 2^31-1, DATA on an idle stream, a PUSH_PROMISE, a header
    // block it cannot decode) nghttp2 sends its own GOAWAY and drops every later byte: the
    // connection still looks open but will never move data again.
    std::string reason;
    // A nonzero sentGoawayError_ means the client's own GOAWAY carried an error. Otherwise a
    // session wanting neither read nor write, with no GOAWAY from the server, is over.
    if (sentGoawayError_ != NGHTTP2_NO_ERROR) {
        reason = std::string("HTTP/2 error: the client ended the session (") +
                 nghttp2_http2_strerror(sentGoawayError_) + ")";
    } else if (!goaway_ && nghttp2_session_want_read(session_) == 0 &&
               nghttp2_session_want_write(session_) == 0) {
        reason = "HTTP/2 error: the session ended";
    }
    if (reason.empty()) {
        return true;
    }
    // Our GOAWAY tells the server why, best effort.
    if (records_) {
        sealPending();
        flushOut();
    } else {
        flushPending();
    }
    fail({H2Failure::Kind::Network, reason, 0});
    return false;
}

bool H2Connection::flushPending() {
    // While frameBlocked_ is set nothing in pending_ goes out, and callers treat the connection as
    // blocked.
    if (frameBlocked_) {
        return false;
    }
    if (pending_.empty()) {
        return true;
    }
    std::size_t written = 0;
    // The whole of pending_ in one call; after WANT_* it is kept for a retry with the same bytes,
    // which the moving-buffer mode permits. true means nothing is left to write.
    const int rc = SSL_write_ex(ssl_, pending_.data(), pending_.size(), &written);
    if (rc == 1) {
        pending_.clear();
        return true;
    }
    const int err = SSL_get_error(ssl_, rc);
    if (err != SSL_ERROR_WANT_WRITE && err != SSL_ERROR_WANT_READ) {
        fail(tlsFailure(err, "sending"));
    }
    return false;
}

void H2Connection::writeSome() {
    if (state_ != State::Open) {
        return;
    }
    if (records_) {
        writeRecords();
        return;
    }
    if (load_ == Load::Upload) {
        paceBacklog(); // SSL_write stops where the low-water mark says
    }
    // Bytes leave in order: what pending_ holds goes out before nghttp2 is asked for more, and
    // sendSession runs only when that flush emptied it.
    bool blocked = !frameBlocked_ && !flushPending();
    if (!blocked && state_ == State::Open) {
        if (!sendSession()) {
            return;
        }
        blocked = frameBlocked_ || !flushPending();
    }
    if (state_ == State::Open) {
        // Writable interest only while output is blocked; with level-triggered epoll a standing
        // EPOLLOUT would wake every pass.
        updateInterest(blocked || frameBlocked_);
    }
}

H2Failure H2Connection::tlsFailure(int sslError, const char* during) const {
    H2Failure f;
    f.kind = H2Failure::Kind::Tls;
    const long verify = ssl_ != nullptr ? SSL_get_verify_result(ssl_) : X509_V_OK;
    // In the handshake a failed certificate check is reported by its verify reason rather than
    // OpenSSL's error queue.
    if (state_ == State::Handshaking && verify != X509_V_OK) {
        ERR_clear_error();
        f.detail = std::string("SSL certificate problem: ") + X509_verify_cert_error_string(verify);
    } else if (sslError == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        f.kind = H2Failure::Kind::Network;
        f.detail = std::string("connection lost during ") + during +
                   (errno != 0 ? ": " + std::string(std::strerror(errno)) : "");
    } else {
        f.detail = std::string("TLS failure during ") + during + ": " + opensslErrorText();
    }
    return f;
}

void H2Connection::fail(H2Failure failure) {
    if (state_ == State::Dead) {
        return;
    }
    state_ = State::Dead;
    // Only the first failure reaches events_.failed; later calls return at the Dead check.
    if (fd_ >= 0) {
        loop_.unwatch(fd_); // freed with the connection: nghttp2 may still be on the stack
    }
    events_.failed(failure);
}

void H2Connection::reconnect() {
    // The server is done with this connection (GOAWAY) but not with the test: start over.
    std::unordered_map<std::int32_t, Stream> streams;
    // The streams are moved out before their callbacks run, so a callback sees an empty streams_
    // while this loop walks its own copy.
    streams.swap(streams_);
    closeSocket();
    for (auto& [id, s] : streams) {
        if (s.done) {
            s.done(H2Failure{H2Failure::Kind::Network, "the server closed the connection", 0});
        }
    }
    goaway_ = false;
    loadMoving_ = false;
    loadStream_ = -1;
    // A connection that lived kQuickEnd or longer ended normally: reconnect at once and reset the
    // count. A quicker end spends one of the run's shared reconnects, and once they run out the
    // connection fails with serverEndsConnections set.
    if (Clock::now() - connectStarted_ >= kQuickEnd) {
        quickEnds_ = 0;
        connect();
        return;
    }
    ++quickEnds_;
    if (!endpoint_.quickReconnects->take()) {
        H2Failure f{H2Failure::Kind::Network,
                    "the server ends every connection within " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kQuickEnd).count()) +
                        " s of its start (GOAWAY after a request or two); stopped after " +
                        std::to_string(QuickReconnects::kPerRun) + " reconnects",
                    0};
        f.serverEndsConnections = true;
        fail(f);
        return;
    }
    // The first quick end waits kFirstBackoff; the second and later ones wait kMaxBackoff.
    connectAfter(quickEnds_ == 1 ? Clock::duration(kFirstBackoff) : Clock::duration(kMaxBackoff));
}

void H2Connection::serverClosed() {
    // An end after a GOAWAY with no load stream open is the server finishing normally, so the load
    // moves to a new connection; any other end fails.
    if (goaway_ && loadStream_ < 0) {
        reconnect();
        return;
    }
    fail({H2Failure::Kind::Network, "the server closed the connection", 0});
}

} // namespace nq

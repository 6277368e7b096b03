#include "H2Connection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <linux/tcp.h> // struct tcp_info with the pacing rate and unsent bytes
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nq {

namespace {

// One upload DATA frame (9-byte header and payload) fills exactly one TLS record of 16 KB, so each
// frame is one SSL_write, one record and one send. A payload of 16 KB would add a 9-byte record
// after every frame.
constexpr std::size_t kFrameHeader = 9;
constexpr std::size_t kFramePayload = 16384 - kFrameHeader;
// Windows far above any bandwidth-delay product here, so flow control never holds a flow back.
constexpr std::int32_t kStreamWindow = 32 * 1024 * 1024;
constexpr std::int32_t kConnectionWindow = 64 * 1024 * 1024;
// OpenSSL reads ahead into a buffer this large: one recv takes many records.
constexpr std::size_t kTlsReadBuffer = 256 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kRecordBuffer = 512 * 1024;
constexpr std::size_t kOutBuffer = 128 * 1024;
constexpr std::size_t kSkbFill = 64 * 1024;
// At most this much per readable event, so one fast connection does not starve the others.
constexpr std::size_t kReadBudget = 2 * 1024 * 1024;
// Unsent bytes the kernel may hold per load socket: small, as the draft advises (TCP_NOTSENT_LOWAT),
// so the client's own send queue does not hide the network's.
constexpr int kNotSentLowWatermark = 16 * 1024;
// An upload socket's unsent bytes are kept to about this much of its own sending rate: a fixed
// byte count is a longer wait for a slower flow, so a self probe's time followed the flow count
// (80 KB ahead of it is 14 ms at 47 Mbit/s, 21 ms at 31) rather than the network's queues.
constexpr double kBacklogSeconds = 0.004;
constexpr std::size_t kMinBacklog = 8 * 1024;
constexpr auto kConnectTimeout = std::chrono::seconds(10);
const char* const kUserAgent = "corvane-networkquality/1";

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

nghttp2_nv header(const char* name, const std::string& value) {
    return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name)),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.c_str())), std::strlen(name),
            value.size(), NGHTTP2_NV_FLAG_NONE};
}

bool isIpLiteral(const std::string& host) {
    in6_addr a6{};
    in_addr a4{};
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

} // namespace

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
    const std::string explicitPort = part(CURLUPART_PORT);
    const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    const std::string path = part(CURLUPART_PATH);
    const std::string query = part(CURLUPART_QUERY);
    curl_url_cleanup(u);
    if (scheme != "https") {
        return std::string("not an https URL: " + url);
    }
    parsed.authority = explicitPort.empty() ? host : host + ":" + explicitPort;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    parsed.host = host;
    parsed.port = std::atoi(port.c_str());
    parsed.path = (path.empty() ? "/" : path) + (query.empty() ? "" : "?" + query);
    return parsed;
}

struct H2Glue;
namespace {
void keylogCallback(const SSL* ssl, const char* line);
}

platform::Result<std::shared_ptr<TlsContext>, std::string>
TlsContext::create(const std::string& extraCaFile) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        return opensslErrorText();
    }
    std::shared_ptr<TlsContext> context(new TlsContext(ctx));
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // AES-128-GCM first, as the probes offer it: the bulk cipher is most of the CPU per GB.
    SSL_CTX_set_ciphersuites(ctx,
                             "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        return "cannot load the system's trusted certificates: " + opensslErrorText();
    }
    if (!extraCaFile.empty() && SSL_CTX_load_verify_locations(ctx, extraCaFile.c_str(), nullptr) != 1) {
        return "cannot load certificates from " + extraCaFile + ": " + opensslErrorText();
    }
    static const unsigned char alpn[] = {2, 'h', '2'};
    SSL_CTX_set_alpn_protos(ctx, alpn, sizeof alpn);
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // No read-ahead during the handshake: the connection takes over the socket after it, at a record
    // boundary (a connection left to OpenSSL turns it on then).
    SSL_CTX_set_default_read_buffer_len(ctx, kTlsReadBuffer);
    SSL_CTX_set_keylog_callback(ctx, &keylogCallback);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    return context;
}

TlsContext::~TlsContext() {
    SSL_CTX_free(ctx_);
}

// nghttp2's callbacks, with access to the connection.
struct H2Glue {
    static H2Connection& of(void* p) { return *static_cast<H2Connection*>(p); }

    // The application traffic secrets, so that the connection can protect its records itself. They
    // stay in memory, as OpenSSL's own copies do; nothing writes them anywhere.
    static void keylog(const SSL* ssl, const char* line) {
        if (auto* c = static_cast<H2Connection*>(SSL_get_app_data(ssl)); c != nullptr) {
            nq::TlsRecords::takeTrafficSecret(line, c->clientSecret_, c->serverSecret_);
        }
    }

    static ssize_t send(nghttp2_session*, const std::uint8_t* data, std::size_t length, int, void* self) {
        auto& c = of(self);
        c.pending_.insert(c.pending_.end(), data, data + length);
        return static_cast<ssize_t>(length);
    }

    // One whole DATA frame per SSL_write, header and payload from one buffer: no copy of the body.
    static int sendData(nghttp2_session*, nghttp2_frame*, const std::uint8_t* framehd, std::size_t length,
                        nghttp2_data_source*, void* self) {
        auto& c = of(self);
        if (c.records_) {
            // One record per frame, sealed from the fixed body bytes into the send buffer.
            c.sealPending();
            if (c.batch_ == 0 || c.outEnd_ - c.outStart_ >= c.batch_) {
                return NGHTTP2_ERR_WOULDBLOCK; // nghttp2 offers the same frame again
            }
            c.reserveOut(TlsRecords::sealedSize(kFrameHeader + length));
            c.outEnd_ += c.records_->seal(TlsRecords::kApplicationData,
                                          {{framehd, kFrameHeader}, {c.frame_.data() + kFrameHeader, length}},
                                          c.out_.data() + c.outEnd_);
            return 0;
        }
        if (!c.frameBlocked_) {
            if (!c.flushPending()) {
                return NGHTTP2_ERR_WOULDBLOCK;
            }
            std::memcpy(c.frame_.data(), framehd, kFrameHeader);
        }
        std::size_t written = 0;
        const int rc = SSL_write_ex(c.ssl_, c.frame_.data(), kFrameHeader + length, &written);
        if (rc == 1) {
            c.frameBlocked_ = false;
            return 0;
        }
        const int err = SSL_get_error(c.ssl_, rc);
        if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
            c.frameBlocked_ = true; // OpenSSL wants the same buffer again
            return NGHTTP2_ERR_WOULDBLOCK;
        }
        c.fail(c.tlsFailure(err, "sending"));
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    }

    static ssize_t readBody(nghttp2_session*, std::int32_t, std::uint8_t*, std::size_t length,
                            std::uint32_t* flags, nghttp2_data_source*, void* self) {
        auto& c = of(self);
        *flags |= NGHTTP2_DATA_FLAG_NO_COPY; // endless: never EOF
        if (!c.loadMoving_) {
            c.loadMoving_ = true;
            c.events_.established();
        }
        return static_cast<ssize_t>(std::min(length, kFramePayload));
    }

    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
                        std::uint8_t, void* self) {
        auto& c = of(self);
        if (frame->hd.type != NGHTTP2_HEADERS || nameLength != 7 || std::memcmp(name, ":status", 7) != 0) {
            return 0;
        }
        auto it = c.streams_.find(frame->hd.stream_id);
        if (it != c.streams_.end()) {
            it->second.status =
                std::atoi(std::string(reinterpret_cast<const char*>(value), valueLength).c_str());
        }
        return 0;
    }

    static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        auto& c = of(self);
        if (frame->hd.type == NGHTTP2_GOAWAY) {
            c.goaway_ = true;
            if (frame->goaway.error_code != NGHTTP2_NO_ERROR) {
                c.fail({H2Failure::Kind::Network,
                        std::string("HTTP/2 error: the server ended the session (") +
                            nghttp2_http2_strerror(frame->goaway.error_code) + ")",
                        0});
            }
        } else if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
            // A self probe is a second stream next to the load request.
            const std::uint32_t streams =
                nghttp2_session_get_remote_settings(c.session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
            if (streams < 2) {
                c.fail({H2Failure::Kind::Network,
                        std::string("the server allows ") +
                            (streams == 1 ? "only one stream" : "no streams") +
                            " per connection (SETTINGS_MAX_CONCURRENT_STREAMS " + std::to_string(streams) +
                            "), and self probes need a second one next to the load",
                        0});
            }
        } else if (frame->hd.type == NGHTTP2_HEADERS && frame->hd.stream_id == c.loadStream_) {
            // As libcurl's CURLOPT_FAILONERROR: an error status fails the load when it arrives.
            const int status = c.streams_[c.loadStream_].status;
            if (status >= 200 && status != 200) {
                c.fail({H2Failure::Kind::Status, {}, status});
            }
        }
        return 0;
    }

    static int onFrameSent(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        if (frame->hd.type == NGHTTP2_GOAWAY && frame->goaway.error_code != NGHTTP2_NO_ERROR) {
            of(self).sentGoawayError_ = frame->goaway.error_code;
        }
        return 0;
    }

    static int onData(nghttp2_session*, std::uint8_t, std::int32_t stream, const std::uint8_t*,
                      std::size_t length, void* self) {
        auto& c = of(self);
        if (stream != c.loadStream_ || c.load_ != H2Connection::Load::Download ||
            c.state_ == H2Connection::State::Dead) {
            return 0;
        }
        if (!c.loadMoving_) {
            c.loadMoving_ = true;
            c.events_.established();
        }
        c.events_.body(length);
        return 0;
    }

    static int onClose(nghttp2_session*, std::int32_t id, std::uint32_t errorCode, void* self) {
        auto& c = of(self);
        auto it = c.streams_.find(id);
        if (it == c.streams_.end() || c.state_ == H2Connection::State::Dead) {
            return 0;
        }
        H2Connection::Stream stream = std::move(it->second);
        c.streams_.erase(it);
        const std::string error = errorCode != NGHTTP2_NO_ERROR ? std::string("the stream was reset: ") +
                                                                      nghttp2_http2_strerror(errorCode)
                                                                : std::string();
        if (stream.load) {
            c.loadStream_ = -1;
            if (!error.empty()) {
                c.fail({H2Failure::Kind::Network, error, 0});
            } else if (stream.status != 200) {
                c.fail({H2Failure::Kind::Status, {}, stream.status});
            } else {
                c.restartLoad_ = true; // the object or the server's patience ended: ask again
            }
            return 0;
        }
        if (errorCode == NGHTTP2_REFUSED_STREAM) {
            H2Failure refused{H2Failure::Kind::Network,
                              c.goaway_ ? "the server sent GOAWAY before the stream (REFUSED_STREAM)"
                                        : "the server refused the stream (REFUSED_STREAM)",
                              0};
            refused.refused = true;
            stream.done(refused);
        } else if (!error.empty()) {
            stream.done(H2Failure{H2Failure::Kind::Network, error, 0});
        } else if (stream.status != 200) {
            stream.done(H2Failure{H2Failure::Kind::Status, {}, stream.status});
        } else {
            stream.done(std::chrono::duration<double, std::milli>(Clock::now() - stream.start).count());
        }
        return 0;
    }
};

namespace {
void keylogCallback(const SSL* ssl, const char* line) {
    H2Glue::keylog(ssl, line);
}
} // namespace

H2Connection::H2Connection(CurlLoop& loop, const H2Endpoint& endpoint, const HttpsUrl& url, Load load,
                           Events events)
    : loop_(loop), endpoint_(endpoint), url_(url), load_(load), events_(std::move(events)),
      readBuffer_(kReadChunk) {
    if (load_ == Load::Upload) {
        // The body's content is irrelevant (TLS does not compress); pseudo-random bytes keep
        // anything on the way from compressing it.
        frame_.resize(kFrameHeader + kFramePayload);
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
    state_ = State::Dead;
    closeSocket();
}

void H2Connection::connect() {
    state_ = State::Connecting;
    connectDeadline_ = Clock::now() + kConnectTimeout;
    addresses_.clear();
    nextAddress_ = 0;
    std::string host = endpoint_.connectHost.empty() ? url_.host : endpoint_.connectHost;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(url_.port);
    if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0) {
        fail(
            {H2Failure::Kind::Network, "Could not resolve host: " + host + " (" + gai_strerror(rc) + ")", 0});
        return;
    }
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(a->ai_addr);
        addresses_.emplace_back(bytes, bytes + a->ai_addrlen);
    }
    freeaddrinfo(list);
    lastConnectError_ = "no address";
    tryNextAddress();
}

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
        setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof lowat);
        lowat_ = lowat;
        if (!endpoint_.interface.empty() &&
            setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, endpoint_.interface.c_str(),
                       static_cast<socklen_t>(endpoint_.interface.size())) != 0) {
            const std::string reason = std::strerror(errno);
            closeSocket();
            fail({H2Failure::Kind::Network, "cannot bind to interface " + endpoint_.interface + ": " + reason,
                  0});
            return false;
        }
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

void H2Connection::onEvents(std::uint32_t epollEvents) {
    switch (state_) {
    case State::Dead:
        return;
    case State::Connecting: {
        int error = 0;
        socklen_t len = sizeof error;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) {
            lastConnectError_ = std::strerror(error);
            closeSocket();
            tryNextAddress();
            return;
        }
        if ((epollEvents & EPOLLOUT) == 0) {
            return;
        }
        ssl_ = SSL_new(endpoint_.tls->get());
        if (ssl_ == nullptr) {
            fail({H2Failure::Kind::Tls, opensslErrorText(), 0});
            return;
        }
        SSL_set_fd(ssl_, fd_);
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
    if (!takeOverRecords()) {
        SSL_set_read_ahead(ssl_, 1);
    }
    if (!startSession()) {
        return;
    }
    state_ = State::Open;
    // The handshake may have read ahead the server's first frames: they are in OpenSSL's buffer,
    // which epoll does not see.
    readSome();
    if (state_ == State::Open) {
        writeSome();
    }
}

bool H2Connection::startSession() {
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_send_callback(cb, &H2Glue::send);
    nghttp2_session_callbacks_set_send_data_callback(cb, &H2Glue::sendData);
    nghttp2_session_callbacks_set_on_header_callback(cb, &H2Glue::onHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, &H2Glue::onFrame);
    nghttp2_session_callbacks_set_on_frame_send_callback(cb, &H2Glue::onFrameSent);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, &H2Glue::onData);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, &H2Glue::onClose);
    const int rc = nghttp2_session_client_new(&session_, cb, this);
    nghttp2_session_callbacks_del(cb);
    if (rc != 0) {
        fail({H2Failure::Kind::Network, std::string("HTTP/2 setup failed: ") + nghttp2_strerror(rc), 0});
        return false;
    }
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)},
    };
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, sizeof settings / sizeof settings[0]);
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
    return submitLoad();
}

bool H2Connection::submitLoad() {
    const bool upload = load_ == Load::Upload;
    const std::string method = upload ? "POST" : "GET";
    const std::string scheme = "https";
    const std::string agent = kUserAgent;
    const std::string accept = "*/*";
    const std::string extraValue = upload ? "application/octet-stream" : "identity";
    const nghttp2_nv nva[] = {
        header(":method", method),
        header(":scheme", scheme),
        header(":authority", url_.authority),
        header(":path", url_.path),
        header("user-agent", agent),
        header("accept", accept),
        header(upload ? "content-type" : "accept-encoding", extraValue),
    };
    nghttp2_data_provider body{};
    body.read_callback = &H2Glue::readBody;
    const std::int32_t id = nghttp2_submit_request(session_, nullptr, nva, sizeof nva / sizeof nva[0],
                                                   upload ? &body : nullptr, nullptr);
    if (id < 0) {
        fail({H2Failure::Kind::Network, std::string("cannot send the request: ") + nghttp2_strerror(id), 0});
        return false;
    }
    loadStream_ = id;
    Stream& s = streams_[id];
    s.load = true;
    s.start = Clock::now();
    return true;
}

bool H2Connection::probe(const std::string& path, ProbeDone done) {
    if (state_ != State::Open || goaway_) {
        return false;
    }
    const std::string method = "GET";
    const std::string scheme = "https";
    const std::string agent = kUserAgent;
    const std::string accept = "*/*";
    const std::string encoding = "identity";
    const nghttp2_nv nva[] = {
        header(":method", method),
        header(":scheme", scheme),
        header(":authority", url_.authority),
        header(":path", path),
        header("user-agent", agent),
        header("accept", accept),
        header("accept-encoding", encoding),
    };
    const std::int32_t id =
        nghttp2_submit_request(session_, nullptr, nva, sizeof nva / sizeof nva[0], nullptr, nullptr);
    if (id < 0) {
        return false;
    }
    Stream& s = streams_[id];
    s.start = Clock::now();
    s.done = std::move(done);
    writeSome();
    return true;
}

void H2Connection::readSome() {
    if (records_) {
        readRecords();
        return;
    }
    std::size_t taken = 0;
    for (;;) {
        std::size_t n = 0;
        const int rc = SSL_read_ex(ssl_, readBuffer_.data(), readBuffer_.size(), &n);
        if (rc == 1) {
            const ssize_t used = nghttp2_session_mem_recv(session_, readBuffer_.data(), n);
            if (state_ == State::Dead) {
                return;
            }
            if (used < 0) {
                fail({H2Failure::Kind::Network,
                      std::string("HTTP/2 error: ") + nghttp2_strerror(static_cast<int>(used)), 0});
                return;
            }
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
    if (frameBlocked_) {
        return false;
    }
    if (pending_.empty()) {
        return true;
    }
    std::size_t written = 0;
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
    bool blocked = !frameBlocked_ && !flushPending();
    if (!blocked && state_ == State::Open) {
        if (!sendSession()) {
            return;
        }
        blocked = frameBlocked_ || !flushPending();
    }
    if (state_ == State::Open) {
        updateInterest(blocked || frameBlocked_);
    }
}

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
    if (std::abs(target.lowWatermark - lowat_) > lowat_ / 8) {
        setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &target.lowWatermark, sizeof target.lowWatermark);
        lowat_ = target.lowWatermark;
    }
    return info.tcpi_notsent_bytes;
}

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

H2Failure H2Connection::tlsFailure(int sslError, const char* during) const {
    H2Failure f;
    f.kind = H2Failure::Kind::Tls;
    const long verify = ssl_ != nullptr ? SSL_get_verify_result(ssl_) : X509_V_OK;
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
    if (fd_ >= 0) {
        loop_.unwatch(fd_); // freed with the connection: nghttp2 may still be on the stack
    }
    events_.failed(failure);
}

void H2Connection::reconnect() {
    // The server is done with this connection (GOAWAY) but not with the test: start over.
    std::unordered_map<std::int32_t, Stream> streams;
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
    connect();
}

void H2Connection::closeSocket() {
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
    for (auto* secret : {&clientSecret_, &serverSecret_}) {
        if (!secret->empty()) {
            OPENSSL_cleanse(secret->data(), secret->size());
        }
        secret->clear();
    }
    sentGoawayError_ = NGHTTP2_NO_ERROR;
    inStart_ = inEnd_ = outStart_ = outEnd_ = 0;
    handshakeIn_.clear();
    keyUpdateDue_ = false;
}

void H2Connection::serverClosed() {
    if (goaway_ && loadStream_ < 0) {
        reconnect();
        return;
    }
    fail({H2Failure::Kind::Network, "the server closed the connection", 0});
}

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
    if (!handshakeIn_.empty() && record.type != TlsRecords::kHandshake) {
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
    case TlsRecords::kHandshake:
        if (record.size == 0) {
            refuse({"empty handshake record (unexpected_message)", TlsRecords::kUnexpectedMessage});
            return false;
        }
        handshakeIn_.insert(handshakeIn_.end(), record.content, record.content + record.size);
        while (handshakeIn_.size() >= 4) {
            const std::size_t length = (static_cast<std::size_t>(handshakeIn_[1]) << 16) |
                                       (static_cast<std::size_t>(handshakeIn_[2]) << 8) | handshakeIn_[3];
            if (handshakeIn_.size() < 4 + length) {
                break;
            }
            const std::uint8_t type = handshakeIn_[0];
            if (type == 24) { // KeyUpdate
                if (length != 1) {
                    refuse({"KeyUpdate of " + std::to_string(length) + " bytes (decode_error)",
                            TlsRecords::kDecodeError});
                    return false;
                }
                const std::uint8_t request = handshakeIn_[4];
                if (request > 1) {
                    refuse(
                        {"KeyUpdate with request_update " + std::to_string(request) + " (illegal_parameter)",
                         TlsRecords::kIllegalParameter});
                    return false;
                }
                // The next record is under the new key, so the key change must end its record.
                if (handshakeIn_.size() != 5) {
                    refuse({"KeyUpdate not at the end of its record (unexpected_message)",
                            TlsRecords::kUnexpectedMessage});
                    return false;
                }
                if (auto r = records_->updateReadKey(); !r) {
                    fail({H2Failure::Kind::Tls, "TLS failure: " + r.error(), 0});
                    return false;
                }
                keyUpdateDue_ = keyUpdateDue_ || request == 1;
            } else if (type != 4) { // anything but a NewSessionTicket (not used: no resumption)
                refuse({"unexpected handshake message " + std::to_string(type) + " (unexpected_message)",
                        TlsRecords::kUnexpectedMessage});
                return false;
            }
            handshakeIn_.erase(handshakeIn_.begin(),
                               handshakeIn_.begin() + static_cast<std::ptrdiff_t>(4 + length));
        }
        return true;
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

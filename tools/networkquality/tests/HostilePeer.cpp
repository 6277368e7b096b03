/*
 * A loopback TLS 1.3 HTTP/2 server for tests whose behaviour a Script shapes, from holding a
 * ClientHello to pacing, stalling or corrupting what it sends. Each accepted connection runs on
 * its own thread: OpenSSL does only the handshake, its keylog callback hands over both traffic
 * secrets, and nq::TlsRecords then seals and opens every record while nghttp2 works purely in
 * memory (mem_send and mem_recv). All connections draw from one pair of token buckets under
 * bucketMutex_, so a byte rate limits the whole peer. Alert descriptions from any connection
 * collect under mutex_; the destructor sets stop_ and joins every thread.
 */
#include "HostilePeer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nqtest {

namespace {

// The most plaintext one TLS record may carry (TlsRecords::kMaxPlaintext), so every seal below is
// cut to this size; pump also caps its unsent backlog at four of these.
constexpr std::size_t kChunk = 16384;

// `value` must outlive the submission.
nghttp2_nv header(const char* name, const std::string& value) {
    return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name)),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), std::strlen(name), value.size(),
            NGHTTP2_NV_FLAG_NONE};
}

SSL* sslOf(void* p) {
    return static_cast<SSL*>(p);
}

} // namespace

// Static callbacks with the C signatures OpenSSL and nghttp2 require, reaching into the Connection
// or HostilePeer their user pointer or SSL app data names.
struct PeerGlue {
    static HostilePeer::Connection& of(void* p) { return *static_cast<HostilePeer::Connection*>(p); }

    // handshake() sets the app data right after SSL_new, so every line the handshake logs finds
    // its Connection; serve() needs both secrets to build the record layer.
    static void keylog(const SSL* ssl, const char* line) {
        if (auto* c = static_cast<HostilePeer::Connection*>(SSL_get_app_data(ssl)); c != nullptr) {
            nq::TlsRecords::takeTrafficSecret(line, c->clientSecret_, c->serverSecret_);
        }
    }

    // The ALPN extension is a 2-byte list length followed by length-prefixed names, hence the
    // start at 2. Example: 00 0c 02 'h' '2' 08 "http/1.1" gives "h2" at 2, then "http/1.1" at 5. A
    // hello hook returning false suspends the handshake, which handshake() turns into holding the
    // client for good.
    static int clientHello(SSL* ssl, int* /*alert*/, void* /*arg*/) {
        auto* c = static_cast<HostilePeer::Connection*>(SSL_get_app_data(ssl));
        if (c == nullptr || !c->peer_.script_.hello) {
            return SSL_CLIENT_HELLO_SUCCESS;
        }
        const unsigned char* ext = nullptr;
        std::size_t len = 0;
        bool http11 = false;
        if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation, &ext, &len) ==
            1) {
            // The min clamps a name whose length byte runs past the extension, so a malformed list
            // never reads out of bounds.
            for (std::size_t at = 2; at < len; at += 1 + ext[at]) {
                const std::string_view name(reinterpret_cast<const char*>(ext + at + 1),
                                            std::min<std::size_t>(ext[at], len - at - 1));
                http11 = http11 || name == "http/1.1";
            }
        }
        return c->peer_.script_.hello(c->index_, http11) ? SSL_CLIENT_HELLO_SUCCESS : SSL_CLIENT_HELLO_RETRY;
    }

    // Only h2 is offered, so a client that does not list it gets a fatal alert and no connection.
    static int alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                    unsigned int inlen, void*) {
        static const unsigned char h2[] = {2, 'h', '2'};
        unsigned char* selected = nullptr;
        if (SSL_select_next_proto(&selected, outlen, h2, sizeof h2, in, inlen) != OPENSSL_NPN_NEGOTIATED) {
            return SSL_TLSEXT_ERR_ALERT_FATAL;
        }
        *out = selected;
        return SSL_TLSEXT_ERR_OK;
    }

    // A request's entry is made here with empty method and path; onHeader fills them and onFrame
    // consumes it once the header block is complete.
    static int beginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            of(self).requests_.push_back({frame->hd.stream_id, {}, {}});
        }
        return 0;
    }

    // Every header but :method and :path is dropped.
    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
                        std::uint8_t, void* self) {
        for (auto& r : of(self).requests_) {
            if (r.stream == frame->hd.stream_id) {
                const std::string n(reinterpret_cast<const char*>(name), nameLength);
                const std::string v(reinterpret_cast<const char*>(value), valueLength);
                if (n == ":method") {
                    r.method = v;
                } else if (n == ":path") {
                    r.path = v;
                }
            }
        }
        return 0;
    }

    // Requests are answered once their HEADERS frame has fully arrived; PING acknowledgements go
    // to the script instead.
    static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        auto& c = of(self);
        if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK) != 0) {
            if (c.peer_.script_.onPingAck) {
                c.peer_.script_.onPingAck(c);
            }
            return 0;
        }
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
            return 0;
        }
        auto it = std::find_if(c.requests_.begin(), c.requests_.end(), [&](const HostilePeer::Request& r) {
            return r.stream == frame->hd.stream_id;
        });
        if (it == c.requests_.end()) {
            return 0;
        }
        const HostilePeer::Request request = *it;
        c.requests_.erase(it);
        if (c.firstPath_.empty()) {
            c.firstPath_ = request.path;
        }
        if (request.path == "/large") {
            std::int64_t expected = -1;
            // Only the first /large request across all connections sets the load start, since the
            // exchange succeeds only while the value is still -1; stall and trickle timing count
            // from it.
            c.peer_.loadStartedNs_.compare_exchange_strong(
                expected, HostilePeer::Clock::now().time_since_epoch().count());
        }
        // A script hook that returns true has answered (or chosen to withhold) the response
        // itself.
        if (!c.peer_.script_.onRequest || !c.peer_.script_.onRequest(c, request)) {
            c.respond(request);
        }
        return 0;
    }

    // nghttp2 pulls body bytes from here per stream. Endless bodies fill the whole buffer each
    // call; others copy from offset content.size() - left. Example: a 120-byte config read with
    // length 100 gives 100 bytes (left 20), then 20 with EOF.
    static ssize_t readBody(nghttp2_session*, std::int32_t stream, std::uint8_t* buf, std::size_t length,
                            std::uint32_t* flags, nghttp2_data_source*, void* self) {
        auto& c = of(self);
        for (auto& [id, body] : c.bodies_) {
            if (id != stream) {
                continue;
            }
            const std::size_t n = body.endless ? length : std::min(length, body.left);
            if (body.content.empty()) {
                std::memset(buf, body.fill, n);
            } else {
                std::memcpy(buf, body.content.data() + (body.content.size() - body.left), n);
            }
            if (!body.endless) {
                body.left -= n;
                if (body.left == 0 && body.end) {
                    *flags |= NGHTTP2_DATA_FLAG_EOF;
                } else if (n == 0) {
                    // A body with end false returns its bytes once left reaches 0, and on the next
                    // call defers, leaving the stream open with nothing more sent.
                    return NGHTTP2_ERR_DEFERRED; // a body that never ends and sends no more
                }
            }
            return static_cast<ssize_t>(n);
        }
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        return 0;
    }
};

// The default routes: a configuration whose URLs point back at this peer, a 1-byte /small, an
// endless zero-filled /large, and no response at all for /slurp so the upload stream stays open.
void HostilePeer::Connection::respond(const Request& request) {
    if (request.path == "/.well-known/nq") {
        const std::string base = peer_.baseUrl();
        const std::string config = R"({"version":1,"urls":{"large_download_url":")" + base +
                                   R"(/large","small_download_url":")" + base + R"(/small","upload_url":")" +
                                   base + R"(/slurp"}})";
        // Body fields go in the order content, bytes left, fill byte, end, endless, as readBody
        // reads them.
        bodies_.push_back({request.stream, {config, config.size(), 0, true, false}});
    } else if (request.path == "/small") {
        bodies_.push_back({request.stream, {"x", 1, 0, true, false}});
    } else if (request.path == "/large") {
        bodies_.push_back({request.stream, {{}, 0, '\0', false, true}});
    } else if (request.path == "/slurp") {
        return; // reads the body for ever, as the real sink does
    } else {
        respondStatus(request, 404);
        return;
    }
    nghttp2_data_provider provider{};
    provider.read_callback = &PeerGlue::readBody;
    const std::string status = "200";
    const nghttp2_nv nva[] = {header(":status", status)};
    nghttp2_submit_response(session_, request.stream, nva, 1, &provider);
}

// A body of `size` copies of `fill`; with end false the stream stays open after those bytes (see
// readBody).
void HostilePeer::Connection::respondBody(const Request& request, std::size_t size, char fill, bool end) {
    bodies_.push_back({request.stream, {{}, size, fill, end, false}});
    nghttp2_data_provider provider{};
    provider.read_callback = &PeerGlue::readBody;
    const std::string status = "200";
    const std::string type = "application/json";
    const nghttp2_nv nva[] = {header(":status", status), header("content-type", type)};
    nghttp2_submit_response(session_, request.stream, nva, 2, &provider);
}

// With no data provider the headers end the stream; location carries a redirect target for 3xx
// tests.
void HostilePeer::Connection::respondStatus(const Request& request, int status, const std::string& location) {
    const std::string code = std::to_string(status);
    const std::string length = "0";
    std::vector<nghttp2_nv> nva{header(":status", code), header("content-length", length)};
    if (!location.empty()) {
        nva.push_back(header("location", location));
    }
    nghttp2_submit_response(session_, request.stream, nva.data(), nva.size(), nullptr);
}

// Appends one sealed record to the unsent output; `size` must not exceed kMaxPlaintext, which
// every caller keeps by cutting at kChunk.
void HostilePeer::Connection::seal(std::uint8_t type, const std::uint8_t* data, std::size_t size) {
    const std::size_t at = out_.size();
    out_.resize(at + nq::TlsRecords::sealedSize(size));
    records_->seal(type, {{data, size}}, out_.data() + at);
}

void HostilePeer::Connection::sendRecord(std::uint8_t type, std::string_view content, bool flip) {
    const std::size_t at = out_.size();
    seal(type, reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    // Toggling the first byte after the header alters the ciphertext, so the record fails
    // authentication at the client.
    if (flip) {
        out_[at + nq::TlsRecords::kHeader] ^= 0x01;
    }
}

// Builds the 9-byte HTTP/2 frame header by hand (24-bit length, type, flags, 32-bit big-endian
// stream) so any frame can go out regardless of nghttp2's session state. Example: a 20000-byte
// payload makes 20009 bytes, sealed as records of 16384 and 3625.
void HostilePeer::Connection::sendFrame(std::uint8_t type, std::uint8_t flags, std::int32_t stream,
                                        std::string_view payload) {
    std::string frame(9, '\0');
    frame[0] = static_cast<char>((payload.size() >> 16) & 0xff);
    frame[1] = static_cast<char>((payload.size() >> 8) & 0xff);
    frame[2] = static_cast<char>(payload.size() & 0xff);
    frame[3] = static_cast<char>(type);
    frame[4] = static_cast<char>(flags);
    for (int i = 0; i < 4; ++i) {
        frame[5 + i] = static_cast<char>((static_cast<std::uint32_t>(stream) >> (24 - 8 * i)) & 0xff);
    }
    frame.append(payload);
    for (std::size_t at = 0; at < frame.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, frame.size() - at);
        seal(nq::TlsRecords::kApplicationData, reinterpret_cast<const std::uint8_t*>(frame.data()) + at, n);
    }
}

// These bytes enter the stream unsealed, between whatever records surround them.
void HostilePeer::Connection::sendRaw(std::string_view bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

// Only switches this side's key for later records; any KeyUpdate message telling the client must
// be sent before, for instance with sendRecord. A failure is ignored.
void HostilePeer::Connection::updateWriteKey() {
    (void)records_->updateWriteKey();
}

void HostilePeer::Connection::goaway(std::uint32_t errorCode, std::int32_t lastStream) {
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, lastStream, errorCode, nullptr, 0);
}

// pump sends the FIN once the output has drained, then goes quiet.
void HostilePeer::Connection::closeWrite() {
    finAfterFlush_ = true;
}

// A zero linger timeout makes the close in serve() reset the connection instead of ending it with
// a FIN; closed_ ends pump first.
void HostilePeer::Connection::resetNow() {
    const linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    closed_ = true;
}

// pump stops producing and sending output but keeps reading and answering what it reads.
void HostilePeer::Connection::silence() {
    silenced_ = true;
}

// Timers run on this connection's thread at the top of each pump round, so they fire late by up to
// one 5 ms poll.
void HostilePeer::Connection::later(std::chrono::milliseconds delay,
                                    std::function<void(Connection&)> action) {
    timers_.push_back({Clock::now() + delay, std::move(action)});
}

void HostilePeer::Connection::ping() {
    nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr);
}

// Until finish is set or while the peer is stalled, the client's bytes are read and thrown away so
// it waits without an error; the loop ends only on stop_, a closed client or the handshake's
// result.
bool HostilePeer::Connection::handshake() {
    SSL* ssl = SSL_new(peer_.ctx_);
    ssl_ = ssl;
    SSL_set_fd(ssl, fd_);
    SSL_set_app_data(ssl, this);
    SSL_set_accept_state(ssl);
    bool finish = !peer_.script_.handshake || peer_.script_.handshake(index_);
    while (!peer_.stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (!finish || peer_.stalled()) {
            // Reads and drops what the client sends; answers nothing.
            poll(&p, 1, 20);
            char sink[4096];
            if ((p.revents & POLLIN) != 0 && ::recv(fd_, sink, sizeof sink, 0) == 0) {
                return false;
            }
            continue;
        }
        const int rc = SSL_do_handshake(ssl);
        if (rc == 1) {
            // The record layer needs TLS 1.3 and both secrets the keylog callback caught; without
            // them the connection is dropped.
            return SSL_version(ssl) == TLS1_3_VERSION && !clientSecret_.empty() && !serverSecret_.empty();
        }
        const int err = SSL_get_error(ssl, rc);
        if (err == SSL_ERROR_WANT_CLIENT_HELLO_CB) {
            finish = false; // the script holds this one at its ClientHello
            continue;
        }
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
            return false;
        }
        p.events = err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        poll(&p, 1, 20);
    }
    return false;
}

// The socket is made non-blocking so every loop can poll with short timeouts and still notice
// stop_.
void HostilePeer::Connection::serve() {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (handshake()) {
        // 0x1301 matches the only suite the context allows; the server writes with its own secret
        // and reads with the client's.
        auto records = nq::TlsRecords::create(0x1301, serverSecret_, clientSecret_);
        if (records) {
            records_ = std::move(*records);
            nghttp2_session_callbacks* cb = nullptr;
            nghttp2_session_callbacks_new(&cb);
            nghttp2_session_callbacks_set_on_begin_headers_callback(cb, &PeerGlue::beginHeaders);
            nghttp2_session_callbacks_set_on_header_callback(cb, &PeerGlue::onHeader);
            nghttp2_session_callbacks_set_on_frame_recv_callback(cb, &PeerGlue::onFrame);
            nghttp2_session_server_new(&session_, cb, this);
            nghttp2_session_callbacks_del(cb);
            const nghttp2_settings_entry settings[] = {
                {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, peer_.script_.maxConcurrentStreams},
                {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20},
            };
            nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 2);
            // Raising the connection-level receive window to 16 MiB keeps uploads from being
            // limited by connection flow control rather than pacing.
            nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, 16 << 20);
            pump();
            nghttp2_session_del(session_);
            session_ = nullptr;
        }
    }
    SSL_free(sslOf(ssl_));
    close(fd_);
}

// Each round runs due timers, turns nghttp2 output into records (at most 64 chunks and a 4 *
// kChunk backlog), flushes at the paced rate, waits up to 5 ms, then reads at the paced rate and
// opens every complete record in place. It returns on EOF, a socket error, a record violation, a
// failed open, any alert or an HTTP/2 error.
void HostilePeer::Connection::pump() {
    in_.resize(256 * 1024);
    std::size_t inEnd = 0;
    while (!peer_.stop_ && !closed_) {
        const auto now = Clock::now();
        for (std::size_t i = 0; i < timers_.size();) {
            if (timers_[i].at <= now) {
                auto action = std::move(timers_[i].action);
                timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(i));
                action(*this);
            } else {
                ++i;
            }
        }
        const bool quiet = silenced_ || peer_.stalled();
        if (!quiet) {
            for (int i = 0; i < 64 && out_.size() < 4 * kChunk; ++i) {
                const std::uint8_t* data = nullptr;
                const ssize_t n = nghttp2_session_mem_send(session_, &data);
                if (n <= 0) {
                    break;
                }
                for (ssize_t at = 0; at < n; at += kChunk) {
                    seal(nq::TlsRecords::kApplicationData, data + at,
                         std::min<std::size_t>(kChunk, static_cast<std::size_t>(n - at)));
                }
            }
            flush();
            if (finAfterFlush_ && out_.empty()) {
                shutdown(fd_, SHUT_WR);
                finAfterFlush_ = false;
                silenced_ = true;
            }
        }
        pollfd p{fd_, static_cast<short>(POLLIN | (!quiet && socketFull_ ? POLLOUT : 0)), 0};
        poll(&p, 1, 5);
        // A full input buffer is not read further in this round.
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0 || inEnd == in_.size()) {
            continue;
        }
        // Reads are paced too; tokens not used because recv returned fewer bytes go back, so only
        // bytes received are charged.
        const std::size_t want = peer_.take(false, in_.size() - inEnd);
        if (want == 0) {
            continue;
        }
        const ssize_t n = ::recv(fd_, in_.data() + inEnd, want, 0);
        peer_.giveBack(false, want - static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n == 0) {
            return;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            return;
        }
        inEnd += static_cast<std::size_t>(n);
        std::size_t at = 0;
        for (;;) {
            auto size = nq::TlsRecords::recordSize(in_.data() + at, inEnd - at);
            if (!size) {
                return;
            }
            // Zero means the header is not all here yet; a larger size means the rest of the
            // record has not arrived.
            if (*size == 0 || *size > inEnd - at) {
                break;
            }
            auto opened = records_->open(in_.data() + at, *size);
            at += *size;
            if (!opened) {
                return;
            }
            // An alert's second byte is its description; the connection ends after any alert.
            if (opened->type == nq::TlsRecords::kAlert) {
                if (opened->size >= 2) {
                    std::lock_guard<std::mutex> lock(peer_.mutex_);
                    peer_.alerts_.push_back(opened->content[1]);
                }
                return;
            }
            // Handshake records and any other types are dropped without effect.
            if (opened->type == nq::TlsRecords::kApplicationData &&
                nghttp2_session_mem_recv(session_, opened->content, opened->size) < 0) {
                return;
            }
        }
        // The unfinished record's bytes move to the front so the next recv appends to them.
        std::memmove(in_.data(), in_.data() + at, inEnd - at);
        inEnd -= at;
    }
    return;
}

// Sends as much as the send bucket allows (everything when unpaced_), returns unsent tokens, and
// sets socketFull_ so the next poll also waits for the socket to take more.
void HostilePeer::Connection::flush() {
    const std::size_t allowed = unpaced_ ? out_.size() : peer_.take(true, out_.size());
    std::size_t sent = 0;
    while (sent < allowed) {
        const ssize_t n = ::send(fd_, out_.data() + sent, allowed - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    if (!unpaced_) {
        peer_.giveBack(true, allowed - sent);
    }
    socketFull_ = sent < allowed;
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent));
}

// On any failure ctx_ or listenFd_ stay unset and no thread starts; otherwise it listens on an
// ephemeral loopback port recorded in port_.
HostilePeer::HostilePeer(const std::string& certFile, const std::string& keyFile, Script script)
    : script_(std::move(script)) {
    // OpenSSL's handshake writes with write(): a client that has gone must not end the tests.
    signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) {
        return;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256");
    // No session tickets are issued, so the client sees no NewSessionTicket after the handshake.
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_keylog_callback(ctx, &PeerGlue::keylog);
    SSL_CTX_set_alpn_select_cb(ctx, &PeerGlue::alpn, nullptr);
    SSL_CTX_set_client_hello_cb(ctx, &PeerGlue::clientHello, nullptr);
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(ctx);
        return;
    }
    ctx_ = ctx;
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 128) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (listenFd_ >= 0) {
            close(listenFd_);
        }
        listenFd_ = -1;
        return;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// stop_ ends the acceptor and every connection loop within one poll timeout; the thread list is
// swapped out under the lock and joined outside it.
HostilePeer::~HostilePeer() {
    stop_ = true;
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) {
        t.join();
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
    }
    SSL_CTX_free(ctx_);
}

void HostilePeer::acceptLoop() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) {
            continue;
        }
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Connections are numbered from 0 in accept order; the number reaches the script's hello
        // and handshake hooks.
        const int index = accepted_++;
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.emplace_back([this, fd, index] {
            Connection c(*this, fd, index);
            c.serve();
        });
    }
}

// False until the first /large request has set the load start.
bool HostilePeer::since(std::chrono::milliseconds delay) const {
    const std::int64_t started = loadStartedNs_.load();
    return started >= 0 && Clock::now().time_since_epoch().count() - started >=
                               std::chrono::duration_cast<Clock::duration>(delay).count();
}

bool HostilePeer::stalled() const {
    return script_.stallAfterLoad && since(*script_.stallAfterLoad);
}

// Token buckets shared by all connections. Both refill at bytesPerSecond up to 20 ms of it plus 64
// KiB; once trickleAfterLoad's delay has passed, the send bucket refills at its rate instead,
// capped at 2048. Example: at 1e6 bytes/s the cap is 85536 and 10 ms adds 10000 tokens. Grants are
// clamped to [0, want].
std::size_t HostilePeer::take(bool send, std::size_t want) {
    std::lock_guard<std::mutex> lock(bucketMutex_);
    const auto now = Clock::now();
    const double rate = script_.bytesPerSecond;
    const bool trickle = script_.trickleAfterLoad && since(script_.trickleAfterLoad->first);
    const double sendRate = trickle ? script_.trickleAfterLoad->second : rate;
    const double dt = std::chrono::duration<double>(now - bucketAt_).count();
    bucketAt_ = now;
    sendTokens_ = std::min(sendTokens_ + sendRate * dt, trickle ? 2048.0 : rate * 0.02 + 65536);
    readTokens_ = std::min(readTokens_ + rate * dt, rate * 0.02 + 65536);
    double& tokens = send ? sendTokens_ : readTokens_;
    const auto granted = static_cast<std::size_t>(std::clamp(tokens, 0.0, static_cast<double>(want)));
    tokens -= static_cast<double>(granted);
    return granted;
}

// Returns the part of a grant the socket did not take, so the next take can use it.
void HostilePeer::giveBack(bool send, std::size_t unused) {
    std::lock_guard<std::mutex> lock(bucketMutex_);
    (send ? sendTokens_ : readTokens_) += static_cast<double>(unused);
}

// A copy of the alert descriptions every connection received, in the order recorded.
std::vector<int> HostilePeer::alertsReceived() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return alerts_;
}

} // namespace nqtest

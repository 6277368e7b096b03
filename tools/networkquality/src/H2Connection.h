#pragma once

// A load-generating HTTP/2 connection of its own (nghttp2 over OpenSSL on a non-blocking socket in
// a CurlLoop's epoll set) instead of libcurl's: on a fast link libcurl's per-event and per-frame
// costs (two receives per TLS record, a poll per event, two sends per DATA frame, a copy of every
// upload byte) were most of the client's CPU per GB. Here reads are large and read ahead, every
// upload DATA frame goes out as one full TLS record straight from a fixed buffer, and the windows
// are large. Probes and the configuration stay on libcurl.

#include "CurlLoop.h"
#include "Resolver.h"
#include "TlsRecords.h"
#include "platform/Result.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;
struct nghttp2_session;

namespace nq {

struct HttpsUrl {
    std::string host;      // without brackets for an IPv6 literal
    std::string authority; // host[:port] as in the URL
    std::string path;      // with the query
    int port = 443;
};

// Only https URLs: load connections speak HTTP/2 over TLS.
platform::Result<HttpsUrl, std::string> parseHttpsUrl(const std::string& url);

// How many unsent bytes an upload socket may hold, a few milliseconds of its pacing rate (bytes
// per second), and the low-water mark below which the kernel reports it writable again.
struct UploadBacklog {
    std::size_t bytes = 0;
    int lowWatermark = 0;
};
UploadBacklog uploadBacklog(std::uint64_t pacingBytesPerSecond);

// The TLS settings every load connection of a run shares (the same verification as libcurl's:
// the system store, the extra CA file, the peer's name).
class TlsContext {
public:
    static platform::Result<std::shared_ptr<TlsContext>, std::string> create(const std::string& extraCaFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;
    ssl_ctx_st* get() const { return ctx_; }

private:
    explicit TlsContext(ssl_ctx_st* ctx) : ctx_(ctx) {}
    ssl_ctx_st* ctx_;
};

// Reconnects after a connection the server ended soon after it began, for every connection of a
// run together: a server that ends each connection after a request or two must not make the run
// open connections without end.
class QuickReconnects {
public:
    static constexpr int kPerRun = 32;
    // False once the run has used them all.
    bool take() { return left_.fetch_sub(1) > 0; }

private:
    std::atomic<int> left_{kPerRun};
};

struct H2Endpoint {
    std::shared_ptr<TlsContext> tls;
    std::string connectHost; // connect here instead of the URL's host when set (names still the URL's)
    std::string interface;   // bind to this interface when set
    // The connect host's addresses, looked up once before the run: a connection never waits for
    // a resolver on its loop.
    std::shared_ptr<const ResolvedHost> resolved;
    // Shared by every copy: one budget per run.
    std::shared_ptr<QuickReconnects> quickReconnects = std::make_shared<QuickReconnects>();
};

struct H2Failure {
    enum class Kind { Network, Tls, NotHttp2, Status };
    Kind kind = Kind::Network;
    std::string detail;   // one line
    int status = 0;       // Kind::Status
    bool refused = false; // a probe's stream the server refused (REFUSED_STREAM), not one that failed
    // The server kept ending connections soon after they began, past the run's reconnects.
    bool serverEndsConnections = false;
};

class H2Connection final : public FdHandler {
public:
    enum class Load { Download, Upload };
    struct Events {
        std::function<void(std::size_t)> body;        // body bytes of a download, as they arrive
        std::function<void()> established;            // the load request started moving data
        std::function<void(const H2Failure&)> failed; // the load cannot go on; no further events
    };
    // The probe's time from its request to the end of its response, in ms.
    using ProbeDone = std::function<void(platform::Result<double, H2Failure>)>;

    // Connects at once; the load request (GET of `url`, or a POST of an endless body to it) starts
    // when the handshakes are done and is re-sent on the connection whenever it ends.
    H2Connection(CurlLoop& loop, const H2Endpoint& endpoint, const HttpsUrl& url, Load load, Events events);
    ~H2Connection() override;
    H2Connection(const H2Connection&) = delete;
    H2Connection& operator=(const H2Connection&) = delete;

    int socket() const { return fd_; }
    bool ready() const { return state_ == State::Open; }
    // Open and taking new streams (no GOAWAY from the server).
    bool acceptsStreams() const { return state_ == State::Open && !goaway_; }
    // A GET of `path` multiplexed onto this connection; false when it is not open.
    bool probe(const std::string& path, ProbeDone done);

    void onEvents(std::uint32_t epollEvents) override;
    void onTick(Clock::time_point now) override;

private:
    // Waiting: before a reconnect, after connections that ended soon after they began.
    enum class State { Waiting, Connecting, Handshaking, Open, Dead };
    struct Stream {
        bool load = false;
        int status = 0;
        Clock::time_point start;
        ProbeDone done;
    };

    void connect();
    bool tryNextAddress();
    void handshake();
    bool startSession();
    bool submitLoad();
    // What nghttp2 reports of each stream: its status, a download's body bytes, its end.
    void streamStatus(std::int32_t id, int status);
    void loadData(std::int32_t stream, std::size_t length);
    void streamClosed(std::int32_t id, std::uint32_t errorCode);
    void readSome();
    void writeSome();
    // One nghttp2 send pass; false when the connection closed or failed during it.
    bool sendSession();
    // False (and the connection failed) when the HTTP/2 session can no longer move data.
    bool sessionAlive();
    // A record RFC 8446 makes the receiver abort on: the alert it names, then the failure.
    void refuse(const TlsRecords::Violation& violation);
    bool flushPending();
    // An upload socket's unsent bytes now; sets `backlog_` and the socket's low-water mark from its
    // sending rate.
    std::size_t paceBacklog();
    // With the connection's own TLS 1.3 records (records_ set) instead of SSL_read/SSL_write.
    bool takeOverRecords();
    void readRecords();
    bool handleRecord(const TlsRecords::Opened& record);
    void writeRecords();
    void sealPending();
    bool flushOut();
    void reserveOut(std::size_t bytes);
    void serverClosed();
    void updateInterest(bool wantWrite = false);
    void fail(H2Failure failure);
    void reconnect();
    // Connects again once `delay` has passed (a timer in the loop's epoll set).
    void connectAfter(Clock::duration delay);
    void closeTimer();
    void closeSocket();
    H2Failure tlsFailure(int sslError, const char* during) const;

    friend struct H2Glue; // nghttp2's callbacks

    CurlLoop& loop_;
    H2Endpoint endpoint_;
    HttpsUrl url_;
    Load load_;
    Events events_;
    State state_ = State::Connecting;
    int fd_ = -1;
    ssl_st* ssl_ = nullptr;
    nghttp2_session* session_ = nullptr;
    std::vector<std::vector<std::uint8_t>> addresses_; // sockaddr bytes, tried in order
    std::size_t nextAddress_ = 0;
    std::string lastConnectError_;
    Clock::time_point connectDeadline_;
    Clock::time_point connectStarted_;
    int quickEnds_ = 0; // connections in a row that the server ended soon after they began
    int timerFd_ = -1;  // while Waiting
    std::uint32_t interest_ = 0;
    std::int32_t loadStream_ = -1;
    bool loadMoving_ = false;
    bool restartLoad_ = false; // the load stream ended well: send the request again
    bool goaway_ = false;
    std::uint32_t sentGoawayError_ = 0; // the error code of a GOAWAY nghttp2 sent, 0 for none
    bool frameBlocked_ = false;         // an upload frame's SSL_write must be repeated as it was
    std::unordered_map<std::int32_t, Stream> streams_;
    std::vector<std::uint8_t> pending_; // serialized frames other than upload DATA, not yet written
    std::vector<std::uint8_t> frame_;   // an upload DATA frame: its header, then the fixed body bytes
    std::vector<std::uint8_t> readBuffer_;

    std::vector<std::uint8_t> clientSecret_; // TLS 1.3 application traffic secrets, from the handshake
    std::vector<std::uint8_t> serverSecret_;
    std::unique_ptr<TlsRecords> records_;
    std::vector<std::uint8_t> in_; // received records, [inStart_, inEnd_) not yet opened
    std::size_t inStart_ = 0;
    std::size_t inEnd_ = 0;
    std::vector<std::uint8_t> out_; // sealed records, [outStart_, outEnd_) not yet sent
    std::size_t outStart_ = 0;
    std::size_t outEnd_ = 0;
    std::size_t batch_ = 0;                   // upload bytes to seal in this pass: room below `backlog_`
    std::size_t backlog_ = 0;                 // unsent bytes an upload socket may hold, from its sending rate
    int lowat_ = 0;                           // the socket's TCP_NOTSENT_LOWAT as last set
    TlsRecords::PostHandshake postHandshake_; // tickets and key updates
    bool keyUpdateDue_ = false;
};

} // namespace nq

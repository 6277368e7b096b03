#pragma once

// A network-quality server of the tests' own on 127.0.0.1 that can misbehave on cue: TLS 1.3 with
// a real OpenSSL handshake, after which it protects its records itself (with the traffic secrets
// from the keylog callback), so a case can send any record, any HTTP/2 frame or any byte it likes
// next to nghttp2's own well-formed output. By default it serves the configuration at
// /.well-known/nq, a 1-byte /small, an endless /large and a /slurp that reads every upload byte,
// each direction paced to a few MB/s so runs stay light on a loaded machine.

#include "TlsRecords.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct nghttp2_session;
struct ssl_ctx_st;

namespace nqtest {

class HostilePeer {
public:
    using Clock = std::chrono::steady_clock;

    struct Request {
        std::int32_t stream = 0;
        std::string method;
        std::string path;
    };

    // One accepted connection, served on a thread of its own. Its methods are for the script's
    // callbacks, which run on that thread.
    class Connection {
    public:
        int index() const { return index_; }                        // 0 for the first accepted connection
        const std::string& firstPath() const { return firstPath_; } // of its first request
        // The usual answer to `request`.
        void respond(const Request& request);
        // HTTP 200 and `size` bytes of `fill`, without a length; ends the stream only if `end`.
        void respondBody(const Request& request, std::size_t size, char fill, bool end);
        void respondStatus(const Request& request, int status, const std::string& location = {});
        // A record of inner type `type`, sealed with the current keys; one byte of its ciphertext
        // flipped when `flip`.
        void sendRecord(std::uint8_t type, std::string_view content, bool flip = false);
        // One HTTP/2 frame in an application data record of its own.
        void sendFrame(std::uint8_t type, std::uint8_t flags, std::int32_t stream, std::string_view payload);
        // Bytes on the wire as they are, outside any record.
        void sendRaw(std::string_view bytes);
        // The next write key, after the script sent a KeyUpdate.
        void updateWriteKey();
        void goaway(std::uint32_t errorCode, std::int32_t lastStream);
        void closeWrite(); // FIN after what is queued
        void resetNow();   // RST at once
        void silence();    // never send another byte
        void later(std::chrono::milliseconds delay, std::function<void(Connection&)> action);
        // An HTTP/2 PING; the script's onPingAck hears of its answer.
        void ping();
        // Bytes sealed but not yet on the wire.
        std::size_t queued() const { return out_.size(); }
        // This connection's bytes no longer wait for the shared pacing budget.
        void unpaced() { unpaced_ = true; }
        nghttp2_session* session() const { return session_; }

    private:
        friend class HostilePeer;
        friend struct PeerGlue;
        Connection(HostilePeer& peer, int fd, int index) : peer_(peer), fd_(fd), index_(index) {}
        void serve();
        bool handshake();
        void pump();
        void readRecords();
        void flush();
        void seal(std::uint8_t type, const std::uint8_t* data, std::size_t size);

        HostilePeer& peer_;
        int fd_;
        int index_;
        std::string firstPath_;
        void* ssl_ = nullptr;
        nghttp2_session* session_ = nullptr;
        std::unique_ptr<nq::TlsRecords> records_;
        std::vector<std::uint8_t> clientSecret_;
        std::vector<std::uint8_t> serverSecret_;
        std::vector<std::uint8_t> in_;
        std::vector<std::uint8_t> out_;
        bool silenced_ = false;
        bool socketFull_ = false; // the last flush stopped at the socket, not at the budget
        bool finAfterFlush_ = false;
        bool closed_ = false;
        bool unpaced_ = false;
        struct Timer {
            Clock::time_point at;
            std::function<void(Connection&)> action;
        };
        std::vector<Timer> timers_;
        struct Body {
            std::string content; // sent as it is when set, else `fill`
            std::size_t left;
            char fill;
            bool end;
            bool endless;
        };
        std::vector<std::pair<std::int32_t, Body>> bodies_;
        std::vector<std::int32_t> pendingRequests_;
        std::vector<Request> requests_; // by stream, while their headers arrive
    };

    struct Script {
        // Every request; true when the script answered it (or chose not to).
        std::function<bool(Connection&, const Request&)> onRequest;
        // The client answered a PING that ping() sent.
        std::function<void(Connection&)> onPingAck;
        // False: that connection's handshake never completes (its bytes are read and dropped).
        std::function<bool(int index)> handshake;
        // Told each ClientHello (whether its ALPN also offers http/1.1, as libcurl's do and the
        // tool's own load connections do not); false: the handshake stops there, a server that
        // hangs on the connection's first bytes.
        std::function<bool(int index, bool offersHttp11)> hello;
        std::uint32_t maxConcurrentStreams = 100;
        // Every connection, also any later one, stops sending this long after the first /large
        // request: a link that passes nothing from the server any more.
        std::optional<std::chrono::milliseconds> stallAfterLoad;
        double bytesPerSecond = 8e6; // each way, all connections together
        // From this long after the first /large request on, the server sends only this many bytes
        // per second: a link that still passes a trickle.
        std::optional<std::pair<std::chrono::milliseconds, double>> trickleAfterLoad;
    };

    HostilePeer(const std::string& certFile, const std::string& keyFile, Script script);
    ~HostilePeer();
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    bool ok() const { return listenFd_ >= 0 && ctx_ != nullptr; }
    std::string baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string configUrl() const { return baseUrl() + "/.well-known/nq"; }
    // Alerts the clients sent (their description bytes).
    std::vector<int> alertsReceived() const;
    int connections() const { return accepted_.load(); }

private:
    friend class Connection;
    friend struct PeerGlue;
    void acceptLoop();
    bool stalled() const;
    bool since(std::chrono::milliseconds delay) const; // that long after the first /large request
    // Bytes a connection may send (or read) now, from the shared budget; unused ones go back.
    std::size_t take(bool send, std::size_t want);
    void giveBack(bool send, std::size_t unused);

    Script script_;
    ssl_ctx_st* ctx_ = nullptr;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<std::int64_t> loadStartedNs_{-1};
    mutable std::mutex mutex_;
    std::vector<int> alerts_;
    std::mutex bucketMutex_;
    Clock::time_point bucketAt_ = Clock::now();
    double sendTokens_ = 0;
    double readTokens_ = 0;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace nqtest

// corvane-networkquality against a peer that misbehaves on cue (HostilePeer, 127.0.0.1 only): dead
// HTTP/2 sessions, stalled links, endless or downgrading configurations, a server that refuses
// concurrent streams, failing foreign probes and TLS records a receiver must refuse. Every case
// checks the exit code and reason, and that no JSON made of a dead or stalled connection's figures
// is printed. The time limits are generous: a fault ends each run long before them unless the tool
// misses it.

#include "H2Connection.h"
#include "HostilePeer.h"
#include "Resolver.h"
#include "Subprocess.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using nqtest::HostilePeer;
using nqtest::ProcessResult;
using namespace std::chrono_literals;
using Connection = HostilePeer::Connection;
using Request = HostilePeer::Request;

// TLS alert descriptions (RFC 8446 section 6).
constexpr int kUnexpectedMessage = 10;
constexpr int kRecordOverflow = 22;
constexpr int kIllegalParameter = 47;
constexpr int kDecodeError = 50;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
// A normal run needs between 40 and 60 MB of address space here.
constexpr std::size_t kNormalRunAddressSpace = std::size_t{128} << 20;

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xff),
            static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}

// A TCP listener on 127.0.0.1 at a free port (`port`), or -1.
int loopbackListener(int flags, int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

class HostilePeerRuns : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char templ[] = "/tmp/corvane-nq-hostile-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        const auto r = nqtest::runProcess(
            {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-days", "2", "-keyout", dir_ + "/key.pem", "-out", dir_ + "/cert.pem", "-subj",
             "/CN=corvane-nq-hostile", "-addext", "subjectAltName=IP:127.0.0.1"},
            30s);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    static std::unique_ptr<HostilePeer> peer(HostilePeer::Script script) {
        auto p = std::make_unique<HostilePeer>(dir_ + "/cert.pem", dir_ + "/key.pem", std::move(script));
        EXPECT_TRUE(p->ok());
        return p;
    }

    static ProcessResult runTool(const HostilePeer& p, const std::string& maxRuntime,
                                 const std::string& path = "/.well-known/nq", std::size_t addressSpace = 0) {
        auto r = nqtest::runProcess({NQ_TOOL_PATH, "-c", "-C", p.baseUrl() + path, "--ca-file",
                                     dir_ + "/cert.pem", "-M", maxRuntime, "--interval-ms", "300"},
                                    60s, addressSpace);
        // -M bounds every run, whatever the peer does (a loaded machine may add a little).
        EXPECT_LT(r.seconds, std::stod(maxRuntime) + 3.0);
        return r;
    }

    // A failed run: the exit code, one line of reason holding `fragment`, no JSON at all.
    static void expectFailure(const ProcessResult& r, int exitCode, const std::string& fragment) {
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, exitCode) << r.err << r.out;
        EXPECT_TRUE(r.out.empty()) << "stdout: " << r.out;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(fragment), std::string::npos) << "reason: " << r.err;
    }

    // The alert the tool sent before closing, once the peer has read it.
    static std::optional<int> alertOf(const HostilePeer& p) {
        for (int i = 0; i < 100; ++i) {
            const auto alerts = p.alertsReceived();
            if (!alerts.empty()) {
                return alerts.front();
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    // A script that does `fault` on the download load connection once it has moved data for a while.
    static HostilePeer::Script onDownload(std::function<void(Connection&, const Request&)> fault) {
        HostilePeer::Script s;
        s.onRequest = [fault](Connection& c, const Request& r) {
            if (r.path != "/large") {
                return false;
            }
            c.respond(r);
            c.later(600ms, [fault, r](Connection& conn) { fault(conn, r); });
            return true;
        };
        return s;
    }

    static inline std::string dir_;
};

// The peer as it is: a clean run, so the faults below are the only difference.
TEST_F(HostilePeerRuns, AWellBehavedPeerGivesAResult) {
    auto p = peer({});
    const auto r = runTool(*p, "6");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_GT(j["dl_throughput"].get<double>(), 0.0);
    EXPECT_GT(j["ul_throughput"].get<double>(), 0.0);
    EXPECT_GT(j["responsiveness"].get<double>(), 0.0);
}

// Frames after which nghttp2 ends the session itself (it queues its GOAWAY and reads nothing more):
// the load connection is dead, and so is the run.
TEST_F(HostilePeerRuns, ADeadHttp2SessionFailsTheRun) {
    struct Case {
        std::string name;
        std::function<void(Connection&, const Request&)> fault;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"WINDOW_UPDATE past 2^31-1",
         [](Connection& c, const Request&) { c.sendFrame(8, 0, 0, be32(0x7fffffff)); }, "FLOW_CONTROL_ERROR"},
        {"SETTINGS_INITIAL_WINDOW_SIZE 2^31",
         [](Connection& c, const Request&) {
             c.sendFrame(4, 0, 0, std::string("\x00\x04", 2) + be32(1u << 31));
         },
         "FLOW_CONTROL_ERROR"},
        {"DATA on an idle stream", [](Connection& c, const Request&) { c.sendFrame(0, 0, 101, "abc"); },
         "PROTOCOL_ERROR"},
        {"PUSH_PROMISE though push is off",
         [](Connection& c, const Request& r) { c.sendFrame(5, 4, r.stream, be32(2) + "\x82\x87\x84"); },
         "PROTOCOL_ERROR"},
        {"GOAWAY with an error", [](Connection& c, const Request& r) { c.goaway(2, r.stream); },
         "INTERNAL_ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = peer(onDownload(c.fault));
        expectFailure(runTool(*p, "20"), 4, c.reason);
    }

    // A 1 MB header field in the answer to a self probe on the download connection.
    SCOPED_TRACE("1 MB header field");
    HostilePeer::Script s;
    s.onRequest = [](Connection& c, const Request& r) {
        if (c.firstPath() != "/large" || r.path != "/small") {
            return false;
        }
        std::string block = "\x88"; // :status 200
        block += '\x00';            // literal, new name, not indexed
        block += '\x01';
        block += 'x';
        const std::size_t size = 1 << 20;
        block += '\x7f'; // length 127 + the rest in 7-bit groups
        for (std::size_t rest = size - 127;; rest >>= 7) {
            if (rest < 128) {
                block += static_cast<char>(rest);
                break;
            }
            block += static_cast<char>((rest & 0x7f) | 0x80);
        }
        block.append(size, 'a');
        for (std::size_t at = 0; at < block.size(); at += 16384) {
            const bool last = at + 16384 >= block.size();
            c.sendFrame(at == 0 ? 1 : 9, last ? 4 : 0, r.stream, block.substr(at, 16384));
        }
        return true;
    };
    auto p = peer(s);
    expectFailure(runTool(*p, "20"), 4, "HTTP/2");
}

// A link that stops passing the server's bytes, and load connections that never finish their
// handshake: nothing moved in the final window is no result.
TEST_F(HostilePeerRuns, AStalledLinkIsNotASaturatedOne) {
    {
        SCOPED_TRACE("the server's bytes stop mid-run");
        HostilePeer::Script s;
        s.stallAfterLoad = 2000ms;
        auto p = peer(s);
        expectFailure(runTool(*p, "20"), 4, "no data moved for");
    }
    {
        // A trickle is not saturation either: the run goes on to the time limit and reports the
        // final window, with low confidence (or no responsiveness, when no probe got through).
        SCOPED_TRACE("the server's bytes slow to a trickle mid-run");
        HostilePeer::Script s;
        s.trickleAfterLoad = {{2500ms, 100e3}};
        auto p = peer(s);
        const auto r = runTool(*p, "7");
        EXPECT_FALSE(r.timedOut);
        if (r.exitCode == 0) {
            const auto j = nlohmann::json::parse(r.out, nullptr, false);
            ASSERT_TRUE(j.is_object()) << r.out;
            EXPECT_EQ(j["responsiveness_confidence"], "low") << r.out;
            EXPECT_LT(j["dl_throughput"].get<double>(), 4e6) << r.out; // before: up to 64 Mbit/s
        } else {
            expectFailure(r, 5, "in the final");
        }
    }
    {
        SCOPED_TRACE("the load connections' handshakes never complete");
        HostilePeer::Script s;
        s.handshake = [](int index) { return index < 2; }; // the configuration's and the idle latency's
        auto p = peer(s);
        // Within the connect timeout (10 s), so only the tool's own view of the load ends the run.
        expectFailure(runTool(*p, "5"), 4, "no data moved for");
    }
}

TEST_F(HostilePeerRuns, AConfigurationIsReadUpToABound) {
    HostilePeer::Script s;
    s.onRequest = [](Connection& c, const Request& r) {
        if (r.path != "/config/endless") {
            return false;
        }
        c.respondBody(r, 8 << 20, ' ', false); // no length, and it never ends
        return true;
    };
    auto p = peer(s);
    const auto r = runTool(*p, "20", "/config/endless");
    expectFailure(r, 3, "larger than 1 MB");
}

TEST_F(HostilePeerRuns, AConfigurationRedirectStaysOnHttps) {
    // Where the redirect points: a plain listener that must never see a connection.
    int port = 0;
    const int plain = loopbackListener(SOCK_NONBLOCK, port);
    ASSERT_GE(plain, 0);
    const std::string target = "http://127.0.0.1:" + std::to_string(port) + "/.well-known/nq";
    HostilePeer::Script s;
    s.onRequest = [target](Connection& c, const Request& r) {
        if (r.path != "/config/redirect") {
            return false;
        }
        c.respondStatus(r, 302, target);
        return true;
    };
    auto p = peer(s);
    const auto r = runTool(*p, "20", "/config/redirect");
    expectFailure(r, 3, "not https");
    const int followed = accept(plain, nullptr, nullptr);
    EXPECT_LT(followed, 0) << "the tool followed the redirect to " << target;
    if (followed >= 0) {
        close(followed);
    }
    close(plain);
}

// Self probes need a second stream on a load connection; a server that allows one per connection
// gets a clear failure at once, not the whole time limit and "no probe completed".
TEST_F(HostilePeerRuns, AServerAllowingOneStreamPerConnectionFailsAtOnce) {
    {
        SCOPED_TRACE("SETTINGS_MAX_CONCURRENT_STREAMS 1");
        HostilePeer::Script s;
        s.maxConcurrentStreams = 1;
        auto p = peer(s);
        expectFailure(runTool(*p, "20"), 4, "one stream");
    }
    {
        SCOPED_TRACE("GOAWAY after every connection's first request");
        HostilePeer::Script s;
        s.onRequest = [](Connection& c, const Request& r) {
            c.respond(r);
            if (r.stream == 1) { // each connection's first request; a GOAWAY never raises its last stream
                c.goaway(0, r.stream);
            }
            return true;
        };
        auto p = peer(s);
        expectFailure(runTool(*p, "20"), 4, "GOAWAY");
    }
}

// Every foreign probe failing is one exit code and a reason naming them, whatever the timing.
TEST_F(HostilePeerRuns, FailingForeignProbesGiveOneExitCode) {
    struct Case {
        std::string name;
        std::function<void(Connection&)> fault;
    };
    const std::vector<Case> cases{
        {"FIN before the answer", [](Connection& c) { c.closeWrite(); }},
        {"a flipped byte", [](Connection& c) { c.sendRecord(23, "not a frame", true); }},
    };
    for (const Case& k : cases) {
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(k.name + ", run " + std::to_string(run));
            HostilePeer::Script s;
            s.onRequest = [&k](Connection& c, const Request& r) {
                // Connections 0 and 1 are the configuration's and the idle latency's.
                if (c.index() < 2 || c.firstPath() != "/small") {
                    return false;
                }
                (void)r;
                k.fault(c);
                return true;
            };
            auto p = peer(s);
            expectFailure(runTool(*p, "20"), 4, "foreign probes failed");
        }
    }
}

// Foreign probes whose handshakes hang at the ClientHello (the load connections' go through): one
// exit code, whether the limit comes before their connect timeout (10 s) or after it.
TEST_F(HostilePeerRuns, HangingForeignProbesGiveOneExitCode) {
    for (const char* limit : {"3", "13"}) {
        SCOPED_TRACE(std::string("-M ") + limit);
        HostilePeer::Script s;
        // Connections 0 and 1 are the configuration's and the idle latency's; libcurl's offer
        // http/1.1 beside h2, the tool's own load connections do not.
        s.hello = [](int index, bool offersHttp11) { return index < 2 || !offersHttp11; };
        auto p = peer(s);
        expectFailure(runTool(*p, limit), 5, "no foreign probe completed");
    }
}

// Load that moves next to nothing but steadily, so that goodput looks stable: a server that ends
// every connection after its first answer (GOAWAY with NO_ERROR), and a download that drips 50
// bytes every 100 ms. Neither is ever a result above low confidence; the drip, under 16 KiB in
// the final window, is no result at all.
void drip(Connection& c, std::int32_t stream) {
    c.sendFrame(0, 0, stream, std::string(50, 'x'));
    c.later(100ms, [stream](Connection& conn) { drip(conn, stream); });
}

TEST_F(HostilePeerRuns, LoadOfNextToNothingGivesNoConfidentResult) {
    struct Case {
        std::string name;
        std::function<bool(Connection&, const Request&)> onRequest;
        bool mustFail;
        int runs;
    };
    const std::vector<Case> cases{
        {"GOAWAY after every connection's first answer",
         [](Connection& c, const Request& r) {
             if (r.path == "/large") {
                 c.respondBody(r, 300, 'x', true);
             } else {
                 c.respond(r);
             }
             c.goaway(0, r.stream);
             return true;
         },
         false, 2},
        {"a download of 500 bytes a second",
         [](Connection& c, const Request& r) {
             if (r.path != "/large") {
                 return false;
             }
             c.respondBody(r, 0, 'x', false);
             const std::int32_t stream = r.stream;
             c.later(100ms, [stream](Connection& conn) { drip(conn, stream); }); // after the HEADERS
             return true;
         },
         true, 1},
    };
    for (const Case& k : cases) {
        for (int run = 0; run < k.runs; ++run) {
            SCOPED_TRACE(k.name + ", run " + std::to_string(run));
            HostilePeer::Script s;
            s.onRequest = k.onRequest;
            auto p = peer(s);
            const auto r = runTool(*p, "8");
            EXPECT_FALSE(r.timedOut);
            if (r.exitCode == 0 && !k.mustFail) {
                const auto j = nlohmann::json::parse(r.out, nullptr, false);
                ASSERT_TRUE(j.is_object()) << r.out;
                EXPECT_EQ(j["responsiveness_confidence"], "low") << r.out;
            } else {
                expectFailure(r, 4, k.mustFail ? "bytes in the final" : "");
            }
        }
    }
}

// What RFC 8446 requires a receiver to refuse, on the download connection after the handshake:
// each ends the run with exit 4 and the alert the RFC names.
TEST_F(HostilePeerRuns, TheRecordLayerRefusesWhatTheRfcForbids) {
    const std::string keyUpdate("\x18\x00\x00\x01\x00", 5);
    struct Case {
        std::string name;
        std::function<void(Connection&, const Request&)> fault;
        int alert;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"protected change_cipher_spec", [](Connection& c, const Request&) { c.sendRecord(20, "\x01"); },
         kUnexpectedMessage, "change_cipher_spec"},
        {"change_cipher_spec of two bytes",
         [](Connection& c, const Request&) { c.sendRaw(std::string("\x14\x03\x03\x00\x02\x01\x01", 7)); },
         kUnexpectedMessage, "change_cipher_spec"},
        {"change_cipher_spec after the handshake",
         [](Connection& c, const Request&) { c.sendRaw(std::string("\x14\x03\x03\x00\x01\x01", 6)); },
         kUnexpectedMessage, "change_cipher_spec"},
        {"KeyUpdate with request_update 2",
         [](Connection& c, const Request&) {
             c.sendRecord(22, std::string("\x18\x00\x00\x01\x02", 5));
             c.updateWriteKey();
         },
         kIllegalParameter, "KeyUpdate"},
        {"KeyUpdate followed by another message in its record",
         [keyUpdate](Connection& c, const Request&) {
             c.sendRecord(22, keyUpdate + keyUpdate);
             c.updateWriteKey();
             c.updateWriteKey();
         },
         kUnexpectedMessage, "KeyUpdate"},
        {"a 4-byte NewSessionTicket",
         [](Connection& c, const Request&) {
             c.sendRecord(22, std::string("\x04\x00\x00\x04"
                                          "abcd",
                                          8));
         },
         kDecodeError, "NewSessionTicket"},
        {"handshake fragment between application data",
         [](Connection& c, const Request&) { c.sendRecord(22, std::string("\x18\x00", 2)); },
         kUnexpectedMessage, "handshake"},
        {"inner plaintext over 2^14 bytes",
         [](Connection& c, const Request& r) {
             std::string frame(9, '\0');
             const std::size_t payload = 16385 - 9;
             frame[1] = static_cast<char>(payload >> 8);
             frame[2] = static_cast<char>(payload & 0xff);
             const std::string id = be32(static_cast<std::uint32_t>(r.stream));
             frame.replace(5, 4, id);
             frame.append(payload, '\0');
             c.sendRecord(23, frame);
         },
         kRecordOverflow, "record_overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = peer(onDownload(c.fault));
        expectFailure(runTool(*p, "20"), 4, c.reason);
        EXPECT_EQ(alertOf(*p), std::optional<int>(c.alert));
    }
}

namespace {

// A NewSessionTicket of `ticketBytes` bytes of ticket, no nonce and no extensions.
std::string sessionTicket(std::size_t ticketBytes) {
    const std::size_t body = 8 + 1 + 2 + ticketBytes + 2;
    std::string m{'\x04', static_cast<char>(body >> 16), static_cast<char>((body >> 8) & 0xff),
                  static_cast<char>(body & 0xff)};
    m += std::string(8, '\x01') + '\x00' + static_cast<char>(ticketBytes >> 8) +
         static_cast<char>(ticketBytes & 0xff) + std::string(ticketBytes, 't') + std::string(2, '\0');
    return m;
}

// Sends `units` times the whole messages `unit` in handshake records of up to `record` bytes,
// never more than a few MB queued at a time (a unit's records go together: no other record may
// come between a message's parts), then `done`.
void feedRecords(Connection& c, std::shared_ptr<const std::string> unit, std::size_t units,
                 std::function<void(Connection&)> done, std::size_t record = 16380) {
    for (; units > 0 && c.queued() < (4u << 20); --units) {
        for (std::size_t at = 0; at < unit->size(); at += record) {
            c.sendRecord(nq::TlsRecords::kHandshake, std::string_view(*unit).substr(at, record));
        }
    }
    if (units == 0) {
        done(c);
        return;
    }
    c.later(0ms,
            [unit, units, done, record](Connection& conn) { feedRecords(conn, unit, units, done, record); });
}

} // namespace

// Valid tickets are taken, thousands at a time, and their cost follows their bytes: the smallest
// ones (18 bytes) cost no more in full records of 910 than in records of 227.
TEST_F(HostilePeerRuns, SessionTicketsCostTimeLinearInTheirBytes) {
    constexpr std::size_t kBytes = 12u << 20; // each way
    const auto ticketRun = [](int count) {
        std::string run;
        for (int i = 0; i < count; ++i) {
            run += sessionTicket(1);
        }
        return std::make_shared<const std::string>(run);
    };
    const auto shortRecord = ticketRun(227);
    const auto fullRecord = ticketRun(910);
    struct Timing {
        std::mutex mutex;
        HostilePeer::Clock::time_point start;
        std::vector<double> seconds; // the short records', then the full ones'
        std::atomic<bool> claimed{false};
    };
    auto timing = std::make_shared<Timing>();
    HostilePeer::Script s;
    s.onRequest = [=](Connection& c, const Request& r) {
        if (r.path != "/slurp" || timing->claimed.exchange(true)) {
            return false;
        }
        // The first upload connection, whose own way back carries little else: both batches while
        // the upload goes on, each timed to the client's answer to a PING behind it.
        c.respond(r);
        c.unpaced();
        {
            std::lock_guard<std::mutex> lock(timing->mutex);
            timing->start = HostilePeer::Clock::now();
        }
        feedRecords(
            c, shortRecord, kBytes / shortRecord->size(), [](Connection& conn) { conn.ping(); },
            shortRecord->size());
        return true;
    };
    s.onPingAck = [=](Connection& c) {
        std::size_t done = 0;
        {
            std::lock_guard<std::mutex> lock(timing->mutex);
            const auto now = HostilePeer::Clock::now();
            timing->seconds.push_back(std::chrono::duration<double>(now - timing->start).count());
            timing->start = now;
            done = timing->seconds.size();
        }
        if (done == 1) {
            feedRecords(c, fullRecord, kBytes / fullRecord->size(), [](Connection& conn) { conn.ping(); });
        }
    };
    auto p = peer(s);
    const auto r = runTool(*p, "12");
    std::lock_guard<std::mutex> lock(timing->mutex);
    ASSERT_EQ(timing->seconds.size(), 2u) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Full records take 0.4 to 0.9 times as long here (release and sanitized); the bound is
    // generous for a busy machine. The exact count of the work is a unit test's.
    EXPECT_LT(timing->seconds[1], 3.0 * timing->seconds[0] + 0.2)
        << "short records " << timing->seconds[0] << " s, full ones " << timing->seconds[1] << " s";
}

// A ticket of 16 MB on every load connection, under an address-space limit a normal run stays
// within: refused at its header with decode_error, never buffered until memory runs out (which
// aborted the run when it happened on a load thread).
TEST_F(HostilePeerRuns, AHugeSessionTicketIsRefusedBeforeItIsBuffered) {
    // AddressSanitizer reserves terabytes of address space: no limit then, the refusal still shows.
    const std::size_t limit = kSanitized ? 0 : kNormalRunAddressSpace;
    {
        SCOPED_TRACE("no ticket, same limit");
        auto p = peer({});
        const auto r = runTool(*p, "5", "/.well-known/nq", limit);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    // 2^24-1 bytes announced and sent in a row once the load moves (built before the run: building
    // it inside the peer took long enough under ASan and a loaded machine for the run to end on a
    // load that moved nothing).
    const auto ticket = std::make_shared<const std::string>(std::string("\x04\xff\xff\xff", 4) +
                                                            std::string((1u << 24) - 1, 't'));
    HostilePeer::Script s;
    s.onRequest = [ticket](Connection& c, const Request& r) {
        if (r.path != "/large" && r.path != "/slurp") {
            return false;
        }
        c.respond(r);
        c.unpaced(); // the whole ticket at once, as from a fast server
        c.later(300ms, [ticket](Connection& conn) { feedRecords(conn, ticket, 1, [](Connection&) {}); });
        return true;
    };
    auto p = peer(s);
    // (Its decode_error alert is checked in the unit tests: here the peer's socket may see the
    // reset of a close with unread bytes before it.)
    expectFailure(runTool(*p, "20", "/.well-known/nq", limit), 4, "NewSessionTicket");
}

// A server that answers each download connection's first request with `bodySize(n)` bytes (n: the
// download connections so far, from 1) and ends that connection (GOAWAY with NO_ERROR, as nginx
// does at keepalive_requests 1, then FIN when `close`). `downloads` counts the connections.
HostilePeer::Script endingEveryDownload(std::shared_ptr<std::atomic<int>> downloads,
                                        std::function<std::size_t(int)> bodySize, bool close) {
    HostilePeer::Script s;
    s.onRequest = [=](Connection& c, const Request& r) {
        if (r.path != "/large") {
            return false;
        }
        const int n = r.stream == 1 ? ++*downloads : downloads->load();
        c.respondBody(r, bodySize(n), 'x', true);
        c.goaway(0, r.stream);
        if (close) {
            c.closeWrite();
        }
        return true;
    };
    return s;
}

// A server that ends each download connection after its first request (GOAWAY, as nginx does at
// keepalive_requests 1, with or without closing it after the answer): the tool reconnects at a
// pace and up to a cap per run, instead of opening connections as fast as the loop turns (over
// 400 in a 10 s run).
TEST_F(HostilePeerRuns, AServerEndingEveryConnectionSeesABoundedNumberOfThem) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "GOAWAY and FIN" : "GOAWAY");
        auto downloads = std::make_shared<std::atomic<int>>(0);
        auto p = peer(endingEveryDownload(
            downloads, [](int) { return std::size_t{64 * 1024}; }, close));
        const auto r = runTool(*p, "15");
        // Every connection the ramp may open, and the run's reconnects.
        EXPECT_LE(downloads->load(), 16 + nq::QuickReconnects::kPerRun);
        // Whatever the run makes of the little data: a result, or one line of reason.
        if (r.exitCode != 0) {
            expectFailure(r, 4, "");
        } else {
            EXPECT_TRUE(nlohmann::json::parse(r.out, nullptr, false).is_object()) << r.out;
        }
    }
}

// A server that ends every download connection right after a tiny first answer (GOAWAY with
// NO_ERROR, with or without FIN): the run's quick reconnects run out, and it ends naming what the
// server does, long before -M, rather than reconnecting until the limit. Its foreign probes hang at
// the ClientHello, so that nothing else can end the run first.
TEST_F(HostilePeerRuns, AServerEndingEveryConnectionExhaustsTheReconnects) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "GOAWAY and FIN" : "GOAWAY");
        auto downloads = std::make_shared<std::atomic<int>>(0);
        auto s = endingEveryDownload(
            downloads, [](int) { return std::size_t{100}; }, close);
        // Connections 0 and 1 are the configuration's and the idle latency's; libcurl's offer
        // http/1.1 beside h2, the tool's own load connections do not.
        s.hello = [](int index, bool offersHttp11) { return index < 2 || !offersHttp11; };
        auto p = peer(s);
        const auto r = runTool(*p, "30");
        // On a loaded machine the refused self probes on those connections can end the run before
        // the reconnects run out: either reason names the server's GOAWAY, with the same exit code.
        expectFailure(r, 4, "GOAWAY");
        const bool capped =
            r.err.find("the server ends every connection within 2 s of its start") != std::string::npos;
        if (capped) {
            EXPECT_NE(r.err.find("stopped after 32 reconnects"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find("the server refused the self probes"), std::string::npos) << r.err;
        }
        // The ramp's connections, then the run's reconnects and no more.
        EXPECT_LE(downloads->load(), nq::QuickReconnects::kPerRun + 16 + 2);
        EXPECT_LT(r.seconds, 25.0); // the cap, not the limit, ended it
    }
}

// The same server with a real answer on each connection before its GOAWAY: enough has moved by the
// time the reconnects run out for a result, and it says so with low confidence. Each answer is
// 16 KiB longer than the one before, so the download goodput keeps growing and never saturates:
// the cap, not the stage's own rules, ends the run.
TEST_F(HostilePeerRuns, ReconnectsRunningOutAfterEnoughDataGiveALowConfidenceResult) {
    auto s = endingEveryDownload(
        std::make_shared<std::atomic<int>>(0),
        [](int n) { return std::size_t{16 * 1024} * static_cast<std::size_t>(n); }, false);
    s.bytesPerSecond = 32e6; // every answer well within the 2 s of a quick end
    auto p = peer(s);
    const auto r = runTool(*p, "30");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_EQ(j["responsiveness_confidence"], "low") << r.out;
    EXPECT_GT(j["dl_throughput"].get<double>(), 0.0);
    EXPECT_LT(r.seconds, 25.0); // the cap, not the limit, ended it
}

// On TLS 1.2 (OpenSSL's own record path) a reset after the handshake is reported as a reset, as
// on TLS 1.3, not as the server closing the connection.
TEST_F(HostilePeerRuns, AResetOnTls12IsReportedAsAReset) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    ASSERT_NE(ctx, nullptr);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    ASSERT_EQ(SSL_CTX_use_certificate_chain_file(ctx, (dir_ + "/cert.pem").c_str()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx, (dir_ + "/key.pem").c_str(), SSL_FILETYPE_PEM), 1);
    SSL_CTX_set_alpn_select_cb(
        ctx,
        [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char*, unsigned int,
           void*) {
            static const unsigned char h2[] = {'h', '2'};
            *out = h2;
            *outlen = 2;
            return SSL_TLSEXT_ERR_OK;
        },
        nullptr);
    int port = 0;
    const int listener = loopbackListener(0, port);
    ASSERT_GE(listener, 0);
    // The handshake, the client's first request read, then a reset.
    std::thread server([&] {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        char buf[4096];
        if (SSL_accept(ssl) == 1) {
            (void)SSL_read(ssl, buf, sizeof buf);
        }
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
        SSL_free(ssl);
    });

    auto tls = nq::TlsContext::create(dir_ + "/cert.pem");
    ASSERT_TRUE(tls) << tls.error();
    auto url = nq::parseHttpsUrl("https://127.0.0.1:" + std::to_string(port) + "/large");
    ASSERT_TRUE(url);
    nq::CurlLoop loop;
    std::optional<nq::H2Failure> failure;
    nq::H2Connection::Events events;
    events.body = [](std::size_t) {};
    events.established = [] {};
    events.failed = [&](const nq::H2Failure& f) { failure = f; };
    nq::H2Endpoint endpoint;
    endpoint.tls = *tls;
    auto resolved = nq::resolveHost("127.0.0.1", nq::Clock::now() + 5s, nq::ExitCode::Measurement, 5);
    ASSERT_TRUE(resolved) << resolved.error().message;
    endpoint.resolved = std::make_shared<const nq::ResolvedHost>(*resolved);
    nq::H2Connection connection(loop, endpoint, *url, nq::H2Connection::Load::Download, events);
    const auto until = nq::Clock::now() + 20s;
    while (!failure && nq::Clock::now() < until) {
        loop.runOnce(nq::Clock::now() + 100ms);
    }
    server.join();
    close(listener);
    SSL_CTX_free(ctx);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->detail.find("reset"), std::string::npos) << failure->detail;
}

} // namespace

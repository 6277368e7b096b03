// corvane-networkquality against a peer that misbehaves on cue (HostilePeer, 127.0.0.1 only): dead
// HTTP/2 sessions, stalled links, endless or downgrading configurations, a server that refuses
// concurrent streams, failing foreign probes and TLS records a receiver must refuse. Every case
// checks the exit code and reason, and that no JSON made of a dead or stalled connection's figures
// is printed. The time limits are generous: a fault ends each run long before them unless the tool
// misses it.

#include "HostilePeer.h"
#include "Subprocess.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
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

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xff),
            static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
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
                                 const std::string& path = "/.well-known/nq") {
        auto r = nqtest::runProcess({NQ_TOOL_PATH, "-c", "-C", p.baseUrl() + path, "--ca-file",
                                     dir_ + "/cert.pem", "-M", maxRuntime, "--interval-ms", "300"},
                                    60s);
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
    const int plain = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(plain, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(plain, 8), 0);
    getsockname(plain, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string target = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/.well-known/nq";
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

} // namespace

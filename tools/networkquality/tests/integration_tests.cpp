// corvane-networkquality against the local nginx test server on 127.0.0.1: a run prints one JSON
// object that decodes under the quality engine's rules with plausible figures, a run the time limit
// cuts short still does (with low confidence), and every kind of failure (no server, invalid
// configuration, HTTP 500, TLS, bad arguments) gives a non-zero exit and one line of reason. Nothing
// here depends on how fast loopback is or how long goodput takes to settle.

#include "CurlLoop.h"
#include "H2Connection.h"
#include "ResultSchema.h"
#include "Subprocess.h"

#include <cstdlib>
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>
#include <optional>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using nqtest::ProcessResult;
using namespace std::chrono_literals;

std::map<std::string, std::string> readEnvFile(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) {
            values[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return values;
}

std::size_t appendTo(char* data, std::size_t size, std::size_t count, void* userp) {
    static_cast<std::string*>(userp)->append(data, size * count);
    return size * count;
}

// A port on 127.0.0.1 that nothing listens on: bound, then released.
int closedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

class NetworkQualityTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char templ[] = "/tmp/corvane-nq-test-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        server_ = std::make_unique<nqtest::BackgroundProcess>(
            std::vector<std::string>{"/bin/bash", NQ_SERVER_SCRIPT, "--dir", dir_, "--sink", NQ_SINK_PATH,
                                     "--lifetime", "240", "--watch-pid", std::to_string(getpid())});
        std::string line;
        bool ready = false;
        while (server_->readLine(line, 20s)) {
            if (line.rfind("READY ", 0) == 0) {
                ready = true;
                break;
            }
        }
        ASSERT_TRUE(ready) << "the test server did not start (see its messages above)";
        env_ = readEnvFile(dir_ + "/server.env");
        ASSERT_FALSE(env_["NQ_CONFIG_URL"].empty());
    }

    static void TearDownTestSuite() {
        server_.reset(); // stops nginx and the sink
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    static std::string configUrl() { return env_["NQ_CONFIG_URL"]; }
    static std::string baseUrl() { return env_["NQ_BASE_URL"]; }
    static std::string caFile() { return env_["NQ_CA_FILE"]; }

    static ProcessResult runTool(std::vector<std::string> args, std::chrono::seconds timeout = 40s) {
        args.insert(args.begin(), NQ_TOOL_PATH);
        return nqtest::runProcess(args, timeout);
    }

    // What the sink has received so far, read from its /stats endpoint.
    static nlohmann::json sinkStats() {
        std::string body;
        CURL* e = curl_easy_init();
        const std::string url = "http://127.0.0.1:" + env_["NQ_SINK_PORT"] + "/stats";
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &appendTo);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(e, CURLOPT_TIMEOUT, 5L);
        curl_easy_perform(e);
        curl_easy_cleanup(e);
        return nlohmann::json::parse(body, nullptr, false);
    }

    static void expectOneLineReason(const ProcessResult& r, const std::string& fragment) {
        EXPECT_TRUE(r.out.empty()) << "stdout: " << r.out;
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.back(), '\n');
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(fragment), std::string::npos) << "reason: " << r.err;
    }

    // The checks every successful run must pass; returns the decoded object.
    static nlohmann::json expectGoodRun(const ProcessResult& r) {
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
        // One JSON object on one line.
        EXPECT_FALSE(r.out.empty());
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
        const auto j = nlohmann::json::parse(r.out, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << r.out;
        if (j.is_discarded()) {
            return j;
        }
        const auto errors = nqtest::decodeErrors(j);
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors) << "\n" << r.out;
        const auto missing = nqtest::missingIssueKeys(j);
        EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
        if (!errors.empty() || !missing.empty()) {
            return j;
        }
        // Plausible: something moved both ways, less than any machine's bus. A loaded CI machine
        // may move little, so there is no speed floor beyond that.
        const double dl = j["dl_throughput"].get<double>();
        const double ul = j["ul_throughput"].get<double>();
        EXPECT_GT(dl, 1e5) << r.out;
        EXPECT_GT(ul, 1e5) << r.out;
        EXPECT_LT(dl, 1e12);
        EXPECT_LT(ul, 1e12);
        EXPECT_GT(j["responsiveness"].get<double>(), 0.0);
        const std::string confidence = j.value("responsiveness_confidence", "");
        EXPECT_TRUE(confidence == "high" || confidence == "medium" || confidence == "low") << confidence;
        EXPECT_GT(j["base_rtt"].get<double>(), 0.0);
        EXPECT_LT(j["base_rtt"].get<double>(), 100.0);
        EXPECT_EQ(j["interface_name"], "lo");
        for (const char* flows : {"dl_flows", "ul_flows"}) {
            EXPECT_GE(j[flows].get<int>(), 1);
            EXPECT_LE(j[flows].get<int>(), 16);
        }
        return j;
    }

    static inline std::string dir_;
    static inline std::unique_ptr<nqtest::BackgroundProcess> server_;
    static inline std::map<std::string, std::string> env_;
};

TEST_F(NetworkQualityTool, ParallelRunPrintsOneObjectThatDecodes) {
    const auto before = sinkStats();
    const auto r =
        runTool({"-c", "-C", configUrl(), "--ca-file", caFile(), "-M", "10", "--interval-ms", "300"});
    const auto j = expectGoodRun(r);
    ASSERT_TRUE(j.is_object());
    // A parallel run fills the combined list (the one the quality engine prefers).
    EXPECT_FALSE(j["lud_foreign_h2_req_resp"].empty());
    EXPECT_FALSE(j["lud_self_h2_req_resp"].empty());
    EXPECT_EQ(j["test_mode"], "parallel");
    // The sink really read the body: about as many bytes as the tool counted, less what was still
    // in flight (socket and nginx buffers) when the run ended. The tool's count starts at each
    // connection's first sample, so the sink may also have more (by one late interval's worth on a
    // loaded machine), never a multiple.
    const auto after = sinkStats();
    ASSERT_TRUE(before.is_object() && after.is_object());
    const double received = after["bytes_received"].get<double>() - before["bytes_received"].get<double>();
    const double sent = j["ul_bytes"].get<double>();
    EXPECT_GT(received, 0.5 * sent) << "sink " << received << " of " << sent;
    EXPECT_LT(received, 1.5 * sent) << "sink " << received << " of " << sent;
    EXPECT_GE(after["uploads_started"].get<int>() - before["uploads_started"].get<int>(),
              j["ul_flows"].get<int>());
}

TEST_F(NetworkQualityTool, SequentialRunFillsTheSplitLists) {
    const auto r =
        runTool({"-c", "-s", "-C", configUrl(), "--ca-file", caFile(), "-M", "12", "--interval-ms", "300"});
    const auto j = expectGoodRun(r);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["test_mode"], "sequential");
    EXPECT_TRUE(j["lud_foreign_h2_req_resp"].empty());
    EXPECT_FALSE(j["lud_foreign_dl_h2_req_resp"].empty());
    EXPECT_FALSE(j["lud_foreign_ul_h2_req_resp"].empty());
    EXPECT_TRUE(j.contains("dl_responsiveness"));
    EXPECT_TRUE(j.contains("ul_responsiveness"));
}

TEST_F(NetworkQualityTool, ARunCutShortReportsWhatItMeasuredWithLowConfidence) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases{
        // Saturation takes at least seven intervals (7 s); the limit leaves 3.5 s.
        {"time limit before saturation", {"-c", "-C", configUrl(), "--ca-file", caFile(), "-M", "4"}},
        // The download's rate keeps doubling, so its moving average never holds within 5 %.
        {"goodput keeps changing",
         {"-c", "-C", baseUrl() + "/config/varying.json", "--ca-file", caFile(), "-M", "6", "--interval-ms",
          "300"}},
        {"goodput keeps changing, sequential",
         {"-c", "-s", "-C", baseUrl() + "/config/varying.json", "--ca-file", caFile(), "-M", "8",
          "--interval-ms", "300"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = runTool(c.args);
        const auto j = expectGoodRun(r);
        ASSERT_TRUE(j.is_object());
        EXPECT_EQ(j["responsiveness_confidence"], "low") << r.out;
        // The latency lists hold the probes of the window the RPM came from.
        const bool sequential = j["test_mode"] == "sequential";
        EXPECT_FALSE(j[sequential ? "lud_foreign_dl_h2_req_resp" : "lud_foreign_h2_req_resp"].empty())
            << r.out;
        EXPECT_FALSE(j["lud_self_h2_req_resp"].empty()) << r.out;
    }
}

TEST_F(NetworkQualityTool, EveryFailureExitsNonZeroWithOneLineOfReason) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int exitCode;
        std::string reason;
    };
    const std::string ca = caFile();
    const std::string missingServer = "https://127.0.0.1:" + std::to_string(closedPort()) + "/.well-known/nq";
    const std::vector<Case> cases{
        {"no server",
         {"-c", "-C", missingServer, "--ca-file", ca},
         3,
         "cannot fetch the server configuration"},
        {"configuration answers 500",
         {"-c", "-C", baseUrl() + "/status/500", "--ca-file", ca},
         3,
         "returned HTTP 500"},
        {"configuration not JSON",
         {"-c", "-C", baseUrl() + "/config/not-json.json", "--ca-file", ca},
         3,
         "not valid JSON"},
        {"configuration version 2",
         {"-c", "-C", baseUrl() + "/config/version-2.json", "--ca-file", ca},
         3,
         "expected 1"},
        {"configuration without upload URL",
         {"-c", "-C", baseUrl() + "/config/missing-upload.json", "--ca-file", ca},
         3,
         "no \"urls.upload_url\""},
        {"configuration on two hosts",
         {"-c", "-C", baseUrl() + "/config/two-hosts.json", "--ca-file", ca},
         3,
         "not all on one host"},
        {"configuration repeats a name",
         {"-c", "-C", baseUrl() + "/config/repeated-name.json", "--ca-file", ca},
         3,
         "more than once"},
        {"large object answers 500",
         {"-c", "-C", baseUrl() + "/config/large-500.json", "--ca-file", ca},
         4,
         "500"},
        {"small object answers 500",
         {"-c", "-C", baseUrl() + "/config/small-500.json", "--ca-file", ca},
         4,
         "500"},
        {"upload answers 500",
         {"-c", "-C", baseUrl() + "/config/upload-500.json", "--ca-file", ca},
         4,
         "500"},
        {"untrusted certificate", {"-c", "-C", configUrl()}, 3, "TLS error"},
        {"unreadable CA file",
         {"-c", "-C", configUrl(), "--ca-file", "/nonexistent/ca.pem"},
         2,
         "/nonexistent/ca.pem"},
        {"unknown argument", {"-c", "--bogus"}, 2, "--bogus"},
        {"configuration nested 100,000 levels deep",
         {"-c", "-C", baseUrl() + "/config/deep.json", "--ca-file", ca},
         3,
         "deeper than 32 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = runTool(c.args, 30s);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        expectOneLineReason(r, c.reason);
    }
}

// The tool's own load connection: it verifies the server as libcurl does (the extra CA file, the
// URL's host name even when it connects elsewhere), fails on an error status, and carries self
// probes next to the load.
TEST_F(NetworkQualityTool, LoadConnectionVerifiesTheServerAndCarriesProbes) {
    const std::string port = baseUrl().substr(baseUrl().rfind(':') + 1);
    struct Case {
        std::string name;
        std::string url;
        bool trustCa;
        std::string connectHost;
        nq::H2Connection::Load load;
        bool tls12 = false; // left to OpenSSL's own records, as a server without TLS 1.3 would be
        std::optional<nq::H2Failure::Kind> failure; // none: the load moves and a probe completes
        std::string detail;
    };
    const std::vector<Case> cases{
        {"download", baseUrl() + "/large", true, "", nq::H2Connection::Load::Download, false, std::nullopt,
         ""},
        {"upload", baseUrl() + "/slurp", true, "", nq::H2Connection::Load::Upload, false, std::nullopt, ""},
        {"download, TLS 1.2", baseUrl() + "/large", true, "", nq::H2Connection::Load::Download, true,
         std::nullopt, ""},
        {"upload, TLS 1.2", baseUrl() + "/slurp", true, "", nq::H2Connection::Load::Upload, true,
         std::nullopt, ""},
        {"untrusted certificate", baseUrl() + "/large", false, "", nq::H2Connection::Load::Download, false,
         nq::H2Failure::Kind::Tls, "certificate"},
        {"name not in the certificate", "https://wrong.invalid:" + port + "/large", true, "127.0.0.1",
         nq::H2Connection::Load::Download, false, nq::H2Failure::Kind::Tls, "certificate"},
        {"error status", baseUrl() + "/status/500", true, "", nq::H2Connection::Load::Download, false,
         nq::H2Failure::Kind::Status, ""},
        {"upload error status", baseUrl() + "/status/500", true, "", nq::H2Connection::Load::Upload, false,
         nq::H2Failure::Kind::Status, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto url = nq::parseHttpsUrl(c.url);
        ASSERT_TRUE(url) << url.error();
        auto tls = nq::TlsContext::create(c.trustCa ? caFile() : "");
        ASSERT_TRUE(tls) << tls.error();
        if (c.tls12) {
            SSL_CTX_set_max_proto_version((*tls)->get(), TLS1_2_VERSION);
        }
        nq::CurlLoop loop;
        std::size_t body = 0;
        bool established = false;
        std::optional<nq::H2Failure> failure;
        std::optional<platform::Result<double, nq::H2Failure>> probe;
        nq::H2Connection::Events events;
        events.body = [&](std::size_t n) { body += n; };
        events.established = [&] { established = true; };
        events.failed = [&](const nq::H2Failure& f) { failure = f; };
        auto resolved = nq::resolveHost(c.connectHost.empty() ? url->host : c.connectHost,
                                        nq::Clock::now() + 5s, nq::ExitCode::Measurement, 5.0);
        ASSERT_TRUE(resolved) << resolved.error().message;
        nq::H2Connection connection(
            loop, {*tls, c.connectHost, "", std::make_shared<const nq::ResolvedHost>(*resolved)}, *url,
            c.load, std::move(events));
        // A generous bound for a loaded machine: the test waits for events, not for speed.
        const auto giveUp = nq::Clock::now() + 20s;
        bool probing = false;
        while (!failure && !probe && nq::Clock::now() < giveUp) {
            loop.runOnce(nq::Clock::now() + 100ms);
            if (established && !probing) {
                probing = connection.probe(
                    "/small", [&](platform::Result<double, nq::H2Failure> r) { probe = std::move(r); });
            }
        }
        if (c.failure) {
            ASSERT_TRUE(failure.has_value());
            EXPECT_EQ(failure->kind, *c.failure) << failure->detail;
            EXPECT_NE(failure->detail.find(c.detail), std::string::npos) << failure->detail;
            if (c.failure == nq::H2Failure::Kind::Status) {
                EXPECT_EQ(failure->status, 500);
            }
            if (c.load == nq::H2Connection::Load::Download) {
                EXPECT_FALSE(established); // no body byte counted from a failed load
            }
            continue;
        }
        ASSERT_FALSE(failure.has_value()) << failure->detail;
        ASSERT_TRUE(probe.has_value());
        ASSERT_TRUE(*probe) << probe->error().detail;
        EXPECT_GT(**probe, 0.0);
        // Several records' worth, so that sequence numbers and window updates were exercised.
        if (c.load == nq::H2Connection::Load::Download) {
            while (body < 4 * 1024 * 1024 && !failure && nq::Clock::now() < giveUp) {
                loop.runOnce(nq::Clock::now() + 100ms);
            }
            EXPECT_FALSE(failure.has_value());
        }
        EXPECT_EQ(body > 0, c.load == nq::H2Connection::Load::Download);
        EXPECT_GE(connection.socket(), 0);
    }
}

TEST_F(NetworkQualityTool, HelpGoesToStandardOutput) {
    const auto r = runTool({"--help"}, 10s);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("-c"), std::string::npos);
    EXPECT_NE(r.out.find("--ca-file"), std::string::npos);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int rc = RUN_ALL_TESTS();
    curl_global_cleanup();
    return rc;
}

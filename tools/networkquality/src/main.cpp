// corvane-networkquality: the Linux stand-in for the platform's network-quality tool. Started the
// same way ("-c"), it prints one JSON object on standard output and exits with 0; on any failure it
// prints one line with the reason on standard error and exits with a non-zero status.

#include "HttpSetup.h"
#include "Measurement.h"
#include "Options.h"
#include "Resolver.h"
#include "RunResult.h"
#include "ServerConfig.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <curl/curl.h>
#include <iostream>
#include <new>
#include <string>
#include <sys/utsname.h>
#include <vector>

#ifndef NQ_DEFAULT_CONFIG_URL
#define NQ_DEFAULT_CONFIG_URL "https://mensura.cdn-apple.com/api/v1/gm/config"
#endif

namespace {

constexpr const char* kProgram = "corvane-networkquality";
// Time kept back from the limit for closing connections and printing: a twentieth of it, half a
// second at least. On a busy machine the load threads can take a second or more to answer, and a
// run that measured up to its limit should still end with its result.
nq::Clock::duration shutdownMargin(double maxRuntimeSeconds) {
    return std::max<nq::Clock::duration>(std::chrono::milliseconds(500),
                                         std::chrono::duration_cast<nq::Clock::duration>(
                                             std::chrono::duration<double>(maxRuntimeSeconds / 20)));
}

int failWith(nq::ExitCode code, const std::string& message) {
    std::cerr << kProgram << ": " << message << std::endl;
    return static_cast<int>(code);
}

int failWith(const nq::Failure& failure) {
    return failWith(failure.code, failure.message);
}

std::string localTimestamp(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03d", buf, static_cast<int>(ms));
    return out;
}

std::string osVersion() {
    utsname u{};
    if (uname(&u) != 0) {
        return "Linux";
    }
    return std::string(u.sysname) + " " + u.release;
}

// A configuration is a few hundred bytes. libcurl's CURLOPT_MAXFILESIZE bounds only an announced
// length, so a body without one (chunked, close-delimited, HTTP/2 without content-length) is
// bounded here.
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

struct ConfigBody {
    std::string bytes;
    bool tooLarge = false;
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* userp) {
    auto* body = static_cast<ConfigBody*>(userp);
    const std::size_t n = size * count;
    if (body->bytes.size() + n > kMaxConfigBytes) {
        body->tooLarge = true;
        return 0; // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    body->bytes.append(data, n);
    return n;
}

// Fetches the configuration's body.
nq::Result<std::string> fetchConfig(const std::string& url, const nq::HttpSetup& http,
                                    nq::Clock::time_point deadline) {
    ConfigBody body;
    CURL* e = curl_easy_init();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    http.apply(e);
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - nq::Clock::now());
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 3L); // and only to https (HttpSetup::apply)
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(1024 * 1024));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<long>(1, std::min<long>(remaining.count(), 10000))));
    const CURLcode rc = curl_easy_perform(e);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    // The first URL's scheme was allowed, so a refused protocol is one a redirect asked for.
    long redirects = 0;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_COUNT, &redirects);
    const bool refusedRedirect = rc == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0;
    curl_easy_cleanup(e);
    const std::string shown = nq::shortUrl(url);
    if (body.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        return nq::Failure{nq::ExitCode::Configuration,
                           "the server configuration at " + shown + " is larger than 1 MB"};
    }
    if (refusedRedirect) {
        return nq::Failure{nq::ExitCode::Configuration, "the server configuration at " + shown +
                                                            " redirects to a URL that is not https: " +
                                                            nq::curlErrorText(rc, errorBuffer)};
    }
    if (rc != CURLE_OK) {
        const bool tls = rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CONNECT_ERROR ||
                         rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_SSL_CERTPROBLEM;
        return nq::Failure{nq::ExitCode::Configuration, std::string(tls ? "TLS error: " : "") +
                                                            "cannot fetch the server configuration from " +
                                                            shown + ": " +
                                                            nq::curlErrorText(rc, errorBuffer)};
    }
    if (status != 200) {
        return nq::Failure{nq::ExitCode::Configuration, "the server configuration request " + shown +
                                                            " returned HTTP " + std::to_string(status)};
    }
    return std::move(body.bytes);
}

// The measurement's host (the test endpoint, or the URLs' one host), for every port its URLs name.
nq::Result<> resolveServer(const nq::ServerConfig& config, nq::HttpSetup& http,
                           nq::Clock::time_point deadline, double limitSeconds) {
    for (const std::string* url : {&config.largeDownloadUrl, &config.smallDownloadUrl, &config.uploadUrl}) {
        auto target = nq::httpUrlHostPort(*url);
        if (!target) {
            continue; // the configuration's rules let no such URL through
        }
        std::string host = config.testEndpoint.empty() ? target->host : config.testEndpoint;
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        for (char& c : host) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const nq::ResolvedHost* known = http.resolved(host);
        nq::ResolvedHost fresh;
        if (known == nullptr) {
            auto resolved = nq::resolveHost(host, deadline, nq::ExitCode::Measurement, limitSeconds);
            if (!resolved) {
                return resolved.error();
            }
            fresh = std::move(*resolved);
            known = &fresh;
        }
        http.addResolved(*known, target->port);
    }
    return {};
}

int run(int argc, char** argv) {
    const auto wallStart = std::chrono::system_clock::now();
    const auto start = nq::Clock::now();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = nq::parseOptions(args, NQ_DEFAULT_CONFIG_URL);
    if (!parsed) {
        return failWith(parsed.error().code, parsed.error().message + " (see --help)");
    }
    const nq::Options& options = *parsed;
    if (options.help) {
        std::cout << nq::usageText(kProgram, NQ_DEFAULT_CONFIG_URL);
        return 0;
    }

    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return failWith(nq::ExitCode::Measurement, "cannot initialise libcurl");
    }
    struct CurlGlobal {
        ~CurlGlobal() { curl_global_cleanup(); }
    } curlGlobal;

    const nq::Clock::duration margin = shutdownMargin(options.maxRuntimeSeconds);
    const auto deadline = start +
                          std::chrono::duration_cast<nq::Clock::duration>(
                              std::chrono::duration<double>(options.maxRuntimeSeconds)) -
                          margin;

    nq::HttpSetup http;
    if (auto ready = http.init({options.extraCaFile, options.interface}); !ready) {
        return failWith(ready.error());
    }

    // Each host is looked up once, within the time limit; every later connection reuses the answer.
    if (const auto target = nq::httpUrlHostPort(options.configUrl)) {
        const auto resolved =
            nq::resolveHost(target->host, deadline, nq::ExitCode::Configuration, options.maxRuntimeSeconds);
        if (!resolved) {
            return failWith(nq::ExitCode::Configuration, "cannot fetch the server configuration from " +
                                                             nq::shortUrl(options.configUrl) + ": " +
                                                             resolved.error().message);
        }
        http.addResolved(*resolved, target->port);
    }
    const auto body = fetchConfig(options.configUrl, http, deadline);
    if (!body) {
        return failWith(body.error());
    }
    const auto config = nq::parseServerConfig(*body);
    if (!config) {
        return failWith(config.error().code, "invalid server configuration at " +
                                                 nq::shortUrl(options.configUrl) + ": " +
                                                 config.error().message);
    }
    http.setTestEndpoint(config->testEndpoint);
    if (auto resolved = resolveServer(*config, http, deadline, options.maxRuntimeSeconds); !resolved) {
        return failWith(resolved.error());
    }

    nq::MeasurementParameters parameters;
    parameters.interval = options.interval;
    parameters.sequential = options.sequential;
    parameters.deadline = deadline;
    parameters.hardEnd = deadline + margin;
    parameters.maxRuntimeSeconds = options.maxRuntimeSeconds;
    parameters.verbose = options.verbose;

    nq::RunResult result;
    {
        nq::Measurement measurement(*config, http, parameters);
        auto run = measurement.run();
        if (!run) {
            return failWith(run.error());
        }
        result = std::move(*run);
    }
    result.startDate = localTimestamp(wallStart);
    result.endDate = localTimestamp(std::chrono::system_clock::now());
    result.osVersion = osVersion();

    if (options.json) {
        std::cout << nq::toJson(result).dump() << std::endl;
    } else {
        std::cout << nq::toSummary(result);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // An allocation that fails (a hostile peer's sizes, a tight address-space limit) ends the run
    // with a reason like any other failure, not with an abort.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return failWith(nq::ExitCode::Measurement, "out of memory");
    }
}

/*
 * Times single HTTP GETs with libcurl in two ways. The foreign probe is a Transfer on a CurlLoop:
 * it opens a new connection with a full handshake for every request and splits the time into TCP
 * connect, TLS per handshake round trip, and HTTP. The idle latency is measured blocking, before
 * any load, on one reused connection. onHeader reads the negotiated TLS version while the
 * connection is still open. onDone turns libcurl's result, status and timers into ForeignTimes or
 * a ForeignProbeError and passes it to the owner's Done.
 */
#include "ForeignProbe.h"

#include "ServerConfig.h"
#include "Statistics.h"

#include <algorithm>
#include <openssl/ssl.h>
#include <vector>

namespace nq {

namespace {

// Sorts libcurl's certificate, cipher, engine and TLS setup codes apart so describeCurlFailure can
// label them; every other code, a plain connect failure included, gets no prefix.
bool isTlsError(CURLcode code) {
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

// libcurl's *_TIME_T values are microseconds: 1500 becomes 1.5 ms.
double microsToMs(curl_off_t us) {
    return static_cast<double>(us) / 1000.0;
}

} // namespace

// Returning the full size*count tells libcurl every byte was handled, so the write is not treated
// as an error while the data is dropped.
std::size_t discardBody(char* /*data*/, std::size_t size, std::size_t count, void* /*userp*/) {
    return size * count;
}

std::string describeCurlFailure(const std::string& what, const std::string& url, CURLcode code,
                                const char* errorBuffer) {
    // A TLS code gives "TLS error: foreign probe <short url> failed: <reason>", the reason chosen
    // by curlErrorText from the code and the error buffer.
    return (isTlsError(code) ? "TLS error: " : "") + what + " " + shortUrl(url) +
           " failed: " + curlErrorText(code, errorBuffer);
}

ForeignProbe::ForeignProbe(const HttpSetup& http, const std::string& url, Done done)
    : url_(url), done_(std::move(done)) {
    // A probe whose handle could not be allocated stays unconfigured; the loop refuses to add it,
    // so no option is ever set on a null handle.
    CURL* e = easy();
    if (e == nullptr) {
        return;
    }
    // The shared setup goes first, so options set after it win for this probe.
    http.apply(e);
    curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
    // With FAILONERROR a status of 400 or more ends the transfer with an error code; outcome still
    // insists on exactly 200.
    curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discardBody);
    // Its own new connection and a full handshake every time.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    // No reuse and no session ID cache: a later probe can neither ride this connection nor resume
    // its TLS session, so each handshake is full and probes stay comparable.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    // The header callback is where the TLS version is read, since the connection is closed by the
    // time onDone runs.
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &ForeignProbe::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
}

void ForeignProbe::onDone(CURLcode result) {
    const auto o = outcome(result);
    done_(*this, o); // may free this object; nothing may follow
}

std::size_t ForeignProbe::onHeader(char* /*data*/, std::size_t size, std::size_t count, void* userp) {
    // The connection (and its TLS session) is closed by the time the transfer ends, so the
    // protocol version is read while the response arrives.
    auto* self = static_cast<ForeignProbe*>(userp);
    // Only the first header line does the lookup (0 means not yet done). The fallback of 2 stays
    // when the session cannot be read, for example under a backend other than OpenSSL.
    if (self->tlsRoundTrips_ == 0) {
        self->tlsRoundTrips_ = 2;
        curl_tlssessioninfo* info = nullptr;
        if (curl_easy_getinfo(self->easy(), CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info != nullptr &&
            info->backend == CURLSSLBACKEND_OPENSSL && info->internals != nullptr) {
            const int version = SSL_version(static_cast<SSL*>(info->internals));
            // A full TLS 1.3 handshake takes one round trip and TLS 1.2 takes two; outcome divides
            // the TLS time by this.
            self->tlsRoundTrips_ = version >= TLS1_3_VERSION ? 1 : 2;
        }
    }
    return size * count;
}

platform::Result<ForeignTimes, ForeignProbeError> ForeignProbe::outcome(CURLcode result) {
    // The status is fetched first but only looked at once the transfer itself succeeded.
    long status = 0;
    curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK) {
        return ForeignProbeError{describeCurlFailure("foreign probe", url_, result, errorBuffer()),
                                 result == CURLE_OPERATION_TIMEDOUT};
    }
    if (status != 200) {
        return ForeignProbeError{
            "foreign probe " + shortUrl(url_) + " returned HTTP " + std::to_string(status), false};
    }
    // Each timer counts from the start of the transfer, so a phase is a difference: DNS ends at
    // dns, TCP at connect, TLS at tls (appconnect), and the request starts at pretransfer.
    curl_off_t total = 0, dns = 0, connect = 0, tls = 0, pretransfer = 0;
    curl_easy_getinfo(easy(), CURLINFO_TOTAL_TIME_T, &total);
    curl_easy_getinfo(easy(), CURLINFO_NAMELOOKUP_TIME_T, &dns);
    curl_easy_getinfo(easy(), CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(easy(), CURLINFO_APPCONNECT_TIME_T, &tls);
    curl_easy_getinfo(easy(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    ForeignTimes times;
    times.tcpMs = microsToMs(connect - dns);
    // Without TLS appconnect stays 0, so hasTls is false and tlsMs 0.
    times.hasTls = tls > 0;
    // Example: connect 10000 us and tls 30000 us give 20 ms of handshake, reported as 20 ms under
    // TLS 1.3 and 10 ms under TLS 1.2; max(1, …) guards a count never set.
    times.tlsMs = times.hasTls ? microsToMs(tls - connect) / std::max(1, tlsRoundTrips_) : 0.0;
    // From the request being sent to the end of the discarded body.
    times.httpMs = microsToMs(total - pretransfer);
    return times;
}

Result<IdleLatency> measureIdleLatency(const HttpSetup& http, const std::string& smallUrl,
                                       Clock::time_point deadline) {
    // Idle latency: one connection, then a few 1-byte GETs on it before any load starts.
    constexpr int kIdleRequests = 5;
    // Runs blocking on the calling thread with one easy handle, so every request after the first
    // reuses its connection.
    CURL* e = curl_easy_init();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    http.apply(e);
    curl_easy_setopt(e, CURLOPT_URL, smallUrl.c_str());
    curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discardBody);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    std::vector<double> idle;
    IdleLatency result;
    Result<> outcome;
    // i runs 0 through kIdleRequests, six requests in all: the first opens the connection and is
    // skipped, the other five are timed. A failure stored in outcome also ends the loop.
    for (int i = 0; i <= kIdleRequests && outcome; ++i) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Reaching the deadline here is NothingMeasured rather than Measurement, since no figure
        // exists yet.
        if (remaining.count() <= 0) {
            outcome =
                Failure{ExitCode::NothingMeasured, "the time limit ran out while measuring idle latency"};
            break;
        }
        // Each request gets at most 5 s, less when the deadline is nearer: 1200 ms left gives a
        // 1200 ms timeout.
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<long>(remaining.count(), 5000)));
        // Cleared so a failure message never shows text left from an earlier request.
        errorBuffer[0] = '\0';
        const CURLcode rc = curl_easy_perform(e);
        if (rc != CURLE_OK) {
            outcome = Failure{ExitCode::Measurement,
                              describeCurlFailure("request of the small object", smallUrl, rc, errorBuffer)};
            break;
        }
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) {
            outcome = Failure{ExitCode::Measurement, "small object " + shortUrl(smallUrl) +
                                                         " returned HTTP " + std::to_string(status)};
            break;
        }
        if (i == 0) {
            long version = 0;
            curl_easy_getinfo(e, CURLINFO_HTTP_VERSION, &version);
            // Checked once, on the response that set up the connection; without HTTP/2 the test
            // stops here, before any load starts.
            if (version != CURL_HTTP_VERSION_2_0) {
                outcome = Failure{ExitCode::Measurement,
                                  "the server does not speak HTTP/2 at " + shortUrl(smallUrl)};
                break;
            }
            char* localIp = nullptr;
            curl_easy_getinfo(e, CURLINFO_LOCAL_IP, &localIp);
            result.interfaceName = localIp ? interfaceForLocalAddress(localIp) : std::string();
            continue; // the first request pays for the connection; it is not idle latency
        }
        curl_off_t total = 0;
        curl_easy_getinfo(e, CURLINFO_TOTAL_TIME_T, &total);
        // On the reused connection the total time is one request round trip with no connect or
        // handshake.
        idle.push_back(microsToMs(total));
    }
    curl_easy_cleanup(e);
    if (!outcome) {
        return outcome.error();
    }
    // The median of the five timed requests: 12, 11, 40, 13 and 12 ms give 12 ms, so one slow
    // request does not move it.
    result.baseRttMs = median(idle).value_or(0.0);
    return result;
}

} // namespace nq

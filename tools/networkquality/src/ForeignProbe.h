#pragma once

// The idle latency, and a foreign probe of the responsiveness method: a GET of the small object on a new
// connection of its own with a full TLS handshake, timed in its parts (TCP, TLS per round trip, HTTP). Self
// probes ride the load connections instead (H2Connection::probe).

#include "CurlLoop.h"
#include "HttpSetup.h"

#include <functional>
#include <list>
#include <memory>
#include <string>

namespace nq {

struct ForeignTimes {
    double tcpMs = 0.0;
    double tlsMs = 0.0; // already divided by the handshake's round trips
    bool hasTls = false;
    double httpMs = 0.0;
};

struct ForeignProbeError {
    std::string text; // one line
    // It never completed within its connect timeout: a server that hangs, not one that failed.
    bool timedOut = false;
};

class ForeignProbe : public Transfer {
public:
    // Called once when the probe ends; it may free the probe.
    using Done = std::function<void(ForeignProbe&, const platform::Result<ForeignTimes, ForeignProbeError>&)>;

    ForeignProbe(const HttpSetup& http, const std::string& url, Done done);
    void onDone(CURLcode result) override;

    // Where its owner keeps it.
    std::list<std::unique_ptr<ForeignProbe>>::iterator position;

private:
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userp);
    platform::Result<ForeignTimes, ForeignProbeError> outcome(CURLcode result);

    std::string url_;
    Done done_;
    int tlsRoundTrips_ = 0;
};

struct IdleLatency {
    double baseRttMs = 0.0;
    std::string interfaceName; // of the connection's local address
};

// Idle latency: one connection, then five 1-byte GETs on it before any load, their median time.
Result<IdleLatency> measureIdleLatency(const HttpSetup& http, const std::string& smallUrl,
                                       Clock::time_point deadline);

// A body libcurl may drop.
std::size_t discardBody(char* data, std::size_t size, std::size_t count, void* userp);

// "[TLS error: ]WHAT URL failed: libcurl's reason", the URL shortened.
std::string describeCurlFailure(const std::string& what, const std::string& url, CURLcode code,
                                const char* errorBuffer);

} // namespace nq

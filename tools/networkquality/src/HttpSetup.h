#pragma once

// Options every request of a run shares: HTTP/2 over TLS with normal peer verification, optionally
// an extra trusted CA file, a bound interface and the configuration's "test_endpoint".

#include "Failure.h"
#include "Resolver.h"

#include <curl/curl.h>
#include <string>
#include <vector>

namespace nq {

struct HttpSetupOptions {
    std::string extraCaFile;
    std::string interface;
};

class HttpSetup {
public:
    // Fails (a usage error) when the CA file cannot be read.
    Result<> init(const HttpSetupOptions& options);
    ~HttpSetup();

    // Connect every later request to this host instead of the URLs' host (names and certificates
    // still use the URLs' host).
    void setTestEndpoint(const std::string& endpoint);

    const HttpSetupOptions& options() const { return options_; }
    // The host set by setTestEndpoint, as given; empty for the URLs' own host.
    const std::string& testEndpoint() const { return endpoint_; }

    // Every later request to `resolved.host` on `port` connects to these addresses: no request
    // looks a name up again.
    void addResolved(const ResolvedHost& resolved, int port);
    // The answer given for `host`, or null.
    const ResolvedHost* resolved(const std::string& host) const;

    // `post`: the request sends a body (upload); else it is a GET.
    void apply(CURL* easy, bool post = false) const;

private:
    HttpSetupOptions options_;
    std::string caFile_;       // what CURLOPT_CAINFO points at, empty for the built-in default
    std::string tempCaBundle_; // a combined bundle written by init, removed by the destructor
    std::string endpoint_;
    std::string connectTo_;
    curl_slist* connectToList_ = nullptr;
    std::vector<ResolvedHost> resolved_;
    std::vector<std::string> resolveEntries_;
    curl_slist* resolveList_ = nullptr;
    curl_slist* getHeaders_ = nullptr;
    curl_slist* postHeaders_ = nullptr;
};

// Name of the local interface that holds `localIp` (as CURLINFO_LOCAL_IP reports it), or "" when
// none does.
std::string interfaceForLocalAddress(const std::string& localIp);

// A curl error as one line: the error buffer's text when it has one, else curl's description.
std::string curlErrorText(CURLcode code, const char* errorBuffer);

} // namespace nq

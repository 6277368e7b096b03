#include "HttpSetup.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <unistd.h>

namespace nq {

namespace {

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

} // namespace

Result<> HttpSetup::init(const HttpSetupOptions& options) {
    options_ = options;
    if (!options.extraCaFile.empty()) {
        std::string extra;
        if (!readFile(options.extraCaFile, extra) ||
            extra.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            return Failure{ExitCode::Usage, "cannot read PEM certificates from " + options.extraCaFile};
        }
        // The extra file goes in as CURLOPT_CAINFO, which libcurl caches per multi handle (so a
        // foreign probe does not re-parse a bundle inside its measured TLS time); the system store
        // stays trusted through the default CA directory. A build without a default directory gets
        // one combined bundle instead.
        CURL* probe = curl_easy_init();
        char* defaultPath = nullptr;
        char* defaultFile = nullptr;
        curl_easy_getinfo(probe, CURLINFO_CAPATH, &defaultPath);
        curl_easy_getinfo(probe, CURLINFO_CAINFO, &defaultFile);
        const std::string capath = defaultPath ? defaultPath : "";
        const std::string cafile = defaultFile ? defaultFile : "";
        curl_easy_cleanup(probe);
        if (!capath.empty()) {
            caFile_ = options.extraCaFile;
        } else {
            std::string system;
            if (!cafile.empty()) {
                readFile(cafile, system);
            }
            char templ[] = "/tmp/corvane-nq-ca-XXXXXX";
            const int fd = mkstemp(templ);
            if (fd < 0) {
                return Failure{ExitCode::Usage, "cannot write a temporary CA bundle"};
            }
            const std::string combined = system + "\n" + extra;
            const bool ok =
                write(fd, combined.data(), combined.size()) == static_cast<ssize_t>(combined.size());
            close(fd);
            tempCaBundle_ = templ;
            if (!ok) {
                return Failure{ExitCode::Usage, "cannot write a temporary CA bundle"};
            }
            caFile_ = tempCaBundle_;
        }
    }
    // The draft: GETs carry "Accept-Encoding: identity" so nothing is compressed.
    getHeaders_ = curl_slist_append(getHeaders_, "Accept-Encoding: identity");
    postHeaders_ = curl_slist_append(postHeaders_, "Content-Type: application/octet-stream");
    return {};
}

HttpSetup::~HttpSetup() {
    curl_slist_free_all(connectToList_);
    curl_slist_free_all(resolveList_);
    curl_slist_free_all(getHeaders_);
    curl_slist_free_all(postHeaders_);
    if (!tempCaBundle_.empty()) {
        unlink(tempCaBundle_.c_str());
    }
}

void HttpSetup::setTestEndpoint(const std::string& endpoint) {
    curl_slist_free_all(connectToList_);
    connectToList_ = nullptr;
    endpoint_ = endpoint;
    if (endpoint.empty()) {
        return;
    }
    // "::HOST:" = any host, any port, connect to HOST on the same port.
    const bool ipv6Literal = endpoint.find(':') != std::string::npos && endpoint.front() != '[';
    connectTo_ = "::" + (ipv6Literal ? "[" + endpoint + "]" : endpoint) + ":";
    connectToList_ = curl_slist_append(nullptr, connectTo_.c_str());
}

void HttpSetup::addResolved(const ResolvedHost& resolved, int port) {
    if (this->resolved(resolved.host) == nullptr) {
        resolved_.push_back(resolved);
    }
    in6_addr literal6{};
    in_addr literal4{};
    if (inet_pton(AF_INET, resolved.host.c_str(), &literal4) == 1 ||
        inet_pton(AF_INET6, resolved.host.c_str(), &literal6) == 1) {
        return; // libcurl looks nothing up for an address (and its entry syntax has no room for IPv6)
    }
    const std::string entry = resolved.curlEntry(port);
    if (std::find(resolveEntries_.begin(), resolveEntries_.end(), entry) == resolveEntries_.end()) {
        resolveEntries_.push_back(entry);
        resolveList_ = curl_slist_append(resolveList_, entry.c_str());
    }
}

const ResolvedHost* HttpSetup::resolved(const std::string& host) const {
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    }
    for (char& c : bare) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const ResolvedHost& r : resolved_) {
        if (r.host == bare) {
            return &r;
        }
    }
    return nullptr;
}

void HttpSetup::apply(CURL* easy, bool post) const {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (resolveList_ != nullptr) {
        curl_easy_setopt(easy, CURLOPT_RESOLVE, resolveList_);
    }
    // A lookup libcurl still makes (a redirect's host) is bounded by the request's timeout; at
    // the end its resolver thread is left behind rather than waited for.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "corvane-networkquality/1");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, post ? postHeaders_ : getHeaders_);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect (the configuration follows them) never leaves TLS.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // TLS 1.3's AES-128-GCM first: the bulk cipher is most of the CPU a fast link costs both ends,
    // and AES-256 (OpenSSL's first choice) takes 14 rounds to its 10. Every request of a run
    // offers the same list, or libcurl would not multiplex a self probe onto a load connection.
    curl_easy_setopt(easy, CURLOPT_TLS13_CIPHERS,
                     "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    if (!caFile_.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile_.c_str());
    }
    if (!options_.interface.empty()) {
        curl_easy_setopt(easy, CURLOPT_INTERFACE, ("if!" + options_.interface).c_str());
    }
    if (connectToList_ != nullptr) {
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectToList_);
    }
}

std::string interfaceForLocalAddress(const std::string& localIp) {
    in6_addr want6{};
    in_addr want4{};
    const bool is4 = inet_pton(AF_INET, localIp.c_str(), &want4) == 1;
    const bool is6 = !is4 && inet_pton(AF_INET6, localIp.c_str(), &want6) == 1;
    if (!is4 && !is6) {
        return {};
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return {};
    }
    std::string name;
    for (ifaddrs* a = list; a != nullptr && name.empty(); a = a->ifa_next) {
        if (a->ifa_addr == nullptr) {
            continue;
        }
        if (is4 && a->ifa_addr->sa_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if (sin->sin_addr.s_addr == want4.s_addr) {
                name = a->ifa_name;
            }
        } else if (is6 && a->ifa_addr->sa_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            if (std::memcmp(&sin6->sin6_addr, &want6, sizeof want6) == 0) {
                name = a->ifa_name;
            }
        }
    }
    freeifaddrs(list);
    return name;
}

std::string curlErrorText(CURLcode code, const char* errorBuffer) {
    std::string text =
        (errorBuffer != nullptr && errorBuffer[0] != '\0') ? errorBuffer : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    constexpr std::size_t kMaxText = 240; // libcurl's messages can quote a whole host name
    if (text.size() > kMaxText) {
        text = text.substr(0, kMaxText) + "...";
    }
    return text;
}

} // namespace nq

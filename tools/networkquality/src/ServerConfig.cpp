/*
 * Parses and validates a server's JSON configuration into a ServerConfig, and provides URL helpers
 * built on libcurl's URL API. First a bracket scan bounds the nesting. A parse callback then
 * records duplicate keys in the root and in "urls". After parsing, the code checks "version", the
 * three required URLs (current or legacy name) and an optional "test_endpoint". Each URL must be
 * http or https, and all three must share one host. Failures carry ExitCode::Configuration, and
 * any URL in a message is shortened and cleared of control characters.
 */
#include "ServerConfig.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace nq {

namespace {

using Json = nlohmann::json;

struct UrlDeleter {
    // Lets unique_ptr release a CURLU handle with curl_url_cleanup on every return path.
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A configuration is a flat object with one nested "urls" object; anything far deeper is hostile or
// broken. The bound is checked before parsing so no later step (a message, a destructor) walks an
// unbounded tree.
constexpr int kMaxNesting = 32;

// Deepest nesting of objects and arrays in `body`, counting brackets outside strings; stops counting
// once past `limit`.
int nestingDepth(std::string_view body, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    // Example: {"a":["[[",{}]} reaches depth 3. The two brackets inside the string are skipped,
    // and the escape flag stops an escaped quote from ending a string early.
    for (const char c : body) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) {
                // Stopping here means an input deeper than `limit` returns limit + 1 without the
                // rest being scanned.
                break;
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

// What a wrong "version" is, for the message: a number as written, anything else by its kind only.
std::string describeVersion(const Json& value) {
    // Example: a "version" of 2 is reported as "2" and one of "1" as "a string", so the message
    // echoes numbers but never string content.
    if (value.is_number()) {
        return value.dump();
    }
    if (value.is_string()) {
        return "a string";
    }
    if (value.is_array()) {
        return "an array";
    }
    if (value.is_object()) {
        return "an object";
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "true" : "false";
    }
    return "null";
}

Failure invalid(std::string reason) {
    return {ExitCode::Configuration, std::move(reason)};
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

std::optional<std::string> httpUrlHost(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || value == nullptr) {
            return std::nullopt;
        }
        // curl hands back its own allocation, so the part is copied and then freed with curl_free.
        std::string out(value);
        curl_free(value);
        return out;
    };
    const auto scheme = part(CURLUPART_SCHEME);
    const auto host = part(CURLUPART_HOST);
    if (!scheme || !host || host->empty()) {
        return std::nullopt;
    }
    const std::string s = lower(*scheme);
    if (s != "http" && s != "https") {
        return std::nullopt;
    }
    // The host comes back lowercased so that hosts of different URLs compare regardless of case.
    // An IPv6 host still carries its brackets at this point.
    return lower(*host);
}

std::optional<UrlHostPort> httpUrlHostPort(const std::string& url) {
    const auto host = httpUrlHost(url);
    if (!host) {
        return std::nullopt;
    }
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    char* port = nullptr;
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK ||
        port == nullptr) {
        return std::nullopt;
    }
    UrlHostPort out;
    out.port = std::atoi(port);
    curl_free(port);
    out.host = *host;
    // The brackets are stripped so the host has the same form that ResolvedHost uses for an IPv6
    // literal.
    if (out.host.size() > 2 && out.host.front() == '[' && out.host.back() == ']') {
        out.host = out.host.substr(1, out.host.size() - 2);
    }
    return out;
}

std::string shortUrl(const std::string& url) {
    constexpr std::size_t kWhole = 96;     // shown as it is up to this length
    constexpr std::size_t kAuthority = 64; // scheme://host:port, cut beyond this
    constexpr std::size_t kPathStart = 24;
    std::string out;
    if (url.size() <= kWhole) {
        out = url;
    } else {
        const std::size_t scheme = url.find("://");
        const std::size_t hostAt = scheme == std::string::npos ? 0 : scheme + 3;
        // pathAt marks the end of the authority: the first '/', '?' or '#' after the scheme, or
        // the end of the URL.
        const std::size_t pathAt = std::min(url.find_first_of("/?#", hostAt), url.size());
        if (pathAt > kAuthority) {
            out = url.substr(0, kAuthority) + "...";
        } else {
            out = url.substr(0, pathAt) + url.substr(pathAt, kPathStart) + "...";
        }
    }
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // Control characters, newlines included, become '?' so that a URL cannot break a one-line
        // message.
        if (u < 0x20 || u == 0x7f) {
            c = '?';
        }
    }
    return out;
}

Result<ServerConfig> parseServerConfig(std::string_view body) {
    // The scan runs before parsing, so the parser never builds a tree deeper than kMaxNesting.
    if (nestingDepth(body, kMaxNesting) > kMaxNesting) {
        return invalid("the configuration nests objects or arrays deeper than " +
                       std::to_string(kMaxNesting) + " levels");
    }

    // The draft makes a repeated mandatory name invalidate the whole object, which a plain JSON
    // parser silently resolves; the callback sees every key of every object as it is read.
    std::vector<std::set<std::string>> keysPerObject;
    std::vector<std::string> pathOfObjects; // key under which each open object sits ("" for the root)
    std::string lastKey;
    std::string duplicate;
    auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            keysPerObject.emplace_back();
            // At object_start, the last key read is the key this object is the value of, so the
            // "urls" object is recorded under "urls"; the root gets "".
            pathOfObjects.push_back(keysPerObject.size() == 1 ? std::string() : lastKey);
            break;
        case Json::parse_event_t::object_end:
            if (!keysPerObject.empty()) {
                keysPerObject.pop_back();
                pathOfObjects.pop_back();
            }
            break;
        case Json::parse_event_t::key:
            lastKey = parsed.get<std::string>();
            // insert's second member is false when this object already has the key. Only the first
            // such repeat is kept, and only in the root or in its direct "urls" object.
            if (!keysPerObject.empty() && !keysPerObject.back().insert(lastKey).second && duplicate.empty()) {
                const bool inRoot = keysPerObject.size() == 1;
                const bool inUrls = keysPerObject.size() == 2 && pathOfObjects.back() == "urls";
                if (inRoot || inUrls) {
                    duplicate = (inUrls ? "urls." : "") + lastKey;
                }
            }
            break;
        default:
            break;
        }
        // Returning true keeps every parsed value; the callback only observes.
        return true;
    };

    // With exceptions turned off, malformed input yields a discarded value instead of throwing.
    Json doc = Json::parse(body.begin(), body.end(), callback, /*allow_exceptions=*/false);
    if (doc.is_discarded()) {
        return invalid("the configuration is not valid JSON");
    }
    if (!doc.is_object()) {
        return invalid("the configuration is not a JSON object");
    }
    if (!duplicate.empty()) {
        return invalid("the configuration names \"" + duplicate + "\" more than once");
    }

    const auto version = doc.find("version");
    if (version == doc.end()) {
        return invalid("the configuration has no \"version\"");
    }
    // Only a number equal to 1 passes: 1 and 1.0 are accepted, while "1" and 1.5 are not.
    if (!version->is_number() || version->get<double>() != 1.0) {
        return invalid("the configuration's \"version\" is " + describeVersion(*version) + ", expected 1");
    }

    const auto urls = doc.find("urls");
    if (urls == doc.end() || !urls->is_object()) {
        return invalid("the configuration has no \"urls\" object");
    }

    ServerConfig config;
    struct Field {
        const char* name;
        const char* legacyName;
        std::string* target;
    };
    const Field fields[] = {
        {"large_download_url", "large_https_download_url", &config.largeDownloadUrl},
        {"small_download_url", "small_https_download_url", &config.smallDownloadUrl},
        {"upload_url", "https_upload_url", &config.uploadUrl},
    };
    std::optional<std::string> commonHost;
    for (const Field& field : fields) {
        // The current name wins over the legacy one, and the legacy name is read only when the
        // current one is absent. So a non-string current value fails even if the legacy value is
        // valid.
        auto it = urls->find(field.name);
        if (it == urls->end()) {
            it = urls->find(field.legacyName);
        }
        if (it == urls->end()) {
            return invalid(std::string("the configuration has no \"urls.") + field.name + "\"");
        }
        if (!it->is_string()) {
            return invalid(std::string("the configuration's \"urls.") + field.name + "\" is not a string");
        }
        *field.target = it->get<std::string>();
        const auto host = httpUrlHost(*field.target);
        if (!host) {
            return invalid(std::string("the configuration's \"urls.") + field.name +
                           "\" is not an http or https URL");
        }
        if (commonHost && *commonHost != *host) {
            return invalid("the configuration's URLs are not all on one host (" + shortUrl(*commonHost) +
                           ", " + shortUrl(*host) + ")");
        }
        commonHost = host;
    }

    // A null "test_endpoint" counts as absent. An empty string or any non-string value is
    // rejected.
    if (const auto endpoint = doc.find("test_endpoint"); endpoint != doc.end() && !endpoint->is_null()) {
        if (!endpoint->is_string() || endpoint->get<std::string>().empty()) {
            return invalid("the configuration's \"test_endpoint\" is not a host name");
        }
        config.testEndpoint = endpoint->get<std::string>();
    }

    return config;
}

} // namespace nq

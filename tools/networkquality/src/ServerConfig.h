#pragma once

// Server discovery as draft-ietf-ippm-responsiveness defines it: a JSON object with "version" 1 and
// "urls" holding "large_download_url", "small_download_url" and "upload_url", all on one host, and
// an optional "test_endpoint" that overrides the address the client connects to.

#include "Failure.h"

#include <optional>
#include <string>
#include <string_view>

namespace nq {

struct ServerConfig {
    std::string largeDownloadUrl;
    std::string smallDownloadUrl;
    std::string uploadUrl;
    std::string testEndpoint; // empty when the configuration names none
};

// Validates the body of a configuration response. Any violation of the draft's rules (not JSON, not an
// object, a version other than 1, a missing or repeated mandatory field, a URL that is not http or
// https, URLs on different hosts) yields a configuration failure with a one-line reason. Unknown names are
// ignored. Where a draft name is missing, the older names that Apple's servers also publish
// ("large_https_download_url", "small_https_download_url", "https_upload_url") are accepted instead.
Result<ServerConfig> parseServerConfig(std::string_view body);

// The host part of an http or https URL, lower-cased; absent when the URL is not one.
std::optional<std::string> httpUrlHost(const std::string& url);

struct UrlHostPort {
    std::string host; // lower-cased, without brackets for an IPv6 literal
    int port = 0;     // the scheme's default when the URL names none
};
std::optional<UrlHostPort> httpUrlHostPort(const std::string& url);

// A URL as a reason line shows it: whole when it is short, else its scheme and host (themselves
// cut when long) and the start of its path, then "...". Control characters become '?', so the
// reason stays one line.
std::string shortUrl(const std::string& url);

} // namespace nq

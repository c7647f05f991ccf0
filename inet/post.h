// One HTTP POST of a small body, for notifications: the same proxy rules,
// proxy login, certificate checks and time-outs as the collector's fetches,
// and a time limit of its own. Blocking; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace inet {

struct PostRequest
{
    std::string url; // http or https only
    std::string body;
    std::string contentType;          // "application/json"
    std::optional<std::string> proxy; // none: the standard proxy environment variables
    std::string proxyUser;            // empty: no login to the proxy
    std::string proxyPassword;
    std::string caFile; // trusted besides the system's; empty: CURL_CA_BUNDLE or SSL_CERT_FILE
    std::string agent;
    std::chrono::milliseconds timeout{10000}; // for the whole POST, connecting included
};

struct PostResult
{
    std::int32_t code = 0;        // the HTTP status, or -1 when no response came
    std::string reason;           // -1: libcurl's message
    std::uint32_t retryAfter = 0; // seconds the server asked for with Retry-After
};

// Redirects are not followed: a 3xx is the result.
PostResult Post(const PostRequest& request);

} // namespace inet

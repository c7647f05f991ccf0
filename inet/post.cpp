/*
 * Sends one blocking HTTP POST through a fresh libcurl easy handle and turns the outcome into a
 * PostResult. Options are gathered first, with failures collected in one flag, and the transfer
 * runs only if libcurl accepted them all. Each call owns its handle and header list, so calls
 * share only the one-time libcurl start-up and the time-outs read from CurrentTimeouts. The
 * response body is thrown away; only the status and Retry-After are kept.
 */
#include "inet/post.h"

#include "inet/timeouts.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace inet {
namespace {

struct EasyDeleter
{
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The response body is of no interest; reading it keeps the connection sane.
size_t Discard(char* /*data*/, size_t size, size_t count, void* /*user*/)
{
    // A count other than the full one would make libcurl fail the transfer with a write error.
    return size * count;
}

} // namespace

PostResult Post(const PostRequest& request)
{
    PostResult result;
    // Stands on every early return below; only a completed transfer replaces it with the HTTP
    // status.
    result.code = -1;
    // Never cleaned up, as in session.cpp: other handles may outlive us.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    // The outcome is kept in a static, so a failed start is reported by every later call without
    // another try.
    if (!ready) {
        result.reason = "libcurl cannot start";
        return result;
    }
    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    const std::string header = "Content-Type: " + request.contentType;
    // libcurl borrows this list and the body's bytes without copying them, so both must live until
    // the transfer ends.
    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, header.c_str()));
    if (!easy || !headers) {
        result.reason = "the request could not be started";
        return result;
    }
    CURL* e = easy.get();
    char errorText[CURL_ERROR_SIZE] = {};
    bool ok = true;
    // The argument is evaluated before the call, so later options are still applied after a
    // failure, but ok never turns true again.
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    const Timeouts timeouts = CurrentTimeouts();
    set(curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()));
    set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    // HTTP/1.1 as the pages: over HTTP/2 libcurl 7.88 fails a POST that the
    // server answers before reading its body (a stream reset).
    set(curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(timeouts.connect.count())));
    set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.stall.count())));
    set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()));
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data()));
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size())));
    set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Discard));
    set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText));
    if (!request.agent.empty())
        set(curl_easy_setopt(e, CURLOPT_USERAGENT, request.agent.c_str()));
    // A proxy that is present but empty turns proxying off, environment variables included.
    if (request.proxy) {
        set(curl_easy_setopt(e, CURLOPT_PROXY, request.proxy->c_str()));
        set(curl_easy_setopt(e, CURLOPT_NOPROXY, ""));
    }
    if (!request.proxyUser.empty()) {
        set(curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, request.proxyUser.c_str()));
        set(curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, request.proxyPassword.c_str()));
        set(curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_ANY));
    }
    // As the pages' sessions read them; libcurl itself does not.
    std::string caFile = request.caFile;
    // The first non-empty value wins: the request's own file, then CURL_CA_BUNDLE, then
    // SSL_CERT_FILE.
    for (const char* variable : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* value = std::getenv(variable);
        if (caFile.empty() && value && *value)
            caFile = value;
    }
    // The system's certificate directory stays trusted beside the bundle.
    if (!caFile.empty())
        set(curl_easy_setopt(e, CURLOPT_CAINFO, caFile.c_str()));
    set(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())));
    if (!ok) {
        result.reason = "the request could not be set up";
        return result;
    }
    const CURLcode code = curl_easy_perform(e);
    if (code != CURLE_OK) {
        // The buffer starts zeroed, so an empty first byte means libcurl wrote no detail.
        result.reason = errorText[0] ? errorText : curl_easy_strerror(code);
        return result;
    }
    // An HTTP error is still a completed transfer: a 404 gives code 404 and an empty reason.
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t retryAfter = 0;
    curl_easy_getinfo(e, CURLINFO_RETRY_AFTER, &retryAfter);
    result.code = static_cast<std::int32_t>(status);
    result.retryAfter = retryAfter > 0 ? static_cast<std::uint32_t>(retryAfter) : 0;
    return result;
}

} // namespace inet

// Conditional requests: what the session's table knows of a URL sent as
// If-None-Match and If-Modified-Since, and a fresh response's validators kept.
#include "inet/validators.h"

#include "inet/handle.h"
#include "inet/wininet.h"

#include <curl/curl.h>

#include <memory>
#include <string>
#include <utility>

namespace {

using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The URL as the validator table knows it: no user name or password, so none
// is ever stored; empty when it cannot be parsed.
std::string WithoutLogin(const char* url)
{
    const UrlPtr parsed(curl_url(), curl_url_cleanup);
    char* text = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK ||
        curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
        curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        return {};
    std::string result(text);
    curl_free(text);
    return result;
}

// The value of a header of the final response, empty when it has none.
std::string ResponseHeader(CURL* easy, const char* name)
{
    curl_header* header = nullptr;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK)
        return {};
    return header->value;
}

} // namespace

std::string inet::ValidatorKey(const std::string& url)
{
    return WithoutLogin(url.c_str());
}

bool inet::AskIfNewer(Request& r, const Session& s, const char* url)
{
    if (!s.validators)
        return true;
    r.validatorKey = WithoutLogin(url);
    const auto known = s.validators->find(r.validatorKey);
    if (r.validatorKey.empty() || known == s.validators->end())
        return true;
    curl_slist* list = nullptr;
    const auto add = [&list](const std::string& header) {
        curl_slist* longer = curl_slist_append(list, header.c_str());
        if (!longer)
            curl_slist_free_all(list);
        list = longer;
    };
    if (!known->second.etag.empty())
        add("If-None-Match: " + known->second.etag);
    if (list && !known->second.lastModified.empty())
        add("If-Modified-Since: " + known->second.lastModified);
    r.headers.reset(list);
    return curl_easy_setopt(r.easy.get(), CURLOPT_HTTPHEADER, list) == CURLE_OK;
}

void inet::KeepValidators(const Request& r, const Session& s, long status)
{
    if (!s.validators || r.validatorKey.empty() || status < 200 || status >= 300)
        return;
    inet::Validators seen{ResponseHeader(r.easy.get(), "ETag"),
                          ResponseHeader(r.easy.get(), "Last-Modified")};
    if (seen.etag.empty() && seen.lastModified.empty())
        s.validators->erase(r.validatorKey);
    else
        (*s.validators)[r.validatorKey] = std::move(seen);
}

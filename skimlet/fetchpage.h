// One page fetched as a collection run fetches it (the collector's proxy,
// login and FetchURL), for hosts that want the page itself rather than a cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TSkimlet;

struct TFetchedPage
{
    // True when at least one byte of body arrived.
    bool Ok = false;
    std::string Page;
    // As OnCollectError gives it: -1 when the URL cannot be opened, else the
    // HTTP status of 300 or above; 0 for an empty body.
    std::int32_t ErrorCode = 0;
    // Why, for -1 through the browser ("connection refused"); else empty.
    std::string Reason;
    // The response's Content-Type header, empty when it had none; a rendered
    // page is written in UTF-8.
    std::string ContentType;
};

// Uses the Proxy, ProxyUserID and ProxyPassword of `settings`, and neither its
// items nor its events. The body passes through a file in a private temporary
// directory, not the dump file, so it may run beside a collection. Raises
// EInOutError as FetchURL does. Any thread.
// With the Browser of `settings` the page is rendered, and waits for up to
// three texts in order (`awaited`: a value, or an item's markers).
TFetchedPage FetchPage(const TSkimlet& settings, const std::string& url,
                       const std::vector<std::string>& awaited = {});

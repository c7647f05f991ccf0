// One page fetched as a collection run fetches it (the collector's proxy,
// login and FetchURL), for hosts that want the page itself rather than a cut.
#pragma once

#include <cstdint>
#include <string>

class TSkimlet;

struct TFetchedPage
{
    // True when at least one byte of body arrived.
    bool Ok = false;
    std::string Page;
    // As OnCollectError gives it: -1 when the URL cannot be opened, else the
    // HTTP status of 300 or above; 0 for an empty body.
    std::int32_t ErrorCode = 0;
};

// Uses the Proxy, ProxyUserID and ProxyPassword of `settings`, and neither its
// items nor its events. The body passes through a file in a private temporary
// directory, not the dump file, so it may run beside a collection. Raises
// EInOutError as FetchURL does. Any thread.
TFetchedPage FetchPage(const TSkimlet& settings, const std::string& url);

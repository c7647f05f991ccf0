// A request's proxy and the proxy's credentials, and a proxy's 407 as the
// response. Private to the internet layer.
#pragma once

#include <curl/curl.h>

namespace inet {

struct Request;
struct Session;

// The session's proxy and credentials on `easy`; false when libcurl refuses one.
bool ConfigureProxy(CURL* easy, const Session& s);

// For a transfer that ended before a final header block: a proxy's 407 that
// stands as the response makes its headers the final ones.
void SettleProxyRefusal(Request& r);

// Opening a request whose status is 407 records the proxy's refusal.
void SetProxyFailure(const Request& r);

} // namespace inet

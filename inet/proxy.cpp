// Proxies: checking the one a session is given, the proxy and credentials of
// a request, and a proxy's 407 taken as a request's response.
#include "inet/proxy.h"

#include "inet/handle.h"
#include "inet/lastfetch.h"
#include "inet/wininet.h"

#include <memory>
#include <string>

namespace {

// The address the response came from: the proxy, for a 407.
std::string PeerOf(const inet::Request& r)
{
    char* ip = nullptr;
    long port = 0;
    curl_easy_getinfo(r.easy.get(), CURLINFO_PRIMARY_IP, &ip);
    curl_easy_getinfo(r.easy.get(), CURLINFO_PRIMARY_PORT, &port);
    const std::string host = ip && *ip ? ip : "the proxy";
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

} // namespace

bool inet::ConfigureProxy(CURL* e, const Session& s)
{
    bool ok = true;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    if (s.explicitProxy) {
        set(curl_easy_setopt(e, CURLOPT_PROXY, s.proxy.c_str()));
        set(curl_easy_setopt(e, CURLOPT_NOPROXY, "")); // not even no_proxy bypasses it
    }
    // Without CURLOPT_PROXY libcurl itself honours http_proxy, https_proxy and no_proxy.
    if (!s.proxyUser.empty()) {
        set(curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, s.proxyUser.c_str()));
        set(curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, s.proxyPassword.c_str()));
        set(curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_ANY));
    }
    return ok;
}

void inet::SettleProxyRefusal(Request& r)
{
    long connectCode = 0;
    curl_easy_getinfo(r.easy.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (r.proxyRefused && r.result == CURLE_OK) {
        r.headersDone = true; // a 407 with an empty body
    } else if (connectCode == 407) {
        r.connectRefused = true;
        r.headersDone = true;
        r.result = CURLE_OK; // its body, empty, has ended
    }
}

void inet::SetProxyFailure(const Request& r)
{
    SetLastFailure(static_cast<DWORD>(CURLE_LOGIN_DENIED),
                   "proxy authentication failed at " + PeerOf(r));
}

// A proxy that cannot be parsed fails the session rather than every request.
bool InternetCheckProxyA(const char* proxy)
{
    if (!proxy || !*proxy) {
        inet::SetLastFailure(static_cast<DWORD>(CURLE_URL_MALFORMAT), "no proxy given");
        return false;
    }
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) {
        inet::SetCurlFailure(CURLE_OUT_OF_MEMORY, nullptr);
        return false;
    }
    const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, proxy, CURLU_GUESS_SCHEME);
    if (code != CURLUE_OK) {
        inet::SetLastFailure(static_cast<DWORD>(CURLE_URL_MALFORMAT), curl_url_strerror(code));
        return false;
    }
    return true;
}

// Sessions: opening one with its proxy and CA bundle, its options, and
// closing a session or a request.
#include "inet/handle.h"
#include "inet/wininet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool CurlReady()
{
    // Never cleaned up: handles may still be closed from static destructors.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

} // namespace

// The proxy bypass list is not supported: an explicit proxy serves every host.
HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy,
                        const char* /*proxyBypass*/, DWORD /*flags*/)
{
    if (!CurlReady())
        return nullptr;
    if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_PROXY)
        return nullptr;
    if (accessType == INTERNET_OPEN_TYPE_PROXY && !InternetCheckProxyA(proxy))
        return nullptr;
    auto session = std::make_unique<inet::Session>();
    session->multi.reset(curl_multi_init());
    if (!session->multi)
        return nullptr;
    session->agent = agent ? agent : "";
    if (accessType == INTERNET_OPEN_TYPE_PROXY) {
        session->proxy = proxy;
        session->explicitProxy = true;
    }
    // As curl reads them; libcurl itself does not.
    for (const char* variable : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            session->caFile = value;
            break;
        }
    }
    return session.release();
}

bool InternetSetOptionA(HINTERNET session, DWORD option, const void* buffer, DWORD bufferLength)
{
    inet::Session* s = inet::AsSession(session);
    if (!s || (!buffer && bufferLength > 0))
        return false;
    const auto text = [&] { return std::string(static_cast<const char*>(buffer), bufferLength); };
    switch (option) {
    case INTERNET_OPTION_PROXY_USERNAME:
        s->proxyUser = text();
        return true;
    case INTERNET_OPTION_PROXY_PASSWORD:
        s->proxyPassword = text();
        return true;
    case INTERNET_OPTION_HTTP_DECODING:
        if (bufferLength != sizeof(DWORD))
            return false;
        s->decoding = *static_cast<const DWORD*>(buffer) != 0;
        return true;
    case INTERNET_OPTION_MAX_BODY:
        if (bufferLength != sizeof(std::uint64_t))
            return false;
        std::memcpy(&s->maxBody, buffer, sizeof s->maxBody);
        return true;
    case INTERNET_OPTION_CA_FILE:
        s->caFile = text();
        return true;
    case INTERNET_OPTION_VALIDATORS:
        if (bufferLength != sizeof(inet::ValidatorTable*))
            return false;
        std::memcpy(&s->validators, buffer, sizeof s->validators);
        return true;
    default:
        return false;
    }
}

bool InternetCloseHandle(HINTERNET handle)
{
    if (inet::Request* r = inet::AsRequest(handle)) {
        auto& owned = r->owner.requests;
        owned.erase(
            std::find_if(owned.begin(), owned.end(), [r](const auto& p) { return p.get() == r; }));
        return true;
    }
    if (inet::Session* s = inet::AsSession(handle)) {
        std::unique_ptr<inet::Session> owned(s); // its requests go first, then the multi handle
        return true;
    }
    return false;
}

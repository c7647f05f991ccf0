// The calls on libcurl's multi interface, pull style: the caller's thread
// drives the transfer inside InternetOpenUrlA and InternetReadFile, no thread
// of our own runs.
//
// Body bytes go straight into the buffer of the read in progress; bytes that
// arrive while no read waits (during the open, or past a full buffer) are
// parked per request. Once more than kParkLimit bytes are parked the transfer
// is paused, so memory stays bounded however large the body and however slow
// the reader. A paused transfer is exempt from libcurl's low-speed check and
// unpausing restarts that check's clock (libcurl >= 7.75), so a caller that
// simply hasn't read yet is never taken for a stalled server.
//
// A read that meets a failed transfer first hands out the bytes that arrived
// before the failure (true, maybe fewer than asked); the next read fails.
//
// A 407 block is final only once its body starts or the transfer ends: with
// proxy credentials libcurl answers it with a new request, and then passes
// no byte of its body on.
//
// Not supported: the proxy bypass list of InternetOpenA (an explicit proxy
// serves every host), the context argument and flags other than the caching
// ones (all ignored), and extra request headers (refused).
#include "inet/wininet.h"

#include "inet/parkedbuffer.h"
#include "inet/timeouts.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kReceiveBuffer = 256 * 1024;
constexpr std::size_t kParkLimit = 256 * 1024;
constexpr int kPollSliceMs = 1000; // libcurl shortens it to its own next time-out

struct EasyDeleter
{
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter
{
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
struct ListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;
using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

bool CurlReady()
{
    // Never cleaned up: handles may still be closed from static destructors.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
               return p == (t >= 'A' && t <= 'Z' ? char(t - 'A' + 'a') : t);
           });
}

// The calling thread's last failure, read by InternetGetLastResponseInfoA.
struct LastFailure
{
    DWORD error = 0;
    std::string text;
};
thread_local LastFailure t_lastFailure;
thread_local DWORD t_lastRetryAfter = 0;
thread_local std::string t_lastContentType;

void SetLastFailure(DWORD error, std::string text)
{
    t_lastFailure.error = error;
    t_lastFailure.text = std::move(text);
}

// libcurl's detailed message when it wrote one, else the text of its code.
void SetCurlFailure(CURLcode code, const char* detail)
{
    SetLastFailure(static_cast<DWORD>(code), detail && *detail ? detail : curl_easy_strerror(code));
}

// 61440 as "61,440".
std::string WithThousands(curl_off_t number)
{
    std::string digits = std::to_string(number);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string_view Trim(std::string_view s)
{
    constexpr std::string_view space = " \t\r\n";
    const auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

} // namespace

struct InternetHandle
{
    enum class Kind
    {
        Session,
        Request
    };

    explicit InternetHandle(Kind k) : kind(k) {}
    virtual ~InternetHandle() = default;
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;

    const Kind kind;
};

namespace {

struct Session;

struct Request final : InternetHandle
{
    Request(Session& owner, CURLM* multi)
        : InternetHandle(Kind::Request), owner(owner), multi(multi)
    {}
    ~Request() override
    {
        if (added)
            curl_multi_remove_handle(multi, easy.get());
    }

    void Finish(CURLcode code)
    {
        finished = true;
        result = code;
    }

    Session& owner;
    CURLM* multi;
    EasyPtr easy;
    bool added = false;

    bool headersDone = false;     // the final response's header block is complete
    bool proxyRefused = false;    // a 407 block ended: final unless libcurl asks again
    bool locationInBlock = false; // the current header block names a redirect target
    bool paused = false;
    bool finished = false;
    CURLcode result = CURLE_OK;

    char errorText[CURL_ERROR_SIZE] = {}; // libcurl's message for `result`
    ListPtr headers;                      // the conditional ones
    std::string validatorKey;             // empty: no table to answer to
    std::uint64_t maxBody = 0;
    std::uint64_t received = 0; // body bytes handed to this layer
    bool tooLarge = false;
    bool connectRefused = false; // the proxy's 407 to CONNECT stands as the response

    inet::ParkedBuffer parked;
    char* dest = nullptr; // free part of the buffer of the read in progress
    std::size_t destRoom = 0;
};

struct Session final : InternetHandle
{
    Session() : InternetHandle(Kind::Session) {}

    MultiPtr multi;
    std::string agent;
    std::string proxy;
    bool explicitProxy = false;
    std::string proxyUser;
    std::string proxyPassword;
    bool decoding = false;
    std::uint64_t maxBody = 0;
    std::string caFile;
    inet::ValidatorTable* validators = nullptr;
    std::vector<std::unique_ptr<Request>> requests; // after `multi`: destroyed before it
};

Request* AsRequest(HINTERNET handle)
{
    return handle && handle->kind == InternetHandle::Kind::Request ? static_cast<Request*>(handle)
                                                                   : nullptr;
}

Session* AsSession(HINTERNET handle)
{
    return handle && handle->kind == InternetHandle::Kind::Session ? static_cast<Session*>(handle)
                                                                   : nullptr;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto& r = *static_cast<Request*>(user);
    const std::string_view line(data, size * count);
    if (r.headersDone)
        return line.size(); // trailers
    if (StartsWithIgnoreCase(line, "http/")) {
        r.locationInBlock = false;
        r.proxyRefused = false;
    } else if (Trim(line).empty()) {
        // End of a header block. libcurl goes on past interim (1xx) responses
        // and past a 3xx carrying a non-empty Location, which it follows or
        // fails on (too many redirects, scheme not allowed). Its redirect URL
        // info is only filled when it does not follow, so decide here.
        long code = 0;
        curl_easy_getinfo(r.easy.get(), CURLINFO_RESPONSE_CODE, &code);
        const bool interim = code >= 100 && code < 200;
        const bool redirected = code >= 300 && code < 400 && r.locationInBlock;
        r.proxyRefused = code == 407;
        r.headersDone = !interim && !redirected && !r.proxyRefused;
        r.locationInBlock = false;
    } else if (StartsWithIgnoreCase(line, "location:") && !Trim(line.substr(9)).empty()) {
        r.locationInBlock = true;
    }
    return line.size();
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto& r = *static_cast<Request*>(user);
    const std::size_t total = size * count;
    if (r.proxyRefused) // libcurl gave up on the proxy: its 407 is the response
        r.headersDone = true;
    if (r.maxBody > 0 && total > r.maxBody - r.received) {
        r.tooLarge = true;
        return 0; // fails the transfer: not a byte past the limit is handed on
    }
    // Parked bytes always go out before the read's buffer gets new ones, so
    // room in that buffer means nothing is parked and no pause is needed.
    if (r.destRoom == 0 && r.parked.Size() >= kParkLimit) {
        r.paused = true;
        return CURL_WRITEFUNC_PAUSE; // libcurl keeps this chunk and hands it over on unpause
    }
    r.received += total;
    const std::size_t direct = std::min(total, r.destRoom);
    if (direct > 0) {
        std::memcpy(r.dest, data, direct);
        r.dest += direct;
        r.destRoom -= direct;
    }
    r.parked.Park(data + direct, total - direct);
    return total;
}

void CollectFinished(CURLM* multi)
{
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        void* owner = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
        if (owner)
            static_cast<Request*>(owner)->Finish(msg->data.result);
    }
}

// Runs the session's transfers (all of them: they share connections) until
// `ready()` or until this request's transfer ends. Performs before polling, so
// data already waiting costs no wait.
template <class Ready> void Drive(Request& r, Ready ready)
{
    for (;;) {
        if (r.finished || r.paused || ready())
            return;
        int running = 0;
        if (curl_multi_perform(r.multi, &running) != CURLM_OK) {
            r.Finish(CURLE_RECV_ERROR);
            return;
        }
        CollectFinished(r.multi);
        if (r.finished || r.paused || ready())
            return;
        if (curl_multi_poll(r.multi, nullptr, 0, kPollSliceMs, nullptr) != CURLM_OK) {
            r.Finish(CURLE_RECV_ERROR);
            return;
        }
    }
}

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

bool Configure(Request& r, const Session& s, const char* url)
{
    CURL* e = r.easy.get();
    bool ok = true;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(e, CURLOPT_PRIVATE, static_cast<void*>(&r)));
    set(curl_easy_setopt(e, CURLOPT_URL, url));
    set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects));
    const inet::Timeouts timeouts = inet::CurrentTimeouts(); // 60 s and 30 s but in tests
    set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(timeouts.connect.count())));
    set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L)); // bytes/s, for LOW_SPEED_TIME in a row
    set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.stall.count())));
    set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    // Pausing HTTP/2 streams is unreliable in libcurl 7.88; one keep-alive
    // connection per transfer is all the callers need.
    set(curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer));
    set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader));
    set(curl_easy_setopt(e, CURLOPT_HEADERDATA, static_cast<void*>(&r)));
    set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody));
    set(curl_easy_setopt(e, CURLOPT_WRITEDATA, static_cast<void*>(&r)));
    set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r.errorText));
    if (!s.agent.empty())
        set(curl_easy_setopt(e, CURLOPT_USERAGENT, s.agent.c_str()));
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
    if (s.decoding)
        set(curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "")); // all that libcurl decodes
    r.maxBody = s.maxBody;
    if (s.maxBody > 0)
        set(curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.maxBody)));
    // The system's certificate directory stays trusted beside the bundle.
    if (!s.caFile.empty())
        set(curl_easy_setopt(e, CURLOPT_CAINFO, s.caFile.c_str()));
    if (s.validators) {
        r.validatorKey = WithoutLogin(url);
        const auto known = s.validators->find(r.validatorKey);
        if (!r.validatorKey.empty() && known != s.validators->end()) {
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
            set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, list));
        }
    }
    return ok;
}

} // namespace

namespace {

// The record for a failed transfer: ours for a body past the limit, and for a
// body cut short how short, which libcurl's message does not say.
void SetTransferFailure(const Request& r)
{
    curl_off_t received = 0;
    curl_off_t announced = -1;
    curl_easy_getinfo(r.easy.get(), CURLINFO_SIZE_DOWNLOAD_T, &received);
    curl_easy_getinfo(r.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (r.tooLarge || r.result == CURLE_FILESIZE_EXCEEDED)
        SetLastFailure(static_cast<DWORD>(CURLE_FILESIZE_EXCEEDED),
                       "the page is larger than " + std::to_string(r.maxBody) + " bytes");
    else if (r.result == CURLE_PARTIAL_FILE && announced > 0)
        SetLastFailure(static_cast<DWORD>(r.result),
                       "transfer ended early: " + WithThousands(received) + " of " +
                           WithThousands(announced) + " bytes");
    else
        SetCurlFailure(r.result, r.errorText);
}

// The record for a failed open: the transfer's reason, or ours when it had none.
void SetOpenFailure(const Request& r)
{
    if (r.finished && r.result != CURLE_OK)
        SetTransferFailure(r);
    else
        SetLastFailure(static_cast<DWORD>(CURLE_FAILED_INIT), "the request could not be started");
}

long StatusOf(const Request& r)
{
    if (r.connectRefused)
        return 407;
    long code = 0;
    curl_easy_getinfo(r.easy.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// The address the response came from: the proxy, for a 407.
std::string PeerOf(const Request& r)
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

std::string inet::ValidatorKey(const std::string& url)
{
    return WithoutLogin(url.c_str());
}

bool InternetSetOptionA(HINTERNET session, DWORD option, const void* buffer, DWORD bufferLength)
{
    Session* s = AsSession(session);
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

// A proxy that cannot be parsed fails the session rather than every request.
bool InternetCheckProxyA(const char* proxy)
{
    if (!proxy || !*proxy) {
        SetLastFailure(static_cast<DWORD>(CURLE_URL_MALFORMAT), "no proxy given");
        return false;
    }
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) {
        SetCurlFailure(CURLE_OUT_OF_MEMORY, nullptr);
        return false;
    }
    const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, proxy, CURLU_GUESS_SCHEME);
    if (code != CURLUE_OK) {
        SetLastFailure(static_cast<DWORD>(CURLE_URL_MALFORMAT), curl_url_strerror(code));
        return false;
    }
    return true;
}

bool InternetGetLastResponseInfoA(DWORD* error, char* buffer, DWORD* bufferLength)
{
    if (!error || !bufferLength)
        return false;
    *error = t_lastFailure.error;
    const std::string& text = t_lastFailure.text;
    if (!buffer || *bufferLength <= text.size()) {
        *bufferLength = static_cast<DWORD>(text.size() + 1);
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *bufferLength = static_cast<DWORD>(text.size());
    return true;
}

const char* InternetGetLastContentType()
{
    return t_lastContentType.c_str();
}

DWORD InternetGetLastRetryAfter()
{
    return t_lastRetryAfter;
}

HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy,
                        const char* /*proxyBypass*/, DWORD /*flags*/)
{
    if (!CurlReady())
        return nullptr;
    if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_PROXY)
        return nullptr;
    if (accessType == INTERNET_OPEN_TYPE_PROXY && !InternetCheckProxyA(proxy))
        return nullptr;
    auto session = std::make_unique<Session>();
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

HINTERNET InternetOpenUrlA(HINTERNET session, const char* url, const char* headers,
                           DWORD headersLength, DWORD /*flags*/, DWORD_PTR /*context*/)
{
    // What the last failure tells is this fetch's from here on.
    SetLastFailure(0, {});
    Session* s = AsSession(session);
    if (!s || !url || (headers && headersLength > 0))
        return nullptr;
    auto r = std::make_unique<Request>(*s, s->multi.get());
    r->easy.reset(curl_easy_init());
    if (!r->easy)
        return nullptr;
    if (!Configure(*r, *s, url) ||
        curl_multi_add_handle(s->multi.get(), r->easy.get()) != CURLM_OK) {
        SetOpenFailure(*r);
        return nullptr;
    }
    r->added = true;

    Drive(*r, [&r] { return r->headersDone; });
    if (r->finished && !r->headersDone) {
        long connectCode = 0;
        curl_easy_getinfo(r->easy.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
        if (r->proxyRefused && r->result == CURLE_OK) {
            r->headersDone = true; // a 407 with an empty body
        } else if (connectCode == 407) {
            r->connectRefused = true;
            r->headersDone = true;
            r->result = CURLE_OK; // its body, empty, has ended
        }
    }
    if (!r->headersDone) {
        SetOpenFailure(*r); // the transfer ended first: refused, unreachable, bad redirect...
        return nullptr;
    }
    curl_off_t retryAfter = 0;
    curl_easy_getinfo(r->easy.get(), CURLINFO_RETRY_AFTER, &retryAfter);
    t_lastRetryAfter = retryAfter > 0 ? static_cast<DWORD>(retryAfter) : 0;
    const long status = StatusOf(*r);
    if (status == 407)
        SetLastFailure(static_cast<DWORD>(CURLE_LOGIN_DENIED),
                       "proxy authentication failed at " + PeerOf(*r));
    if (s->validators && !r->validatorKey.empty() && status >= 200 && status < 300) {
        inet::Validators seen{ResponseHeader(r->easy.get(), "ETag"),
                              ResponseHeader(r->easy.get(), "Last-Modified")};
        if (seen.etag.empty() && seen.lastModified.empty())
            s->validators->erase(r->validatorKey);
        else
            (*s->validators)[r->validatorKey] = std::move(seen);
    }
    const char* contentType = nullptr;
    curl_easy_getinfo(r->easy.get(), CURLINFO_CONTENT_TYPE, &contentType);
    t_lastContentType = contentType ? contentType : "";

    s->requests.push_back(std::move(r));
    return s->requests.back().get();
}

bool HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength,
                    DWORD* /*index*/)
{
    Request* r = AsRequest(request);
    if (!r || infoLevel != (HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER) || !buffer ||
        !bufferLength || *bufferLength < sizeof(std::uint32_t)) {
        return false;
    }
    const long code = StatusOf(*r);
    if (code <= 0)
        return false;
    const auto status = static_cast<std::uint32_t>(code);
    std::memcpy(buffer, &status, sizeof status);
    *bufferLength = sizeof status;
    return true;
}

bool InternetReadFile(HINTERNET request, void* buffer, DWORD bytesToRead, DWORD* bytesRead)
{
    if (bytesRead)
        *bytesRead = 0;
    Request* r = AsRequest(request);
    if (!r || !bytesRead || (!buffer && bytesToRead > 0))
        return false;
    auto* out = static_cast<char*>(buffer);
    std::size_t got = r->parked.Take(out, bytesToRead);
    if (got < bytesToRead && !r->finished) {
        // Set the destination first: unpausing may deliver held bytes at once.
        r->dest = out + got;
        r->destRoom = bytesToRead - got;
        if (r->paused) {
            r->paused = false;
            if (const CURLcode code = curl_easy_pause(r->easy.get(), CURLPAUSE_CONT))
                r->Finish(code);
        }
        Drive(*r, [r] { return r->destRoom == 0; });
        got = bytesToRead - r->destRoom;
        r->dest = nullptr;
        r->destRoom = 0;
    }
    // The bytes before a failure are handed out first; the failure is on
    // record from then on, since a reader that got a short read reads no more.
    if (got < bytesToRead && r->finished && r->result != CURLE_OK) {
        SetTransferFailure(*r);
        if (got == 0)
            return false;
    }
    *bytesRead = static_cast<DWORD>(got);
    return true;
}

bool InternetCloseHandle(HINTERNET handle)
{
    if (Request* r = AsRequest(handle)) {
        auto& owned = r->owner.requests;
        owned.erase(
            std::find_if(owned.begin(), owned.end(), [r](const auto& p) { return p.get() == r; }));
        return true;
    }
    if (Session* s = AsSession(handle)) {
        std::unique_ptr<Session> owned(s); // its requests go first, then the multi handle
        return true;
    }
    return false;
}

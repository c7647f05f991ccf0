// Opening a request, its status and the reading of its body: libcurl's multi
// interface driven by the caller's thread, no thread of our own.
//
// Body bytes go straight into the buffer of the read in progress; bytes that
// arrive while no read waits (during the open, or past a full buffer) are
// parked per request. Once more than kParkLimit bytes are parked the
// transfer is paused, so memory stays bounded however
// large the body and however slow the reader. A paused transfer is exempt from
// libcurl's low-speed check and unpausing restarts that check's clock (libcurl
// >= 7.75), so a caller that simply hasn't read yet is never taken for a
// stalled server.
//
// A coded page (--compressed) is parked as it came and decoded by the read,
// never further than the read's room and the page's size limit.
//
// A read that meets a failed transfer first hands out the bytes that arrived
// before the failure (true, maybe fewer than asked); the next read fails.
//
// A 407 block is final only once its body starts or the transfer ends: with
// proxy credentials libcurl answers it with a new request, and then passes
// no byte of its body on.
//
// Not supported: the context argument and flags other than the caching ones
// (all ignored), and extra request headers (refused).
#include "inet/decoder.h"
#include "inet/handle.h"
#include "inet/lastfetch.h"
#include "inet/proxy.h"
#include "inet/timeouts.h"
#include "inet/validators.h"
#include "inet/wininet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace inet {
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kReceiveBuffer = 256 * 1024;
constexpr std::size_t kParkLimit = 256 * 1024;
constexpr int kPollSliceMs = 1000; // libcurl shortens it to its own next time-out

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
               return p == (t >= 'A' && t <= 'Z' ? char(t - 'A' + 'a') : t);
           });
}

std::string_view Trim(std::string_view s)
{
    constexpr std::string_view space = " \t\r\n";
    const auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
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
        r.contentEncoding.clear();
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
    } else if (StartsWithIgnoreCase(line, "content-encoding:")) {
        // Several headers are one list of codings, applied in order.
        if (!r.contentEncoding.empty())
            r.contentEncoding += ", ";
        r.contentEncoding += Trim(line.substr(17));
    }
    return line.size();
}

// Decodes coded bytes into out, no further than the page's size limit: one
// byte past it tells a page that is too large, and is not handed on. Moves
// in and out past what was used; false when the page failed.
bool DecodeInto(Request& r, const char*& in, std::size_t& inSize, char*& out, std::size_t& room)
{
    std::size_t allowed = room;
    if (r.maxBody > 0)
        allowed =
            static_cast<std::size_t>(std::min<std::uint64_t>(room, r.maxBody - r.received + 1));
    char* const start = out;
    const bool ok = r.decoder->Decode(in, inSize, out, allowed);
    r.received += static_cast<std::uint64_t>(out - start);
    if (r.maxBody > 0 && r.received > r.maxBody) {
        r.tooLarge = true;
        r.received = r.maxBody;
        --out;
    }
    room -= static_cast<std::size_t>(out - start);
    if (!ok)
        r.decodeError = r.decoder->Error();
    return ok && !r.tooLarge;
}

// Decodes parked bytes into out and returns the count written.
std::size_t TakeDecoded(Request& r, char* out, std::size_t room)
{
    if (r.tooLarge || !r.decodeError.empty())
        return 0;
    const std::string_view coded = r.parked.Peek();
    const char* in = coded.data();
    std::size_t left = coded.size();
    std::size_t free = room;
    const bool ok = DecodeInto(r, in, left, out, free);
    r.parked.Drop(coded.size() - left);
    if (!ok)
        r.Finish(r.tooLarge ? CURLE_FILESIZE_EXCEEDED : CURLE_BAD_CONTENT_ENCODING);
    return room - free;
}

// The decoder is chosen by the final response's Content-Encoding when its
// body starts; false for a coding this layer cannot decode.
bool ChooseDecoder(Request& r)
{
    if (!r.decoderChosen) {
        r.decoderChosen = true;
        r.decoder = MakeContentDecoder(r.contentEncoding, r.decodeError);
    }
    return r.decodeError.empty();
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto& r = *static_cast<Request*>(user);
    const std::size_t total = size * count;
    if (r.proxyRefused) // libcurl gave up on the proxy: its 407 is the response
        r.headersDone = true;
    if (r.owner.decoding && !ChooseDecoder(r))
        return 0;
    if (r.destRoom == 0 && r.parked.Size() >= kParkLimit) {
        r.paused = true;
        return CURL_WRITEFUNC_PAUSE; // libcurl keeps this chunk and hands it over on unpause
    }
    if (r.decoder) {
        r.parked.Park(data, total);
        const std::size_t got = TakeDecoded(r, r.dest, r.destRoom);
        r.dest += got;
        r.destRoom -= got;
        return r.finished ? 0 : total;
    }
    if (r.maxBody > 0 && total > r.maxBody - r.received) {
        r.tooLarge = true;
        return 0; // fails the transfer: not a byte past the limit is handed on
    }
    // Parked bytes always go out before the read's buffer gets new ones, so
    // room in that buffer means nothing is parked.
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
    const Timeouts timeouts = CurrentTimeouts(); // 60 s and 30 s but in tests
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
    ok = ConfigureProxy(e, s) && ok;
    if (s.decoding) {
        set(curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "deflate, gzip, br, zstd"));
        set(curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L)); // decoded by the read
    }
    r.maxBody = s.maxBody;
    if (s.maxBody > 0)
        set(curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.maxBody)));
    // The system's certificate directory stays trusted beside the bundle.
    if (!s.caFile.empty())
        set(curl_easy_setopt(e, CURLOPT_CAINFO, s.caFile.c_str()));
    return AskIfNewer(r, s, url) && ok;
}

long StatusOf(const Request& r)
{
    if (r.connectRefused)
        return 407;
    long code = 0;
    curl_easy_getinfo(r.easy.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

} // namespace
} // namespace inet

HINTERNET InternetOpenUrlA(HINTERNET session, const char* url, const char* headers,
                           DWORD headersLength, DWORD /*flags*/, DWORD_PTR /*context*/)
{
    // What the last failure tells is this fetch's from here on.
    inet::SetLastFailure(0, {});
    inet::Session* s = inet::AsSession(session);
    if (!s || !url || (headers && headersLength > 0))
        return nullptr;
    auto r = std::make_unique<inet::Request>(*s, s->multi.get());
    r->easy.reset(curl_easy_init());
    if (!r->easy)
        return nullptr;
    if (!inet::Configure(*r, *s, url) ||
        curl_multi_add_handle(s->multi.get(), r->easy.get()) != CURLM_OK) {
        inet::SetOpenFailure(*r);
        return nullptr;
    }
    r->added = true;

    inet::Drive(*r, [&r] { return r->headersDone; });
    if (r->finished && !r->headersDone)
        inet::SettleProxyRefusal(*r);
    if (!r->headersDone) {
        inet::SetOpenFailure(*r); // the transfer ended first: refused, unreachable, bad redirect...
        return nullptr;
    }
    curl_off_t retryAfter = 0;
    curl_easy_getinfo(r->easy.get(), CURLINFO_RETRY_AFTER, &retryAfter);
    const long status = inet::StatusOf(*r);
    // A page in a coding it cannot decode cannot be read: said at once.
    if (s->decoding && status < 300 && !inet::ChooseDecoder(*r)) {
        inet::SetLastFailure(static_cast<DWORD>(CURLE_BAD_CONTENT_ENCODING), r->decodeError);
        return nullptr;
    }
    if (status == 407)
        inet::SetProxyFailure(*r);
    inet::KeepValidators(*r, *s, status);
    const char* contentType = nullptr;
    curl_easy_getinfo(r->easy.get(), CURLINFO_CONTENT_TYPE, &contentType);
    inet::SetLastResponse(retryAfter > 0 ? static_cast<DWORD>(retryAfter) : 0,
                          contentType ? contentType : "");

    s->requests.push_back(std::move(r));
    return s->requests.back().get();
}

bool HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength,
                    DWORD* /*index*/)
{
    inet::Request* r = inet::AsRequest(request);
    if (!r || infoLevel != (HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER) || !buffer ||
        !bufferLength || *bufferLength < sizeof(std::uint32_t)) {
        return false;
    }
    const long code = inet::StatusOf(*r);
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
    inet::Request* r = inet::AsRequest(request);
    if (!r || !bytesRead || (!buffer && bytesToRead > 0))
        return false;
    auto* out = static_cast<char*>(buffer);
    std::size_t got =
        r->decoder ? inet::TakeDecoded(*r, out, bytesToRead) : r->parked.Take(out, bytesToRead);
    if (got < bytesToRead && !r->finished) {
        // Set the destination first: unpausing may deliver held bytes at once.
        r->dest = out + got;
        r->destRoom = bytesToRead - got;
        if (r->paused) {
            r->paused = false;
            if (const CURLcode code = curl_easy_pause(r->easy.get(), CURLPAUSE_CONT))
                r->Finish(code);
        }
        inet::Drive(*r, [r] { return r->destRoom == 0; });
        got = bytesToRead - r->destRoom;
        r->dest = nullptr;
        r->destRoom = 0;
    }
    // The bytes before a failure are handed out first; the failure is on
    // record from then on, since a reader that got a short read reads no more.
    if (got < bytesToRead && r->finished && r->result != CURLE_OK) {
        inet::SetTransferFailure(*r);
        if (got == 0)
            return false;
    }
    *bytesRead = static_cast<DWORD>(got);
    return true;
}

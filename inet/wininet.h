// Synchronous internet client calls on libcurl, shaped after the classic
// open / open-URL / query / read / close API the collector is written against.
//
// Contract:
// - A session (InternetOpenA) owns one connection cache: consecutive requests
//   to one host reuse the connection.
// - InternetOpenUrlA returns once the final response's headers have arrived
//   (redirects followed), or nullptr when the URL cannot be opened.
// - InternetReadFile returns only when the buffer is full, the body has ended
//   (fewer bytes, zero at the end) or the transfer failed (false).
// - Handles are used by one thread at a time. Closing a session closes the
//   requests still open on it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct InternetHandle; // opaque
using HINTERNET = InternetHandle*;
using DWORD = std::uint32_t;
using DWORD_PTR = std::uintptr_t;

inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

inline constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
inline constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;

inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

// Session options for InternetSetOptionA; each applies to the requests opened
// after it is set.
// The proxy's user name and password (the text, `bufferLength` bytes): offered
// to whichever proxy serves a request, an explicit one or one from the proxy
// variables, with any method the proxy asks for (Basic, Digest, NTLM). They
// never reach an origin server.
inline constexpr DWORD INTERNET_OPTION_PROXY_USERNAME = 43;
inline constexpr DWORD INTERNET_OPTION_PROXY_PASSWORD = 44;
// A DWORD, non-zero: ask for every content encoding libcurl decodes here and
// hand out the decoded body. Off by default: no Accept-Encoding is sent.
inline constexpr DWORD INTERNET_OPTION_HTTP_DECODING = 65;
// Options of this layer's own.
// A std::uint64_t: the most body bytes (decoded) a request hands out. A body
// that grows past it fails the read that would cross it, with the reason
// "the page is larger than N bytes"; a body announced larger fails the open.
// 0, the default, sets no limit.
inline constexpr DWORD INTERNET_OPTION_MAX_BODY = 0x10001;
// A CA bundle (a file name, `bufferLength` bytes) trusted besides the system's
// certificates; by default the variables CURL_CA_BUNDLE, else SSL_CERT_FILE,
// name one. Peers are always verified.
inline constexpr DWORD INTERNET_OPTION_CA_FILE = 0x10002;
// An inet::ValidatorTable* that the caller owns and keeps alive while the
// session's requests are open: a request to a URL in it asks only for a newer
// page (If-None-Match, If-Modified-Since), and a response of 200 to 299
// records its ETag and Last-Modified in it. nullptr stops both.
inline constexpr DWORD INTERNET_OPTION_VALIDATORS = 0x10003;

namespace inet {

struct Validators
{
    std::string etag;
    std::string lastModified;

    bool operator==(const Validators&) const = default;
};

// By URL without its login part, as the layer writes it: never a password.
using ValidatorTable = std::map<std::string, Validators>;

// The key of `url` in a ValidatorTable; empty for a URL that cannot be parsed.
std::string ValidatorKey(const std::string& url);

} // namespace inet

// accessType INTERNET_OPEN_TYPE_PRECONFIG uses the system's proxy settings
// (the standard proxy environment variables); INTERNET_OPEN_TYPE_PROXY uses
// `proxy` as given. Returns nullptr on failure.
HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy,
                        const char* proxyBypass, DWORD flags);

// Sets a session option (above); false for an unknown option, a handle that
// is not a session or a buffer of the wrong size.
bool InternetSetOptionA(HINTERNET session, DWORD option, const void* buffer, DWORD bufferLength);

// Only http and https are opened, for the first request and every redirect.
// Caching flags are accepted; nothing is ever cached.
HINTERNET InternetOpenUrlA(HINTERNET session, const char* url, const char* headers,
                           DWORD headersLength, DWORD flags, DWORD_PTR context);

// Supports HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER into a 4-byte buffer.
// A proxy that refuses the credentials of an https request (its 407 to
// CONNECT) gives that request the status 407 and an empty body. Opening a
// request whose status is 407 sets the thread's last failure to
// CURLE_LOGIN_DENIED (67) with "proxy authentication failed at HOST:PORT".
bool HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength,
                    DWORD* index);

bool InternetReadFile(HINTERNET request, void* buffer, DWORD bytesToRead, DWORD* bytesRead);

bool InternetCloseHandle(HINTERNET handle);

// The reason of the calling thread's last failure, in the manner of
// GetLastError with InternetGetLastResponseInfo. InternetOpenA,
// InternetOpenUrlA, InternetReadFile and InternetCheckProxyA set it when they
// fail; InternetReadFile also when it hands out the last bytes of a transfer
// that failed (a body that ended early says "transfer ended early: 61,440 of
// 200,000 bytes"). InternetOpenUrlA clears it first, so after a fetch it tells
// of that fetch alone. `error` receives libcurl's error number (7 for a
// refused connection, 60 for a certificate problem, 1 for a scheme that is not
// opened), 0 when nothing has failed since; `buffer` a short text
// (libcurl's message), NUL-terminated. When the text and its NUL do not fit in
// *bufferLength bytes the call returns false and sets *bufferLength to the
// size needed; otherwise it returns true with *bufferLength the text's length.
bool InternetGetLastResponseInfoA(DWORD* error, char* buffer, DWORD* bufferLength);

// The seconds the last response that InternetOpenUrlA opened on this thread
// asked the client to wait with Retry-After (a number or a date), 0 when it
// asked for nothing.
DWORD InternetGetLastRetryAfter();

// The Content-Type header of the last response that InternetOpenUrlA opened
// on this thread, empty when it had none.
const char* InternetGetLastContentType();

// True when InternetOpenA with INTERNET_OPEN_TYPE_PROXY accepts `proxy`: a
// host, optionally with a scheme and a port (libcurl's default port when it
// has none). Otherwise false, with the reason for InternetGetLastResponseInfoA.
bool InternetCheckProxyA(const char* proxy);

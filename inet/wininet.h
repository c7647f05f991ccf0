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

// accessType INTERNET_OPEN_TYPE_PRECONFIG uses the system's proxy settings
// (the standard proxy environment variables); INTERNET_OPEN_TYPE_PROXY uses
// `proxy` as given. Returns nullptr on failure.
HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy,
                        const char* proxyBypass, DWORD flags);

// Only http and https are opened, for the first request and every redirect.
// Caching flags are accepted; nothing is ever cached.
HINTERNET InternetOpenUrlA(HINTERNET session, const char* url, const char* headers,
                           DWORD headersLength, DWORD flags, DWORD_PTR context);

// Supports HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER into a 4-byte buffer.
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

// True when InternetOpenA with INTERNET_OPEN_TYPE_PROXY accepts `proxy`: a
// host, optionally with a scheme and a port (libcurl's default port when it
// has none). Otherwise false, with the reason for InternetGetLastResponseInfoA.
bool InternetCheckProxyA(const char* proxy);

// The calling thread's record of its last fetch: the failure, Retry-After and
// Content-Type that the InternetGetLast... calls report. Private to the layer.
#pragma once

#include "inet/wininet.h"

#include <curl/curl.h>

#include <string>

namespace inet {

struct Request;

void SetLastFailure(DWORD error, std::string text);

// libcurl's detailed message when it wrote one, else the text of its code.
void SetCurlFailure(CURLcode code, const char* detail);

// The record for a failed transfer: ours for a body past the limit, and for a
// body cut short how short, which libcurl's message does not say.
void SetTransferFailure(const Request& r);

// The record for a failed open: the transfer's reason, or ours when it had none.
void SetOpenFailure(const Request& r);

// What the response that was opened last asked for and was.
void SetLastResponse(DWORD retryAfter, std::string contentType);

} // namespace inet

// Conditional requests through a session's ValidatorTable. Private to the
// internet layer.
#pragma once

namespace inet {

struct Request;
struct Session;

// A request to a URL in the session's table asks only for a newer page;
// false when libcurl refuses the headers.
bool AskIfNewer(Request& r, const Session& s, const char* url);

// A response of 200 to 299 leaves its ETag and Last-Modified in the table.
void KeepValidators(const Request& r, const Session& s, long status);

} // namespace inet

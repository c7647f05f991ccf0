// What one item came to in a run, as the collector's events told it.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

struct Outcome
{
    enum class Kind
    {
        Nothing, // no page: empty, unreadable, or after a failed same URL
        Missing, // the page was scanned and the markers were not found
        Value,
        Failed
    };

    Kind kind = Kind::Nothing;
    std::string value;            // Value
    std::string charset;          // Value: the character set its page declared, if any
    std::int32_t code = 0;        // Failed: -1 or the HTTP status
    std::string reason;           // Failed with -1: the internet layer's reason
    std::uint32_t retryAfter = 0; // Failed with a status: seconds the server asked for
};

// A failure worth another fetch: no connection, or a status that says "later".
inline bool IsTransient(const Outcome& outcome)
{
    const std::int32_t code = outcome.code;
    return outcome.kind == Outcome::Kind::Failed &&
           (code == -1 || code == 408 || code == 429 || (code >= 500 && code <= 599));
}

} // namespace cli

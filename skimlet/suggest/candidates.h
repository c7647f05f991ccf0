// The candidates for the three markers around a value: end markers, second
// markers and the places a first marker may take.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace suggest {

struct Span
{
    enum TKind
    {
        Head,     // the start of the markup: every page of a site has it
        Labelled, // a label between its tags: <TD>Last</TD>
        Markup,   // a tag
        TagStart, // a tag up to a value of this page's own
        Label,    // text a reader sees
        Bytes,    // whatever is there
    };
    std::size_t begin;
    std::size_t end;
    TKind kind;
    bool stable; // nothing in it looks like this page's own
    // How many of the elements that hold the value start after it, the one
    // right around the value aside: the fewer, the nearer it says where the
    // value stands (0 for the start of the markup), rather than what happens
    // to stand somewhere before it.
    std::size_t depth = 0;
};

// The end marker: a prefix of what follows the value whose first occurrence
// after the value's start is right at its end. Longer prefixes stay valid, so
// the shortest good one is taken and grown to the end of its tag or word.
std::optional<std::string> EndMarker(std::string_view page, std::size_t v, std::size_t length);

struct FromResult
{
    std::string marker;
    bool clipped; // the first marker cut short the tag, word or entity it begins in
};

// The second marker: a suffix of the text between the first marker's end and
// the value whose first occurrence there ends right at the value; the
// shortest good one, grown back to the start of its tag, entity or word.
std::optional<FromResult> FromMarker(std::string_view page, std::size_t from, std::size_t v);

// Whether the span's text is first found in page where the span stands.
bool FirstFoundAt(std::string_view page, const Span& span);

// The candidates for the value at [v, v + length) of page, whose end marker
// EndMarker found as `end`.
struct TCandidates
{
    std::vector<Span> heads;
    std::vector<Span> anchors;
    std::vector<std::size_t> froms; // where second markers start, shortest first
    // End markers, each with whether it holds text that looks like this page's own.
    std::vector<std::pair<std::string, bool>> ends;
    // How many bytes right before the value are fixed for the template.
    std::size_t stableBefore = 0;
    // How many bytes right before the value all of several examples share.
    std::size_t shared = 0;
};

// Second markers reach back at most `before` bytes, the text all examples
// share; with several examples, that text and the `after` bytes they share
// after the value count as the template's.
TCandidates Candidates(std::string_view page, std::size_t v, std::size_t length, std::size_t before,
                       std::size_t after, bool several, const std::string& end);

} // namespace suggest

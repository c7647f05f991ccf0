#include "skimlet/suggest.h"

#include "skimlet/markercut.h"
#include "skimlet/skimlet.h"

#include <algorithm>
#include <optional>
#include <tuple>

namespace {

constexpr std::size_t kContextBytes = 40;
// Bounds on the search, so that a huge or repetitive page costs little.
constexpr std::size_t kMaxMarker = 1024;
constexpr std::size_t kMaxGrowth = 32;
constexpr std::size_t kMaxAnchors = 400;
constexpr std::size_t kLongText = 48;
// How far before the value a first marker may lie.
constexpr std::size_t kMaxReach = 16384;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Letters of any script: bytes of UTF-8 or 8-bit text above ASCII count as letters.
bool IsLetter(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte >= 0x80;
}

// Digits belong to figures that change with the next refresh; a zero byte
// cannot be given on a command line.
bool IsFragile(char c)
{
    return IsDigit(c) || c == '\0';
}

bool HasFragile(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), IsFragile);
}

bool IsBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), IsSpace);
}

bool HasLetter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), IsLetter);
}

// Inside a tag that the marker ends in: a '<' after the last '>'.
bool EndsInsideTag(std::string_view marker)
{
    const auto open = marker.rfind('<');
    return open != std::string_view::npos &&
           (marker.rfind('>') == std::string_view::npos || marker.rfind('>') < open);
}

// Starts inside a tag: a '>' before the first '<'.
bool StartsInsideTag(std::string_view marker)
{
    const auto close = marker.find('>');
    return close != std::string_view::npos && close < marker.find('<');
}

// The end marker: a prefix of what follows the value whose first occurrence
// after the value's start is right at its end. Longer prefixes stay valid, so
// the shortest good one is taken and grown to the end of its tag or word.
std::optional<std::string> EndMarker(std::string_view page, std::size_t v, std::size_t length)
{
    const std::string_view rest = page.substr(v);
    const std::string_view tail = page.substr(v + length);
    std::optional<std::size_t> blank;
    std::size_t k = 0;
    for (k = 1; k <= std::min(tail.size(), kMaxMarker); ++k) {
        const std::string_view marker = tail.substr(0, k);
        // An earlier occurrence would start inside the value.
        const bool valid = rest.substr(0, length + k - 1).find(marker) == std::string_view::npos;
        if (IsFragile(marker.back())) {
            if (blank)
                return std::string(tail.substr(0, *blank));
            if (valid)
                return std::string(marker);
            continue;
        }
        if (!valid)
            continue;
        if (!IsBlank(marker))
            break;
        blank = blank.value_or(k);
    }
    if (k > std::min(tail.size(), kMaxMarker))
        return blank ? std::optional(std::string(tail.substr(0, *blank))) : std::nullopt;

    const std::size_t limit = std::min(tail.size(), k + kMaxGrowth);
    while (k < limit && !IsFragile(tail[k])) {
        const std::string_view marker = tail.substr(0, k);
        if (EndsInsideTag(marker))
            ++k;
        else if (IsLetter(tail[k]) && IsLetter(marker.back()))
            ++k;
        else
            break;
    }
    return std::string(tail.substr(0, k));
}

// Whether a marker that begins with `marker` continues one byte further back
// with c: inside a tag, a word or an entity. Taking '&' ends the growth.
bool GrowsBack(std::string_view marker, char c)
{
    if (IsFragile(c))
        return false;
    if (StartsInsideTag(marker))
        return true;
    if (IsLetter(c) && (IsLetter(marker.front()) || marker.front() == ';'))
        return true;
    return c == '&' && IsLetter(marker.front());
}

struct FromResult
{
    std::string marker;
    bool clipped; // the first marker cut short the tag, word or entity it begins in
};

// The second marker: a suffix of the text between the first marker's end and
// the value whose first occurrence there ends right at the value; the
// shortest good one, grown back to the start of its tag, entity or word.
std::optional<FromResult> FromMarker(std::string_view page, std::size_t from, std::size_t v)
{
    const std::string_view region = page.substr(from, v - from);
    if (region.empty())
        return std::nullopt;
    // An earlier occurrence ends before the value.
    const std::string_view earlier = region.substr(0, region.size() - 1);
    std::optional<std::size_t> blank;
    std::size_t k = 0;
    for (k = 1; k <= std::min(region.size(), kMaxMarker); ++k) {
        const std::string_view marker = region.substr(region.size() - k);
        const bool valid = earlier.find(marker) == std::string_view::npos;
        if (IsFragile(marker.front())) {
            if (blank)
                return FromResult{std::string(region.substr(region.size() - *blank)), false};
            if (valid)
                return FromResult{std::string(marker), false};
            continue;
        }
        if (!valid)
            continue;
        if (!IsBlank(marker))
            break;
        blank = blank.value_or(k);
    }
    if (k > std::min(region.size(), kMaxMarker)) {
        if (!blank)
            return std::nullopt;
        return FromResult{std::string(region.substr(region.size() - *blank)), false};
    }

    const std::size_t grown = k + kMaxGrowth;
    for (; k < grown && v - k > 0; ++k) {
        if (!GrowsBack(page.substr(v - k, k), page[v - k - 1]))
            break;
        if (v - k == from)
            return FromResult{std::string(region), true};
        if (page[v - k - 1] == '&') {
            ++k;
            break;
        }
    }
    return FromResult{std::string(page.substr(v - k, k)), false};
}

struct Span
{
    enum TKind
    {
        Label, // text a reader sees
        Tag,
        Bytes, // whatever is there
    };
    std::size_t begin;
    std::size_t end;
    TKind kind;
};

bool FirstFoundAt(std::string_view page, const Span& span)
{
    const std::string_view marker = page.substr(span.begin, span.end - span.begin);
    return page.substr(0, span.end - 1).find(marker) == std::string_view::npos;
}

// Places for the first marker ending before `limit`, nearest first: texts between
// tags (with the tags around them when they stand right there), the words of
// long or figure-bearing texts, and tags.
std::vector<Span> Anchors(std::string_view page, std::size_t limit)
{
    struct Token
    {
        std::size_t begin, end;
        bool tag;
    };
    std::vector<Token> tokens;
    for (std::size_t i = limit > kMaxReach ? limit - kMaxReach : 0; i < limit;) {
        if (page[i] == '<') {
            const std::size_t close = page.substr(0, limit).find('>', i);
            const std::size_t end = close == std::string_view::npos ? limit : close + 1;
            tokens.push_back({i, end, close != std::string_view::npos});
            i = end;
        } else {
            const std::size_t open = page.substr(0, limit).find('<', i);
            const std::size_t end = open == std::string_view::npos ? limit : open;
            tokens.push_back({i, end, false});
            i = end;
        }
    }

    std::vector<Span> anchors;
    const auto add = [&](const Span& span) {
        if (span.end < limit)
            anchors.push_back(span);
    };
    for (std::size_t t = tokens.size(); t-- > 0 && anchors.size() < kMaxAnchors;) {
        const Token& token = tokens[t];
        if (token.tag) {
            add({token.begin, token.end, Span::Tag});
            continue;
        }
        std::size_t begin = token.begin;
        std::size_t end = token.end;
        while (begin < end && IsSpace(page[begin]))
            ++begin;
        while (end > begin && IsSpace(page[end - 1]))
            --end;
        const std::string_view text = page.substr(begin, end - begin);
        const bool whole = !HasFragile(text) && HasLetter(text) && text.size() <= kLongText;
        if (whole) {
            // "<TD>Last</TD>" names its cell better than "Last" alone.
            if (begin == token.begin && end == token.end && t > 0 && t + 1 < tokens.size() &&
                tokens[t - 1].tag && tokens[t + 1].tag)
                add({tokens[t - 1].begin, tokens[t + 1].end, Span::Label});
            add({begin, end, Span::Label});
        }
        // The words of the text, without the figures and signs around them.
        for (std::size_t w = end; w > begin;) {
            std::size_t wordEnd = w;
            while (wordEnd > begin && !IsLetter(page[wordEnd - 1]))
                --wordEnd;
            std::size_t wordBegin = wordEnd;
            while (wordBegin > begin && IsLetter(page[wordBegin - 1]))
                --wordBegin;
            if (wordEnd - wordBegin >= 2 && !(whole && wordBegin == begin && wordEnd == end))
                add({wordBegin, wordEnd, Span::Label});
            w = wordBegin;
        }
    }
    // Last resort: the fewest bytes before the value first found where they are.
    for (std::size_t end = limit - 1; end > 0 && limit - end <= kMaxGrowth; --end) {
        for (std::size_t length = 1; length <= std::min(end, kMaxGrowth); ++length) {
            if (FirstFoundAt(page, {end - length, end, Span::Bytes})) {
                anchors.push_back({end - length, end, Span::Bytes});
                break;
            }
        }
    }
    return anchors;
}

// Up to kContextBytes of the occurrence's line on either side of it.
TOccurrence Occurrence(std::string_view page, std::size_t offset, std::size_t length,
                       std::size_t line)
{
    std::size_t from = offset >= kContextBytes ? offset - kContextBytes : 0;
    if (const auto newline = page.substr(from, offset - from).rfind('\n');
        newline != std::string_view::npos)
        from += newline + 1;
    const std::size_t end = offset + length;
    std::size_t to = std::min(page.size(), end + kContextBytes);
    if (const auto newline = page.substr(end, to - end).find('\n');
        newline != std::string_view::npos)
        to = end + newline;
    return {offset, line, std::string(page.substr(from, to - from))};
}

} // namespace

std::optional<std::string_view> CutWith(std::string_view page, const TMarkers& markers)
{
    return CutValue(page, markers.ScanFirst, markers.ScanFrom, markers.ScanTo);
}

TSuggestion SuggestMarkers(std::string_view page, std::string_view value, std::size_t nth)
{
    TSuggestion result;
    if (value.empty()) {
        result.Reason = "the value is empty";
        return result;
    }
    std::size_t line = 1;
    std::size_t counted = 0; // lines are counted up to here
    for (std::size_t at = page.find(value); at != std::string_view::npos;
         at = page.find(value, at + 1)) {
        line += static_cast<std::size_t>(
            std::count(page.begin() + static_cast<std::ptrdiff_t>(counted),
                       page.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        counted = at;
        result.Occurrences.push_back(Occurrence(page, at, value.size(), line));
    }
    const std::size_t count = result.Occurrences.size();
    if (count == 0) {
        result.Reason = "the value does not occur in the page";
        return result;
    }
    if ((nth == 0 && count > 1) || nth > count) {
        result.Outcome = TSuggestion::Ambiguous;
        result.Reason = "the value occurs " + std::to_string(count) +
                        (count == 1 ? " time" : " times") + " in the page" +
                        (nth > count ? ", so there is no occurrence " + std::to_string(nth)
                                     : "; choose one of them");
        return result;
    }

    const std::size_t v = result.Occurrences[nth == 0 ? 0 : nth - 1].Offset;
    result.Outcome = TSuggestion::Uncuttable;
    if (v < 2) {
        result.Reason = "the value starts the page: two markers need text before it";
        return result;
    }
    const auto to = EndMarker(page, v, value.size());
    if (!to) {
        result.Reason = v + value.size() == page.size()
                            ? "the value ends the page: the end marker needs text after it"
                            : "no text after the value is found there first";
        return result;
    }

    // Ranked: stable and whole second marker, stable first marker, a label, nearness.
    using Rank = std::tuple<bool, bool, bool, bool, Span::TKind, std::size_t>;
    std::optional<Rank> best;
    for (const Span& anchor : Anchors(page, v)) {
        if (!FirstFoundAt(page, anchor))
            continue;
        auto from = FromMarker(page, anchor.end, v);
        if (!from)
            continue;
        const bool clipped = from->clipped;
        const std::string first(page.substr(anchor.begin, anchor.end - anchor.begin));
        const Rank rank{HasFragile(from->marker),
                        IsBlank(from->marker),
                        clipped,
                        HasFragile(first) || IsBlank(first),
                        anchor.kind,
                        v - anchor.end};
        if (best && !(rank < *best))
            continue;
        const TMarkers markers{first, std::move(from->marker), *to};
        // Checked with the collector's own cut: exactly this occurrence.
        const auto cut = CutWith(page, markers);
        if (!cut || cut->data() != page.data() + v || cut->size() != value.size())
            continue;
        best = rank;
        result.Markers = markers;
        if (!std::get<0>(rank) && !std::get<1>(rank) && !std::get<2>(rank) && !std::get<3>(rank) &&
            std::get<4>(rank) == Span::Label)
            break; // the nearest stable label: nothing later ranks higher
    }
    if (!best) {
        result.Reason = "no two markers before the value find it first";
        return result;
    }
    result.Outcome = TSuggestion::Found;
    return result;
}

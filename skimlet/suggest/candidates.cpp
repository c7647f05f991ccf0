// Making the candidates for each marker: end and second markers grown from
// the value outwards, and the places before it a first marker may take.
#include "skimlet/suggest/candidates.h"

#include "skimlet/suggest/bounds.h"
#include "skimlet/suggest/chars.h"
#include "skimlet/suggest/layout.h"
#include "skimlet/suggest/pagemap.h"

#include <algorithm>
#include <utility>

namespace suggest {
namespace {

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

// Whether close ends the element that open starts: <TD ...> and </td>.
bool Encloses(std::string_view open, std::string_view close)
{
    if (open.size() < 3 || close.size() < 4 || open[1] == '/' || close[1] != '/')
        return false;
    std::size_t n = 0;
    while (2 + n < close.size() && close[2 + n] != '>' && 1 + n < open.size() &&
           Lower(open[1 + n]) == Lower(close[2 + n]))
        ++n;
    return n > 0 && close[2 + n] == '>' &&
           (1 + n == open.size() || IsSpace(open[1 + n]) || open[1 + n] == '>' ||
            open[1 + n] == '/');
}

// The start of the markup, where the page has it before limit.
std::vector<Span> Heads(std::string_view page, std::size_t limit)
{
    std::vector<Span> heads;
    for (const std::string_view head :
         {"<head", "<HEAD", "<html", "<HTML", "<body", "<BODY", "<!DOCTYPE", "<!doctype"}) {
        const auto at = FindMarker(page.substr(0, limit), head);
        if (at && *at + head.size() <= limit)
            heads.push_back({*at, *at + head.size(), Span::Head, true, 0});
    }
    return heads;
}

struct Token
{
    std::size_t begin, end;
    bool tag;
};

// The tags and texts of the kMaxReach bytes before limit, in page order.
std::vector<Token> Tokens(std::string_view page, std::size_t limit)
{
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
    return tokens;
}

// Collects the anchors that end before limit, each judged by the page map.
struct TAnchorSink
{
    std::size_t limit;
    const TPageMap& map;
    std::vector<Span> anchors;

    const std::vector<std::size_t>& holders; // where the elements around limit start

    void Add(std::size_t begin, std::size_t end, Span::TKind kind)
    {
        if (end >= limit || begin >= end)
            return;
        // The element right around the value is the second marker's to
        // open: a label in the row of a cell holds as well as the cell.
        const auto after = static_cast<std::size_t>(
            holders.end() - std::lower_bound(holders.begin(), holders.end(), end));
        anchors.push_back({begin, end, kind, map.Stable(begin, end), after > 0 ? after - 1 : 0});
    }
};

// A tag, and its start up to a value of this page's own, alone and with the
// tokens right before it.
void TagAnchors(std::string_view page, const std::vector<Token>& tokens, std::size_t t,
                TAnchorSink& sink)
{
    const Token& token = tokens[t];
    const TPageMap& map = sink.map;
    sink.Add(token.begin, token.end, Span::Markup);
    std::size_t stable = token.begin;
    while (stable < token.end && !map.Unstable(stable))
        ++stable;
    if (stable < token.end && stable - token.begin >= 2) {
        sink.Add(token.begin, stable, Span::TagStart);
        // With the tags and labels right before it, for when the
        // tag alone stands earlier in the page too.
        std::size_t taken = 0;
        for (std::size_t b = t; b-- > 0 && taken < kTagStartReach;) {
            if (!map.Stable(tokens[b].begin, tokens[b].end) ||
                stable - tokens[b].begin > kMaxGrowth * 3)
                break;
            if (IsBlank(page.substr(tokens[b].begin, tokens[b].end - tokens[b].begin)))
                continue;
            sink.Add(tokens[b].begin, stable, Span::TagStart);
            ++taken;
        }
    }
}

// A text: the whole of it when it reads as a label, with its tags when they
// stand right around it, and its words.
void TextAnchors(std::string_view page, const std::vector<Token>& tokens, std::size_t t,
                 TAnchorSink& sink)
{
    const Token& token = tokens[t];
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
        // A fixed label is the whole of its element; text between other
        // tags (</a>Arrays</span>) is more likely the page's own.
        if (begin == token.begin && end == token.end && t > 0 && t + 1 < tokens.size() &&
            tokens[t - 1].tag && tokens[t + 1].tag)
            sink.Add(
                tokens[t - 1].begin, tokens[t + 1].end,
                Encloses(page.substr(tokens[t - 1].begin, tokens[t - 1].end - tokens[t - 1].begin),
                         page.substr(tokens[t + 1].begin, tokens[t + 1].end - tokens[t + 1].begin))
                    ? Span::Labelled
                    : Span::Label);
        sink.Add(begin, end, Span::Label);
    }
    // The words of the text, without the figures and signs around them; on
    // a page of markup a word out of a sentence is no first marker, for a
    // sibling has the same word in its own sentences first.
    if (std::any_of(tokens.begin(), tokens.end(), [](const Token& t) { return t.tag; }))
        return;
    for (std::size_t w = end; w > begin;) {
        std::size_t wordEnd = w;
        while (wordEnd > begin && !IsLetter(page[wordEnd - 1]))
            --wordEnd;
        std::size_t wordBegin = wordEnd;
        while (wordBegin > begin && IsLetter(page[wordBegin - 1]))
            --wordBegin;
        if (wordEnd - wordBegin >= 2 && !(whole && wordBegin == begin && wordEnd == end))
            sink.Add(wordBegin, wordEnd, Span::Label);
        w = wordBegin;
    }
}

// Last resort: the fewest bytes before the value first found where they are.
void ByteAnchors(std::string_view page, std::size_t limit, const TPageMap& map,
                 std::vector<Span>& anchors)
{
    for (std::size_t end = limit - 1; end > 0 && limit - end <= kMaxGrowth; --end) {
        for (std::size_t length = 1; length <= std::min(end, kMaxGrowth); ++length) {
            if (FirstFoundAt(page, {end - length, end, Span::Bytes, false})) {
                anchors.push_back({end - length, end, Span::Bytes, map.Stable(end - length, end)});
                break;
            }
        }
    }
}

// Places for the first marker ending before `limit`, nearest first: texts between
// tags (with the tags around them when they stand right there), the words of
// long or figure-bearing texts, tags, and the start of tags up to a value of
// this page's own.
std::vector<Span> Anchors(std::string_view page, std::size_t limit, const TPageMap& map)
{
    const std::vector<Token> tokens = Tokens(page, limit);
    // The elements that hold the value, as far back as the tokens reach.
    const std::size_t lo = limit > kMaxReach ? limit - kMaxReach : 0;
    std::vector<std::size_t> holders = TLayout(page.substr(lo, limit - lo)).HoldersAt(limit - lo);
    for (std::size_t& at : holders)
        at += lo;
    TAnchorSink sink{limit, map, {}, holders};
    for (std::size_t t = tokens.size(); t-- > 0 && sink.anchors.size() < kMaxAnchors;) {
        if (tokens[t].tag)
            TagAnchors(page, tokens, t, sink);
        else
            TextAnchors(page, tokens, t, sink);
    }
    ByteAnchors(page, limit, map, sink.anchors);
    return std::move(sink.anchors);
}

// Second markers that hold only text fixed for the template, shortest first:
// from the value back to the start of a tag, entity, word or text, or to the
// end of a value of this page's own, as far as the common text reaches.
std::vector<std::size_t> FromStarts(std::string_view page, std::size_t v, std::size_t reach,
                                    const TPageMap& map)
{
    std::vector<std::size_t> starts;
    const std::size_t stop = v - std::min({v, reach, kMaxMarker});
    for (std::size_t p = v; p-- > stop && starts.size() < kFromChoices;) {
        if (map.Unstable(p))
            break;
        const bool after = p > 0 && map.Unstable(p - 1);
        bool boundary = after || p == stop || p == 0;
        if (map.InTag(p))
            boundary = boundary || page[p] == '<';
        else
            boundary = boundary || page[p] == '&' || page[p] == '<' || page[p - 1] == '>' ||
                       (IsLetter(page[p]) && !IsLetter(page[p - 1]) && page[p - 1] != '&') ||
                       (!IsSpace(page[p]) && IsSpace(page[p - 1]));
        if (boundary && !IsBlank(page.substr(p, v - p)))
            starts.push_back(p);
    }
    return starts;
}

} // namespace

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

bool FirstFoundAt(std::string_view page, const Span& span)
{
    const std::string_view marker = page.substr(span.begin, span.end - span.begin);
    return !FindMarker(page.substr(0, span.end - 1), marker);
}

TCandidates Candidates(std::string_view page, std::size_t v, std::size_t length, std::size_t before,
                       std::size_t after, bool several, const std::string& end)
{
    const std::size_t lo = v - std::min(v, kMaxReach);
    const std::vector<std::string> ownWords = OwnWords(page);
    const std::string siteName = SiteName(page);
    TPageMap map(page, lo, std::min(page.size(), v + length + kMaxMarker), v, length, ownWords,
                 siteName);
    // What several examples share right around the value is the template's,
    // links and names included.
    // A value of the page's own counts only when they share all of it: two
    // anchors that end alike (SEC190, SEC200) are not one.
    if (several) {
        std::size_t begin = v - std::min(v, before);
        while (begin < v && begin > 0 && map.Unstable(begin - 1) && map.Unstable(begin))
            ++begin;
        map.Fix(begin, v);
        std::size_t end = v + length + after;
        while (end > v + length && map.Unstable(end) && map.Unstable(end - 1))
            --end;
        map.Fix(v + length, end);
    }
    TCandidates candidates;
    candidates.shared = several ? before : 0;
    // The end marker cut back to what the template holds, when that is left.
    auto& ends = candidates.ends;
    std::size_t fixed = 0;
    while (fixed < end.size() && !map.Unstable(v + length + fixed))
        ++fixed;
    if (fixed > 0 && fixed < end.size() && !IsBlank(end.substr(0, fixed)))
        ends.emplace_back(end.substr(0, fixed), false);
    ends.emplace_back(end, fixed < end.size());

    candidates.heads = Heads(page, v);
    candidates.anchors = Anchors(page, v, map);
    candidates.froms = FromStarts(page, v, before, map);
    while (candidates.stableBefore < v - lo && !map.Unstable(v - 1 - candidates.stableBefore))
        ++candidates.stableBefore;
    return candidates;
}

} // namespace suggest

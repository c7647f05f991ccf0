#include "skimlet/suggest.h"

#include "skimlet/markercut.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <tuple>

namespace {

constexpr std::size_t kContextBytes = 40;
// Bounds on the search, so that a huge or repetitive page costs little.
constexpr std::size_t kMaxMarker = 1024;
constexpr std::size_t kMaxGrowth = 32;
constexpr std::size_t kMaxAnchors = 400;
constexpr std::size_t kLongText = 48;
constexpr std::size_t kFromChoices = 4;
constexpr std::size_t kTagStartReach = 3;
constexpr std::size_t kMaxCuts = 4000;
// Occurrences of an example after the first that are compared with the first.
constexpr std::size_t kMatchedOccurrences = 1000;
// How far before the value a first marker may lie, the start of the markup aside.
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

bool IsUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

char Lower(char c)
{
    return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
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

std::optional<std::size_t> FindFrom(std::string_view text, std::string_view marker,
                                    std::size_t from)
{
    if (from > text.size())
        return std::nullopt;
    const auto at = FindMarker(text.substr(from), marker);
    return at ? std::optional(*at + from) : std::nullopt;
}

// Attributes whose values name a kind of thing rather than this page's own
// (class="price", name="description"); the values of the others (links,
// identifiers, titles, contents) are taken to change from page to page.
bool StableAttribute(std::string_view name)
{
    static constexpr std::array<std::string_view, 26> kStable = {
        "class",   "type",        "rel",         "name",      "http-equiv", "lang",     "xml:lang",
        "charset", "role",        "align",       "valign",    "scope",      "border",   "media",
        "method",  "dir",         "target",      "accesskey", "property",   "itemprop", "itemtype",
        "nowrap",  "cellpadding", "cellspacing", "summary",   "width"};
    return std::find(kStable.begin(), kStable.end(), name) != kStable.end();
}

// Text that names this page's own thing rather than labels a field: an
// identifier (os.path, g_array_new, a/b, Foo::bar(), GActionGroup).
bool LooksLikeName(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_' || c == '/' || c == '(' ||
            (c == ':' && i + 1 < text.size() && text[i + 1] == ':'))
            return true;
        if (c == '.' && i > 0 && i + 1 < text.size() && IsLetter(text[i - 1]) &&
            IsLetter(text[i + 1]))
            return true;
        // GActionGroup, getValue
        if (IsUpper(c) && i > 0 && text[i - 1] >= 'a' && text[i - 1] <= 'z')
            return true;
    }
    return false;
}

// What each byte around the value is, as far as one page can tell: inside a
// tag or not, and whether it looks like it belongs to this page alone.
class TPageMap
{
public:
    // Maps [lo, hi) of page; the value at [v, v + length) splits its text.
    TPageMap(std::string_view page, std::size_t lo, std::size_t hi, std::size_t v,
             std::size_t length)
        : m_page(page), m_lo(lo), m_hi(hi), m_v(v), m_length(length), m_flags(hi - lo, 0)
    {
        std::size_t i = lo;
        // A start inside a tag: its rest cannot be judged.
        const auto close = FindFrom(page.substr(0, hi), ">", lo);
        const auto open = FindFrom(page.substr(0, hi), "<", lo);
        if (close && (!open || *close < *open)) {
            Mark(lo, *close + 1, kTag | kUnstable);
            i = *close + 1;
        }
        while (i < hi)
            i = page[i] == '<' ? Tag(i) : Text(i);
    }

    bool Unstable(std::size_t at) const { return Flag(at, kUnstable); }
    bool InTag(std::size_t at) const { return Flag(at, kTag); }
    bool Stable(std::size_t begin, std::size_t end) const
    {
        for (std::size_t at = begin; at < end; ++at)
            if (Unstable(at))
                return false;
        return true;
    }

private:
    static constexpr unsigned char kTag = 1;
    static constexpr unsigned char kUnstable = 2;

    bool Flag(std::size_t at, unsigned char flag) const
    {
        // Beyond the map nothing is known.
        if (at < m_lo || at >= m_hi)
            return flag == kUnstable;
        return (m_flags[at - m_lo] & flag) != 0;
    }

    void Mark(std::size_t begin, std::size_t end, unsigned char flags)
    {
        for (std::size_t at = std::max(begin, m_lo); at < std::min(end, m_hi); ++at)
            m_flags[at - m_lo] |= flags;
    }

    // A tag from its '<': its attribute values that look like this page's own
    // are marked. Returns where it ends.
    std::size_t Tag(std::size_t i)
    {
        const std::string_view page = m_page.substr(0, m_hi);
        if (page.substr(i).starts_with("<!--")) {
            const auto end = FindFrom(page, "-->", i);
            const std::size_t stop = end ? *end + 3 : m_hi;
            Mark(i, stop, kTag | kUnstable);
            return stop;
        }
        std::size_t k = i + 1;
        while (k < m_hi && !IsSpace(page[k]) && page[k] != '>')
            ++k;
        std::string tag(page.substr(i + 1, k - i - 1));
        std::transform(tag.begin(), tag.end(), tag.begin(), Lower);
        while (k < m_hi) {
            while (k < m_hi && (IsSpace(page[k]) || page[k] == '/'))
                ++k;
            if (k >= m_hi)
                break;
            if (page[k] == '>') {
                ++k;
                break;
            }
            const std::size_t nameBegin = k;
            while (k < m_hi && !IsSpace(page[k]) && page[k] != '=' && page[k] != '>' &&
                   page[k] != '/')
                ++k;
            std::string name(page.substr(nameBegin, k - nameBegin));
            std::transform(name.begin(), name.end(), name.begin(), Lower);
            while (k < m_hi && IsSpace(page[k]))
                ++k;
            if (k < m_hi && page[k] == '=') {
                ++k;
                while (k < m_hi && IsSpace(page[k]))
                    ++k;
                std::size_t valueBegin = k;
                std::size_t valueEnd = k;
                if (k < m_hi && (page[k] == '"' || page[k] == '\'')) {
                    valueBegin = k + 1;
                    valueEnd = FindFrom(page, page.substr(k, 1), valueBegin).value_or(m_hi);
                    k = std::min(valueEnd + 1, m_hi);
                } else {
                    while (k < m_hi && !IsSpace(page[k]) && page[k] != '>')
                        ++k;
                    valueEnd = k;
                }
                // <a name="..."> is an anchor of this page; <meta name="..."> a kind.
                if (!StableAttribute(name) || (name == "name" && tag != "meta"))
                    Mark(valueBegin, valueEnd, kUnstable);
            }
            if (k == nameBegin)
                ++k; // a stray byte
        }
        Mark(i, k, kTag);
        m_inTitle = tag == "title";
        return k;
    }

    // A text up to the next tag, judged on each side of the value apart.
    std::size_t Text(std::size_t i)
    {
        const std::size_t end = FindFrom(m_page.substr(0, m_hi), "<", i).value_or(m_hi);
        const std::size_t valueEnd = m_v + m_length;
        if (i < valueEnd && m_v < end) {
            Judge(i, std::max(i, std::min(m_v, end)));
            Judge(std::min(std::max(valueEnd, i), end), end);
        } else {
            Judge(i, end);
        }
        return end;
    }

    // A page's title is its own, however much it looks like a label.
    void Judge(std::size_t begin, std::size_t end)
    {
        while (begin < end && IsSpace(m_page[begin]))
            ++begin;
        while (end > begin && IsSpace(m_page[end - 1]))
            --end;
        const std::string_view text = m_page.substr(begin, end - begin);
        if (text.size() > kLongText || LooksLikeName(text) || m_inTitle)
            Mark(begin, end, kUnstable);
    }

    std::string_view m_page;
    std::size_t m_lo, m_hi, m_v, m_length;
    std::vector<unsigned char> m_flags;
    bool m_inTitle = false; // the text at hand follows <title>
};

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
};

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

// A tag cut short before a value of the page's own ranks as the tag: the
// nearer of the two is the tighter hold on the value.
Span::TKind Ranked(Span::TKind kind)
{
    return kind == Span::TagStart ? Span::Markup : kind;
}

bool FirstFoundAt(std::string_view page, const Span& span)
{
    const std::string_view marker = page.substr(span.begin, span.end - span.begin);
    return !FindMarker(page.substr(0, span.end - 1), marker);
}

// The start of the markup, where the page has it before limit.
std::vector<Span> Heads(std::string_view page, std::size_t limit)
{
    std::vector<Span> heads;
    for (const std::string_view head :
         {"<head", "<HEAD", "<html", "<HTML", "<body", "<BODY", "<!DOCTYPE", "<!doctype"}) {
        const auto at = FindMarker(page.substr(0, limit), head);
        if (at && *at + head.size() <= limit)
            heads.push_back({*at, *at + head.size(), Span::Head, true});
    }
    return heads;
}

// Places for the first marker ending before `limit`, nearest first: texts between
// tags (with the tags around them when they stand right there), the words of
// long or figure-bearing texts, tags, and the start of tags up to a value of
// this page's own.
std::vector<Span> Anchors(std::string_view page, std::size_t limit, const TPageMap& map)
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
    const auto add = [&](std::size_t begin, std::size_t end, Span::TKind kind) {
        if (end < limit && begin < end)
            anchors.push_back({begin, end, kind, map.Stable(begin, end)});
    };
    for (std::size_t t = tokens.size(); t-- > 0 && anchors.size() < kMaxAnchors;) {
        const Token& token = tokens[t];
        if (token.tag) {
            add(token.begin, token.end, Span::Markup);
            std::size_t stable = token.begin;
            while (stable < token.end && !map.Unstable(stable))
                ++stable;
            if (stable < token.end && stable - token.begin >= 2) {
                add(token.begin, stable, Span::TagStart);
                // With the tags and labels right before it, for when the
                // tag alone stands earlier in the page too.
                std::size_t taken = 0;
                for (std::size_t b = t; b-- > 0 && taken < kTagStartReach;) {
                    if (!map.Stable(tokens[b].begin, tokens[b].end) ||
                        stable - tokens[b].begin > kMaxGrowth * 3)
                        break;
                    if (IsBlank(page.substr(tokens[b].begin, tokens[b].end - tokens[b].begin)))
                        continue;
                    add(tokens[b].begin, stable, Span::TagStart);
                    ++taken;
                }
            }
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
            // A fixed label is the whole of its element; text between other
            // tags (</a>Arrays</span>) is more likely the page's own.
            if (begin == token.begin && end == token.end && t > 0 && t + 1 < tokens.size() &&
                tokens[t - 1].tag && tokens[t + 1].tag)
                add(tokens[t - 1].begin, tokens[t + 1].end,
                    Encloses(
                        page.substr(tokens[t - 1].begin, tokens[t - 1].end - tokens[t - 1].begin),
                        page.substr(tokens[t + 1].begin, tokens[t + 1].end - tokens[t + 1].begin))
                        ? Span::Labelled
                        : Span::Label);
            add(begin, end, Span::Label);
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
                add(wordBegin, wordEnd, Span::Label);
            w = wordBegin;
        }
    }
    // Last resort: the fewest bytes before the value first found where they are.
    for (std::size_t end = limit - 1; end > 0 && limit - end <= kMaxGrowth; --end) {
        for (std::size_t length = 1; length <= std::min(end, kMaxGrowth); ++length) {
            if (FirstFoundAt(page, {end - length, end, Span::Bytes, false})) {
                anchors.push_back({end - length, end, Span::Bytes, false});
                break;
            }
        }
    }
    return anchors;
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

// Whether a second marker says which part of the page it stands in, so that it
// can stand alone after the start of the markup: a tag with attributes, the
// title or the main heading, or a label. <p> or <td> alone could stand
// earlier on another page.
bool Distinctive(std::string_view marker)
{
    if (marker.find('=') != std::string_view::npos)
        return true;
    for (const std::string_view tag : {"<title", "<TITLE", "<h1", "<H1"})
        if (marker.find(tag) != std::string_view::npos)
            return true;
    bool inTag = false;
    bool inEntity = false;
    for (const char c : marker) {
        if (c == '<' || c == '>')
            inTag = c == '<';
        else if (!inTag && (c == '&' || c == ';'))
            inEntity = c == '&';
        else if (!inTag && !inEntity && IsLetter(c))
            return true;
    }
    return false;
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

std::size_t CommonSuffix(std::string_view a, std::string_view b, std::size_t most)
{
    std::size_t n = 0;
    while (n < std::min({a.size(), b.size(), most}) && a[a.size() - 1 - n] == b[b.size() - 1 - n])
        ++n;
    return n;
}

std::size_t CommonPrefix(std::string_view a, std::string_view b, std::size_t most)
{
    std::size_t n = 0;
    while (n < std::min({a.size(), b.size(), most}) && a[n] == b[n])
        ++n;
    return n;
}

// One example with the place of its value.
struct Placed
{
    std::string_view page;
    std::string_view value;
    std::size_t v;
};

// Whether the markers cut the first example's chosen occurrence and every
// other example's value.
bool CutsAll(const std::vector<Placed>& examples, const TMarkers& markers)
{
    for (std::size_t i = 0; i < examples.size(); ++i) {
        const Placed& example = examples[i];
        const auto cut = CutWith(example.page, markers);
        if (!cut || *cut != example.value ||
            (i == 0 && cut->data() != example.page.data() + example.v))
            return false;
    }
    return true;
}

std::string Named(std::size_t example, const std::string& reason)
{
    return example == 0 ? reason : "example " + std::to_string(example + 1) + ": " + reason;
}

// The occurrence of an example after the first whose surroundings match the
// first example's best.
std::optional<std::size_t> Matching(const Placed& first, std::string_view page,
                                    std::string_view value)
{
    const std::string_view before = first.page.substr(0, first.v);
    const std::string_view after = first.page.substr(first.v + first.value.size());
    std::optional<std::size_t> best;
    std::pair<std::size_t, std::size_t> bestScore;
    std::size_t seen = 0;
    for (auto at = FindMarker(page, value); at && seen < kMatchedOccurrences;
         at = FindFrom(page, value, *at + 1), ++seen) {
        const std::pair score{CommonSuffix(before, page.substr(0, *at), kMaxReach),
                              CommonPrefix(after, page.substr(*at + value.size()), kMaxMarker)};
        if (!best || score > bestScore) {
            best = *at;
            bestScore = score;
        }
    }
    return best;
}

} // namespace

void VisitOccurrences(std::string_view page, std::string_view value,
                      const std::function<void(const TOccurrence&)>& visit)
{
    if (value.empty())
        return;
    std::size_t line = 1;
    std::size_t counted = 0; // lines are counted up to here
    for (auto at = FindMarker(page, value); at; at = FindFrom(page, value, *at + 1)) {
        line += static_cast<std::size_t>(
            std::count(page.begin() + static_cast<std::ptrdiff_t>(counted),
                       page.begin() + static_cast<std::ptrdiff_t>(*at), '\n'));
        counted = *at;
        visit(Occurrence(page, *at, value.size(), line));
    }
}

std::optional<std::string_view> CutWith(std::string_view page, const TMarkers& markers)
{
    return CutValue(page, markers.ScanFirst, markers.ScanFrom, markers.ScanTo);
}

std::string WhyNoCut(std::string_view page, const TMarkers& markers)
{
    const std::pair<const char*, const std::string*> steps[] = {
        {"ScanFirst", &markers.ScanFirst},
        {"ScanFrom", &markers.ScanFrom},
        {"ScanTo", &markers.ScanTo},
    };
    const char* previous = nullptr;
    for (const auto& [name, marker] : steps) {
        if (marker->empty())
            return std::string(name) + " is empty";
        const auto at = FindMarker(page, *marker);
        if (!at)
            return std::string(name) + " \"" + *marker + "\" " +
                   (previous ? std::string("is not found after ") + previous
                             : "is not in the page");
        page.remove_prefix(*at + marker->size());
        previous = name;
    }
    return {};
}

TSuggestion SuggestMarkers(std::string_view page, std::string_view value, std::size_t nth)
{
    const TExample example{page, value, nth};
    return SuggestMarkers(std::span(&example, 1));
}

TSuggestion SuggestMarkers(std::span<const TExample> examples)
{
    TSuggestion result;
    if (examples.empty()) {
        result.Reason = "no example";
        return result;
    }
    for (std::size_t i = 0; i < examples.size(); ++i) {
        if (examples[i].Value.empty()) {
            result.Reason = Named(i, "the value is empty");
            return result;
        }
    }

    // The first example's occurrences: all counted, the first few listed.
    const TExample& first = examples.front();
    std::size_t line = 1;
    std::size_t counted = 0;
    std::optional<std::size_t> chosen;
    for (auto at = FindMarker(first.Page, first.Value); at;
         at = FindFrom(first.Page, first.Value, *at + 1)) {
        ++result.Count;
        if (result.Count == first.Nth || (first.Nth == 0 && result.Count == 1))
            chosen = *at;
        if (result.Occurrences.size() < kListedOccurrences) {
            line += static_cast<std::size_t>(
                std::count(first.Page.begin() + static_cast<std::ptrdiff_t>(counted),
                           first.Page.begin() + static_cast<std::ptrdiff_t>(*at), '\n'));
            counted = *at;
            result.Occurrences.push_back(Occurrence(first.Page, *at, first.Value.size(), line));
        }
    }
    const std::size_t count = result.Count;
    if (count == 0) {
        result.Reason = "the value does not occur in the page";
        return result;
    }
    if ((first.Nth == 0 && count > 1) || first.Nth > count) {
        result.Outcome = TSuggestion::Ambiguous;
        result.Reason =
            "the value occurs " + std::to_string(count) + (count == 1 ? " time" : " times") +
            " in the page" +
            (first.Nth > count ? ", so there is no occurrence " + std::to_string(first.Nth)
                               : "; choose one of them");
        return result;
    }

    std::vector<Placed> placed{{first.Page, first.Value, *chosen}};
    for (std::size_t i = 1; i < examples.size(); ++i) {
        const auto at = Matching(placed.front(), examples[i].Page, examples[i].Value);
        if (!at) {
            result.Reason = Named(i, "the value does not occur in the page");
            return result;
        }
        placed.push_back({examples[i].Page, examples[i].Value, *at});
    }

    const std::size_t v = *chosen;
    const std::string_view page = first.Page;
    const std::size_t length = first.Value.size();
    result.Outcome = TSuggestion::Uncuttable;
    if (v < 2) {
        result.Reason = "the value starts the page: two markers need text before it";
        return result;
    }
    // Text that differs between the examples is no marker's: the second and
    // end markers stay within what all of them have around the value.
    std::size_t before = kMaxReach;
    std::size_t after = page.size() - v - length;
    for (const Placed& other : std::span(placed).subspan(1)) {
        before = std::min(
            before, CommonSuffix(page.substr(0, v), other.page.substr(0, other.v), kMaxReach));
        after = std::min(after,
                         CommonPrefix(page.substr(v + length),
                                      other.page.substr(other.v + other.value.size()), kMaxMarker));
    }
    const std::string_view bounded = page.substr(0, v + length + after);
    const auto end = EndMarker(bounded, v, length);
    if (!end) {
        result.Reason = v + length == page.size()
                            ? "the value ends the page: the end marker needs text after it"
                        : placed.size() > 1 && after == 0
                            ? "the examples have nothing in common right after the value"
                            : "no text after the value is found there first";
        return result;
    }

    const std::size_t lo = v - std::min(v, kMaxReach);
    const TPageMap map(page, lo, std::min(page.size(), v + length + kMaxMarker), v, length);
    // The end marker cut back to what the template holds, when that is left.
    std::vector<std::pair<std::string, bool>> ends;
    std::size_t fixed = 0;
    while (fixed < end->size() && !map.Unstable(v + length + fixed))
        ++fixed;
    if (fixed > 0 && fixed < end->size() && !IsBlank(end->substr(0, fixed)))
        ends.emplace_back(end->substr(0, fixed), false);
    ends.emplace_back(*end, fixed < end->size());

    const std::vector<Span> heads = Heads(page, v);
    const std::vector<Span> anchors = Anchors(page, v, map);
    const std::vector<std::size_t> froms = FromStarts(page, v, before, map);

    // Ranked: stable markers, a short second marker, a stable kind of first
    // marker, nearness.
    using Rank = std::tuple<bool, bool, bool, std::size_t, Span::TKind, bool, std::size_t>;
    struct Choice
    {
        Rank rank;
        const Span* anchor;
        std::size_t from;
        std::size_t end;
    };
    std::vector<Choice> choices;
    for (std::size_t f = 0; f < froms.size(); ++f) {
        const std::string_view from = page.substr(froms[f], v - froms[f]);
        for (const std::vector<Span>* list : {&heads, &anchors}) {
            if (list == &heads && !Distinctive(from))
                continue;
            for (const Span& anchor : *list) {
                if (!anchor.stable || anchor.end > froms[f])
                    continue;
                const std::string_view text = page.substr(anchor.begin, anchor.end - anchor.begin);
                for (std::size_t e = 0; e < ends.size(); ++e)
                    choices.push_back({{HasFragile(from), ends[e].second, HasFragile(ends[e].first),
                                        f, Ranked(anchor.kind), HasFragile(text) || IsBlank(text),
                                        anchor.kind == Span::Head ? 0 : v - anchor.end},
                                       &anchor,
                                       froms[f],
                                       e});
            }
        }
    }
    std::stable_sort(choices.begin(), choices.end(),
                     [](const Choice& a, const Choice& b) { return a.rank < b.rank; });
    std::size_t cuts = 0;
    std::map<const Span*, bool> foundAt; // each anchor looked up once
    for (const Choice& choice : choices) {
        if (cuts >= kMaxCuts)
            break;
        const auto known = foundAt.try_emplace(choice.anchor, false);
        if (known.second)
            known.first->second = FirstFoundAt(page, *choice.anchor);
        if (!known.first->second)
            continue;
        const TMarkers markers{std::string(page.substr(choice.anchor->begin,
                                                       choice.anchor->end - choice.anchor->begin)),
                               std::string(page.substr(choice.from, v - choice.from)),
                               ends[choice.end].first};
        ++cuts;
        // Checked with the collector's own cut on every example.
        if (CutsAll(placed, markers)) {
            result.Markers = markers;
            result.Outcome = TSuggestion::Found;
            return result;
        }
    }

    // Otherwise any bytes: the nearest anchor with the shortest second marker
    // found first after it.
    using FallbackRank = std::tuple<bool, bool, bool, bool, Span::TKind, std::size_t>;
    std::optional<FallbackRank> best;
    for (const Span& anchor : anchors) {
        if (!FirstFoundAt(page, anchor))
            continue;
        auto from = FromMarker(page, anchor.end, v);
        if (!from || from->marker.size() > before)
            continue;
        const bool clipped = from->clipped;
        const std::string text(page.substr(anchor.begin, anchor.end - anchor.begin));
        const FallbackRank rank{
            HasFragile(from->marker),          IsBlank(from->marker), clipped,
            HasFragile(text) || IsBlank(text), anchor.kind,           v - anchor.end};
        if (best && !(rank < *best))
            continue;
        const TMarkers markers{text, std::move(from->marker), *end};
        if (!CutsAll(placed, markers))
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

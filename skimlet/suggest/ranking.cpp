// Ranking the candidates: stable markers first, then a short second marker, a
// stable kind of first marker and nearness; the fallback takes any bytes.
#include "skimlet/suggest/ranking.h"

#include "skimlet/suggest.h"
#include "skimlet/suggest/bounds.h"
#include "skimlet/suggest/chars.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <tuple>
#include <utility>

namespace suggest {
namespace {

// A tag cut short before a value of the page's own ranks as the tag: the
// nearer of the two is the tighter hold on the value.
Span::TKind Ranked(Span::TKind kind)
{
    return kind == Span::TagStart ? Span::Markup : kind;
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

// The lower-case name of a bare tag (<p>, </em>; no attributes), or empty.
std::string BareTagName(std::string_view text)
{
    if (text.size() < 3 || text.front() != '<' || text.back() != '>' ||
        text.find('<', 1) != std::string_view::npos || text.find('=') != std::string_view::npos)
        return {};
    std::string name;
    for (const char c : text.substr(text[1] == '/' ? 2 : 1))
        if (IsLetter(c) || IsDigit(c))
            name += Lower(c);
        else
            break;
    return name;
}

// A bare tag of running text (</em>, <p>): siblings have it in their text first.
bool RunningTag(std::string_view text)
{
    static constexpr std::array<std::string_view, 18> kRunning = {
        "p",    "br",  "em",  "strong", "b", "i",  "a",    "span", "code",
        "font", "sup", "sub", "small",  "u", "tt", "cite", "var",  "kbd"};
    const std::string name = BareTagName(text);
    return std::find(kRunning.begin(), kRunning.end(), name) != kRunning.end();
}

// A paragraph or a phrase of prose around a text (<p>or:</p>, <em>less</em>):
// the page's own words, not a label of the layout as <span>«</span> may be.
bool ProseElement(std::string_view text)
{
    static constexpr std::array<std::string_view, 14> kProse = {
        "p",  "em",   "strong", "b",   "i",     "u",   "code",
        "tt", "cite", "var",    "kbd", "small", "sup", "sub"};
    const auto open = text.find('>');
    const auto close = text.rfind('<');
    if (text.empty() || text.front() != '<' || open == std::string_view::npos ||
        close == std::string_view::npos || open >= close || text.find('<', open) != close)
        return false;
    const std::string name = BareTagName(text.substr(0, open + 1));
    return !name.empty() && name == BareTagName(text.substr(close)) && text[close + 1] == '/' &&
           std::find(kProse.begin(), kProse.end(), name) != kProse.end();
}

// Text without markup: a word of running prose that a sibling may well hold
// earlier, inside another word or another sentence. So is a bare tag of
// running text, and a paragraph or phrase of prose around a text.
bool Prose(std::string_view text)
{
    if (text.find('<') == std::string_view::npos && text.find('>') == std::string_view::npos)
        return true;
    return RunningTag(text) || ProseElement(text);
}

// Words with at most bare tags of running text and references among them
// (on <em>).
bool OfProse(std::string_view marker)
{
    bool words = false;
    for (std::size_t i = 0; i < marker.size();) {
        if (marker[i] == '<') {
            const auto close = marker.find('>', i);
            if (close == std::string_view::npos || !RunningTag(marker.substr(i, close + 1 - i)))
                return false;
            i = close + 1;
        } else if (std::size_t j = i + 1; marker[i] == '&') {
            // A reference (&nbsp;, &#187;) is no word.
            while (j < marker.size() &&
                   (IsLetter(marker[j]) || IsDigit(marker[j]) || marker[j] == '#'))
                ++j;
            const bool reference = j > i + 1 && j < marker.size() && marker[j] == ';';
            i = reference ? j + 1 : i + 1;
        } else {
            words = words || IsLetter(marker[i]);
            ++i;
        }
    }
    return words;
}

// The text of marker outside its tags, as [begin, end) within it: what a
// second marker after the start of the markup says in words.
std::pair<std::size_t, std::size_t> Words(std::string_view marker)
{
    std::size_t begin = 0;
    std::size_t best = 0, bestEnd = 0;
    bool inTag = false;
    for (std::size_t i = 0; i <= marker.size(); ++i) {
        if (i == marker.size() || marker[i] == '<') {
            if (!inTag && i - begin > bestEnd - best)
                std::tie(best, bestEnd) = std::pair{begin, i};
            inTag = true;
        } else if (marker[i] == '>') {
            inTag = false;
            begin = i + 1;
        }
    }
    return {best, bestEnd};
}

// Ranked: markup before prose, stable markers, a short second marker, a
// first marker in the nearest of the elements that hold the value, a stable
// kind of first marker, nearness.
using Rank =
    std::tuple<bool, bool, bool, bool, std::size_t, std::size_t, Span::TKind, bool, std::size_t>;
struct Choice
{
    Rank rank;
    const Span* anchor;
    std::size_t from;
    std::size_t end;
};

// Every first marker paired with every second and end marker, best first.
std::vector<Choice> Choices(std::string_view page, std::size_t v, const TCandidates& candidates)
{
    const std::vector<Span>& heads = candidates.heads;
    const std::vector<Span>& anchors = candidates.anchors;
    const std::vector<std::size_t>& froms = candidates.froms;
    const auto& ends = candidates.ends;
    const std::size_t shared = std::min(v, candidates.shared);
    std::vector<Choice> choices;
    for (std::size_t f = 0; f < froms.size(); ++f) {
        const std::string_view from = page.substr(froms[f], v - froms[f]);
        for (const std::vector<Span>* list : {&heads, &anchors}) {
            if (list == &heads && !Distinctive(from))
                continue;
            for (const Span& anchor : *list) {
                // Bare bytes are the fallback's.
                if (!anchor.stable || anchor.end > froms[f] || anchor.kind == Span::Bytes)
                    continue;
                const std::string_view text = page.substr(anchor.begin, anchor.end - anchor.begin);
                // Prose that every example has right before its value is
                // the template's.
                const bool prose =
                    list == &heads ? Prose(from) : Prose(text) && anchor.begin < v - shared;
                for (std::size_t e = 0; e < ends.size(); ++e)
                    choices.push_back(
                        {{prose, HasFragile(from), ends[e].second, HasFragile(ends[e].first), f,
                          anchor.depth, Ranked(anchor.kind), HasFragile(text) || IsBlank(text),
                          anchor.kind == Span::Head ? 0 : v - anchor.end},
                         &anchor,
                         froms[f],
                         e});
            }
        }
    }
    std::stable_sort(choices.begin(), choices.end(),
                     [](const Choice& a, const Choice& b) { return a.rank < b.rank; });
    return choices;
}

// Whether the text at [begin, end), in any case, stands in running prose of
// page elsewhere before limit: such a word is first found there on a sibling.
class TProseWords
{
public:
    TProseWords(std::string_view page, std::size_t limit) : m_page(page.substr(0, limit)) {}

    bool Elsewhere(std::size_t begin, std::size_t end)
    {
        if (m_lowered.empty()) {
            m_lowered.resize(m_page.size());
            std::transform(m_page.begin(), m_page.end(), m_lowered.begin(), Lower);
        }
        const std::string_view lowered(m_lowered);
        const std::string_view word = lowered.substr(begin, end - begin);
        for (auto at = lowered.find(word); at != std::string_view::npos;
             at = lowered.find(word, at + 1)) {
            if (at == begin)
                continue;
            const auto open = m_page.rfind('<', at);
            const auto close = m_page.rfind('>', at);
            if (open == std::string_view::npos || (close != std::string_view::npos && close > open))
                return true;
        }
        return false;
    }

    // Whether a second marker from `from` up to the value has words that
    // stand in prose before, as the cut would find them on a sibling: any
    // words after the start of the markup, words among bare tags of running
    // text (on <em>) after another first marker.
    bool FromElsewhere(std::size_t from, bool afterHead)
    {
        const std::string_view text = m_page.substr(from);
        if (!afterHead && !OfProse(text))
            return false;
        const auto known = m_froms.try_emplace({from, afterHead}, false);
        if (!known.second)
            return known.first->second;
        const auto [begin, end] = Words(text);
        std::size_t b = from + begin;
        std::size_t e = from + end;
        while (b < e && !IsLetter(m_page[b]))
            ++b;
        while (e > b && !IsLetter(m_page[e - 1]))
            --e;
        // After a first marker of the layout, a label's sign counts with its
        // word: "Stability:" is not "stability of".
        if (!afterHead)
            while (e < m_page.size() && !IsLetter(m_page[e]) && !IsSpace(m_page[e]) &&
                   m_page[e] != '<')
                ++e;
        known.first->second = b < e && Elsewhere(b, e);
        return known.first->second;
    }

private:
    std::string_view m_page;
    std::string m_lowered;
    std::map<std::pair<std::size_t, bool>, bool> m_froms;
};

} // namespace

std::optional<TMarkers> RankedMarkers(std::string_view page, std::size_t v,
                                      const TCandidates& candidates,
                                      const std::vector<Placed>& examples)
{
    const std::vector<Choice> choices = Choices(page, v, candidates);
    std::size_t cuts = 0;
    std::map<const Span*, bool> foundAt; // each anchor looked up once
    TProseWords prose(page, v);
    for (const Choice& choice : choices) {
        if (cuts >= kMaxCuts)
            break;
        const Span& anchor = *choice.anchor;
        const auto known = foundAt.try_emplace(choice.anchor, false);
        if (known.second)
            known.first->second = FirstFoundAt(page, anchor) &&
                                  !(anchor.kind != Span::Head &&
                                    Prose(page.substr(anchor.begin, anchor.end - anchor.begin)) &&
                                    prose.Elsewhere(anchor.begin, anchor.end));
        if (!known.first->second)
            continue;
        // A second marker of prose likewise, after the start of the markup
        // or any first marker: siblings have other prose in between.
        if (prose.FromElsewhere(choice.from, anchor.kind == Span::Head))
            continue;
        const TMarkers markers{std::string(page.substr(anchor.begin, anchor.end - anchor.begin)),
                               std::string(page.substr(choice.from, v - choice.from)),
                               candidates.ends[choice.end].first};
        ++cuts;
        // Checked with the collector's own cut on every example.
        if (CutsAll(examples, markers))
            return markers;
    }
    return std::nullopt;
}

std::optional<TMarkers> FallbackMarkers(std::string_view page, std::size_t v, std::size_t before,
                                        std::size_t stableBefore, const std::vector<Span>& anchors,
                                        const std::string& end, const std::vector<Placed>& examples)
{
    using FallbackRank = std::tuple<bool, bool, bool, bool, Span::TKind, std::size_t>;
    std::optional<FallbackRank> best;
    std::optional<TMarkers> found;
    TProseWords prose(page, v);
    for (const Span& anchor : anchors) {
        // Nothing of this page's own, even as a last resort.
        if (!anchor.stable || !FirstFoundAt(page, anchor))
            continue;
        if (Prose(page.substr(anchor.begin, anchor.end - anchor.begin)) &&
            prose.Elsewhere(anchor.begin, anchor.end))
            continue;
        auto from = FromMarker(page, anchor.end, v);
        if (!from || from->marker.size() > std::min(before, stableBefore) ||
            prose.FromElsewhere(v - from->marker.size(), false))
            continue;
        const bool clipped = from->clipped;
        const std::string text(page.substr(anchor.begin, anchor.end - anchor.begin));
        const FallbackRank rank{
            HasFragile(from->marker),          IsBlank(from->marker), clipped,
            HasFragile(text) || IsBlank(text), anchor.kind,           v - anchor.end};
        if (best && !(rank < *best))
            continue;
        const TMarkers markers{text, std::move(from->marker), end};
        if (!CutsAll(examples, markers))
            continue;
        best = rank;
        found = markers;
        if (!std::get<0>(rank) && !std::get<1>(rank) && !std::get<2>(rank) && !std::get<3>(rank) &&
            std::get<4>(rank) == Span::Label)
            break; // the nearest stable label: nothing later ranks higher
    }
    return found;
}

} // namespace suggest

// Ranking the candidates: stable markers first, then a short second marker, a
// stable kind of first marker and nearness; the fallback takes any bytes.
#include "skimlet/suggest/ranking.h"

#include "skimlet/suggest.h"
#include "skimlet/suggest/bounds.h"
#include "skimlet/suggest/chars.h"

#include <algorithm>
#include <map>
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

// Every first marker paired with every second and end marker, best first.
std::vector<Choice> Choices(std::string_view page, std::size_t v, const TCandidates& candidates)
{
    const std::vector<Span>& heads = candidates.heads;
    const std::vector<Span>& anchors = candidates.anchors;
    const std::vector<std::size_t>& froms = candidates.froms;
    const auto& ends = candidates.ends;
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
    return choices;
}

} // namespace

std::optional<TMarkers> RankedMarkers(std::string_view page, std::size_t v,
                                      const TCandidates& candidates,
                                      const std::vector<Placed>& examples)
{
    const std::vector<Choice> choices = Choices(page, v, candidates);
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
                               candidates.ends[choice.end].first};
        ++cuts;
        // Checked with the collector's own cut on every example.
        if (CutsAll(examples, markers))
            return markers;
    }
    return std::nullopt;
}

std::optional<TMarkers> FallbackMarkers(std::string_view page, std::size_t v, std::size_t before,
                                        const std::vector<Span>& anchors, const std::string& end,
                                        const std::vector<Placed>& examples)
{
    using FallbackRank = std::tuple<bool, bool, bool, bool, Span::TKind, std::size_t>;
    std::optional<FallbackRank> best;
    std::optional<TMarkers> found;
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

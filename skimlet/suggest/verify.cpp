// Markers checked against pages: the collector's cut with them, why it finds
// nothing, and whether it yields every example's value.
#include "skimlet/suggest/verify.h"

#include "skimlet/markercut.h"
#include "skimlet/suggest.h"
#include "skimlet/suggest/chars.h"
#include "skimlet/suggest/layout.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace suggest {

namespace {

bool IsWordByte(char c)
{
    return IsLetter(c) || IsDigit(c);
}

// Whether the marker at [at, at + size) of page runs on into a word: a letter
// or figure at its start with one right before it, or at its end with one
// right after it. The side that touches the value is the value's business,
// and a side inside a tag (</h before 2>) is no word's.
bool RunsOn(std::string_view page, std::size_t at, std::string_view marker, bool start, bool end)
{
    if (start && IsWordByte(marker.front()) && at > 0 && IsWordByte(page[at - 1]) &&
        !StartsInsideTag(marker))
        return true;
    const std::size_t after = at + marker.size();
    return end && IsWordByte(marker.back()) && after < page.size() && IsWordByte(page[after]) &&
           !EndsInsideTag(marker);
}

struct Cut
{
    std::size_t first, from, value, to;
};

std::optional<Cut> Placements(std::string_view page, const TMarkers& markers)
{
    const auto first = FindMarker(page, markers.ScanFirst);
    if (!first)
        return std::nullopt;
    const auto from = FindFrom(page, markers.ScanFrom, *first + markers.ScanFirst.size());
    if (!from)
        return std::nullopt;
    const std::size_t value = *from + markers.ScanFrom.size();
    const auto to = FindFrom(page, markers.ScanTo, value);
    if (!to)
        return std::nullopt;
    return Cut{*first, *from, value, *to};
}

} // namespace

bool CutsAll(const std::vector<Placed>& examples, const TMarkers& markers)
{
    std::optional<Cut> firstCut;
    for (std::size_t i = 0; i < examples.size(); ++i) {
        const Placed& example = examples[i];
        const auto cut = Placements(example.page, markers);
        if (!cut || cut->to - cut->value != example.value.size() ||
            example.page.substr(cut->value, cut->to - cut->value) != example.value ||
            (i == 0 && cut->value != example.v))
            return false;
        if (RunsOn(example.page, cut->first, markers.ScanFirst, true, true) ||
            RunsOn(example.page, cut->from, markers.ScanFrom, true, false) ||
            RunsOn(example.page, cut->to, markers.ScanTo, false, true))
            return false;
        if (i == 0) {
            firstCut = cut;
        } else if (example.layout && examples.front().layout) {
            const TLayout& mine = *example.layout;
            const TLayout& theirs = *examples.front().layout;
            // The same chain of elements, or the same relation between the
            // two where sections nest to different depths.
            const bool same = mine.PlaceAt(cut->first) == theirs.PlaceAt(firstCut->first) &&
                              mine.PlaceAt(cut->value) == theirs.PlaceAt(firstCut->value);
            if (!same && mine.RelationOf(cut->first, cut->value) !=
                             theirs.RelationOf(firstCut->first, firstCut->value))
                return false;
        }
    }
    return true;
}

} // namespace suggest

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

std::string Doubt(std::string_view value, std::span<const std::string_view> like, bool most)
{
    if (like.empty())
        return {};
    // What the values it should resemble hold: all of them, or most.
    const auto usual = [&](auto holds) {
        const auto n = static_cast<std::size_t>(std::count_if(like.begin(), like.end(), holds));
        return most ? 2 * n > like.size() : n > 0;
    };
    const auto tag = [](std::string_view text) { return text.find('<') != text.npos; };
    const auto lineBreak = [](std::string_view text) {
        return text.find_first_of("\r\n") != text.npos;
    };
    if (tag(value) && !usual(tag))
        return "it holds '<' and the others do not: the markers cut across tags";
    if (lineBreak(value) && !usual(lineBreak))
        return "it holds a line break and the others do not";
    std::vector<std::size_t> lengths;
    for (const std::string_view other : like)
        lengths.push_back(other.size());
    std::sort(lengths.begin(), lengths.end());
    // Most values' longest: the median when the values are the checked pages'.
    const std::size_t longest = most ? lengths[(lengths.size() - 1) / 2] : lengths.back();
    if (value.size() > 4 * longest + 20)
        return "it is " + std::to_string(value.size()) + " bytes long, the others at most " +
               std::to_string(longest);
    return {};
}

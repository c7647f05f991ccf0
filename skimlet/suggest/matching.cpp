// Matching the examples after the first to it, by the text around their values.
#include "skimlet/suggest/matching.h"

#include "skimlet/markercut.h"
#include "skimlet/suggest/bounds.h"
#include "skimlet/suggest/chars.h"

#include <algorithm>
#include <span>
#include <utility>

namespace suggest {
namespace {

// Counts equal bytes backwards from both ends and stops at the first difference, at the shorter
// text's length or at `most`.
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

} // namespace

std::optional<std::size_t> Matching(const Placed& first, std::string_view page,
                                    std::string_view value)
{
    const std::string_view before = first.page.substr(0, first.v);
    const std::string_view after = first.page.substr(first.v + first.value.size());
    std::optional<std::size_t> best;
    std::pair<std::size_t, std::size_t> bestScore;
    std::size_t seen = 0;
    // Only the first kMatchedOccurrences are compared, so a better match further down the page is
    // not seen. The search resumes one byte on, so overlapping occurrences take part too.
    for (auto at = FindMarker(page, value); at && seen < kMatchedOccurrences;
         at = FindFrom(page, value, *at + 1), ++seen) {
        // Pairs compare by the text before first, and the text after only breaks ties: (12, 0)
        // beats (11, 9). As only a greater score replaces the best, the earliest of equals wins.
        const std::pair score{CommonSuffix(before, page.substr(0, *at), kMaxReach),
                              CommonPrefix(after, page.substr(*at + value.size()), kMaxMarker)};
        if (!best || score > bestScore) {
            best = *at;
            bestScore = score;
        }
    }
    return best;
}

// Needs at least one example. With just one the loop does not run, and `before` stays kMaxReach
// even if fewer bytes stand before the value.
TShared SharedAround(const std::vector<Placed>& placed)
{
    const Placed& first = placed.front();
    const std::string_view page = first.page;
    const std::size_t v = first.v;
    const std::size_t length = first.value.size();
    std::size_t before = kMaxReach;
    std::size_t after = page.size() - v - length;
    for (const Placed& other : std::span(placed).subspan(1)) {
        // Comparing each example with the first is enough: what two of them share with it, they
        // share with each other. Common lengths of 30, 12 and 20 give 12.
        before = std::min(
            before, CommonSuffix(page.substr(0, v), other.page.substr(0, other.v), kMaxReach));
        after = std::min(after,
                         CommonPrefix(page.substr(v + length),
                                      other.page.substr(other.v + other.value.size()), kMaxMarker));
    }
    return {before, after};
}

} // namespace suggest

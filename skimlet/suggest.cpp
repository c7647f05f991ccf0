// Markers by example: the examples checked and placed, then the markers made,
// ranked and checked by the parts in suggest/.
#include "skimlet/suggest.h"

#include "skimlet/suggest/candidates.h"
#include "skimlet/suggest/matching.h"
#include "skimlet/suggest/occurrences.h"
#include "skimlet/suggest/ranking.h"
#include "skimlet/suggest/verify.h"

#include <string>
#include <vector>

namespace {

using suggest::Placed;

std::string Named(std::size_t example, const std::string& reason)
{
    return example == 0 ? reason : "example " + std::to_string(example + 1) + ": " + reason;
}

// Markers for the placed examples, the first one's value at the occurrence
// chosen; the outcome and why nothing was found go into result.
void Suggest(const std::vector<Placed>& placed, TSuggestion& result)
{
    const std::size_t v = placed.front().v;
    const std::string_view page = placed.front().page;
    const std::size_t length = placed.front().value.size();
    result.Outcome = TSuggestion::Uncuttable;
    if (v < 2) {
        result.Reason = "the value starts the page: two markers need text before it";
        return;
    }
    // Text that differs between the examples is no marker's: the second and
    // end markers stay within what all of them have around the value.
    const auto [before, after] = suggest::SharedAround(placed);
    const std::string_view bounded = page.substr(0, v + length + after);
    const auto end = suggest::EndMarker(bounded, v, length);
    if (!end) {
        result.Reason = v + length == page.size()
                            ? "the value ends the page: the end marker needs text after it"
                        : placed.size() > 1 && after == 0
                            ? "the examples have nothing in common right after the value"
                            : "no text after the value is found there first";
        return;
    }

    const suggest::TCandidates candidates = suggest::Candidates(page, v, length, before, *end);
    auto markers = suggest::RankedMarkers(page, v, candidates, placed);
    if (!markers)
        markers = suggest::FallbackMarkers(page, v, before, candidates.anchors, *end, placed);
    if (!markers) {
        result.Reason = "no two markers before the value find it first";
        return;
    }
    result.Markers = *markers;
    result.Outcome = TSuggestion::Found;
}

} // namespace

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
    const auto chosen = suggest::ListOccurrences(first, result);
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
        const auto at = suggest::Matching(placed.front(), examples[i].Page, examples[i].Value);
        if (!at) {
            result.Reason = Named(i, "the value does not occur in the page");
            return result;
        }
        placed.push_back({examples[i].Page, examples[i].Value, *at});
    }

    Suggest(placed, result);
    return result;
}

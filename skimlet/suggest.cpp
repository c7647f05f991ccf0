// Markers by example: the examples checked and placed, then the markers made,
// ranked and checked by the parts in suggest/.
#include "skimlet/suggest.h"

#include "skimlet/markercut.h"
#include "skimlet/suggest/bounds.h"
#include "skimlet/suggest/candidates.h"
#include "skimlet/suggest/chars.h"
#include "skimlet/suggest/layout.h"
#include "skimlet/suggest/matching.h"
#include "skimlet/suggest/occurrences.h"
#include "skimlet/suggest/ranking.h"
#include "skimlet/suggest/shown.h"
#include "skimlet/suggest/verify.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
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

    const suggest::TCandidates candidates =
        suggest::Candidates(page, v, length, before, after, placed.size() > 1, *end);
    auto markers = suggest::RankedMarkers(page, v, candidates, placed);
    if (!markers)
        markers = suggest::FallbackMarkers(page, v, before, candidates.stableBefore,
                                           candidates.anchors, *end, placed);
    if (!markers) {
        result.Reason = "no two markers before the value find it first";
        return;
    }
    result.Markers = *markers;
    result.Outcome = TSuggestion::Found;
}

// The first example's value at v, the others' matched to it; false with the
// reason in result when an example lacks its value.
bool Place(std::span<const TExample> examples, const std::vector<suggest::TLayout>& layouts,
           std::size_t v, std::vector<Placed>& placed, TSuggestion& result)
{
    const auto layout = [&](std::size_t i) { return layouts.empty() ? nullptr : &layouts[i]; };
    placed = {{examples[0].Page, examples[0].Value, v, layout(0)}};
    for (std::size_t i = 1; i < examples.size(); ++i) {
        const auto at =
            suggest::Matching(placed.front(), examples[i].Page, examples[i].Value, layout(i));
        if (!at) {
            result.Reason = Named(i, "the value does not occur in the page");
            return false;
        }
        placed.push_back({examples[i].Page, examples[i].Value, *at, layout(i)});
    }
    return true;
}

// How many places of a value that occurs more than once are tried as the one
// the examples mean.
constexpr std::size_t kSettleTries = 8;

// The occurrence of the first example's value that the examples settle: the
// only one whose place in the layout every example has a value in (any one,
// when it occurs a few times only), and whose markers hold on all of them.
// False when none or several do; several are named in the reason.
bool Settle(std::span<const TExample> examples, const std::vector<suggest::TLayout>& layouts,
            TSuggestion& result)
{
    std::vector<std::vector<std::uint64_t>> places(examples.size());
    for (std::size_t i = 1; i < examples.size(); ++i) {
        std::size_t seen = 0;
        for (auto at = FindMarker(examples[i].Page, examples[i].Value);
             at && seen < suggest::kMatchedOccurrences;
             at = suggest::FindFrom(examples[i].Page, examples[i].Value, *at + 1), ++seen)
            places[i].push_back(layouts[i].PlaceAt(*at));
        std::sort(places[i].begin(), places[i].end());
    }
    std::vector<std::pair<std::size_t, std::size_t>> shared; // nth, offset
    std::size_t nth = 0;
    const TExample& first = examples.front();
    for (auto at = FindMarker(first.Page, first.Value);
         at && nth < suggest::kMatchedOccurrences && shared.size() <= kSettleTries;
         at = suggest::FindFrom(first.Page, first.Value, *at + 1)) {
        ++nth;
        const auto place = layouts[0].PlaceAt(*at);
        // Where the pages nest sections to different depths, a value in
        // another chain may still stand where the others' do: with few
        // occurrences, each is tried, and the markers' check decides.
        if (result.Count <= kSettleTries ||
            std::all_of(places.begin() + 1, places.end(), [&](const auto& theirs) {
                return std::binary_search(theirs.begin(), theirs.end(), place);
            }))
            shared.emplace_back(nth, *at);
    }
    if (shared.empty() || shared.size() > kSettleTries)
        return false;
    std::vector<std::size_t> holding;
    TSuggestion settled;
    for (const auto& [n, at] : shared) {
        TSuggestion trial;
        std::vector<Placed> placed;
        if (!Place(examples, layouts, at, placed, trial))
            continue;
        Suggest(placed, trial);
        if (trial.Outcome == TSuggestion::Found) {
            holding.push_back(n);
            settled = std::move(trial);
        }
    }
    if (holding.size() == 1) {
        result.Outcome = TSuggestion::Found;
        result.Markers = settled.Markers;
        result.Reason.clear();
        return true;
    }
    if (holding.size() > 1) {
        std::string nths;
        for (const std::size_t n : holding)
            nths += (nths.empty() ? "" : ", ") + std::to_string(n);
        result.Reason = "the value occurs " + std::to_string(result.Count) +
                        " times in the page and markers hold on every example for " +
                        std::to_string(holding.size()) + " of them (" + nths +
                        "); choose one of them";
    }
    return false;
}

} // namespace

TSuggestion SuggestMarkers(std::string_view page, std::string_view value, std::size_t nth)
{
    const TExample example{page, value, nth};
    return SuggestMarkers(std::span(&example, 1));
}

TSuggestion SuggestMarkers(std::span<const TExample> given)
{
    TSuggestion result;
    if (given.empty()) {
        result.Reason = "no example";
        return result;
    }
    std::vector<TExample> examples(given.begin(), given.end());
    for (std::size_t i = 0; i < examples.size(); ++i) {
        if (examples[i].Value.empty()) {
            result.Reason = Named(i, "the value is empty");
            return result;
        }
        // A value copied from the browser: its bytes as the page holds them.
        if (!FindMarker(examples[i].Page, examples[i].Value))
            if (const auto shown = suggest::AsShown(examples[i].Page, examples[i].Value))
                examples[i].Value = *shown;
    }
    result.Value = examples.front().Value;

    // The first example's occurrences: all counted, the first few listed.
    const TExample& first = examples.front();
    const auto chosen = suggest::ListOccurrences(first, result);
    const std::size_t count = result.Count;
    if (count == 0) {
        result.Reason = "the value does not occur in the page";
        return result;
    }
    const std::string times = "the value occurs " + std::to_string(count) +
                              (count == 1 ? " time" : " times") + " in the page";
    if (first.Nth > count) {
        result.Outcome = TSuggestion::Ambiguous;
        result.Reason = times + ", so there is no occurrence " + std::to_string(first.Nth);
        return result;
    }
    // Several examples are compared by where in the layout their values stand.
    std::vector<suggest::TLayout> layouts;
    if (examples.size() > 1)
        for (const TExample& example : examples)
            layouts.emplace_back(example.Page);
    if (first.Nth == 0 && count > 1) {
        if (examples.size() == 1 || !Settle(examples, layouts, result)) {
            result.Outcome = TSuggestion::Ambiguous;
            if (result.Reason.empty())
                result.Reason = times + "; choose one of them";
        }
        return result;
    }
    std::vector<Placed> placed;
    if (Place(examples, layouts, *chosen, placed, result))
        Suggest(placed, result);
    return result;
}

// Where a value occurs in its page, with its line and the text around it.
#include "skimlet/suggest/occurrences.h"

#include "skimlet/markercut.h"
#include "skimlet/suggest.h"
#include "skimlet/suggest/chars.h"

#include <algorithm>

namespace suggest {
namespace {

constexpr std::size_t kContextBytes = 40;

// Up to kContextBytes of the occurrence's line on either side of it.
TOccurrence Occurrence(std::string_view page, std::size_t offset, std::size_t length,
                       std::size_t line)
{
    std::size_t from = offset >= kContextBytes ? offset - kContextBytes : 0;
    // rfind counts from `from`, hence the addition: with offset 100, `from` is 60, and a newline
    // at 70 is found at 10 and moves `from` to 71.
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

// Count is raised before it is compared, so Nth is one-based and result must arrive with Count at
// zero. An Nth of 0 takes the first occurrence; one beyond the total leaves nothing chosen.
std::optional<std::size_t> ListOccurrences(const TExample& first, TSuggestion& result)
{
    std::size_t line = 1;
    std::size_t counted = 0;
    std::optional<std::size_t> chosen;
    for (auto at = FindMarker(first.Page, first.Value); at;
         at = FindFrom(first.Page, first.Value, *at + 1)) {
        ++result.Count;
        if (result.Count == first.Nth || (first.Nth == 0 && result.Count == 1))
            chosen = *at;
        // The loop runs on once the list is full, since Count must cover the whole page; only the
        // line counting and the copying of context stop.
        if (result.Occurrences.size() < kListedOccurrences) {
            // Adds just the newlines since the last listed occurrence, so no stretch of the page
            // is counted twice.
            line += static_cast<std::size_t>(
                std::count(first.Page.begin() + static_cast<std::ptrdiff_t>(counted),
                           first.Page.begin() + static_cast<std::ptrdiff_t>(*at), '\n'));
            counted = *at;
            result.Occurrences.push_back(Occurrence(first.Page, *at, first.Value.size(), line));
        }
    }
    return chosen;
}

} // namespace suggest

// Unlike ListOccurrences, this has no limit: visit runs for each occurrence in page order, during
// the search. An empty value visits nothing.
void VisitOccurrences(std::string_view page, std::string_view value,
                      const std::function<void(const TOccurrence&)>& visit)
{
    if (value.empty())
        return;
    std::size_t line = 1;
    std::size_t counted = 0; // lines are counted up to here
    for (auto at = FindMarker(page, value); at; at = suggest::FindFrom(page, value, *at + 1)) {
        line += static_cast<std::size_t>(
            std::count(page.begin() + static_cast<std::ptrdiff_t>(counted),
                       page.begin() + static_cast<std::ptrdiff_t>(*at), '\n'));
        counted = *at;
        // The occurrence is a temporary that ends with this call, so a visitor that needs it later
        // must copy it.
        visit(suggest::Occurrence(page, *at, value.size(), line));
    }
}

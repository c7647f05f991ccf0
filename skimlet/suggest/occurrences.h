// The occurrences of a value in its page, as a suggestion lists them.
#pragma once

#include <cstddef>
#include <optional>

struct TExample;
struct TSuggestion;

namespace suggest {

// Counts the first example's occurrences into result and lists the first
// kListedOccurrences of them; returns where the one its Nth chooses starts,
// none when there is no such occurrence.
std::optional<std::size_t> ListOccurrences(const TExample& first, TSuggestion& result);

} // namespace suggest

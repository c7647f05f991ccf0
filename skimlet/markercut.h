// The marker cut of a run on its own, so the benchmarks can time it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// The text after the first occurrence of first in page, then after the first
// occurrence of from in what follows, up to the first occurrence of to; none
// when a marker is empty or absent. The result points into page.
std::optional<std::string_view> CutValue(std::string_view page, std::string_view first,
                                         std::string_view from, std::string_view to);

// Where the first occurrence of marker in text begins; none when the marker is
// empty or absent. The cut's own search, for others that look for markers.
std::optional<std::size_t> FindMarker(std::string_view text, std::string_view marker);

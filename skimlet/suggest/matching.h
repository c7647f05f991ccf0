// Several examples read as one: which occurrence of a later example's value
// matches the first example's, and what text they all share around it.
#pragma once

#include "skimlet/suggest/verify.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace suggest {

// The occurrence of an example after the first whose surroundings match the
// first example's best.
std::optional<std::size_t> Matching(const Placed& first, std::string_view page,
                                    std::string_view value);

// How many bytes right before and right after the first example's value all
// the examples share: before at most kMaxReach; after at most kMaxMarker when
// there are others, else the rest of the page.
struct TShared
{
    std::size_t before;
    std::size_t after;
};
TShared SharedAround(const std::vector<Placed>& placed);

} // namespace suggest

// The check every suggestion passes: the collector's own cut, run over each
// example page, yields that example's value.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

struct TMarkers;

namespace suggest {

// One example with the place of its value.
struct Placed
{
    std::string_view page;
    std::string_view value;
    std::size_t v;
};

// Whether the markers cut the first example's chosen occurrence and every
// other example's value.
bool CutsAll(const std::vector<Placed>& examples, const TMarkers& markers);

} // namespace suggest

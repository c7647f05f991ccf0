// The check every suggestion passes: the collector's own cut, run over each
// example page, yields that example's value, with markers that stand on
// whole words and, with several examples, in the same place of the layout.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

struct TMarkers;

namespace suggest {

class TLayout;

// One example with the place of its value, and with several examples the
// layout of its page.
struct Placed
{
    std::string_view page;
    std::string_view value;
    std::size_t v;
    const TLayout* layout = nullptr;
};

// Whether the markers cut the first example's chosen occurrence and every
// other example's value; no marker's letters or figures run on into a word
// around it, and where the examples have layouts, the first marker and the
// value stand in the same chain of elements on each.
bool CutsAll(const std::vector<Placed>& examples, const TMarkers& markers);

} // namespace suggest

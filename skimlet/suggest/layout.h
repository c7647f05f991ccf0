// Where in the layout a byte of a page stands: the chain of elements that
// enclose it, so that examples can be told to agree on a place and not only
// on a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace suggest {

class TLayout
{
public:
    explicit TLayout(std::string_view page);

    // A hash of the names of the elements open at offset; equal on two pages
    // when both stand in the same chain of elements.
    std::uint64_t PlaceAt(std::size_t offset) const;

private:
    std::vector<std::pair<std::size_t, std::uint64_t>> m_places; // from offset on
};

} // namespace suggest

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

    // A hash of the chains that lead from the innermost element enclosing
    // both offsets down to each of them: equal on two pages when the two
    // stand in the same relation, however deep the pages nest it.
    std::uint64_t RelationOf(std::size_t from, std::size_t to) const;

    // Where the start tags of the elements open at offset begin, the
    // outermost first.
    std::vector<std::size_t> HoldersAt(std::size_t offset) const;

private:
    struct Node
    {
        std::size_t begin; // of its start tag
        std::size_t parent;
        std::size_t depth;
        std::uint64_t name; // of the element alone
        std::uint64_t place;
    };
    std::size_t NodeAt(std::size_t offset) const;

    std::vector<Node> m_nodes;                                 // the root first
    std::vector<std::pair<std::size_t, std::size_t>> m_places; // from offset on, a node
};

} // namespace suggest

// The chain of open elements, kept as a hash per tag boundary.
#include "skimlet/suggest/layout.h"

#include "skimlet/suggest/chars.h"

#include <algorithm>
#include <array>
#include <string>

namespace suggest {
namespace {

// Expects the name in lower case, as the parser builds it. A name listed here never opens an
// element: `!doctype` has no closing tag and would otherwise hold the whole page.
bool IsVoid(std::string_view name)
{
    static constexpr std::array<std::string_view, 15> kVoid = {
        "area", "base", "br",    "col",    "embed", "hr",  "img",     "input",
        "link", "meta", "param", "source", "track", "wbr", "!doctype"};
    return std::find(kVoid.begin(), kVoid.end(), name) != kVoid.end();
}

// An FNV-style hash seeded with the parent's hash, so the same names in another order give another
// value. A parent of 0 yields the hash of the name alone, which RelationOf uses.
std::uint64_t Mixed(std::uint64_t parent, std::string_view name)
{
    std::uint64_t hash = parent ^ 0xcbf29ce484222325ULL;
    for (const char c : name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return hash * 31 + name.size();
}

} // namespace

TLayout::TLayout(std::string_view page)
{
    struct Open
    {
        std::string name;
        std::size_t node;
    };
    std::vector<Open> open;
    const auto node = [&] { return open.empty() ? std::size_t{0} : open.back().node; };
    // Node 0 is the root, its own parent at depth 0, where upward walks end. The place at offset 0
    // gives NodeAt an entry for any offset.
    m_nodes.push_back({0, 0, 0, 0, 0});
    m_places.emplace_back(0, 0);
    for (std::size_t i = page.find('<'); i != std::string_view::npos; i = page.find('<', i)) {
        // A comment is skipped whole, so tags in it open nothing; an unterminated one swallows the
        // rest of the page.
        if (page.substr(i).starts_with("<!--")) {
            const auto end = page.find("-->", i);
            i = end == std::string_view::npos ? page.size() : end + 3;
            continue;
        }
        const bool closing = i + 1 < page.size() && page[i + 1] == '/';
        std::size_t k = i + (closing ? 2 : 1);
        std::string name;
        while (k < page.size() && !IsSpace(page[k]) && page[k] != '>' && page[k] != '/')
            name += Lower(page[k++]);
        const auto close = page.find('>', k);
        const std::size_t end = close == std::string_view::npos ? page.size() : close + 1;
        if (name.empty() || !(IsLetter(name[0]) || name[0] == '!')) {
            i = i + 1; // a '<' of the text
            continue;
        }
        if (closing) {
            // Searched from the innermost element outwards. Closing an outer element also drops
            // what was left open inside it: in `<ul><li>a</ul>` the li goes with the ul. A closing
            // tag that matches nothing changes nothing.
            const auto match = std::find_if(open.rbegin(), open.rend(),
                                            [&](const Open& o) { return o.name == name; });
            if (match != open.rend())
                open.erase(std::next(match).base(), open.end());
        } else if (!IsVoid(name) && !(close != std::string_view::npos && page[close - 1] == '/')) {
            const Node& parent = m_nodes[node()];
            // The new node is built from `parent` before push_back can move the vector's storage,
            // so the reference is still good when read.
            m_nodes.push_back(
                {i, node(), parent.depth + 1, Mixed(0, name), Mixed(parent.place, name)});
            open.push_back({name, m_nodes.size() - 1});
        }
        // Recorded at the tag's end, so bytes inside a start tag still belong to the element
        // around it. Ends only grow as the scan advances, which keeps m_places sorted for the
        // binary search.
        m_places.emplace_back(end, node());
        i = end;
        // Script and style hold text that only looks like tags.
        if (!closing && (name == "script" || name == "style")) {
            // Only the element's own closing tag, in either case, ends the skip. The scan resumes
            // at that tag, so it closes the element as usual; without one, the rest of the page
            // counts as script or style.
            const std::string stop = "</" + name;
            std::size_t at = end;
            while (at < page.size()) {
                const auto lt = page.find("</", at);
                if (lt == std::string_view::npos) {
                    at = page.size();
                    break;
                }
                std::size_t n = 0;
                while (n < stop.size() && lt + n < page.size() && Lower(page[lt + n]) == stop[n])
                    ++n;
                if (n == stop.size()) {
                    at = lt;
                    break;
                }
                at = lt + 2;
            }
            i = at;
        }
    }
}

std::size_t TLayout::NodeAt(std::size_t offset) const
{
    // Finds the first place beyond offset and steps back one. With places at 0, 6 and 15, offsets
    // 6 to 14 all get the entry at 6.
    const auto after = std::upper_bound(
        m_places.begin(), m_places.end(), offset,
        [](std::size_t at, const std::pair<std::size_t, std::size_t>& p) { return at < p.first; });
    return std::prev(after)->second;
}

std::uint64_t TLayout::PlaceAt(std::size_t offset) const
{
    return m_nodes[NodeAt(offset)].place;
}

std::vector<std::size_t> TLayout::HoldersAt(std::size_t offset) const
{
    std::vector<std::size_t> holders;
    // The root is no element and is left out, so the result is empty outside all elements.
    for (std::size_t n = NodeAt(offset); n != 0; n = m_nodes[n].parent)
        holders.push_back(m_nodes[n].begin);
    std::reverse(holders.begin(), holders.end());
    return holders;
}

std::uint64_t TLayout::RelationOf(std::size_t from, std::size_t to) const
{
    std::size_t a = NodeAt(from);
    std::size_t b = NodeAt(to);
    // Different seeds keep the two directions apart, so swapping from and to generally gives
    // another hash.
    std::uint64_t up = 0x9e3779b97f4a7c15ULL;
    std::uint64_t down = 0x2545f4914f6cdd1dULL;
    // Each side's chain up to the element they share, the deeper side first;
    // that element's name counts too.
    while (a != b) {
        // Climbing the deeper side, or `a` on a tie, makes both meet at their nearest shared node,
        // at the latest the root. From depths 4 and 3 under a shared element at depth 2, `a`
        // climbs twice, then `b` once.
        const bool fromDeeper = m_nodes[a].depth >= m_nodes[b].depth;
        std::size_t& n = fromDeeper ? a : b;
        std::uint64_t& chain = fromDeeper ? up : down;
        chain = (chain ^ m_nodes[n].name) * 0x100000001b3ULL;
        n = m_nodes[n].parent;
    }
    return (up * 31 + down) ^ m_nodes[a].name;
}

} // namespace suggest

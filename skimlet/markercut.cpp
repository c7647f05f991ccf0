#include "skimlet/markercut.h"

#include "skimlet/substring.h"

namespace {

// Where the first occurrence of marker in text begins; none when the marker is
// empty or absent.
std::optional<std::size_t> Find(std::string_view text, std::string_view marker)
{
    if (marker.empty())
        return std::nullopt;
    // Not memmem: a short marker whose first byte is common in the page
    // (`</TD>` in HTML) slows it to a fraction of the speed of memory.
    const std::size_t found = FindSubstring(text, marker);
    if (found == std::string_view::npos)
        return std::nullopt;
    return found;
}

} // namespace

std::optional<std::string_view> CutValue(std::string_view page, std::string_view first,
                                         std::string_view from, std::string_view to)
{
    const auto atFirst = Find(page, first);
    if (!atFirst)
        return std::nullopt;
    const std::string_view afterFirst = page.substr(*atFirst + first.size());
    const auto atFrom = Find(afterFirst, from);
    if (!atFrom)
        return std::nullopt;
    const std::string_view afterFrom = afterFirst.substr(*atFrom + from.size());
    const auto atTo = Find(afterFrom, to);
    if (!atTo)
        return std::nullopt;
    return afterFrom.substr(0, *atTo);
}

std::optional<std::size_t> FindMarker(std::string_view text, std::string_view marker)
{
    return Find(text, marker);
}

#include "skimlet/markercut.h"

#include <cstring>

namespace {

// Where the first occurrence of marker in text begins; none when the marker is
// empty or absent.
std::optional<std::size_t> Find(std::string_view text, std::string_view marker)
{
    if (marker.empty())
        return std::nullopt;
    // memmem rather than string_view::find: glibc's two-way search keeps a
    // long page linear and fast.
    const void* found = memmem(text.data(), text.size(), marker.data(), marker.size());
    if (!found)
        return std::nullopt;
    return static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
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

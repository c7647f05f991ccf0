// What a byte or a run of text is to the markers (letter, space, figure, tag),
// and the cut's own search from an offset; shared by the suggestion's parts.
#pragma once

#include "skimlet/markercut.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

namespace suggest {

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Letters of any script: bytes of UTF-8 or 8-bit text above ASCII count as letters.
inline bool IsLetter(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte >= 0x80;
}

inline bool IsUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

inline char Lower(char c)
{
    return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// Digits belong to figures that change with the next refresh; a zero byte
// cannot be given on a command line.
inline bool IsFragile(char c)
{
    return IsDigit(c) || c == '\0';
}

inline bool HasFragile(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), IsFragile);
}

inline bool IsBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), IsSpace);
}

inline bool HasLetter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), IsLetter);
}

// Inside a tag that the marker ends in: a '<' after the last '>'.
inline bool EndsInsideTag(std::string_view marker)
{
    const auto open = marker.rfind('<');
    return open != std::string_view::npos &&
           (marker.rfind('>') == std::string_view::npos || marker.rfind('>') < open);
}

// Starts inside a tag: a '>' before the first '<'.
inline bool StartsInsideTag(std::string_view marker)
{
    const auto close = marker.find('>');
    return close != std::string_view::npos && close < marker.find('<');
}

inline std::optional<std::size_t> FindFrom(std::string_view text, std::string_view marker,
                                           std::size_t from)
{
    if (from > text.size())
        return std::nullopt;
    const auto at = FindMarker(text.substr(from), marker);
    return at ? std::optional(*at + from) : std::nullopt;
}

} // namespace suggest

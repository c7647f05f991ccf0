// The page map that tells the suggestion which bytes near the value are fixed
// by the template.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace suggest {

// What each byte around the value is, as far as one page can tell: inside a
// tag or not, and whether it looks like it belongs to this page alone.
class TPageMap
{
public:
    // Maps [lo, hi) of page; the value at [v, v + length) splits its text.
    TPageMap(std::string_view page, std::size_t lo, std::size_t hi, std::size_t v,
             std::size_t length);

    bool Unstable(std::size_t at) const { return Flag(at, kUnstable); }
    bool InTag(std::size_t at) const { return Flag(at, kTag); }
    bool Stable(std::size_t begin, std::size_t end) const
    {
        for (std::size_t at = begin; at < end; ++at)
            if (Unstable(at))
                return false;
        return true;
    }

private:
    static constexpr unsigned char kTag = 1;
    static constexpr unsigned char kUnstable = 2;

    bool Flag(std::size_t at, unsigned char flag) const
    {
        // Beyond the map nothing is known.
        if (at < m_lo || at >= m_hi)
            return flag == kUnstable;
        return (m_flags[at - m_lo] & flag) != 0;
    }

    void Mark(std::size_t begin, std::size_t end, unsigned char flags);
    std::size_t Tag(std::size_t i);
    std::size_t Text(std::size_t i);
    void Judge(std::size_t begin, std::size_t end);

    std::string_view m_page;
    std::size_t m_lo, m_hi, m_v, m_length;
    std::vector<unsigned char> m_flags;
    bool m_inTitle = false; // the text at hand follows <title>
};

} // namespace suggest

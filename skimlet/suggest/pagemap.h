// The page map that tells the suggestion which bytes near the value are fixed
// by the template.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace suggest {

// What each byte around the value is, as far as one page can tell: inside a
// tag or not, and whether it looks like it belongs to this page alone.
class TPageMap
{
public:
    // Maps [lo, hi) of page; the value at [v, v + length) splits its text.
    // Words of ownWords (lower case, sorted) in its texts are this page's own;
    // a text that the site's name holds (Node.js) is no name of this page.
    TPageMap(std::string_view page, std::size_t lo, std::size_t hi, std::size_t v,
             std::size_t length, const std::vector<std::string>& ownWords = {},
             std::string_view siteName = {});

    bool Unstable(std::size_t at) const { return Flag(at, kUnstable); }
    bool InTag(std::size_t at) const { return Flag(at, kTag); }
    bool Stable(std::size_t begin, std::size_t end) const
    {
        for (std::size_t at = begin; at < end; ++at)
            if (Unstable(at))
                return false;
        return true;
    }

    // Marks [begin, end) fixed for the template: text that every example has
    // right around its value.
    void Fix(std::size_t begin, std::size_t end)
    {
        for (std::size_t at = std::max(begin, m_lo); at < std::min(end, m_hi); ++at)
            m_flags[at - m_lo] &= static_cast<unsigned char>(~kUnstable);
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
    bool LayoutId(std::string_view tag, std::size_t begin, std::size_t end, std::size_t after);

    std::string_view m_page;
    std::size_t m_lo, m_hi, m_v, m_length;
    std::vector<unsigned char> m_flags;
    bool m_inTitle = false;        // the text at hand follows <title>
    bool m_inPhrase = false;       // ... or <code> and the like
    std::size_t m_titleOwnEnd = 0; // where the site's name in the title starts
    const std::vector<std::string>* m_ownWords = nullptr;
    std::string_view m_siteName;
    std::vector<std::string> m_linked; // where the page's links point, read once
};

// A title but the site's name after its last separator (" - ", " | ", an em
// dash): what names this page alone.
std::string_view TitleOwnPart(std::string_view title);

// The site's name in the page's title, after its own part; empty without.
std::string SiteName(std::string_view page);

// The words that name what this page is about: those of its title's own
// part and of its first <h1>, but the site's name; lower case, sorted.
std::vector<std::string> OwnWords(std::string_view page);

} // namespace suggest

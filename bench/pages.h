// The pages the benchmarks serve and scan: table rows of filler, then the
// three markers and the value at the very end, so that a cut crosses the
// whole page. The filler is lower case HTML, as pages mostly are; the first
// marker is upper case and occurs only once.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

inline const std::string kFirst = "<TD>Last</TD>";
inline const std::string kFrom = "NOWRAP>&nbsp;";
inline const std::string kTo = "</TD>";

inline std::string Tail(const std::string& value)
{
    return kFirst + "<TD " + kFrom + value + kTo + "</TR></TABLE></BODY></HTML>\n";
}

// A page of exactly `size` bytes (at least the tail's) with this value at its end.
inline std::string MakePage(std::size_t size, const std::string& value)
{
    static const std::string kRow =
        "<tr><td class=\"sym\">abcd</td><td class=\"num\">1234.56</td><td>lorem ipsum dolor "
        "sit amet, consectetur adipiscing elit</td></tr>\n";
    const std::string tail = Tail(value);
    std::string page;
    page.reserve(size);
    while (page.size() + kRow.size() + tail.size() <= size)
        page += kRow;
    page.append(size - page.size() - tail.size(), ' ');
    return page + tail;
}

} // namespace bench

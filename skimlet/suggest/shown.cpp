// The page's text form, each byte of it with the bytes of the page it reads.
#include "skimlet/suggest/shown.h"

#include "skimlet/suggest/chars.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace suggest {
namespace {

// Codes below 0x80 stay one byte; larger ones are split into groups of six bits behind a lead byte
// that tells the length. The euro sign 0x20ac becomes e2 82 ac. The callers pass nothing above
// 0x10ffff, so four bytes suffice.
void AppendUtf8(std::uint32_t code, std::string& out)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// The references a price, a date or a name is likely to hold.
std::optional<std::uint32_t> Named(std::string_view name)
{
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 24> kNamed = {{
        {"nbsp", 0xa0},    {"amp", '&'},       {"lt", '<'},        {"gt", '>'},
        {"quot", '"'},     {"apos", '\''},     {"euro", 0x20ac},   {"pound", 0xa3},
        {"yen", 0xa5},     {"cent", 0xa2},     {"copy", 0xa9},     {"reg", 0xae},
        {"trade", 0x2122}, {"deg", 0xb0},      {"times", 0xd7},    {"middot", 0xb7},
        {"mdash", 0x2014}, {"ndash", 0x2013},  {"hellip", 0x2026}, {"laquo", 0xab},
        {"raquo", 0xbb},   {"thinsp", 0x2009}, {"minus", 0x2212},  {"percnt", '%'},
    }};
    // The match is exact, case included; a name not in the table yields nothing, and AsShown then
    // keeps the '&' as plain text.
    const auto found = std::find_if(kNamed.begin(), kNamed.end(),
                                    [&](const auto& entry) { return entry.first == name; });
    return found == kNamed.end() ? std::nullopt : std::optional(found->second);
}

// The reference at page[at] ('&'): its character and length.
std::optional<std::pair<std::uint32_t, std::size_t>> Reference(std::string_view page,
                                                               std::size_t at)
{
    // The window of 12 bytes counts the '&', so a name has at most 10 characters and a stray '&'
    // does not search the rest of the page. A semicolon at position 1 means an empty name, which
    // would leave name[0] below without a character.
    const auto semicolon = page.substr(at, 12).find(';');
    if (semicolon == std::string_view::npos || semicolon < 2)
        return std::nullopt;
    const std::string_view name = page.substr(at + 1, semicolon - 1);
    std::optional<std::uint32_t> code;
    if (name[0] == '#') {
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        std::uint32_t n = 0;
        std::size_t digits = 0;
        for (const char c : name.substr(hex ? 2 : 1)) {
            const int d = IsDigit(c)                                  ? c - '0'
                          : hex && Lower(c) >= 'a' && Lower(c) <= 'f' ? Lower(c) - 'a' + 10
                                                                      : -1;
            // Testing n before it is multiplied keeps it within 32 bits. The last digit can still
            // carry it past 0x10ffff, hence the second test after the loop, which also turns down
            // "&#;" and "&#x;" for having no digits.
            if (d < 0 || n > 0x10ffff)
                return std::nullopt;
            n = n * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            ++digits;
        }
        if (digits > 0 && n <= 0x10ffff)
            code = n;
    } else {
        code = Named(name);
    }
    if (!code)
        return std::nullopt;
    // The length covers both '&' and ';': for "&amp;" the semicolon is at 4 and the length is 5.
    return std::pair{*code, semicolon + 1};
}

// A plain text search of the first 4096 bytes, lowered, for a charset declaration, bare or after a
// double quote. The answer decides whether AsShown reads a byte from 0x80 up as a character of its
// own or as part of a UTF-8 sequence.
bool IsLatin1(std::string_view page)
{
    std::string head(page.substr(0, 4096));
    std::transform(head.begin(), head.end(), head.begin(), Lower);
    for (const std::string_view charset : {"iso-8859-1", "iso-8859-15", "windows-1252", "latin1"})
        if (head.find("charset=" + std::string(charset)) != std::string::npos ||
            head.find("charset=\"" + std::string(charset)) != std::string::npos)
            return true;
    return false;
}

// White space and no-break spaces as one space, around and inside.
std::string Collapsed(std::string_view text)
{
    // A space is only noted here and written before the next other byte, so leading and trailing
    // ones vanish: "  a   b " gives "a b".
    std::string out;
    bool space = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool nbsp = text.substr(i, 2) == "\xc2\xa0";
        if (IsSpace(text[i]) || nbsp) {
            space = true;
            i += nbsp ? 1 : 0;
            continue;
        }
        if (space && !out.empty())
            out += ' ';
        space = false;
        out += text[i];
    }
    return out;
}

} // namespace

// Searches the page's text form for the value and maps the match back to page bytes. In
// "5&nbsp;&euro;" the value "5 €" is found and all 13 bytes are returned. Tags stay in the text
// form, so a value interrupted by one is not found. The first match wins, and the result is a view
// into page, valid only as long as its bytes are.
std::optional<std::string_view> AsShown(std::string_view page, std::string_view value)
{
    const std::string wanted = Collapsed(value);
    // An empty string would be found at 0, and the index of its last byte below would wrap around.
    if (wanted.empty())
        return std::nullopt;
    const bool latin1 = IsLatin1(page);
    // The text form, and for each of its bytes the page bytes it reads.
    std::string text;
    // Runs parallel to text, one entry per byte; add is what keeps the two the same size.
    std::vector<std::pair<std::size_t, std::size_t>> from;
    const auto add = [&](const std::string& bytes, std::size_t begin, std::size_t end) {
        text += bytes;
        from.insert(from.end(), bytes.size(), {begin, end});
    };
    for (std::size_t i = 0; i < page.size();) {
        std::uint32_t code = static_cast<unsigned char>(page[i]);
        std::size_t length = 1;
        // Without a known reference, code and length keep their defaults and the '&' stands for
        // itself.
        if (page[i] == '&') {
            if (const auto reference = Reference(page, i))
                std::tie(code, length) = *reference;
        } else if (page.substr(i, 2) == "\xc2\xa0") {
            code = 0xa0;
            length = 2;
        } else if (code >= 0x80 && !latin1) {
            // UTF-8 needs no decoding: its bytes are copied singly, each mapped to itself.
            add(std::string(1, page[i]), i, i + 1);
            ++i;
            continue;
        } else if (code == 0x80 && latin1) {
            code = 0x20ac; // the euro sign of Windows-1252
        }
        if (code == 0xa0 || (code < 0x80 && IsSpace(static_cast<char>(code)))) {
            // A run of white space reads as one space.
            std::size_t end = i + length;
            // The run must shrink to one space because Collapsed did the same to the value;
            // otherwise "1 234" would not match a page with two spaces in it.
            while (end < page.size()) {
                if (IsSpace(page[end]))
                    ++end;
                else if (page.substr(end, 2) == "\xc2\xa0")
                    end += 2;
                else if (page.substr(end, 6) == "&nbsp;")
                    end += 6;
                else if (latin1 && static_cast<unsigned char>(page[end]) == 0xa0)
                    ++end;
                else
                    break;
            }
            add(" ", i, end);
            i = end;
            continue;
        }
        std::string bytes;
        AppendUtf8(code, bytes);
        // Each byte of the character maps to the whole reference, so a match that ends on it takes
        // in all of "&euro;", not a piece.
        add(bytes, i, i + length);
        i += length;
    }
    const auto at = text.find(wanted);
    if (at == std::string::npos)
        return std::nullopt;
    // The value neither starts nor ends with a space, so white space around it on the page stays
    // outside the range, while a run inside it is included whole.
    const std::size_t begin = from[at].first;
    const std::size_t end = from[at + wanted.size() - 1].second;
    return page.substr(begin, end - begin);
}

} // namespace suggest

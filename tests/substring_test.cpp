// The cut's substring search, each kind this processor runs, against
// string_view::find over needles of the lengths that change its path (one
// byte, the shortest filtered, a marker, a vector, the longest filtered, one
// past it) at the places its blocks make hard.
#include "skimlet/substring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case
{
    std::size_t length; // of the needle
    std::size_t at;     // where it is put; npos: nowhere
    std::size_t textSize = 300;
};

// HTML-like text where the needle's first and last bytes are everywhere, so
// that the filter passes many candidates that memcmp must refuse.
std::string Text(std::size_t size)
{
    std::string text;
    while (text.size() < size)
        text += "<td>x</td>y<<a>>";
    text.resize(size);
    return text;
}

// Begins with '<' and ends with '>', as markers do, and occurs in Text
// nowhere. From 4 bytes on, its rarest bytes are inside it, where the filter
// then looks.
std::string Needle(std::size_t length)
{
    if (length == 1)
        return "#";
    std::string needle(length, 'q');
    needle.front() = '<';
    needle.back() = '>';
    if (length >= 4) {
        needle[1] = 'Z';
        needle[length / 2] = 'Q';
    }
    return needle;
}

std::vector<SearchKind> Kinds()
{
    std::vector<SearchKind> kinds;
    for (const SearchKind kind : {SearchKind::Portable, SearchKind::Sse2, SearchKind::Avx2})
        if (SearchKindAvailable(kind))
            kinds.push_back(kind);
    return kinds;
}

TEST(SubstringTest, FindsWhatFindFinds)
{
    constexpr auto kAbsent = std::string::npos;
    std::vector<Case> cases;
    for (const std::size_t length : {1, 2, 5, 16, 64, 65}) {
        cases.push_back({length, 0});                   // at the start
        cases.push_back({length, 300 - length});        // at the end
        cases.push_back({length, kAbsent});             // absent
        cases.push_back({length, kAbsent, length});     // absent, text as long as the needle
        cases.push_back({length, kAbsent, length - 1}); // text too short
        for (const std::size_t block : {16, 32, 64})    // straddling a block's end
            for (const std::size_t before : {std::size_t{1}, length / 2, length - 1})
                if (block >= before)
                    cases.push_back({length, block - before});
    }
    for (const SearchKind kind : Kinds()) {
        for (const Case& c : cases) {
            std::string text = Text(c.textSize);
            const std::string needle = Needle(c.length);
            if (c.at != kAbsent)
                text.replace(c.at, needle.size(), needle);
            const std::size_t expected = text.find(needle);
            ASSERT_EQ(expected == kAbsent, c.at == kAbsent);
            EXPECT_EQ(FindSubstringWith(kind, text, needle), expected)
                << "kind " << static_cast<int>(kind) << ", needle of " << c.length << " at " << c.at
                << " in " << c.textSize;
        }
        EXPECT_EQ(FindSubstringWith(kind, "abc", ""), kAbsent);
    }
}

// Text that passes the filter at every byte: past the budget of failed checks
// the search goes on with memmem, from where it was, and still finds the
// first occurrence; without it, none.
TEST(SubstringTest, TextThatPassesTheFilterEverywhere)
{
    const std::string needle(30, 'a');
    std::string text;
    while (text.size() < 100000)
        text += "aaaaaaaaaaaaaaaaaaab";
    for (const SearchKind kind : Kinds()) {
        EXPECT_EQ(FindSubstringWith(kind, text, needle), std::string::npos);
        for (const std::size_t at : {std::size_t{0}, std::size_t{5000}, text.size() - 30}) {
            std::string found = text;
            found.replace(at, needle.size(), needle);
            EXPECT_EQ(FindSubstringWith(kind, found, needle), found.find(needle))
                << static_cast<int>(kind) << " " << at;
        }
    }
}

} // namespace

// How a value is read: as the text a browser shows for its bytes (converted
// to UTF-8 from the page's character set, character references decoded, tags
// removed, white space collapsed) and, in number.h, as a number. Used by the
// command's --text, --number and --when (through its module) and by the
// design window. Free of application state, so a fuzz target or a test can
// compile pagetext.cpp on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

// The charset parameter of a Content-Type header; empty when it has none.
std::string HeaderCharset(std::string_view contentType);

// The character set a page's first bytes declare with <meta charset> or
// <meta http-equiv="Content-Type" content="...; charset=...">; empty when none.
std::string MetaCharset(std::string_view head);

// The bytes in UTF-8. `charset` is the page's label (empty when it declared
// none): labels for Latin-1 and ASCII mean Windows-1252, as browsers read
// them; without a label, or with one iconv does not know, valid UTF-8 stays
// as it is and anything else is read as Windows-1252. A byte the character
// set does not define becomes U+FFFD.
std::string ToUtf8(std::string_view bytes, const std::string& charset);

// What a browser shows for a piece of HTML in UTF-8: references decoded by
// the HTML parser, tags, comments, scripts and styles left out, a line break
// or a block's edge read as a space, runs of white space as one space, none
// at either end. A no-break space is not white space here, as in a browser.
// Read up to the default bounds of ReadValueText.
std::string VisibleText(std::string_view html);

// How much of a value is read. A page can make the HTML parser's time and
// memory grow with the square of the elements open at once, of the
// formatting elements it reopens for each piece of text or of the attributes
// of a tag, so a value is read up to the first bound it reaches.
struct TextBounds
{
    std::size_t bytes = 256 * 1024; // of the value in UTF-8 (twice that of its own bytes)
    std::size_t depth = 512;        // elements open at once, as browsers bound it
    std::size_t nodes = 32768; // start tags and pieces of text, each with the formatting it reopens
    std::size_t formatting = 32;  // formatting elements (<b>, <font>...) left open
    std::size_t attributes = 256; // of one tag
};

struct ValueText
{
    std::string text;
    bool truncated = false; // the value was read up to a bound, the rest left out
};

// ToUtf8, then VisibleText, both within the bounds.
ValueText ReadValueText(std::string_view bytes, const std::string& charset,
                        const TextBounds& bounds = {});

// ReadValueText's text alone.
std::string PageText(std::string_view bytes, const std::string& charset);

} // namespace cli

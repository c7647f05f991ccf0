// The page map: tags, attribute values and texts around the value, each
// judged fixed for the template or this page's own.
#include "skimlet/suggest/pagemap.h"

#include "skimlet/suggest/bounds.h"
#include "skimlet/suggest/chars.h"

#include <algorithm>
#include <array>
#include <string>

namespace suggest {
namespace {

// Attributes whose values name a kind of thing rather than this page's own
// (class="price", name="description"); the values of the others (links,
// identifiers, titles, contents) are taken to change from page to page.
bool StableAttribute(std::string_view name)
{
    static constexpr std::array<std::string_view, 26> kStable = {
        "class",   "type",        "rel",         "name",      "http-equiv", "lang",     "xml:lang",
        "charset", "role",        "align",       "valign",    "scope",      "border",   "media",
        "method",  "dir",         "target",      "accesskey", "property",   "itemprop", "itemtype",
        "nowrap",  "cellpadding", "cellspacing", "summary",   "width"};
    return std::find(kStable.begin(), kStable.end(), name) != kStable.end();
}

// Text that names this page's own thing rather than labels a field: an
// identifier (os.path, g_array_new, a/b, Foo::bar(), GActionGroup).
bool LooksLikeName(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_' || c == '/' || c == '(' ||
            (c == ':' && i + 1 < text.size() && text[i + 1] == ':'))
            return true;
        if (c == '.' && i > 0 && i + 1 < text.size() && IsLetter(text[i - 1]) &&
            IsLetter(text[i + 1]))
            return true;
        // GActionGroup, getValue
        if (IsUpper(c) && i > 0 && text[i - 1] >= 'a' && text[i - 1] <= 'z')
            return true;
    }
    return false;
}

} // namespace

TPageMap::TPageMap(std::string_view page, std::size_t lo, std::size_t hi, std::size_t v,
                   std::size_t length)
    : m_page(page), m_lo(lo), m_hi(hi), m_v(v), m_length(length), m_flags(hi - lo, 0)
{
    std::size_t i = lo;
    // A start inside a tag: its rest cannot be judged.
    const auto close = FindFrom(page.substr(0, hi), ">", lo);
    const auto open = FindFrom(page.substr(0, hi), "<", lo);
    if (close && (!open || *close < *open)) {
        Mark(lo, *close + 1, kTag | kUnstable);
        i = *close + 1;
    }
    while (i < hi)
        i = page[i] == '<' ? Tag(i) : Text(i);
}

void TPageMap::Mark(std::size_t begin, std::size_t end, unsigned char flags)
{
    for (std::size_t at = std::max(begin, m_lo); at < std::min(end, m_hi); ++at)
        m_flags[at - m_lo] |= flags;
}

// A tag from its '<': its attribute values that look like this page's own
// are marked. Returns where it ends.
std::size_t TPageMap::Tag(std::size_t i)
{
    const std::string_view page = m_page.substr(0, m_hi);
    if (page.substr(i).starts_with("<!--")) {
        const auto end = FindFrom(page, "-->", i);
        const std::size_t stop = end ? *end + 3 : m_hi;
        Mark(i, stop, kTag | kUnstable);
        return stop;
    }
    std::size_t k = i + 1;
    while (k < m_hi && !IsSpace(page[k]) && page[k] != '>')
        ++k;
    std::string tag(page.substr(i + 1, k - i - 1));
    std::transform(tag.begin(), tag.end(), tag.begin(), Lower);
    while (k < m_hi) {
        while (k < m_hi && (IsSpace(page[k]) || page[k] == '/'))
            ++k;
        if (k >= m_hi)
            break;
        if (page[k] == '>') {
            ++k;
            break;
        }
        const std::size_t nameBegin = k;
        while (k < m_hi && !IsSpace(page[k]) && page[k] != '=' && page[k] != '>' && page[k] != '/')
            ++k;
        std::string name(page.substr(nameBegin, k - nameBegin));
        std::transform(name.begin(), name.end(), name.begin(), Lower);
        while (k < m_hi && IsSpace(page[k]))
            ++k;
        if (k < m_hi && page[k] == '=') {
            ++k;
            while (k < m_hi && IsSpace(page[k]))
                ++k;
            std::size_t valueBegin = k;
            std::size_t valueEnd = k;
            if (k < m_hi && (page[k] == '"' || page[k] == '\'')) {
                valueBegin = k + 1;
                valueEnd = FindFrom(page, page.substr(k, 1), valueBegin).value_or(m_hi);
                k = std::min(valueEnd + 1, m_hi);
            } else {
                while (k < m_hi && !IsSpace(page[k]) && page[k] != '>')
                    ++k;
                valueEnd = k;
            }
            // <a name="..."> is an anchor of this page; <meta name="..."> a kind.
            if (!StableAttribute(name) || (name == "name" && tag != "meta"))
                Mark(valueBegin, valueEnd, kUnstable);
        }
        if (k == nameBegin)
            ++k; // a stray byte
    }
    Mark(i, k, kTag);
    m_inTitle = tag == "title";
    return k;
}

// A text up to the next tag, judged on each side of the value apart.
std::size_t TPageMap::Text(std::size_t i)
{
    const std::size_t end = FindFrom(m_page.substr(0, m_hi), "<", i).value_or(m_hi);
    const std::size_t valueEnd = m_v + m_length;
    if (i < valueEnd && m_v < end) {
        Judge(i, std::max(i, std::min(m_v, end)));
        Judge(std::min(std::max(valueEnd, i), end), end);
    } else {
        Judge(i, end);
    }
    return end;
}

// A page's title is its own, however much it looks like a label.
void TPageMap::Judge(std::size_t begin, std::size_t end)
{
    while (begin < end && IsSpace(m_page[begin]))
        ++begin;
    while (end > begin && IsSpace(m_page[end - 1]))
        --end;
    const std::string_view text = m_page.substr(begin, end - begin);
    if (text.size() > kLongText || LooksLikeName(text) || m_inTitle)
        Mark(begin, end, kUnstable);
}

} // namespace suggest

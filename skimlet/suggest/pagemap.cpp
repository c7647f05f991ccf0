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

std::string_view TitleOwnPart(std::string_view title)
{
    // The site's name after the last separator is every page's.
    std::size_t cut = std::string_view::npos;
    for (const std::string_view separator :
         {" - ", " | ", " \xe2\x80\x94 ", " \xe2\x80\x93 ", "&#8212;", "&mdash;", "&#8211;",
          "&ndash;", " :: ", " \xc2\xb7 "}) {
        const auto at = title.rfind(separator);
        if (at != std::string_view::npos && (cut == std::string_view::npos || at > cut))
            cut = at;
    }
    return cut == std::string_view::npos ? title : title.substr(0, cut);
}

TPageMap::TPageMap(std::string_view page, std::size_t lo, std::size_t hi, std::size_t v,
                   std::size_t length, const std::vector<std::string>& ownWords,
                   std::string_view siteName)
    : m_page(page), m_lo(lo), m_hi(hi), m_v(v), m_length(length), m_flags(hi - lo, 0),
      m_ownWords(&ownWords), m_siteName(siteName)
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
            const bool layoutId = name == "id" && LayoutId(tag, valueBegin, valueEnd, k);
            if ((!StableAttribute(name) && !layoutId) || (name == "name" && tag != "meta"))
                Mark(valueBegin, valueEnd, kUnstable);
        }
        if (k == nameBegin)
            ++k; // a stray byte
    }
    Mark(i, k, kTag);
    m_inTitle = tag == "title";
    // Code in running text names this page's own things.
    static constexpr std::array<std::string_view, 5> kPhrase = {"code", "tt", "var", "samp", "kbd"};
    m_inPhrase = std::find(kPhrase.begin(), kPhrase.end(), tag) != kPhrase.end();
    if (m_inTitle) {
        const std::size_t end = FindFrom(page, "<", k).value_or(m_hi);
        m_titleOwnEnd = k + TitleOwnPart(page.substr(k, end - k)).size();
    }
    return k;
}

namespace {

// The places of the page its links point to (href="#name"), sorted; one
// empty string when there are none, so that the page is read once.
std::vector<std::string> LinkedIds(std::string_view page)
{
    std::vector<std::string> ids{""};
    for (auto at = page.find("href="); at != std::string_view::npos;
         at = page.find("href=", at + 5)) {
        const std::size_t open = at + 5;
        if (open >= page.size() || (page[open] != '"' && page[open] != '\''))
            continue;
        const auto close = page.find(page[open], open + 1);
        const auto hash = page.find('#', open + 1);
        if (close != std::string_view::npos && hash != std::string_view::npos && hash < close)
            ids.emplace_back(page.substr(hash + 1, close - hash - 1));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

// Whether the id at [begin, end) of a tag that ends after `after` names a part
// of the layout (id="footer") rather than a place of this page's own text: no
// link of the page points to it, it stands on no heading, holds no figure or
// name, and less than half of its words are the title's, the heading's or
// those of the text right after it.
bool TPageMap::LayoutId(std::string_view tag, std::size_t begin, std::size_t end, std::size_t after)
{
    const std::string_view id = m_page.substr(begin, std::min(end, m_hi) - begin);
    if (id.empty() || HasFragile(id) || LooksLikeName(id) ||
        id.find_first_of("_.:") != std::string_view::npos)
        return false;
    static constexpr std::array<std::string_view, 8> kHeadings = {"h1", "h2", "h3", "h4",
                                                                  "h5", "h6", "dt", "section"};
    if (std::find(kHeadings.begin(), kHeadings.end(), tag) != kHeadings.end())
        return false;
    if (m_linked.empty())
        m_linked = LinkedIds(m_page);
    if (std::binary_search(m_linked.begin(), m_linked.end(), id))
        return false;
    // Its words against the page's own and the text that follows the tag.
    std::vector<std::string> following;
    bool inTag = false;
    after = std::min(m_page.find('>', after), m_page.size());
    for (std::size_t i = after; i < m_page.size() && i < after + kLongText * 4; ++i) {
        const char c = m_page[i];
        inTag = c == '<' || (inTag && c != '>');
        if (inTag || !IsLetter(c)) {
            if (!following.empty() && !following.back().empty())
                following.emplace_back();
        } else {
            if (following.empty())
                following.emplace_back();
            following.back() += Lower(c);
        }
    }
    // An anchor named after the page or its text has most of its words there.
    std::size_t words = 0;
    std::size_t named = 0;
    for (std::size_t w = 0; w < id.size();) {
        while (w < id.size() && !IsLetter(id[w]))
            ++w;
        std::string word;
        while (w < id.size() && IsLetter(id[w]))
            word += Lower(id[w++]);
        // Short words (and, of) say nothing of what the id names.
        if (word.size() < 4)
            continue;
        ++words;
        if (std::binary_search(m_ownWords->begin(), m_ownWords->end(), word) ||
            std::find(following.begin(), following.end(), word) != following.end())
            ++named;
    }
    return named == 0 || 2 * named < words;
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
    if (m_inTitle) {
        Mark(begin, std::min(end, m_titleOwnEnd), kUnstable);
        return;
    }
    const bool siteName = !text.empty() && m_siteName.find(text) != std::string_view::npos;
    if (text.size() > kLongText || (LooksLikeName(text) && !siteName) || m_inPhrase) {
        Mark(begin, end, kUnstable);
        return;
    }
    // A word of the page's title or heading, wherever it stands, is of this
    // page alone: a sibling about something else lacks it.
    if (m_ownWords->empty())
        return;
    for (std::size_t w = begin; w < end;) {
        while (w < end && !IsLetter(m_page[w]))
            ++w;
        std::size_t wordEnd = w;
        std::string word;
        while (wordEnd < end && IsLetter(m_page[wordEnd]))
            word += Lower(m_page[wordEnd++]);
        if (!word.empty() && std::binary_search(m_ownWords->begin(), m_ownWords->end(), word))
            Mark(w, wordEnd, kUnstable);
        w = wordEnd;
    }
}

namespace {

bool StartsWithLower(std::string_view text, std::size_t at, std::string_view lower)
{
    std::size_t n = 0;
    while (n < lower.size() && at + n < text.size() && Lower(text[at + n]) == lower[n])
        ++n;
    return n == lower.size();
}

// The text of the first element whose start tag begins with open (lower
// case), its tags left out; empty when the page has none.
std::string ElementText(std::string_view page, std::string_view open)
{
    std::size_t at = 0;
    for (;; ++at) {
        at = page.find('<', at);
        if (at == std::string_view::npos)
            return {};
        if (StartsWithLower(page, at, open) && at + open.size() < page.size() &&
            (page[at + open.size()] == '>' || IsSpace(page[at + open.size()])))
            break;
    }
    const auto start = page.find('>', at);
    if (start == std::string_view::npos)
        return {};
    std::string text;
    bool inTag = false;
    for (std::size_t i = start + 1; i < page.size() && i < start + 1 + kMaxMarker; ++i) {
        const char c = page[i];
        if (c == '<') {
            if (i + 1 < page.size() && page[i + 1] == '/' &&
                StartsWithLower(page, i + 2, open.substr(1)))
                break;
            inTag = true;
        } else if (c == '>') {
            inTag = false;
            text += ' ';
        } else if (!inTag) {
            text += c;
        }
    }
    return text;
}

void AddWords(std::string_view text, std::vector<std::string>& words)
{
    for (std::size_t w = 0; w < text.size();) {
        while (w < text.size() && !IsLetter(text[w]))
            ++w;
        std::string word;
        // An entity (&mdash;) is no word.
        const bool entity = w > 0 && text[w - 1] == '&';
        while (w < text.size() && IsLetter(text[w]))
            word += Lower(text[w++]);
        if (!word.empty() && !entity)
            words.push_back(std::move(word));
    }
}

} // namespace

std::string SiteName(std::string_view page)
{
    const std::string title = ElementText(page, "<title");
    return title.substr(TitleOwnPart(title).size());
}

std::vector<std::string> OwnWords(std::string_view page)
{
    const std::string title = ElementText(page, "<title");
    const std::string_view own = TitleOwnPart(title);
    // A word of the site's name in the title is every page's, in the
    // page's own part of the title (Node-API | Node.js) or its heading.
    std::vector<std::string> site;
    AddWords(std::string_view(title).substr(own.size()), site);
    std::sort(site.begin(), site.end());
    std::vector<std::string> named;
    AddWords(own, named);
    AddWords(ElementText(page, "<h1"), named);
    std::vector<std::string> words;
    for (std::string& word : named)
        if (!std::binary_search(site.begin(), site.end(), word))
            words.push_back(std::move(word));
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

} // namespace suggest

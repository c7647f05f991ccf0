/*
 * Turns the raw bytes of a web page into the text a reader would see. HeaderCharset and
 * MetaCharset find a charset label, which a caller can pass to ToUtf8, PageText or ReadValueText;
 * the last of these cuts the bytes, converts them to UTF-8 and hands them to Visible. There
 * Bounded reads the tags by hand to find how much may be parsed, Gumbo builds the tree,
 * CollectText joins its text, and runs of whitespace shrink to one space. The cut has to come
 * before the parse, as it limits the size of the tree and the depth of the recursion over it.
 */
#include "values/pagetext.h"

#include <gumbo.h>
#include <iconv.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace cli {
namespace {

constexpr std::size_t kHeadBytes = 1024; // as far as a browser looks for <meta charset>
constexpr const char* kReplacement = "\xef\xbf\xbd";

struct GumboDeleter
{
    void operator()(GumboOutput* output) const
    {
        // Parse works with a copy of the default options that differs in max_errors alone, so the
        // default deallocator fits its output.
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
};
using GumboPtr = std::unique_ptr<GumboOutput, GumboDeleter>;

// No list of parse errors: by default each keeps a copy of the elements
// open, which for deep nesting grows with its square.
GumboPtr Parse(std::string_view html)
{
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    return GumboPtr(gumbo_parse_with_options(&options, html.data(), html.size()));
}

struct IconvCloser
{
    void operator()(iconv_t cd) const { iconv_close(cd); }
};
using IconvPtr = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

bool IsSpace(char c)
{
    // A no-break space, two bytes in UTF-8, is not among these and so stays in the visible text as
    // it is.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string Trimmed(std::string_view text)
{
    while (!text.empty() && (IsSpace(text.front()) || text.front() == '"' || text.front() == '\''))
        text.remove_prefix(1);
    while (!text.empty() && (IsSpace(text.back()) || text.back() == '"' || text.back() == '\''))
        text.remove_suffix(1);
    return std::string(text);
}

std::string Lower(std::string_view text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

// Browsers read these labels as Windows-1252, which defines 0x80-0x9F.
bool MeansWindows1252(const std::string& label)
{
    static const char* const kLabels[] = {"iso-8859-1", "iso8859-1",  "latin1", "l1",
                                          "us-ascii",   "ascii",      "cp1252", "windows-1252",
                                          "x-cp1252",   "iso_8859-1", "cp819",  "ibm819"};
    for (const char* known : kLabels)
        if (label == known)
            return true;
    return false;
}

// With iconv, a byte it cannot read as U+FFFD; none when iconv lacks the charset.
std::optional<std::string> Convert(std::string_view bytes, const char* from)
{
    const IconvPtr cd(iconv_open("UTF-8", from));
    if (cd.get() == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    char buffer[4096];
    auto* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* to = buffer;
        std::size_t toLeft = sizeof buffer;
        const std::size_t done = iconv(cd.get(), &in, &inLeft, &to, &toLeft);
        // Appended before the result is looked at: a call that fails may still have converted what
        // came before the bad byte.
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (done != static_cast<std::size_t>(-1))
            continue;
        // The buffer is full, the input is not bad: the buffer has just been emptied, and the next
        // round goes on where iconv stopped.
        if (errno == E2BIG)
            continue;
        // EILSEQ, or EINVAL for a sequence cut at the end.
        out += kReplacement;
        // Skips one byte and tries again from the next: read as UTF-8, the bytes 61 FF 62 become
        // a, U+FFFD, b. Without this step the loop would meet the same byte forever.
        ++in;
        --inLeft;
        // Puts the converter back into its initial state, so that what follows is not read in a
        // state left by the broken sequence.
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// Decodes and encodes again: a malformed sequence turns into U+FFFD on the way and comes back as
// different bytes, while a U+FFFD that was in the input stays equal.
bool IsValidUtf8(std::string_view bytes)
{
    const QByteArray raw =
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return QString::fromUtf8(raw).toUtf8() == raw;
}

// Elements that CollectText sets off with spaces: two cells holding 1 and 2 read as "1 2" and not
// as "12", while text in an inline element such as b joins its neighbours.
bool IsBlock(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_BR:
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
        return true;
    default:
        return false;
    }
}

void CollectText(const GumboNode* node, std::string& out)
{
    switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_WHITESPACE:
        out += node->v.text.text;
        return;
    case GUMBO_NODE_COMMENT:
        return;
    case GUMBO_NODE_DOCUMENT:
        break;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
        const GumboTag tag = node->v.element.tag;
        if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TITLE)
            return;
        const bool block = IsBlock(tag);
        if (block)
            out += ' ';
        const GumboVector& children = node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i)
            CollectText(static_cast<const GumboNode*>(children.data[i]), out);
        if (block)
            out += ' ';
        return;
    }
    }
    // The node's data is a union: a document keeps its children in v.document, so the loop for
    // elements above cannot serve it.
    const GumboVector& children = node->v.document.children;
    for (unsigned i = 0; i < children.length; ++i)
        CollectText(static_cast<const GumboNode*>(children.data[i]), out);
}

// Searches depth first, in document order, and the first declaration wins. An http-equiv without a
// usable charset does not end the search. When a node is returned, charset holds its label.
const GumboNode* FindMeta(const GumboNode* node, std::string& charset)
{
    if (node->type != GUMBO_NODE_ELEMENT)
        return nullptr;
    const GumboElement& element = node->v.element;
    if (element.tag == GUMBO_TAG_META) {
        if (const GumboAttribute* declared = gumbo_get_attribute(&element.attributes, "charset")) {
            charset = Trimmed(declared->value);
            return node;
        }
        const GumboAttribute* equiv = gumbo_get_attribute(&element.attributes, "http-equiv");
        const GumboAttribute* content = gumbo_get_attribute(&element.attributes, "content");
        if (equiv && content && Lower(Trimmed(equiv->value)) == "content-type") {
            charset = HeaderCharset(content->value);
            if (!charset.empty())
                return node;
        }
    }
    for (unsigned i = 0; i < element.children.length; ++i)
        if (const GumboNode* found =
                FindMeta(static_cast<const GumboNode*>(element.children.data[i]), charset))
            return found;
    return nullptr;
}

bool IsAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names)
{
    for (const std::string_view known : names)
        if (name == known)
            return true;
    return false;
}

// Whether an element holds the ones after it until its end tag: not a void
// element, nor one that a start tag of its kind closes.
bool Nests(std::string_view name)
{
    return !IsOneOf(name, {"area",  "base",  "basefont", "bgsound",  "br",       "col",    "embed",
                           "frame", "hr",    "image",    "img",      "input",    "keygen", "link",
                           "meta",  "param", "source",   "track",    "wbr",      "p",      "li",
                           "dt",    "dd",    "option",   "optgroup", "tr",       "td",     "th",
                           "thead", "tbody", "tfoot",    "caption",  "colgroup", "rb",     "rt",
                           "rtc",   "rp",    "a",        "button",   "nobr",     "form",   "html",
                           "head",  "body"});
}

// The elements the parser reopens before each piece of text while they are
// not closed by their own end tag.
bool IsFormatting(std::string_view name)
{
    return IsOneOf(name, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small",
                          "strike", "strong", "tt", "u"});
}

bool IsRawText(std::string_view name)
{
    // Inside these a '<' is text up to their end tag, so Bounded must not count the tags it seems
    // to find there.
    return IsOneOf(name, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed",
                          "noframes", "noscript"});
}

// Where a character starts at or before `at`, so a cut never splits one.
std::size_t CharStart(std::string_view bytes, std::size_t at)
{
    // Needs at < bytes.size(). A UTF-8 character has at most three continuation bytes (10xxxxxx),
    // hence three steps: in 61 E2 82 AC, an "a" and a euro sign, a cut at 3 moves back to 1.
    for (int back = 0; back < 3 && at > 0 && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
         ++back)
        --at;
    return at;
}

// Where an end tag `</name` starts from `from` on, or the end.
std::size_t EndTag(std::string_view html, std::string_view name, std::size_t from)
{
    for (std::size_t at = html.find("</", from); at != std::string_view::npos;
         at = html.find("</", at + 2)) {
        // Just the beginning of the name is compared, so an end tag "scripts" also counts for
        // "script": an early stop, not a late one. The name must come in lower case.
        std::size_t i = 0;
        while (i < name.size() && at + 2 + i < html.size() &&
               LowerAscii(html[at + 2 + i]) == name[i])
            ++i;
        if (i == name.size())
            return at;
    }
    return html.size();
}

// The formatting elements left open, counted as the parser counts them
// when it reopens them: at most three alike.
class OpenFormatting
{
public:
    std::size_t Active() const { return m_active; }
    void Open(std::string name, std::string_view tag)
    {
        // Five equal b tags raise the active count to 3 and no further. Closing them leaves it at
        // 3 for the first two (5 to 4, 4 to 3) and lowers it to 2 at the third.
        if (m_alike[tag]++ < 3)
            ++m_active;
        m_open.push_back({std::move(name), tag});
    }
    void Close(std::string_view name)
    {
        for (auto entry = m_open.rbegin(); entry != m_open.rend(); ++entry)
            if (entry->first == name) {
                if (--m_alike[entry->second] < 3)
                    --m_active;
                m_open.erase(std::next(entry).base());
                return;
            }
    }

private:
    // The views point into the HTML that Bounded reads, which must outlive this object.
    std::vector<std::pair<std::string, std::string_view>> m_open; // name, the whole tag
    std::map<std::string_view, std::size_t> m_alike;
    std::size_t m_active = 0;
};

// How much of the HTML to read within the bounds: the whole, or up to the
// tag or piece of text that would pass one. A rough reading of the tags that
// may stop early on odd HTML, never late.
std::size_t Bounded(std::string_view html, const TextBounds& bounds, bool& truncated)
{
    // Sets the flag and does not clear it elsewhere, so a cut made earlier by ReadValueText stays
    // reported.
    const auto cut = [&truncated](std::size_t at) {
        truncated = true;
        return at;
    };
    if (html.size() > bounds.bytes)
        html = html.substr(0, cut(CharStart(html, bounds.bytes)));
    std::vector<std::string> open; // elements that nest, innermost last
    OpenFormatting formatting;
    std::size_t nodes = 0;
    std::size_t i = 0;
    while (i < html.size()) {
        const std::size_t lt = std::min(html.find('<', i), html.size());
        for (std::size_t k = i; k < lt; ++k)
            if (!IsSpace(html[k])) {
                // A piece of text costs one node and one more for each formatting element reopened
                // around it: with 3 active, 4. Whitespace alone costs nothing here.
                nodes += 1 + formatting.Active();
                if (nodes > bounds.nodes)
                    return cut(i);
                break;
            }
        if (lt == html.size())
            break;
        i = lt;
        const std::string_view rest = html.substr(i);
        if (rest.starts_with("<!--")) {
            const std::size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const bool closing = rest.size() > 1 && rest[1] == '/';
        const std::size_t nameAt = i + (closing ? 2 : 1);
        if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) {
            // Stops on the '>' itself, which the next round takes for text and counts as a node.
            i = std::min(html.find('>', i), html.size());
            continue;
        }
        if (nameAt >= html.size() || !IsAsciiAlpha(html[nameAt])) {
            ++i; // a '<' of the text
            continue;
        }
        std::size_t j = nameAt;
        std::string name;
        while (j < html.size() && !IsSpace(html[j]) && html[j] != '/' && html[j] != '>')
            name += LowerAscii(html[j++]);
        std::size_t attributes = 0;
        bool inAttribute = false;
        while (j < html.size() && html[j] != '>') {
            const char c = html[j];
            if (c == '"' || c == '\'') {
                // Jumps over a quoted value, so a '>' in it does not end the tag. Without a
                // closing quote j becomes html.size() and the tag takes the rest.
                j = std::min(html.find(c, j + 1), html.size() - 1) + 1;
                inAttribute = false;
            } else if (IsSpace(c) || c == '/') {
                inAttribute = false;
                ++j;
            } else {
                // Counts where an attribute starts: href="x" class=y gives 2. With spaces around
                // the '=', as in a = b, the value counts as well and one attribute gives 2, which
                // can only stop the reading earlier.
                attributes += inAttribute || c == '=' ? 0 : 1;
                inAttribute = true;
                ++j;
            }
        }
        const std::size_t tagEnd = std::min(j + 1, html.size());
        if (closing) {
            formatting.Close(name);
            if (Nests(name))
                for (std::size_t k = open.size(); k-- > 0;)
                    if (open[k] == name) {
                        open.resize(k);
                        break;
                    }
            i = tagEnd;
            continue;
        }
        nodes += 1 + formatting.Active();
        if (attributes > bounds.attributes || nodes > bounds.nodes)
            return cut(i);
        if (IsFormatting(name)) {
            if (name == "a" || name == "nobr")
                formatting.Close(name); // the parser closes the one open
            formatting.Open(name, html.substr(i, tagEnd - i));
            if (formatting.Active() > bounds.formatting)
                return cut(i);
        }
        if (Nests(name)) {
            open.push_back(name);
            if (open.size() > bounds.depth)
                return cut(i);
        }
        if (name == "plaintext")
            break; // the rest is text
        // The next round starts on the end tag itself, so that it closes the element pushed above.
        i = IsRawText(name) ? EndTag(html, name, tagEnd) : tagEnd;
    }
    return html.size();
}

std::string Visible(std::string_view html, const TextBounds& bounds, bool& truncated)
{
    std::string text;
    if (const GumboPtr output = Parse(html.substr(0, Bounded(html, bounds, truncated))))
        CollectText(output->root, text);
    std::string collapsed;
    bool space = false;
    for (const char c : text) {
        if (IsSpace(c)) {
            // Remembered until the next visible character, and only after a first one, so space at
            // both ends vanishes and a run between two words becomes one space.
            space = !collapsed.empty();
            continue;
        }
        if (space)
            collapsed += ' ';
        space = false;
        collapsed += c;
    }
    return collapsed;
}

} // namespace

std::string HeaderCharset(std::string_view contentType)
{
    const std::string lower = Lower(contentType);
    std::size_t at = 0;
    while ((at = lower.find("charset", at)) != std::string::npos) {
        std::size_t i = at + 7;
        // Moves past this "charset", so that the search goes on behind it when no '=' follows and
        // cannot loop on the spot.
        at = i;
        while (i < lower.size() && IsSpace(lower[i]))
            ++i;
        if (i == lower.size() || lower[i] != '=')
            continue;
        const std::size_t end = lower.find(';', i + 1);
        // Taken from the lower-case copy: "text/html; charset=UTF-8; x=1" gives utf-8. Without a
        // ';' the count is npos, which takes the rest.
        return Trimmed(
            std::string_view(lower).substr(i + 1, end == std::string::npos ? end : end - i - 1));
    }
    return {};
}

std::string MetaCharset(std::string_view head)
{
    const GumboPtr output = Parse(head.substr(0, kHeadBytes));
    std::string charset;
    if (output)
        FindMeta(output->root, charset);
    return Lower(charset);
}

std::string ToUtf8(std::string_view bytes, const std::string& charset)
{
    const std::string label = Lower(Trimmed(charset));
    if (!label.empty()) {
        if (MeansWindows1252(label))
            return *Convert(bytes, "WINDOWS-1252");
        if (label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8")
            return *Convert(bytes, "UTF-8");
        // Gives none when iconv does not know the label; the bytes then decide below, as they do
        // when there is no label.
        if (auto converted = Convert(bytes, label.c_str()))
            return *converted;
    }
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    return *Convert(bytes, "WINDOWS-1252");
}

std::string VisibleText(std::string_view html)
{
    bool truncated = false;
    return Visible(html, {}, truncated);
}

ValueText ReadValueText(std::string_view bytes, const std::string& charset,
                        const TextBounds& bounds)
{
    ValueText value;
    // Every character set in use gives at least half its own bytes of UTF-8.
    if (bytes.size() > 2 * bounds.bytes) {
        // Cutting before the conversion spares converting a long body in full. With bounds.bytes
        // at 1000, the 2000 bytes kept still give about 1000 of UTF-8, which is as much as Bounded
        // lets through.
        bytes = bytes.substr(0, CharStart(bytes, 2 * bounds.bytes));
        value.truncated = true;
    }
    value.text = Visible(ToUtf8(bytes, charset), bounds, value.truncated);
    return value;
}

std::string PageText(std::string_view bytes, const std::string& charset)
{
    return ReadValueText(bytes, charset).text;
}

} // namespace cli

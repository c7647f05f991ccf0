#include "values/pagetext.h"

#include <gumbo.h>
#include <iconv.h>

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <memory>

namespace cli {
namespace {

constexpr std::size_t kHeadBytes = 1024; // as far as a browser looks for <meta charset>
constexpr const char* kReplacement = "\xef\xbf\xbd";

struct GumboDeleter
{
    void operator()(GumboOutput* output) const
    {
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
};
using GumboPtr = std::unique_ptr<GumboOutput, GumboDeleter>;

GumboPtr Parse(std::string_view html)
{
    return GumboPtr(gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
}

struct IconvCloser
{
    void operator()(iconv_t cd) const { iconv_close(cd); }
};
using IconvPtr = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

bool IsSpace(char c)
{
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
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (done != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ, or EINVAL for a sequence cut at the end.
        out += kReplacement;
        ++in;
        --inLeft;
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes)
{
    const QByteArray raw =
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return QString::fromUtf8(raw).toUtf8() == raw;
}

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
    const GumboVector& children = node->v.document.children;
    for (unsigned i = 0; i < children.length; ++i)
        CollectText(static_cast<const GumboNode*>(children.data[i]), out);
}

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

} // namespace

std::string HeaderCharset(std::string_view contentType)
{
    const std::string lower = Lower(contentType);
    std::size_t at = 0;
    while ((at = lower.find("charset", at)) != std::string::npos) {
        std::size_t i = at + 7;
        at = i;
        while (i < lower.size() && IsSpace(lower[i]))
            ++i;
        if (i == lower.size() || lower[i] != '=')
            continue;
        const std::size_t end = lower.find(';', i + 1);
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
        if (auto converted = Convert(bytes, label.c_str()))
            return *converted;
    }
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    return *Convert(bytes, "WINDOWS-1252");
}

std::string VisibleText(std::string_view html)
{
    std::string text;
    if (const GumboPtr output = Parse(html))
        CollectText(output->root, text);
    std::string collapsed;
    bool space = false;
    for (const char c : text) {
        if (IsSpace(c)) {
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

std::string PageText(std::string_view bytes, const std::string& charset)
{
    return VisibleText(ToUtf8(bytes, charset));
}

} // namespace cli

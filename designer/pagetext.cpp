/*
 * Turns a page's raw bytes into text for display while keeping the way back to the bytes.
 * PageCharset picks the character set, the PageText constructor decodes with it and records for
 * each UTF-16 unit the byte it came from, and ByteAt and PositionOf translate between positions
 * and offsets through that one table. The other functions make single values, cells and messages
 * readable. Bytes that cannot be decoded are shown as a replacement character rather than dropped,
 * so they can still be selected.
 */
#include "designer/pagetext.h"

#include "values/pagetext.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>

namespace {

constexpr std::size_t kHeadBytes = 1024; // as far as a browser looks for <meta charset>

bool IsUtf8Label(std::string charset)
{
    std::transform(charset.begin(), charset.end(), charset.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return charset == "utf-8" || charset == "utf8" || charset == "unicode-1-1-utf-8";
}

// The code point of the UTF-8 sequence at `at`, and its length; none when the
// bytes there are not one.
std::optional<std::pair<char32_t, std::size_t>> Utf8At(std::string_view bytes, std::size_t at)
{
    // Needs at to be below bytes.size(): the read is not checked, and callers test for the end or
    // for empty text first.
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80)
        return std::pair{char32_t(lead), std::size_t{1}};
    // 80 to bf are continuation bytes, c0 and c1 could only start overlong forms, and f5 upwards
    // would pass U+10FFFF; all of these get length 0 and are refused.
    const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                               : lead >= 0xe0 && lead <= 0xef ? 3
                               : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                              : 0;
    if (length == 0 || at + length > bytes.size())
        return std::nullopt;
    // Keeps the payload bits of the lead byte; each later byte adds six. For e2 82 ac the mask is
    // 0f, so code goes 2, 82, 20ac, which is the euro sign.
    char32_t code = lead & (0xff >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        if ((next & 0xc0) != 0x80)
            return std::nullopt;
        code = (code << 6) | (next & 0x3f);
    }
    // Indexed by length, the smallest code that needs that many bytes. e0 80 80 decodes to 0,
    // below 800, and is refused as overlong; surrogates are refused as well.
    constexpr std::array<char32_t, 5> kLeast{0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return std::nullopt;
    return std::pair{code, length};
}

bool ValidUtf8(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const auto sequence = Utf8At(bytes, at);
        if (!sequence)
            return false;
        at += sequence->second;
    }
    return true;
}

// What each byte reads as in a character set of one byte per character.
std::array<char32_t, 256> ByteTable(const std::string& charset)
{
    std::array<char32_t, 256> table{};
    // Each byte is converted alone, once, so a long page costs one lookup per byte. A byte without
    // a meaning in the character set becomes U+FFFD.
    for (int byte = 0; byte < 256; ++byte) {
        const char one = static_cast<char>(byte);
        const std::string utf8 = cli::ToUtf8(std::string_view(&one, 1), charset);
        const auto code = utf8.empty() ? std::nullopt : Utf8At(utf8, 0);
        table[static_cast<std::size_t>(byte)] = code ? code->first : char32_t(0xfffd);
    }
    return table;
}

char32_t Shown(char32_t code)
{
    // The carriage return keeps a position of its own without showing: 0d 0a becomes U+200B and a
    // line feed, two positions for two bytes. Other control characters get their visible picture,
    // 01 becoming U+2401.
    if (code == '\r')
        return 0x200b;
    if (code < 0x20 && code != '\n' && code != '\t')
        return 0x2400 + code;
    return code;
}

} // namespace

QByteArray Bytes(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString DisplayText(const std::string& bytes)
{
    const QByteArray raw = Bytes(bytes);
    const QString text = QString::fromUtf8(raw);
    // Invalid UTF-8 does not survive the round trip, because bad bytes decode to U+FFFD. Such text
    // is shown as Latin-1, one character for each byte.
    return text.toUtf8() == raw ? text : QString::fromLatin1(raw);
}

std::string PageCharset(std::string_view contentType, std::string_view page)
{
    std::string charset = cli::HeaderCharset(contentType);
    // The header wins over the page's own meta tag. The result may be empty, which the PageText
    // constructor takes as leave to test for UTF-8.
    return charset.empty() ? cli::MetaCharset(page.substr(0, kHeadBytes)) : charset;
}

// UTF-8 when the page says so (a byte that is not part of a character reads
// as U+FFFD) or says nothing and is valid UTF-8; else one byte per character
// in its character set, Windows-1252 when it names none.
PageText::PageText(std::string_view page, const std::string& charset)
{
    m_text.reserve(static_cast<qsizetype>(page.size()));
    m_offsets.reserve(page.size() + 1);
    const auto add = [this](char32_t code, std::size_t at) {
        // A character above U+FFFF takes two units, and both get the offset of its first byte, so
        // m_offsets stays in step with m_text.
        for (const char16_t unit : QChar::fromUcs4(Shown(code))) {
            m_text.append(QChar(unit));
            m_offsets.push_back(at);
        }
    };
    if (charset.empty() ? ValidUtf8(page) : IsUtf8Label(charset)) {
        for (std::size_t at = 0; at < page.size();) {
            const auto sequence = Utf8At(page, at);
            add(sequence ? sequence->first : char32_t(0xfffd), at);
            // After a bad byte decoding goes on at the very next one, so a single broken byte does
            // not swallow the valid characters behind it.
            at += sequence ? sequence->second : 1;
        }
    } else {
        const auto table = ByteTable(charset.empty() ? "windows-1252" : charset);
        for (std::size_t at = 0; at < page.size(); ++at)
            add(table[static_cast<unsigned char>(page[at])], at);
    }
    // One entry more than there are units, so the position after the last character maps to the
    // page's end. UTF-8 "aé" gives 0, 1, 3.
    m_offsets.push_back(page.size());
}

std::size_t PageText::ByteAt(qsizetype position) const
{
    // A default-constructed PageText has no entries, not even the final one, and clamp would get
    // an upper bound of -1.
    if (m_offsets.empty())
        return 0;
    const auto last = static_cast<qsizetype>(m_offsets.size()) - 1;
    return m_offsets[static_cast<std::size_t>(std::clamp<qsizetype>(position, 0, last))];
}

qsizetype PageText::PositionOf(std::size_t offset) const
{
    // The first unit of the character whose bytes start at or before offset.
    auto at = std::upper_bound(m_offsets.begin(), m_offsets.end(), offset);
    if (at != m_offsets.begin())
        --at;
    // Steps back from the second half of a surrogate pair. With offsets 0, 1, 1, 5, 6 and a wanted
    // offset of 3, the search lands on index 2 and this moves it to 1.
    while (at != m_offsets.begin() && *(at - 1) == *at)
        --at;
    return at - m_offsets.begin();
}

QString ShownValue(std::string_view value, const std::string& charset)
{
    const std::string utf8 = cli::ToUtf8(value, charset);
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // Line feeds and tabs are replaced too, unlike in the page view, so the value stays on one
    // line: a line feed shows as U+240A.
    for (QChar& c : text)
        if (c.unicode() < 0x20)
            c = QChar(0x2400 + c.unicode());
    return text;
}

QString NoCutReason(std::string_view page, const TMarkers& markers)
{
    const std::string why = WhyNoCut(page, markers);
    return why.empty() ? QStringLiteral("No value.")
                       : QStringLiteral("No value: %1.").arg(DisplayText(why));
}

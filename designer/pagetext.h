// How pages, markers and values read in the design window. Web bytes need not
// be UTF-8: a page is shown in its character set as --text reads it, while
// the bytes stay what is cut and stored, so a position in the page view maps
// back to a byte offset.
#pragma once

#include "skimlet/suggest.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

QByteArray Bytes(const std::string& text);

// Markers and URLs as the user reads and types them: UTF-8 where they are,
// one character per byte where not.
QString DisplayText(const std::string& bytes);

// The character set --text reads a page in: its Content-Type's, else its
// <meta>'s; empty when it declares none.
std::string PageCharset(std::string_view contentType, std::string_view page);

// A page in its character set, and where each character's bytes start.
// Control bytes show as their symbols; CR, which ends most lines of the web,
// as nothing.
class PageText
{
public:
    PageText() = default;
    PageText(std::string_view page, const std::string& charset);

    const QString& Text() const { return m_text; }
    // The byte offset of a position in Text (its size: the page's end).
    std::size_t ByteAt(qsizetype position) const;
    // The position in Text of the character that holds a byte offset.
    qsizetype PositionOf(std::size_t offset) const;

private:
    QString m_text;
    std::vector<std::size_t> m_offsets; // per UTF-16 unit of m_text, and the end
};

// A value on one line of the table or a label, in its page's character set
// (as PageText reads it), control bytes as their symbols.
QString ShownValue(std::string_view value, const std::string& charset);

// Why the markers cut nothing out of the page, marker by marker.
QString NoCutReason(std::string_view page, const TMarkers& markers);

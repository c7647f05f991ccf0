#include "designer/pagetext.h"

#include <utility>

QByteArray Bytes(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString DisplayText(const std::string& bytes)
{
    const QByteArray raw = Bytes(bytes);
    const QString text = QString::fromUtf8(raw);
    return text.toUtf8() == raw ? text : QString::fromLatin1(raw);
}

QString PageText(const std::string& page)
{
    QString text(static_cast<qsizetype>(page.size()), QChar());
    for (std::size_t i = 0; i < page.size(); ++i) {
        const auto byte = static_cast<unsigned char>(page[i]);
        if (byte == '\r')
            text[static_cast<qsizetype>(i)] = QChar(0x200b);
        else if (byte < 0x20 && byte != '\n' && byte != '\t')
            text[static_cast<qsizetype>(i)] = QChar(0x2400 + byte);
        else
            text[static_cast<qsizetype>(i)] = QChar(byte);
    }
    return text;
}

QString ShownValue(std::string_view value)
{
    QString text = QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size()));
    for (QChar& c : text)
        if (c.unicode() < 0x20)
            c = QChar(0x2400 + c.unicode());
    return text;
}

QString NoCutReason(std::string_view page, const TMarkers& markers)
{
    const std::pair<const char*, const std::string*> steps[] = {
        {"ScanFirst", &markers.ScanFirst},
        {"ScanFrom", &markers.ScanFrom},
        {"ScanTo", &markers.ScanTo},
    };
    const char* previous = nullptr;
    for (const auto& [name, marker] : steps) {
        if (marker->empty())
            return QStringLiteral("No value: %1 is empty.").arg(name);
        const std::size_t at = page.find(*marker);
        if (at == std::string_view::npos)
            return previous ? QStringLiteral("No value: %1 \"%2\" is not found after %3.")
                                  .arg(name, DisplayText(*marker), previous)
                            : QStringLiteral("No value: %1 \"%2\" is not in the page.")
                                  .arg(name, DisplayText(*marker));
        page.remove_prefix(name == steps[2].first ? 0 : at + marker->size());
        previous = name;
    }
    return QStringLiteral("No value.");
}

#include "designer/pagetext.h"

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
    const std::string why = WhyNoCut(page, markers);
    return why.empty() ? QStringLiteral("No value.")
                       : QStringLiteral("No value: %1.").arg(DisplayText(why));
}

/*
 * Turns arbitrary bytes into text for a terminal, a JSON document or a shell command. The JSON and
 * shell functions ask IsValidUtf8 first and switch to base64 or hex escapes for bytes that fail.
 * EscapeText makes no such test. No state is kept between calls.
 */
#include "cli/output.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <algorithm>

namespace cli {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Wraps the bytes without copying, so they must outlive the result.
QByteArray RawBytes(std::string_view bytes)
{
    return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void AppendHex(std::string& out, const char* prefix, char c)
{
    // Where char is signed, a byte such as 0x9b would give a negative index; unsigned, it picks 9
    // and b.
    const auto byte = static_cast<unsigned char>(c);
    out += prefix;
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
}

// Expects valid UTF-8 and does not check it; JsonText does so before calling.
std::string JsonString(std::string_view utf8)
{
    std::string out = "\"";
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                AppendHex(out, "\\u00", c);
            else
                out += c;
        }
    }
    return out + "\"";
}

} // namespace

std::string EscapeText(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // U+0080 to U+009F: terminals take U+009B for CSI and U+009D for OSC.
        if (c == '\xc2' && i + 1 < bytes.size() &&
            (static_cast<unsigned char>(bytes[i + 1]) & 0xe0) == 0x80) {
            // The mask matches second bytes 0x80 to 0x9f: C2 9B becomes \xc2\x9b, while C2 A9
            // passes unchanged. Both bytes are consumed here.
            AppendHex(out, "\\x", c);
            AppendHex(out, "\\x", bytes[++i]);
            continue;
        }
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                AppendHex(out, "\\x", c);
            else
                out += c;
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes)
{
    const QByteArray raw = RawBytes(bytes);
    // Decoding replaces malformed bytes with U+FFFD, which encodes as EF BF BD, so the round trip
    // no longer equals the input.
    return QString::fromUtf8(raw).toUtf8() == raw;
}

std::string JsonText(std::string_view bytes)
{
    if (IsValidUtf8(bytes))
        return JsonString(bytes);
    return "{\"bytes\":\"" + RawBytes(bytes).toBase64().toStdString() + "\"}";
}

QJsonValue JsonValue(std::string_view bytes)
{
    if (IsValidUtf8(bytes))
        return QString::fromUtf8(RawBytes(bytes));
    return QJsonObject{{"bytes", QString::fromLatin1(RawBytes(bytes).toBase64())}};
}

std::string ShellQuote(std::string_view bytes)
{
    // Judged over the whole input: one malformed sequence makes every byte from 0x80 up an escape.
    const bool utf8 = IsValidUtf8(bytes);
    const auto plain = [utf8](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c != '\'' && byte >= 0x20 && byte != 0x7f && (byte < 0x80 || utf8);
    };
    if (std::all_of(bytes.begin(), bytes.end(), plain))
        return "'" + std::string(bytes) + "'";
    std::string quoted = "$'";
    for (const char c : bytes) {
        // Must come before the plain test, which accepts a backslash. The word it's becomes
        // $'it\'s'.
        if (c == '\\' || c == '\'') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (plain(c)) {
            quoted += c;
        } else {
            // Bash reads at most two hex digits after \x, so a digit that follows stays separate.
            AppendHex(quoted, "\\x", c);
        }
    }
    return quoted + "'";
}

} // namespace cli

// What the skimlet command prints for any value bytes: the text form is one
// line whose escapes undo to the exact bytes, the JSON form a JSON line that
// gives back the exact bytes, also inside a whole report line.
#include "cli/lines.h"
#include "cli/output.h"
#include "fuzz/check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Gives 0 to 15 for a hex digit in either case, and -1 for any other character, which Unescape
// turns into a refusal.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes \t, \r, \n, \\ and \xHH; none for any other use of a backslash.
std::optional<std::string> Unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps onto the character after the backslash; a text that ends in a lone backslash is
        // refused.
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            // Here i is at the x and both digits must lie inside the text. For \x4 the size is 3
            // and i is 1, so 3 >= 3 refuses it; \x41 has size 4 and passes.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = HexDigit(text[i + 1]);
            const int low = HexDigit(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            // Two digits cover every byte value: \xff gives 15 * 16 + 15 = 255.
            out += static_cast<char>(high * 16 + low);
            // Leaves i on the second digit; the loop's own increment then moves past it.
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

// The bytes a JSON text value stands for: a string, or {"bytes": base64}.
std::optional<std::string> FromJson(const QJsonValue& value)
{
    if (value.isString())
        return value.toString().toUtf8().toStdString();
    // Anything that is not an object, a missing key's undefined value included, becomes an empty
    // object here and fails the size test below.
    const QJsonObject object = value.toObject();
    if (object.size() != 1 || !object.value("bytes").isString())
        return std::nullopt;
    // Without the abort option Qt skips invalid base64 characters, and a malformed encoding could
    // still pass.
    const auto decoded = QByteArray::fromBase64Encoding(object.value("bytes").toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded.toStdString();
}

// The brackets let a bare string be parsed, since QJsonDocument takes only an array or object at
// the top. The size test then refuses text holding no value or several, such as 1,2.
std::optional<QJsonValue> ParseJson(const std::string& text)
{
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString("[" + text + "]"), &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return std::nullopt;
    return document.array().at(0);
}

// The line the command prints for one value, with its newline.
std::string ReportLine(bool json, const std::string& url, const std::string& value)
{
    const cli::ItemWords words{url, {}, {}, {}};
    cli::Record record;
    // The record holds only a pointer, so words must live until the line has been built.
    record.words = &words;
    record.outcome.kind = cli::Outcome::Kind::Value;
    record.outcome.value = value;
    return (json ? cli::JsonLine(record, false) : cli::TextLine(record)) + "\n";
}

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // The URL takes at most 128 bytes and the value gets all that remain, zero bytes and invalid
    // UTF-8 included.
    const std::string url = input.ConsumeRandomLengthString(128);
    const std::string value = input.ConsumeRemainingBytesAsString();

    const std::string text = cli::EscapeText(value);
    // A tab separates the columns of a text line, so a raw one in the value would add a column.
    FUZZ_CHECK(!HasLineBreak(text) && text.find('\t') == std::string::npos,
               "the text form breaks the line or the columns");
    // An empty optional never equals a string, so an escape that Unescape refuses fails this check
    // too.
    FUZZ_CHECK(Unescape(text) == value, "the text form does not undo to the bytes");

    const std::string json = cli::JsonText(value);
    FUZZ_CHECK(!HasLineBreak(json), "the JSON form breaks the line");
    const auto parsed = ParseJson(json);
    FUZZ_CHECK(parsed, "not JSON: %s", json.c_str());
    FUZZ_CHECK(FromJson(*parsed) == value, "the JSON form does not give back the bytes");

    // The same inside whole report lines.
    const std::string textLine = ReportLine(false, url, value);
    // The text line carries the index and the value but not the URL, so only the JSON line is
    // checked for it.
    FUZZ_CHECK(textLine == "0\tok\t" + text + "\n", "the text line is not index, ok, value");
    const std::string jsonLine = ReportLine(true, url, value);
    // The size is tested first so that back() has a character to read, and the final newline is
    // left out of the search for line breaks.
    FUZZ_CHECK(jsonLine.size() > 1 && jsonLine.back() == '\n' &&
                   !HasLineBreak(std::string_view(jsonLine).substr(0, jsonLine.size() - 1)),
               "the JSON line is not one line");
    const auto line = ParseJson(jsonLine.substr(0, jsonLine.size() - 1));
    FUZZ_CHECK(line && line->isObject(), "the JSON line is not an object");
    FUZZ_CHECK(FromJson(line->toObject().value("url")) == url, "the URL does not come back");
    FUZZ_CHECK(FromJson(line->toObject().value("value")) == value, "the value does not come back");
    // The default of -1 makes a missing or non-numeric index fail instead of passing as 0.
    FUZZ_CHECK(line->toObject().value("index").toInt(-1) == 0, "the index is lost");
    return 0;
}

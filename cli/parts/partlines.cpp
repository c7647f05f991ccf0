// Writing and reading the lines between a part and its parent.
#include "cli/parts/partlines.h"

#include <QByteArray>

#include <array>
#include <cstdio>

namespace cli {
namespace {

std::string Base64(const std::string& bytes)
{
    // Base64 text holds no space or newline, so a value containing either still travels as one
    // word of one line.
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

} // namespace

std::string TakeLine(const ItemRange& take)
{
    return std::to_string(take.first) + " " + std::to_string(take.end) + "\n";
}

std::optional<ItemRange> ReadTakeLine(const std::string& line, std::size_t runs)
{
    unsigned long first = 0;
    unsigned long last = 0;
    char rest = 0;
    // The extra %c must find nothing: "3 7" converts two fields and passes, "3 7x" converts three
    // and is refused. The end is exclusive, so it may equal `runs`; an empty range is refused.
    if (std::sscanf(line.c_str(), "%lu %lu%c", &first, &last, &rest) != 2 || first >= last ||
        last > runs)
        return std::nullopt;
    return ItemRange{static_cast<std::int32_t>(first), static_cast<std::int32_t>(last)};
}

std::string ScannedLine(std::size_t position, const std::string& charset)
{
    return "P " + std::to_string(position) + (charset.empty() ? "" : " " + Base64(charset));
}

std::string ValueLine(std::size_t position, const std::string& value)
{
    // An empty value leaves the space at the end, which ReadEventLine counts as an empty third
    // word, so the line stays valid.
    return "D " + std::to_string(position) + " " + Base64(value);
}

std::string FailureLine(std::size_t position, std::int32_t code, std::uint32_t retryAfter,
                        const std::string& reason)
{
    // The word order must match the indexes in ReadEventLine: position 7, code -1, no delay and
    // reason "no" give "E 7 -1 0 bm8=".
    return "E " + std::to_string(position) + " " + std::to_string(code) + " " +
           std::to_string(retryAfter) + " " + Base64(reason);
}

std::string RunErrorLine(const std::string& error)
{
    return "X " + Base64(error);
}

std::optional<EventLine> ReadEventLine(QByteArrayView line)
{
    // Split on spaces in place: a line is at most five words.
    std::array<QByteArrayView, 6> words;
    // The sixth slot only shows excess: a longer line stops at a count of 6, which no kind
    // accepts.
    std::size_t count = 0;
    for (qsizetype start = 0; count < words.size();) {
        const qsizetype space = line.indexOf(' ', start);
        words[count++] = line.sliced(start, (space < 0 ? line.size() : space) - start);
        if (space < 0)
            break;
        start = space + 1;
    }
    const auto text = [&words](std::size_t w) {
        // The raw view avoids a copy of the input; the decoded string owns its bytes, so the event
        // may outlive the line.
        return QByteArray::fromBase64(QByteArray::fromRawData(words[w].data(), words[w].size()))
            .toStdString();
    };
    EventLine event;
    // A first word that is empty or longer than one character becomes '?', which matches no kind
    // below and ends in none.
    event.kind = words[0].size() == 1 ? words[0][0] : '?';
    // X is handled before the position is parsed, because its second word is text and not a
    // number.
    if (event.kind == 'X' && count == 2) {
        event.text = text(1);
        return event;
    }
    bool isNumber = false;
    event.position = count >= 2 ? words[1].toInt(&isNumber) : -1;
    if (!isNumber)
        return std::nullopt;
    if (event.kind == 'P' && (count == 2 || count == 3)) {
        if (count == 3)
            event.text = text(2);
    } else if (event.kind == 'D' && count == 3) {
        event.text = text(2);
    } else if (event.kind == 'E' && count == 5) {
        bool isRetryAfter = false;
        event.code = words[2].toInt(&isNumber);
        event.retryAfter = words[3].toUInt(&isRetryAfter);
        // Both flags are checked before the event is accepted: a code may be negative, but a
        // negative delay fails toUInt and rejects the line.
        if (!isNumber || !isRetryAfter)
            return std::nullopt;
        event.text = text(4);
    } else {
        return std::nullopt;
    }
    return event;
}

} // namespace cli

// The line form a part and its parent speak over their channel: takes one
// way, the part's events and the ends of its takes and of its run the other.
#pragma once

#include "cli/parts/partition.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace cli {

// To the part: "FIRST END" of the queue's runs, with its newline. An empty
// queue shows as the end of the channel.
std::string TakeLine(const ItemRange& take);
// The take of a line without its newline; none when the line is not one or
// goes past `runs`, the size of the queue.
std::optional<ItemRange> ReadTakeLine(const std::string& line, std::size_t runs);

// From the part, one a line, without the newline:
//   P POSITION [BASE64]                   scanned, with the page's character set
//   D POSITION BASE64                     a value
//   E POSITION CODE RETRY-AFTER BASE64    a failed page, with its reason
//   X BASE64                              the run stopped on this error
//   T                                     the take is done
//   .                                     the run has ended; always the last line
std::string ScannedLine(std::size_t position, const std::string& charset);
std::string ValueLine(std::size_t position, const std::string& value);
std::string FailureLine(std::size_t position, std::int32_t code, std::uint32_t retryAfter,
                        const std::string& reason);
std::string RunErrorLine(const std::string& error);
inline constexpr char kTakeDoneLine[] = "T";
inline constexpr char kEndLine[] = ".";

// A P, D, E or X line read back.
struct EventLine
{
    char kind = 0;
    std::int32_t position = -1; // none for X
    std::int32_t code = 0;
    std::uint32_t retryAfter = 0;
    std::string text; // the character set, value, reason or error, decoded
};
// None when the line is not one of them.
std::optional<EventLine> ReadEventLine(QByteArrayView line);

} // namespace cli

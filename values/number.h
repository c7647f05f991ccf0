// The number in a value's text, read as a person reads a price or a rate.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cli {

// Which of '.' and ',' is the decimal mark where the text leaves it open
// ("1,234"): Guess reads it as a person in an English-speaking country would.
enum class DecimalMark
{
    Guess,
    Comma,
    Point
};

// The first number in the UTF-8 text: an optional sign (+, -, U+2212) right
// before its digits; groups of three digits after a grouping separator (',',
// '.', '\'', space, no-break space, narrow no-break space, thin space), or of
// two before the last three with ',' ("1,23,456"); one decimal mark ('.' or
// ','), which may come first (".5", "-.05"). The last of '.' and ',' is the
// decimal mark when both appear, or when it appears once and not before
// exactly three digits, or when a space or '\'' groups the digits before it;
// one that appears more than once groups; otherwise `mark` decides. None when
// the text holds no digit, or when '.' or ',' group the digits in no such way
// ("1,2,3", ".5.5").
std::optional<double> ReadNumber(std::string_view text, DecimalMark mark);

// The shortest form that reads back as the same double: "1234.56", "-0.01".
std::string FormatNumber(double number);

} // namespace cli

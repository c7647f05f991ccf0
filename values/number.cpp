#include "values/number.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace cli {
namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of a separator at `at` ("" when none), in bytes.
std::size_t SeparatorLength(std::string_view text, std::size_t at)
{
    static constexpr std::string_view kWide[] = {
        "\xc2\xa0",     // no-break space
        "\xe2\x80\xaf", // narrow no-break space
        "\xe2\x80\x89", // thin space
    };
    const char c = text[at];
    if (c == '.' || c == ',' || c == '\'' || c == ' ')
        return 1;
    for (const std::string_view wide : kWide)
        if (text.substr(at).starts_with(wide))
            return wide.size();
    return 0;
}

struct Group
{
    char separator = 0; // before the digits: '.', ',' or 'g' for a space or '\''
    std::string digits;
};

} // namespace

std::optional<double> ReadNumber(std::string_view text, DecimalMark mark)
{
    std::size_t first = 0;
    while (first < text.size() && !IsDigit(text[first]))
        ++first;
    if (first == text.size())
        return std::nullopt;
    // ".5", and ",5" where the comma is the decimal mark: a fraction alone;
    // but "No.5" is 5.
    const char lead = first >= 1 ? text[first - 1] : 0;
    const bool afterWord = first >= 2 && IsLetter(text[first - 2]);
    const bool fractionOnly =
        !afterWord && (lead == '.' || (lead == ',' && mark == DecimalMark::Comma));
    const std::size_t signEnd = fractionOnly ? first - 1 : first;
    bool negative = false;
    if (signEnd >= 1 && text[signEnd - 1] == '-')
        negative = true;
    else if (signEnd >= 3 && text.substr(signEnd - 3, 3) == "\xe2\x88\x92") // minus sign
        negative = true;

    std::vector<Group> groups(1);
    for (std::size_t i = first; i < text.size();) {
        if (IsDigit(text[i])) {
            groups.back().digits += text[i++];
            continue;
        }
        const std::size_t length = SeparatorLength(text, i);
        if (length == 0 || i + length >= text.size() || !IsDigit(text[i + length]))
            break;
        const char c = text[i];
        groups.push_back({c == '.' || c == ',' ? c : 'g', {}});
        i += length;
    }

    if (fractionOnly) {
        // A second mark (".5.5") is no figure at all.
        if (groups.size() > 1 && groups[1].separator != 'g')
            return std::nullopt;
        groups = {{0, "0"}, {lead, groups[0].digits}};
    }

    // The decimal mark: the last '.' or ',', if it is one.
    std::size_t decimal = 0; // index of the group after it; 0 for none
    for (std::size_t k = groups.size(); k-- > 1;)
        if (groups[k].separator == '.' || groups[k].separator == ',') {
            decimal = k;
            break;
        }
    if (decimal > 0) {
        const char c = groups[decimal].separator;
        bool otherBefore = false, sameBefore = false, spaced = false;
        for (std::size_t k = 1; k < decimal; ++k) {
            otherBefore = otherBefore || (groups[k].separator != c && groups[k].separator != 'g');
            sameBefore = sameBefore || groups[k].separator == c;
            spaced = spaced || groups[k].separator == 'g';
        }
        const bool plainlyDecimal =
            otherBefore || spaced || groups[decimal].digits.size() != 3 || groups[0].digits == "0";
        if (sameBefore) // "1.234.567": a mark that repeats groups
            decimal = 0;
        else if (!plainlyDecimal && (mark == DecimalMark::Comma) != (c == ','))
            decimal = 0;
    }

    // The whole part: the groups before the decimal mark. A space or '\''
    // before other than three digits ends the number there ("2 10-packs").
    std::size_t whole = decimal > 0 ? decimal : groups.size();
    for (std::size_t k = 1; k < whole; ++k)
        if (groups[k].separator == 'g' && groups[k].digits.size() != 3) {
            whole = k;
            decimal = 0;
        }
    // Groups of three ("1,234,567"), or of two before the last three as in
    // India ("12,34,567"); any other grouping by '.' or ',' is no figure that
    // can be read, rather than a part of one.
    bool threes = true, indian = whole > 2;
    for (std::size_t k = 1; k < whole; ++k) {
        const std::size_t size = groups[k].digits.size();
        threes = threes && size == 3;
        indian = indian && groups[k].separator == ',' && size == (k + 1 == whole ? 3 : 2);
    }
    if (!threes && !indian)
        return std::nullopt;

    std::string number = negative ? "-" : "";
    for (std::size_t k = 0; k < whole; ++k)
        number += groups[k].digits;
    if (decimal > 0)
        number += "." + groups[decimal].digits;
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Beyond the range of a double is no number, not an infinity.
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string FormatNumber(double number)
{
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    return error == std::errc() ? std::string(buffer, end) : "nan";
}

} // namespace cli

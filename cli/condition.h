// A --when condition: comparisons of an item's number with constants, joined
// by "and" and "or" ("and" binds first), and "changed".
//   value < 100        the number now
//   old >= 10          the number kept from the last run
//   change <= -5       value - old
//   change% > 5        (value - old) / |old| * 100
//   last > 0           the number at the item's last report (its first number
//                      until it is reported)
//   move >= 2          value - last
//   move% <= -5        (value - last) / |last| * 100
//   changed            the value (its text with --text) differs from the last one kept
// A comparison whose number is missing (no number in the value, no old value,
// no last report, an old or last of 0 for change% or move%) is false.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cli {

struct ConditionFacts
{
    std::optional<double> value;
    std::optional<double> old;
    bool changed = false;
    std::optional<double> last;
};

class Condition
{
public:
    // Raises UsageError naming the character where the text goes wrong.
    static Condition Parse(const std::string& text);

    bool Holds(const ConditionFacts& facts) const;
    const std::string& Text() const { return m_text; }
    // Whether it names last, move or move%.
    bool Moves() const;

private:
    enum class Subject
    {
        Value,
        Old,
        Change,
        ChangePercent,
        Last,
        Move,
        MovePercent,
        Changed
    };
    enum class Op
    {
        Less,
        LessOrEqual,
        Greater,
        GreaterOrEqual,
        Equal,
        NotEqual
    };
    struct Comparison
    {
        Subject subject = Subject::Changed;
        Op op = Op::Equal;
        double constant = 0;
    };

    static bool Holds(const Comparison& comparison, const ConditionFacts& facts);

    std::string m_text;
    std::vector<std::vector<Comparison>> m_anyOf; // or-ed, each and-ed
};

} // namespace cli

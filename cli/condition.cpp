/*
 * Turns the text of a --when condition into groups of comparisons and tests those groups against
 * one item's facts. Parse has Split cut the text into tokens, each with its offset, then reads
 * subject, operator and number in turn; "and" adds to the current group and "or" opens the next,
 * so precedence needs no step of its own. Text that does not fit ends in Fail, which raises
 * UsageError, so a Condition returned by Parse has at least one comparison in each group. Holds
 * and Moves only read those groups.
 */
#include "cli/condition.h"

#include "cli/options.h"

#include <charconv>
#include <cmath>

namespace cli {
namespace {

struct Token
{
    std::string text;
    std::size_t at = 0; // from 0
};

// The percent sign counts as a letter so that change% and move% stay one token. Digits do not:
// "old2" becomes "old" and "2".
bool IsWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '%' || c == '_';
}

bool IsNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '.';
}

[[noreturn]] void Fail(const std::string& text, std::size_t at, const std::string& what)
{
    // Offsets count from 0, the message from 1.
    throw UsageError{"--when \"" + text + "\": at character " + std::to_string(at + 1) + ": " +
                     what};
}

// Tokens need no spaces between them: "value<-5" gives "value" at 0, "<" at 5 and "-5" at 6.
std::vector<Token> Split(const std::string& text)
{
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const std::size_t start = i;
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        if (IsWordChar(c)) {
            while (i < text.size() && IsWordChar(text[i]))
                ++i;
        } else if (IsNumberChar(c) ||
                   ((c == '-' || c == '+') && i + 1 < text.size() && IsNumberChar(text[i + 1]))) {
            // Takes the sign or the first digit. A sign gets here only with a digit or point right
            // behind it. "1.2.3" passes as one token and is refused when Parse converts it.
            ++i;
            while (i < text.size() && IsNumberChar(text[i]))
                ++i;
        } else if (c == '<' || c == '>' || c == '=' || c == '!') {
            // A lone "=" or "!" becomes a token too, which Parse then refuses because kOps does
            // not list it.
            ++i;
            if (i < text.size() && text[i] == '=')
                ++i;
        } else {
            Fail(text, i, std::string("unexpected \"") + c + "\"");
        }
        tokens.push_back({text.substr(start, i - start), start});
    }
    return tokens;
}

} // namespace

Condition Condition::Parse(const std::string& text)
{
    Condition condition;
    condition.m_text = text;
    const std::vector<Token> tokens = Split(text);
    std::size_t k = 0;
    // Hands out the next token, or fails just past the end of the text: for "value <" that is
    // character 8.
    const auto expect = [&](const char* what) -> const Token& {
        if (k == tokens.size())
            Fail(text, text.size(), std::string("expected ") + what + " at the end");
        return tokens[k++];
    };
    static const std::pair<const char*, Subject> kSubjects[] = {
        {"value", Subject::Value},       {"old", Subject::Old},
        {"change", Subject::Change},     {"change%", Subject::ChangePercent},
        {"last", Subject::Last},         {"move", Subject::Move},
        {"move%", Subject::MovePercent}, {"changed", Subject::Changed}};
    static const char* const kExpected =
        "value, old, change, change%, last, move, move% or changed";
    // The first group. "value > 1 or old > 2 and change > 3" ends as two groups: {value > 1} and
    // {old > 2, change > 3}.
    condition.m_anyOf.emplace_back();
    for (;;) {
        Comparison comparison;
        const Token& subject = expect(kExpected);
        bool known = false;
        for (const auto& [name, value] : kSubjects)
            if (subject.text == name) {
                comparison.subject = value;
                known = true;
            }
        if (!known)
            Fail(text, subject.at,
                 std::string("expected ") + kExpected + ", got \"" + subject.text + "\"");
        if (comparison.subject != Subject::Changed) {
            const Token& op = expect("a comparison (< <= > >= == !=)");
            static const std::pair<const char*, Op> kOps[] = {
                {"<", Op::Less},    {"<=", Op::LessOrEqual},
                {">", Op::Greater}, {">=", Op::GreaterOrEqual},
                {"==", Op::Equal},  {"!=", Op::NotEqual}};
            bool known = false;
            for (const auto& [name, value] : kOps)
                if (op.text == name) {
                    comparison.op = value;
                    known = true;
                }
            if (!known)
                Fail(text, op.at,
                     "expected a comparison (< <= > >= == !=), got \"" + op.text + "\"");
            const Token& number = expect("a number");
            // from_chars reads a leading minus but not a plus, so the plus is stepped over.
            const char* begin = number.text.data() + (number.text.front() == '+' ? 1 : 0);
            const char* end = number.text.data() + number.text.size();
            const auto [stop, error] = std::from_chars(begin, end, comparison.constant);
            // A number with a tail leaves stop short of end. The words "inf" and "nan" do convert,
            // and are refused for not being finite.
            if (error != std::errc() || stop != end || !std::isfinite(comparison.constant))
                Fail(text, number.at, "expected a number, got \"" + number.text + "\"");
        }
        condition.m_anyOf.back().push_back(comparison);
        if (k == tokens.size())
            break;
        // After a join the loop has to read another comparison, so a text that ends in "and" or
        // "or" fails for want of a subject.
        const Token& join = tokens[k++];
        if (join.text == "or")
            condition.m_anyOf.emplace_back();
        else if (join.text != "and")
            Fail(text, join.at, "expected \"and\" or \"or\", got \"" + join.text + "\"");
    }
    return condition;
}

bool Condition::Holds(const ConditionFacts& facts) const
{
    for (const std::vector<Comparison>& all : m_anyOf) {
        // A group with no comparisons would hold; Parse leaves none.
        bool holds = true;
        for (const Comparison& comparison : all)
            holds = holds && Holds(comparison, facts);
        if (holds)
            return true;
    }
    return false;
}

bool Condition::Moves() const
{
    // Looks at the subjects alone, in every group, whether or not their comparisons would hold.
    for (const std::vector<Comparison>& all : m_anyOf)
        for (const Comparison& comparison : all)
            if (comparison.subject == Subject::Last || comparison.subject == Subject::Move ||
                comparison.subject == Subject::MovePercent)
                return true;
    return false;
}

bool Condition::Holds(const Comparison& comparison, const ConditionFacts& facts)
{
    // Stays empty when a number is missing, and then no operator is tried: even value != 5 is
    // false for an item without a number.
    std::optional<double> subject;
    switch (comparison.subject) {
    case Subject::Changed:
        // Leaves before op and constant are used: for "changed" they only have their defaults.
        return facts.changed;
    case Subject::Value:
        subject = facts.value;
        break;
    case Subject::Old:
        subject = facts.old;
        break;
    case Subject::Change:
        if (facts.value && facts.old)
            subject = *facts.value - *facts.old;
        break;
    case Subject::ChangePercent:
        // Dividing by |old| keeps the direction of the change: from -10 to -5 is 5 / 10 * 100 =
        // 50, a rise. An old of 0 leaves the subject empty.
        if (facts.value && facts.old && *facts.old != 0)
            subject = (*facts.value - *facts.old) / std::fabs(*facts.old) * 100;
        break;
    case Subject::Last:
        subject = facts.last;
        break;
    case Subject::Move:
        if (facts.value && facts.last)
            subject = *facts.value - *facts.last;
        break;
    case Subject::MovePercent:
        if (facts.value && facts.last && *facts.last != 0)
            subject = (*facts.value - *facts.last) / std::fabs(*facts.last) * 100;
        break;
    }
    if (!subject)
        return false;
    const double a = *subject, b = comparison.constant;
    switch (comparison.op) {
    case Op::Less:
        return a < b;
    case Op::LessOrEqual:
        return a <= b;
    case Op::Greater:
        return a > b;
    case Op::GreaterOrEqual:
        return a >= b;
    case Op::Equal:
        return a == b;
    case Op::NotEqual:
        return a != b;
    }
    return false;
}

} // namespace cli

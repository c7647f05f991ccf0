// What the command makes of an item's final outcome before any sink sees it,
// in this order: the text and the number, the compare with the state, the
// --when conditions, and whether a line is reported.
#pragma once

#include "cli/condition.h"
#include "cli/options.h"
#include "cli/pagereader.h"
#include "cli/record.h"
#include "cli/state.h"
#include "values/number.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace cli {

class Stages
{
public:
    // Raises UsageError for a bad --when (ParseCommandLine has checked them).
    // `pages` reads the text of --text and --number (and is needed only then).
    Stages(const Options& options, const PageReader* pages);

    // `state` is updated with the outcome (its text with --text), the
    // validators of its page and the conditions that hold, when there is one.
    Record Make(std::size_t index, const ItemWords& words, const Outcome& outcome,
                std::optional<State>& state, int run,
                const std::optional<inet::Validators>& validators = std::nullopt) const;

private:
    void Judge(Record& record, std::optional<State>& state) const;
    // The text of each condition that holds, in the order given.
    std::vector<std::string> Holding(const ConditionFacts& facts) const;

    const PageReader* m_pages;
    bool m_changesOnly;
    bool m_text;
    bool m_number;
    DecimalMark m_mark;
    std::vector<Condition> m_conditions;
    bool m_every;
};

} // namespace cli

// What the command makes of an item's final outcome before any sink sees it:
// the compare with the state, and whether a line is reported.
#pragma once

#include "cli/options.h"
#include "cli/record.h"
#include "cli/state.h"

#include <cstddef>
#include <optional>

namespace cli {

class Stages
{
public:
    explicit Stages(const Options& options);

    // `state` is updated with the outcome when there is one.
    Record Make(std::size_t index, const ItemWords& words, const Outcome& outcome,
                std::optional<State>& state, int run) const;

private:
    bool m_changesOnly;
};

} // namespace cli

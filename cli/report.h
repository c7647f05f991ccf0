// What the command says at the end of a run: a summary of the items that got
// no value. Not a sink: the exit status must not depend on which sinks are on.
#pragma once

#include "cli/outcome.h"

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

class Report
{
public:
    explicit Report(std::size_t items);

    // Records the item's final outcome.
    void Settled(std::size_t index, const Outcome& outcome);

    // An item of another shard: neither counted nor listed.
    void LeaveOut(std::size_t index);

    bool AllValues() const;
    // "2 of 5 items without a value: page failed: 1 (404); markers not found: 3"
    std::string Summary() const;
    // "item 3: page failed: -1, <the internet layer's reason>", one per such item
    std::vector<std::string> Reasons() const;

private:
    std::vector<Outcome> m_outcomes;
    std::vector<bool> m_leftOut;
};

} // namespace cli

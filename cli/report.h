// What the command says about a run: the line of each item (text or JSON),
// and at the end a summary of the items that got no value.
#pragma once

#include "cli/outcome.h"
#include "cli/state.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct ReportStyle
{
    bool json = false;
    bool stamped = false;     // "time" in each JSON line (a watch)
    bool changesOnly = false; // print only what differs from the state
};

class Report
{
public:
    Report(ReportStyle style, std::vector<std::string> urls);

    // Records the item's final outcome and returns its output line, if it
    // gets one; `change` is there when a state is kept.
    std::optional<std::string> Settled(std::size_t index, const Outcome& outcome,
                                       const std::optional<Change>& change);

    // An item of another shard: neither counted nor listed.
    void LeaveOut(std::size_t index);

    bool AllValues() const;
    // "2 of 5 items without a value: page failed: 1 (404); markers not found: 3"
    std::string Summary() const;
    // "item 3: page failed: -1, <the internet layer's reason>", one per such item
    std::vector<std::string> Reasons() const;

private:
    std::string Line(std::size_t index, const char* status, const std::string& rest,
                     const std::optional<std::string>& old) const;

    ReportStyle m_style;
    std::vector<std::string> m_urls;
    std::vector<Outcome> m_outcomes;
    std::vector<bool> m_leftOut;
};

} // namespace cli

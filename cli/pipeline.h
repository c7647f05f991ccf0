// The sinks of the command's records, each isolated from the others' failures.
#pragma once

#include "cli/record.h"

#include <memory>
#include <string>
#include <vector>

namespace cli {

class Pipeline
{
public:
    void Add(std::unique_ptr<Sink> sink);

    // Hands the record to each sink that wants it.
    void Offer(const Record& record);
    // Ends the run in each sink, in the order they were added; after a state
    // that failed to save, the sinks that notify drop the run. Returns the
    // failures of this run, Accept's included, one "skimlet: NAME: what" line
    // each (empty when none).
    std::string EndRun(const RunTally& tally);
    // Ends the command in each sink; returns the failures as EndRun does.
    std::string EndCommand();

private:
    struct Entry
    {
        std::unique_ptr<Sink> sink;
        std::string failure; // Accept's first failure of the run
    };
    std::vector<Entry> m_sinks;
};

} // namespace cli

// --history DB: every outcome of every run into the history database, one
// transaction per run. A run that cannot be written is kept and written
// before the next one, so a watch loses nothing to a database that is away
// for a while.
#pragma once

#include "history/historystore.h"
#include "cli/record.h"

#include <deque>
#include <memory>
#include <string>

namespace cli {

class HistorySink : public Sink
{
public:
    // Takes a writer opened before anything was fetched.
    HistorySink(std::unique_ptr<HistoryStore> writer, const Division& division);

    std::string Name() const override;
    bool Wants(const Record&) const override { return true; }
    void Accept(const Record& record) override;
    // Writes the runs kept from earlier failures, then this one; raises
    // std::runtime_error naming how many runs wait for the next try.
    void EndRun(const RunTally& tally) override;

private:
    std::unique_ptr<HistoryStore> m_writer;
    int m_shard = 0;
    int m_shards = 1;
    HistoryRun m_run;
    bool m_started = false;
    std::deque<HistoryRun> m_waiting;
};

// The status a stored outcome gets: ok, missing, error or nothing.
const char* HistoryStatus(Outcome::Kind kind);

} // namespace cli

// --history DB: every outcome of every run into the history database, one
// transaction per run. A run that cannot be written is kept and written
// before the next one, so a watch loses nothing to a database that is away
// for a while; with a spool file (beside --state), what still waits at the
// end of the command is kept there and written by the next command. A run
// that stopped before its end is not stored.
#pragma once

#include "cli/record.h"
#include "history/historystore.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace cli {

class HistorySink : public Sink
{
public:
    // Takes a writer opened before anything was fetched.
    HistorySink(std::unique_ptr<HistoryStore> writer, const Division& division,
                std::optional<QString> spool);

    std::string Name() const override;
    bool Wants(const Record&) const override { return true; }
    void Accept(const Record& record) override;
    // Writes the runs kept from earlier failures (the spool's first), then
    // this one; raises std::runtime_error naming how many runs wait.
    void EndRun(const RunTally& tally) override;
    // Raises std::runtime_error when runs still wait: kept in the spool, or
    // lost for want of one.
    void EndCommand() override;

private:
    void TakeSpool();
    void KeepInSpool();

    std::unique_ptr<HistoryStore> m_writer;
    int m_shard = 0;
    int m_shards = 1;
    HistoryRun m_run;
    bool m_started = false;
    std::deque<HistoryRun> m_waiting;
    std::string m_failure; // why the last write failed

    std::optional<QString> m_spool;
    bool m_spoolTaken = false;
    bool m_spoolUsable = true; // false: a file that is not ours is left alone
    bool m_spoolOnDisk = false;
    bool m_spoolKept = false; // it holds what waits now
};

// The status a stored outcome gets: ok, missing, error or nothing.
const char* HistoryStatus(Outcome::Kind kind);

} // namespace cli

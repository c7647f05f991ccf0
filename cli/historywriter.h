// Writes runs into the history database, each in one transaction: a run is
// stored whole or not at all.
#pragma once

#include "cli/historydb.h"
#include "cli/historyrow.h"

#include <optional>
#include <vector>

namespace cli {

struct HistoryRun
{
    qint64 timeMs = 0;
    int shard = 0;
    int shards = 1;
    std::vector<HistoryRow> outcomes; // their time, run and shard are the run's
};

class HistoryWriter
{
public:
    // Opens the database for writing (created or migrated when needed).
    // `keepDays`: rows of runs older than that go with each write. Raises
    // HistoryError.
    HistoryWriter(const QString& where, std::optional<int> keepDays);

    // Raises HistoryError, and then nothing of the run is stored.
    void Write(const HistoryRun& run);

    const QString& Label() const { return m_db.Label(); }

private:
    HistoryDb m_db;
    std::optional<int> m_keepDays;
};

} // namespace cli

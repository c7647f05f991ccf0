// Writes runs into the history database, each in one transaction: a run is
// stored whole or not at all.
#pragma once

#include "history/historydb.h"
#include "history/historystore.h"

#include <optional>

namespace cli {

class HistoryWriter : public HistoryStore
{
public:
    // Opens the database for writing (created or migrated when needed).
    // `keepDays`: rows of runs older than that go with each write. Raises
    // HistoryError.
    HistoryWriter(const QString& where, std::optional<int> keepDays);

    // Raises HistoryError, and then nothing of the run is stored.
    void Write(const HistoryRun& run) override;

    QString Label() const override { return m_db.Label(); }

protected:
    HistoryDb& Db() { return m_db; }

private:
    HistoryDb m_db;
    std::optional<int> m_keepDays;
};

} // namespace cli

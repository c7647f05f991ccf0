// Writes runs into the history database, each in one transaction: a run is
// stored whole or not at all. A write that fails closes the connection, and
// the next one opens it again, so a server that restarted or a file that
// was locked for a while takes the runs after it.
#pragma once

#include "history/historydb.h"
#include "history/historystore.h"

#include <memory>
#include <optional>

namespace cli {

class HistoryWriter : public HistoryStore
{
public:
    enum class Reach
    {
        Now,   // the database must take writes now
        Later, // a server that cannot be reached now is tried again at the first write
    };

    // Opens the database for writing (created or migrated when needed).
    // `keepDays`: rows of runs older than that go with each write. Raises
    // HistoryError.
    HistoryWriter(const QString& where, std::optional<int> keepDays, Reach reach = Reach::Now);
    ~HistoryWriter() override;

    // Raises HistoryError, and then nothing of the run is stored.
    void Write(const HistoryRun& run) override;

    QString Label() const override { return m_label; }

protected:
    // The database as given: a file path or a URL.
    const QString& Where() const { return m_where; }

private:
    void Store(HistoryDb& db, const HistoryRun& run) const;

    QString m_where;
    QString m_label;
    std::optional<int> m_keepDays;
    std::unique_ptr<HistoryDb> m_db; // none while the database is away
};

} // namespace cli

// Where a run's outcomes are stored, as the command sees it: the database
// itself lives in the command's module, so that runs without --history start
// without Qt SQL.
#pragma once

#include "history/historyrow.h"

#include <QString>

#include <stdexcept>
#include <vector>

namespace cli {

// The database cannot be opened, read or written; the message names it.
class HistoryError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct HistoryRun
{
    qint64 timeMs = 0;
    int shard = 0;
    int shards = 1;
    std::vector<HistoryRow> outcomes; // their time, run and shard are the run's
};

class HistoryStore
{
public:
    virtual ~HistoryStore() = default;

    // Raises HistoryError, and then nothing of the run is stored.
    virtual void Write(const HistoryRun& run) = 0;
    // The database for messages: the path, or the URL without its password.
    virtual QString Label() const = 0;
    // Rewrites the web report of what the database holds into `dir`;
    // raises std::runtime_error. The command's module gives its store one.
    virtual void WriteReport(const QString& dir)
    {
        throw std::runtime_error(dir.toStdString() + ": no report from " + Label().toStdString());
    }
};

// A database given as a postgresql:// (or postgres://) URL, not a file.
inline bool IsPostgresUrl(const QString& where)
{
    return where.startsWith("postgresql://") || where.startsWith("postgres://");
}

} // namespace cli

// Reads stored outcomes back from the history database, oldest first.
#pragma once

#include "history/historydb.h"
#include "history/historyrow.h"

#include <functional>
#include <optional>
#include <string>

namespace cli {

struct HistoryFilter
{
    std::optional<int> item;
    std::optional<std::string> url;
    std::optional<qint64> sinceMs; // from this time on
    std::optional<qint64> untilMs; // up to and with this time
};

enum class HistoryOrder
{
    ByTime, // time, then item: the shards' runs merged
    ByItem, // item, then time
    ByRun,  // item, then run: as stored, which is the order of time unless a
            // clock went back; read without sorting
};

enum class HistoryColumns
{
    All,
    // What a chart reads: the time, run, item, status (ok, missing, or error
    // for any other) and number, and the text or value only of a row without
    // a number; the URL, shard, code and reason are left empty.
    Chart,
};

// Hands each matching row to `row`, streaming; raises HistoryError.
void ReadHistory(HistoryDb& db, const HistoryFilter& filter, HistoryOrder order,
                 const std::function<void(const HistoryRow&)>& row,
                 HistoryColumns columns = HistoryColumns::All);

// The URL stored with an item's outcome of a run; empty when there is none.
std::string ReadUrl(HistoryDb& db, qint64 run, int item);

} // namespace cli

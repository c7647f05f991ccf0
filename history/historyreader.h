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
};

// Hands each matching row to `row`, streaming; raises HistoryError.
void ReadHistory(HistoryDb& db, const HistoryFilter& filter, HistoryOrder order,
                 const std::function<void(const HistoryRow&)>& row);

} // namespace cli

/*
 * Folds rows into one summary per item as they arrive, keeping no row. Add relies on the order of
 * the rows: the first one of an item fixes firstMs, and each later one overwrites the URL and
 * lastMs.
 */
#include "history/historysummary.h"

namespace cli {

const std::optional<std::string>& ShownValue(const HistoryRow& row)
{
    return row.text ? row.text : row.value;
}

void HistorySummary::Add(const HistoryRow& row)
{
    auto [it, added] = m_items.try_emplace(row.item);
    ItemSummary& item = it->second;
    if (added) {
        item.item = row.item;
        item.firstMs = row.timeMs;
    }
    item.url = row.url;
    item.lastMs = row.timeMs;
    ++item.count;
    // A failed row, or an ok one without a value, leaves the last good value standing.
    if (const auto& value = ShownValue(row); value && row.status == "ok")
        item.lastValue = value;
    if (!row.number)
        return;
    // Strict comparisons: the first time an extreme was reached.
    if (!item.least || *row.number < *item.least) {
        item.least = row.number;
        item.leastMs = row.timeMs;
    }
    if (!item.greatest || *row.number > *item.greatest) {
        item.greatest = row.number;
        item.greatestMs = row.timeMs;
    }
}

} // namespace cli

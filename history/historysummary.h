// Per item of a history: first and last time, count, last value, and the
// least and greatest number with the time each was first seen.
#pragma once

#include "history/historyrow.h"

#include <map>
#include <optional>
#include <string>

namespace cli {

struct ItemSummary
{
    int item = 0;
    std::string url; // the latest
    qint64 firstMs = 0, lastMs = 0;
    long long count = 0;
    std::optional<std::string> lastValue; // text when stored, else the bytes
    std::optional<double> least, greatest;
    qint64 leastMs = 0, greatestMs = 0;
};

// What a row shows as its value: its text when stored, else its bytes.
const std::optional<std::string>& ShownValue(const HistoryRow& row);

class HistorySummary
{
public:
    // Rows of an item must come oldest first.
    void Add(const HistoryRow& row);
    const std::map<int, ItemSummary>& Items() const { return m_items; }

private:
    std::map<int, ItemSummary> m_items;
};

} // namespace cli

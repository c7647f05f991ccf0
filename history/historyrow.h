// One stored outcome of the history database, as written and read back.
#pragma once

#include <QtGlobal>

#include <optional>
#include <string>

namespace cli {

struct HistoryRow
{
    qint64 timeMs = 0; // the run's start, milliseconds since 1970 UTC
    qint64 run = 0;    // the run's number in the database
    int shard = 0;
    int shards = 1;
    int item = 0;
    std::string url;
    std::string status; // ok, missing, error or nothing
    std::optional<int> code;
    std::string reason;
    std::optional<std::string> value; // the exact bytes
    std::optional<std::string> text;
    std::optional<double> number;
};

} // namespace cli

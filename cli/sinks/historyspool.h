// The runs --history could not store, kept in a file beside --state until a
// later command stores them: a command run by cron loses no run to a
// database that is away while it runs.
#pragma once

#include "history/historystore.h"

#include <QString>

#include <deque>

namespace cli {

// The spool that belongs to a state file.
QString SpoolFileOf(const QString& stateFile);

// The runs a spool holds, oldest first; none when there is no file. Raises
// std::runtime_error for a file that is not a spool, which is left as it is.
std::deque<HistoryRun> ReadSpool(const QString& fileName);

// Replaces the spool with `runs` as a whole, or removes it when there are
// none. Raises std::runtime_error.
void WriteSpool(const QString& fileName, const std::deque<HistoryRun>& runs);

} // namespace cli

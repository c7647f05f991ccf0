// A static web report of a history: index.html with a row per item (its URL,
// last value and number, the change since the run before, when, status and a
// sparkline) and item-N.html per item (its chart and its outcomes, newest
// first). Plain HTML and SVG, no script; every file replaced atomically, so a
// browser never reads half a page.
#pragma once

#include "history/historydb.h"
#include "values/number.h"

#include <QString>

namespace cli {

struct ReportOptions
{
    DecimalMark mark = DecimalMark::Guess; // for values stored without their number
    int sparkRuns = 30;                    // the last runs a sparkline shows
    int tableRuns = 1000;                  // the newest runs an item's page lists
};

struct ReportTally
{
    int items = 0;
    long long rows = 0;
};

// Writes the report of the whole history into `dir`, made when missing.
// Raises HistoryError for the database and std::runtime_error for a file.
ReportTally WriteReport(HistoryDb& db, const QString& dir, const ReportOptions& options);

} // namespace cli

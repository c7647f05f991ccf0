// skimlet history DB: the stored outcomes, as lines, JSON, CSV or a summary.
#pragma once

namespace cli {

// Runs "skimlet history ..." (argv[1] is "history") and returns the exit
// status: 0 rows printed, 1 none matched, 2 usage or database.
int HistoryMain(int argc, char** argv);

} // namespace cli

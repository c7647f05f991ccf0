// skimlet report DB -o DIR: the history as a static web report.
#pragma once

namespace cli {

// Runs "skimlet report ..." (argv[1] is "report") and returns the exit
// status: 0 written, 2 usage, database or file.
int ReportMain(int argc, char** argv);

} // namespace cli

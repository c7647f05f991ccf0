// The command's runs and what they print: one run, or with --watch one run
// after another until --count runs or a SIGINT, each printing the changes.
#pragma once

#include "cli/job.h"
#include "cli/options.h"
#include "cli/state.h"
#include "history/historystore.h"

#include <memory>
#include <optional>

namespace cli {

// Runs in the current directory (the private one) and returns the exit
// status of the last run. `state` is the loaded --state file, if any;
// `history` the --history database, opened before anything was fetched.
int CollectAndReport(const Options& options, const Job& job, std::optional<State> state,
                     std::unique_ptr<HistoryStore> history = nullptr);

} // namespace cli

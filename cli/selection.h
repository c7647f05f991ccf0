// One collection pass over some of a job's items: on this process, or with
// --jobs in parts on child processes; and the items of a --shard.
#pragma once

#include "cli/job.h"
#include "cli/options.h"
#include "cli/parts/jobs.h"

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

// The items this command answers for: all of them, or its shard's, in order.
std::vector<std::size_t> SelectedItems(const std::vector<std::string>& urls,
                                       const Division& division);

// Collects `items` (indexes into job.items, ascending, whole runs of same-URL
// items) and reports by position in `items`. With `jobs` above 1 that many child
// processes take the runs from a queue. What a collection raised
// (a dump file error, say) on this process is raised, after the events before
// it were reported; from a child, it is returned with the parts that did not
// run to their end.
PartsOutcome CollectItems(const Job& job, const std::vector<std::size_t>& items, bool threaded,
                          int jobs, const RunEvents& events);

} // namespace cli

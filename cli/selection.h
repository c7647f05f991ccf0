// A run over some of a collector's items on this process: a shard's, or a
// child's part.
#pragma once

#include "cli/jobs.h"
#include "cli/partition.h"

#include <functional>
#include <vector>

class TSkimlet;

namespace cli {

// Runs `collector` over `runs` of its items with `collect` (Collect, or a
// worker's run and the wait for it), reporting by the items' indexes in the
// whole list. All the items in one go is a plain run; otherwise the collector
// holds one set of items after the other, as Collections divides them, and
// keeps the last of them.
void RunSelection(TSkimlet& collector, const std::vector<ItemRange>& runs,
                  const std::function<void()>& collect, const RunEvents& events);

} // namespace cli

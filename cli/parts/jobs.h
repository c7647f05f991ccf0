// --jobs: the items of a pass run in parts, each a child process, a fork of
// this command made once the design is read, working in a directory of its
// own inside the command's private one. The runs of same-URL items wait in a
// queue; the parent hands a child the next few runs (a take) each time it has
// collected the last ones, so a slow site holds up one part only. A child
// writes its events in a line form of its own and the parent replays them in
// item order, so its output, summary and exit status are those of one process.
#pragma once

#include "cli/parts/partition.h"
#include "cli/parts/partwriter.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct PartsOutcome
{
    // A part whose run stopped on an error; the parts after it are not
    // replayed, as a single run would not have reached them.
    std::optional<std::string> runError;
    std::vector<std::string> failures; // parts that did not run to their end
};

// Forks up to `parts` children at once, hands out `runs` (positions in the
// pass, consecutive and in order) as they ask, and replays their events in
// item order as soon as all earlier takes are done. `items` gives the item
// index of each position, for the messages. A child runs `runPart` with its
// number and its PartWriter in its own working directory, its stdin and stdout
// a channel to the parent, and ends with status 0 when that returns true.
// Whatever happens, every child is ended and reaped before this returns or
// raises. Call it in the command's private directory, while this process has
// one thread only.
PartsOutcome RunParts(const std::vector<ItemRange>& runs, int parts,
                      const std::vector<std::size_t>& items,
                      const std::function<bool(std::size_t part, PartWriter& writer)>& runPart,
                      const RunEvents& events);

} // namespace cli

// --jobs: the items of a pass run in parts, each a child process, a fork of
// this command made once the design is read, working in a directory of its
// own inside the command's private one. The runs of same-URL items wait in a
// queue; the parent hands a child the next few runs (a take) each time it has
// collected the last ones, so a slow site holds up one part only. A child
// writes its events in a line form of its own and the parent replays them in
// item order, so its output, summary and exit status are those of one process.
#pragma once

#include "cli/partition.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// What a collection reports, by the item's position in the pass.
struct RunEvents
{
    // `charset`: the one the page declared (Content-Type, else <meta>), if
    // the job reads it.
    std::function<void(std::size_t position, const std::string& charset)> scanned;
    std::function<void(std::size_t position, const std::string& value)> value;
    // `reason`: the internet layer's, for -1; `retryAfter`: the server's, for a status.
    std::function<void(std::size_t position, std::int32_t code, const std::string& reason,
                       std::uint32_t retryAfter)>
        error;
};

// A child's side: each event one line on `out`, and a last line when the run
// has ended. Its takes come on standard input. An item's lines go out together
// once it is over (its value or failure), so the parent wakes once an item; a
// scanned item without a value goes out with the next event or take.
class PartWriter
{
public:
    // `runs`: how many runs the queue holds.
    PartWriter(std::FILE* out, std::size_t runs) : m_out(out), m_runs(runs) {}
    RunEvents Events();
    // The runs to collect next (indexes into the queue), after telling the
    // parent that the last ones are done; none when the queue is empty.
    std::optional<ItemRange> NextTake();
    // False when the output could not be written.
    bool Finish(const std::optional<std::string>& runError);

private:
    void Line(const std::string& line, bool send);
    std::FILE* m_out;
    std::size_t m_runs;
    bool m_taken = false;
    std::string m_input; // what came on stdin after the last take's line
};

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
// number in its own working directory, its stdin and stdout a channel to the
// parent for a PartWriter, and ends with status 0 when that returns true.
// Whatever happens, every child is ended and reaped before this returns or
// raises. Call it in the command's private directory, while this process has
// one thread only.
PartsOutcome RunParts(const std::vector<ItemRange>& runs, int parts,
                      const std::vector<std::size_t>& items,
                      const std::function<bool(std::size_t part)>& runPart,
                      const RunEvents& events);

} // namespace cli

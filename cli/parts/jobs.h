// --jobs: the items of a pass run in parts, each a child process, a fork of
// this command made once the design is read, working in a directory of its
// own inside the command's private one. The runs of same-URL items wait in a
// queue; the parent hands a child the next few runs (a take) each time it has
// collected the last ones, so a slow site holds up one part only. A child
// writes its events in a line form of its own and the parent replays them in
// item order, so its output, summary and exit status are those of one process.
#pragma once

#include "cli/parts/partition.h"

#include <atomic>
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
// has ended. Its takes come on standard input. The parent prints only the take
// it replays now, so the lines of that take go out as each item ends (its
// value or failure: a scanned item without one goes with the next event), and
// those of a take further on together when the take is done, or when it is
// replayed by then. The parent wakes once an item at most.
class PartWriter
{
public:
    // `runs`: how many runs the queue holds. `replayed`: the first run of the
    // take the parent replays now; without it, every item goes out as it ends.
    PartWriter(std::FILE* out, std::size_t runs,
               const std::atomic<std::int32_t>* replayed = nullptr)
        : m_out(out), m_runs(runs), m_replayed(replayed)
    {}
    RunEvents Events();
    // The runs to collect next (indexes into the queue), after telling the
    // parent that the last ones are done; none when the queue is empty.
    std::optional<ItemRange> NextTake();
    // False when the output could not be written.
    bool Finish(const std::optional<std::string>& runError);

private:
    void Line(const std::string& line, bool send);
    void ItemLine(const std::string& line); // sent now if the parent replays the take
    std::FILE* m_out;
    std::size_t m_runs;
    const std::atomic<std::int32_t>* m_replayed;
    std::optional<ItemRange> m_take;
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

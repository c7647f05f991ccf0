// The events of a collection, and a part's writer of them for its parent,
// which also brings the part its takes.
#pragma once

#include "cli/parts/partition.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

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

} // namespace cli

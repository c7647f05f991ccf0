// --jobs: the items of a pass run in parts, each in a child process, a fork
// of this command made once the design is read, working in a directory of
// its own inside the command's private one. A child writes its events in a
// line form of its own and the parent replays them in item order, so its
// output, summary and exit status are those of one process.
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

// A child's side: each event one line on `out`, sent on as it comes, and a
// last line when the run has ended.
class PartWriter
{
public:
    explicit PartWriter(std::FILE* out) : m_out(out) {}
    RunEvents Events();
    // False when the output could not be written.
    bool Finish(const std::optional<std::string>& runError);

private:
    void Line(const std::string& line);
    std::FILE* m_out;
};

struct PartsOutcome
{
    // A part whose run stopped on an error; the parts after it are not
    // replayed, as a single run would not have reached them.
    std::optional<std::string> runError;
    std::vector<std::string> failures; // parts that did not run to their end
};

// Forks one child per part at once, and replays their events in order as
// soon as all earlier parts are done. A part's runs are positions in the
// pass, in order; `items` gives the item index of each position, for the
// messages. A child runs `runPart` with the part's number in its own working
// directory, its stdout going to the parent, and ends with status 0 when that
// returns true. Call it in the command's private directory, while this
// process has one thread only.
PartsOutcome RunParts(const std::vector<std::vector<ItemRange>>& parts,
                      const std::vector<std::size_t>& items,
                      const std::function<bool(std::size_t part)>& runPart,
                      const RunEvents& events);

} // namespace cli

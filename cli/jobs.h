// Dividing one command's items. --shard K/N keeps the items of one shard;
// --jobs N runs parts of them in child processes, forks of this command made
// once the design is read, each in a private working directory of its own. A
// child writes its events in a line form of its own and the parent replays
// them in item order, so its output, summary and exit status are those of one
// run.
#pragma once

#include "cli/partition.h"

#include <QCommandLineOption>
#include <QList>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCommandLineParser;

namespace cli {

// What a run reports, by the items' indexes in the whole list.
struct RunEvents
{
    std::function<void(std::int32_t index)> scanned;
    std::function<void(std::int32_t index, const std::string& value)> value;
    std::function<void(std::int32_t index, std::int32_t code)> error;
};

struct Division
{
    int jobs = 1;
    int shardIndex = 0;
    int shardCount = 1;
};

// --jobs, --shard, --shard-index-env and --shards.
QList<QCommandLineOption> DivisionOptions();
// After parsing: fills `division`, or returns what is wrong ("" when nothing).
std::string ReadDivision(const QCommandLineParser& parser, Division& division);

// The runs this process answers for (all, or its shard's), and the parts for
// children: more than one only when children are to run them.
struct Plan
{
    std::vector<ItemRange> runs;
    std::vector<std::vector<ItemRange>> parts;
};
Plan MakePlan(const std::vector<std::string>& urls, const Division& division);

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

// Forks one child per part of `plan` at once, and replays their events in
// item order as soon as all earlier parts are done. A child runs `runPart`
// with the part's number in its own working directory, its stdout going to
// the parent, and ends with status 0 when that returns true. Call it while
// this process has one thread only.
PartsOutcome RunParts(const Plan& plan, const std::function<bool(std::size_t part)>& runPart,
                      const RunEvents& events);

} // namespace cli

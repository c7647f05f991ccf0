// Dividing one command's items. --shard K/N keeps the items of one shard;
// --jobs N runs parts of them in child processes of this same program, each in
// a private working directory of its own. A child writes its events in a line
// form of its own (the hidden option --part) and the parent replays them in
// item order, so its output, summary and exit status are those of one run.
#pragma once

#include "cli/partition.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QList>
#include <QStringList>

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
    std::optional<int> part; // in a child: which of the `jobs` parts it runs
};

// --jobs, --shard, --shard-index-env, --shards, and --part for the children.
QList<QCommandLineOption> DivisionOptions();
// After parsing: fills `division`, or returns what is wrong ("" when nothing).
std::string ReadDivision(const QCommandLineParser& parser, Division& division);

// The runs this process answers for (its shard, or a child's part of it), and
// the parts for children: more than one only when children are to run them.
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

struct ChildSetup
{
    QByteArray design;                   // the configured collector, stored
    QStringList arguments;               // options that the children take as well
    std::optional<std::string> password; // for a proxy user; never on a command line
};

struct PartsOutcome
{
    // A part whose run stopped on an error; the parts after it are not
    // replayed, as a single run would not have reached them.
    std::optional<std::string> runError;
    std::vector<std::string> failures; // parts that did not run to their end
};

// Runs each part of `plan` in a child process at once and replays their events
// in item order as soon as all earlier parts are done.
PartsOutcome RunParts(const Plan& plan, const Division& division, const ChildSetup& setup,
                      const RunEvents& events);

} // namespace cli

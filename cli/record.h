// One record per item and run, and the sinks that consume it.
//
// Adding a sink (a history database, a notification...):
// 1. Write a class deriving from Sink in a file of its own (cli/<name>sink.h
//    and .cpp), and add both to cli/CMakeLists.txt.
// 2. Wants() is its own filter (every record, reported lines only, ...).
//    Accept() runs inside collector callbacks and the --jobs replay loop: keep
//    it cheap (format, queue) and never block there. EndRun() runs once per
//    run after every item settled and no child process is left: deliver or
//    commit there, and raise std::exception to report a failure. EndCommand()
//    runs once at the end of the command, for what is still left to do.
// 3. Add it in RunPrinter's constructor (cli/watch.cpp) when its option is
//    given, after the state sink if it must see the state saved.
// The pipeline catches each sink's failure on its own, names it on stderr
// ("skimlet: NAME: what"), makes the exit status 1 and lets the other sinks
// go on; a watch keeps the sinks from run to run.
#pragma once

#include "cli/options.h"
#include "cli/outcome.h"
#include "cli/state.h"

#include <cstddef>
#include <optional>
#include <string>

namespace cli {

struct Record
{
    std::size_t index = 0;
    const ItemWords* words = nullptr; // the item's URL and markers, owned by the job
    Outcome outcome;                  // as the collector reported it: the raw bytes
    std::optional<std::string> text;  // --text: the value as a browser shows it
    bool numbered = false;            // --number (or --when) reads numbers
    std::optional<double> number;     // none when the value holds no number: not 0
    std::optional<Change> change;     // against the state, when one is kept
    bool conditionHolds = false;      // some --when holds now
    std::string condition;            // the --when reported on this run (an edge, or --every)
    bool reported = false;            // the command prints a line for it
    int run = 1;                      // from 1; each run of a watch counts
    std::string time;                 // when it settled, ISO 8601 UTC

    // The value as the outputs, the state and the conditions see it.
    const std::string& Value() const { return text ? *text : outcome.value; }
};

struct RunTally
{
    int run = 1;
    std::size_t items = 0;    // of this command's shard
    std::size_t reported = 0; // records reported on this run
    bool stopped = false;     // the run ended before all its items settled
};

class Sink
{
public:
    virtual ~Sink() = default;
    // For messages: "stdout", "--state", "--post https://...".
    virtual std::string Name() const = 0;
    virtual bool Wants(const Record& record) const = 0;
    virtual void Accept(const Record& record) = 0;
    virtual void EndRun(const RunTally& tally) = 0;
    // Once, after the last run of the command; raise std::exception for
    // what is left undone.
    virtual void EndCommand() {}

    // The state: when it fails to keep a run, the run notifies nothing, so
    // that an edge it did not remember is not notified again on the next.
    virtual bool Remembers() const { return false; }
    // Notifies someone (--exec, --post); Drop forgets the run's records
    // instead of acting on them.
    virtual bool Notifies() const { return false; }
    virtual void Drop() {}
};

} // namespace cli

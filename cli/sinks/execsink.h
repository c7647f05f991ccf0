// --exec: a shell command per reported record, run at the end of the run,
// one at a time. The record reaches the command only as data: its fields in
// SKIMLET_* environment variables and its JSON line on standard input; the
// command text is the user's alone.
#pragma once

#include "cli/record.h"

#include <chrono>
#include <string>
#include <vector>

namespace cli {

class ExecSink : public Sink
{
public:
    // `directory`: where the command runs (the one skimlet was started in).
    ExecSink(std::string command, std::chrono::seconds timeout, std::string directory,
             bool stamped);

    std::string Name() const override { return "--exec"; }
    bool Wants(const Record& record) const override { return record.reported; }
    void Accept(const Record& record) override;
    // Raises std::runtime_error naming each item whose command failed.
    void EndRun(const RunTally& tally) override;
    bool Notifies() const override { return true; }
    void Drop() override { m_calls.clear(); }

private:
    struct Call
    {
        std::size_t index;
        std::vector<std::string> environment; // NAME=VALUE
        std::string input;                    // the JSON line and a newline
    };

    std::string m_command;
    std::chrono::seconds m_timeout;
    std::string m_directory;
    bool m_stamped;
    std::vector<Call> m_calls;
};

// The fields of a record as SKIMLET_* variables, NAME=VALUE.
std::vector<std::string> RecordEnvironment(const Record& record);

} // namespace cli

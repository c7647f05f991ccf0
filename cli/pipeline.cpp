#include "cli/pipeline.h"

#include <exception>

namespace cli {
namespace {

std::string Complaint(const Sink& sink, const std::exception& error)
{
    return "skimlet: " + sink.Name() + ": " + error.what() + "\n";
}

} // namespace

void Pipeline::Add(std::unique_ptr<Sink> sink)
{
    m_sinks.push_back({std::move(sink), {}});
}

void Pipeline::Offer(const Record& record)
{
    for (Entry& entry : m_sinks) {
        try {
            if (entry.sink->Wants(record))
                entry.sink->Accept(record);
        } catch (const std::exception& error) {
            if (entry.failure.empty())
                entry.failure = Complaint(*entry.sink, error);
        }
    }
}

std::string Pipeline::EndRun(const RunTally& tally)
{
    std::string complaints;
    bool forgotten = false; // the state was not saved: nothing is notified
    for (Entry& entry : m_sinks) {
        complaints += entry.failure;
        entry.failure.clear();
        if (forgotten && entry.sink->Notifies()) {
            entry.sink->Drop();
            complaints += "skimlet: " + entry.sink->Name() +
                          ": nothing notified on this run: the state was not saved\n";
            continue;
        }
        try {
            entry.sink->EndRun(tally);
        } catch (const std::exception& error) {
            complaints += Complaint(*entry.sink, error);
            forgotten = forgotten || entry.sink->Remembers();
        }
    }
    return complaints;
}

std::string Pipeline::EndCommand()
{
    std::string complaints;
    for (Entry& entry : m_sinks) {
        try {
            entry.sink->EndCommand();
        } catch (const std::exception& error) {
            complaints += Complaint(*entry.sink, error);
        }
    }
    return complaints;
}

} // namespace cli

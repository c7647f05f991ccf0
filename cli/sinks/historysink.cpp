/*
 * Gathers the outcomes of a run into one HistoryRun and, when the run ends, writes it to the store
 * behind the runs still waiting from before. Accept fills m_run, EndRun moves it into m_waiting
 * and drains that queue from the front until a write fails, and EndCommand raises an error if runs
 * are left. The spool file follows the queue: it is read once, at the first EndRun, and brought up
 * to date at the end of each.
 */
#include "cli/sinks/historysink.h"

#include "cli/sinks/historyspool.h"

#include <QDateTime>

#include <iterator>
#include <stdexcept>

namespace cli {
namespace {

// Runs kept while the database is away: a day of a watch every 15 minutes.
constexpr std::size_t kMaxWaiting = 100;

} // namespace

const char* HistoryStatus(Outcome::Kind kind)
{
    switch (kind) {
    case Outcome::Kind::Value:
        return "ok";
    case Outcome::Kind::Failed:
        return "error";
    case Outcome::Kind::Missing:
        return "missing";
    case Outcome::Kind::Nothing:
        break;
    }
    return "nothing";
}

HistorySink::HistorySink(std::unique_ptr<HistoryStore> writer, const Division& division,
                         std::optional<QString> spool)
    : m_writer(std::move(writer)), m_shard(division.shardIndex), m_shards(division.shardCount),
      m_spool(std::move(spool))
{}

std::string HistorySink::Name() const
{
    return "--history " + m_writer->Label().toStdString();
}

void HistorySink::Accept(const Record& record)
{
    if (!m_started) {
        // The run's time: when its first item settled.
        m_run = HistoryRun{QDateTime::currentMSecsSinceEpoch(), m_shard, m_shards, {}};
        m_started = true;
    }
    const Outcome& outcome = record.outcome;
    HistoryRow row;
    row.item = static_cast<int>(record.index);
    row.url = record.words ? record.words->url : std::string();
    row.status = HistoryStatus(outcome.kind);
    if (outcome.kind == Outcome::Kind::Failed) {
        row.code = outcome.code;
        row.reason = outcome.reason;
    }
    if (outcome.kind == Outcome::Kind::Value) {
        row.value = outcome.value;
        row.text = record.text;
        row.number = record.number;
    }
    m_run.outcomes.push_back(std::move(row));
}

void HistorySink::EndRun(const RunTally& tally)
{
    const bool stopped = m_started && tally.stopped;
    std::string complaint;
    // Errors here are gathered rather than raised at once: a spool that cannot be read must not
    // keep this run from being stored.
    try {
        TakeSpool();
    } catch (const std::exception& error) {
        complaint = error.what();
    }
    // Every outcome or none: what a stopped run got is no run.
    if (m_started && !stopped)
        m_waiting.push_back(std::move(m_run));
    m_run = {};
    m_started = false;
    try {
        while (!m_waiting.empty()) {
            // Popped only after Write returns, so a run whose write throws stays in front and is
            // tried first next time.
            m_writer->Write(m_waiting.front());
            m_waiting.pop_front();
        }
    } catch (const HistoryError& error) {
        m_failure = error.what();
        // With 101 runs waiting the oldest goes and 100 stay.
        if (m_waiting.size() > kMaxWaiting) {
            m_waiting.pop_front();
            m_failure += "; the oldest run kept was dropped";
        }
        complaint += (complaint.empty() ? "" : "; ") + m_failure + " (" +
                     std::to_string(m_waiting.size()) +
                     (m_waiting.size() == 1 ? " run waits" : " runs wait") + " to be stored)";
    }
    // On disk at once: a command that is killed later loses none of them.
    try {
        KeepInSpool();
    } catch (const std::exception& error) {
        complaint += (complaint.empty() ? "" : "; ") + std::string(error.what());
    }
    if (stopped)
        complaint += complaint.empty() ? "the run stopped before its end and is not stored"
                                       : "; the run stopped before its end and is not stored";
    if (!complaint.empty())
        throw std::runtime_error(complaint);
}

void HistorySink::EndCommand()
{
    if (m_waiting.empty())
        return;
    const std::size_t count = m_waiting.size();
    const std::string runs = std::to_string(count) + (count == 1 ? " run" : " runs");
    if (m_spoolKept)
        throw std::runtime_error(runs + " kept in " + m_spool->toStdString() +
                                 " for the next command");
    throw std::runtime_error(runs + " not stored: " + m_failure);
}

void HistorySink::TakeSpool()
{
    if (!m_spool || m_spoolTaken)
        return;
    // Set before the read, so a spool that failed once is not read again at the next run.
    m_spoolTaken = true;
    std::deque<HistoryRun> earlier;
    try {
        earlier = ReadSpool(*m_spool);
    } catch (...) {
        // From here on KeepInSpool leaves the file alone, and waiting runs are held in memory
        // only.
        m_spoolUsable = false;
        throw;
    }
    m_spoolOnDisk = !earlier.empty();
    m_waiting.insert(m_waiting.begin(), std::make_move_iterator(earlier.begin()),
                     std::make_move_iterator(earlier.end()));
}

void HistorySink::KeepInSpool()
{
    // Cleared first: if WriteSpool raises, EndCommand must not say the runs were kept.
    m_spoolKept = false;
    // An empty queue with a file on disk goes on to WriteSpool, which removes the file; otherwise
    // the next command would store its runs a second time.
    if (!m_spool || !m_spoolUsable || (m_waiting.empty() && !m_spoolOnDisk))
        return;
    WriteSpool(*m_spool, m_waiting);
    m_spoolOnDisk = !m_waiting.empty();
    m_spoolKept = m_spoolOnDisk;
}

} // namespace cli

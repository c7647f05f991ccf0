#include "cli/sinks/historysink.h"

#include <QDateTime>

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

HistorySink::HistorySink(std::unique_ptr<HistoryStore> writer, const Division& division)
    : m_writer(std::move(writer)), m_shard(division.shardIndex), m_shards(division.shardCount)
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

void HistorySink::EndRun(const RunTally&)
{
    if (m_started)
        m_waiting.push_back(std::move(m_run));
    m_run = {};
    m_started = false;
    try {
        while (!m_waiting.empty()) {
            m_writer->Write(m_waiting.front());
            m_waiting.pop_front();
        }
    } catch (const HistoryError& error) {
        std::string message = error.what();
        if (m_waiting.size() > kMaxWaiting) {
            m_waiting.pop_front();
            message += "; the oldest run kept was dropped";
        }
        throw std::runtime_error(message + " (" + std::to_string(m_waiting.size()) +
                                 (m_waiting.size() == 1 ? " run waits" : " runs wait") +
                                 " for the next run)");
    }
}

} // namespace cli

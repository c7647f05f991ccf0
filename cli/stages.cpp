#include "cli/stages.h"

#include <QDateTime>

namespace cli {
namespace {

bool Reported(const Record& record, bool changesOnly)
{
    const std::optional<Change>& change = record.change;
    switch (record.outcome.kind) {
    case Outcome::Kind::Value:
    case Outcome::Kind::Failed:
        return !changesOnly || !change || change->differs;
    case Outcome::Kind::Missing:
        return change && change->markersLost;
    case Outcome::Kind::Nothing:
        break;
    }
    return false;
}

} // namespace

Stages::Stages(const Options& options)
    : m_changesOnly(options.changesOnly || options.watch.has_value())
{}

Record Stages::Make(std::size_t index, const ItemWords& words, const Outcome& outcome,
                    std::optional<State>& state, int run) const
{
    Record record;
    record.index = index;
    record.words = &words;
    record.outcome = outcome;
    record.run = run;
    record.time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    if (state)
        record.change = state->Update(index, words, outcome);
    record.reported = Reported(record, m_changesOnly);
    return record;
}

} // namespace cli

#include "cli/stages.h"

#include <QDateTime>

#include <algorithm>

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

DecimalMark MarkOf(char mark)
{
    return mark == ',' ? DecimalMark::Comma : mark == '.' ? DecimalMark::Point : DecimalMark::Guess;
}

} // namespace

Stages::Stages(const Options& options, const PageReader* pages)
    : m_pages(pages), m_changesOnly(options.changesOnly || options.watch.has_value()),
      m_text(options.acting.text), m_number(options.acting.number),
      m_mark(MarkOf(options.acting.decimalMark)), m_every(options.acting.every)
{
    for (const std::string& expression : options.acting.when)
        m_conditions.push_back(Condition::Parse(expression));
}

Record Stages::Make(std::size_t index, const ItemWords& words, const Outcome& outcome,
                    std::optional<State>& state, int run,
                    const std::optional<inet::Validators>& validators) const
{
    Record record;
    record.index = index;
    record.words = &words;
    record.outcome = outcome;
    record.run = run;
    record.time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    if (outcome.kind == Outcome::Kind::Value && (m_text || m_number)) {
        const std::string text = m_pages->pageText(outcome.value, outcome.charset);
        if (m_text)
            record.text = text;
        record.numbered = m_number;
        if (m_number)
            record.number = ReadNumber(text, m_mark);
    }
    if (state) {
        Outcome shown = outcome;
        shown.value = record.Value();
        record.change = state->Update(index, words, shown, validators);
    }
    if (m_conditions.empty())
        record.reported = Reported(record, m_changesOnly);
    else
        Judge(record, state);
    return record;
}

// With a state a condition is reported when it becomes true (or, with
// --every, on each run while it holds); without one, whenever it holds. Only
// a value is judged: a failed page says nothing about the number, so what
// held before stays held.
void Stages::Judge(Record& record, std::optional<State>& state) const
{
    if (record.outcome.kind != Outcome::Kind::Value)
        return;
    ConditionFacts facts;
    facts.value = record.number;
    if (record.change && record.change->old) {
        const std::string& old = *record.change->old;
        facts.old =
            ReadNumber(m_text ? old : m_pages->pageText(old, record.outcome.charset), m_mark);
        facts.changed = old != record.Value();
    }
    if (state)
        facts.last = state->LastReported(record.index);
    const std::vector<std::string> before =
        state ? state->Held(record.index) : std::vector<std::string>();
    std::vector<std::string> holding = Holding(facts);
    for (const std::string& condition : holding) {
        const bool edge = std::find(before.begin(), before.end(), condition) == before.end();
        if (m_every || !state || edge) {
            record.condition = condition;
            break;
        }
    }
    record.conditionHolds = !holding.empty();
    record.reported = !record.condition.empty();
    if (!state)
        return;
    // A report is the new base of move and move% (the first number is, until
    // one is made); what holds is then judged against it, so that the next
    // move from here is an edge of its own.
    if (facts.value && (record.reported || !facts.last)) {
        state->SetLastReported(record.index, *facts.value);
        facts.last = facts.value;
        holding = Holding(facts);
    }
    state->SetHeld(record.index, std::move(holding));
}

std::vector<std::string> Stages::Holding(const ConditionFacts& facts) const
{
    std::vector<std::string> holding;
    for (const Condition& condition : m_conditions)
        if (condition.Holds(facts))
            holding.push_back(condition.Text());
    return holding;
}

} // namespace cli

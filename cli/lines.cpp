/*
 * Builds the line for one record, without a trailing newline, as tab-separated text or as a JSON
 * object. Both forms take their status from StatusWord and then branch on the outcome's kind, so a
 * value brings its text and a failure its code. The JSON form also carries the failure's reason,
 * the old value and the condition, which the text form leaves out.
 */
#include "cli/lines.h"

#include "cli/output.h"
#include "values/number.h"

namespace cli {
namespace {

std::string Number(const Record& record)
{
    return record.number ? FormatNumber(*record.number) : "no-number";
}

} // namespace

const char* StatusWord(const Record& record)
{
    switch (record.outcome.kind) {
    case Outcome::Kind::Value:
        return "ok";
    case Outcome::Kind::Failed:
        return "error";
    case Outcome::Kind::Missing:
    case Outcome::Kind::Nothing:
        break;
    }
    return "markers-lost";
}

// With numbered set, a value is always followed by one more field, the number or no-number, so the
// columns stay aligned. Item 3 failing with code 404 gives 3, error and 404.
std::string TextLine(const Record& record)
{
    std::string line = std::to_string(record.index) + "\t" + StatusWord(record);
    if (record.outcome.kind == Outcome::Kind::Value) {
        line += "\t" + EscapeText(record.Value());
        if (record.numbered)
            line += "\t" + Number(record);
    } else if (record.outcome.kind == Outcome::Kind::Failed)
        line += "\t" + std::to_string(record.outcome.code);
    return line;
}

std::string JsonLine(const Record& record, bool stamped)
{
    std::string line = "{";
    if (stamped)
        line += "\"time\":\"" + record.time + "\",";
    line += "\"index\":" + std::to_string(record.index) +
            ",\"url\":" + JsonText(record.words ? record.words->url : std::string()) +
            ",\"status\":\"" + StatusWord(record) + "\"";
    const Outcome& outcome = record.outcome;
    if (outcome.kind == Outcome::Kind::Value) {
        line += ",\"value\":" + JsonText(record.Value());
        // A number goes out bare and its absence as a quoted string, so a reader must accept both
        // types.
        if (record.numbered)
            line += ",\"number\":" + (record.number ? Number(record) : "\"no-number\"");
        if (record.textTruncated)
            line += ",\"text_truncated\":true";
    } else if (outcome.kind == Outcome::Kind::Failed) {
        line += ",\"code\":" + std::to_string(outcome.code);
        if (!outcome.reason.empty())
            line += ",\"reason\":" + JsonText(outcome.reason);
    }
    if (record.change && record.change->old)
        line += ",\"old\":" + JsonText(*record.change->old);
    if (!record.condition.empty())
        line += ",\"condition\":" + JsonText(record.condition);
    return line + "}";
}

} // namespace cli

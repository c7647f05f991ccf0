#include "cli/sinks/execsink.h"

#include "cli/lines.h"
#include "values/number.h"
#include "cli/sinks/runcommand.h"

#include <stdexcept>

namespace cli {

std::vector<std::string> RecordEnvironment(const Record& record)
{
    std::string number;
    if (record.numbered)
        number = record.number ? FormatNumber(*record.number) : "no-number";
    // A variable ends at a zero byte; the JSON line on stdin keeps every byte.
    const auto variable = [](const char* name, const std::string& value) {
        return std::string(name) + "=" + value.substr(0, value.find('\0'));
    };
    return {
        variable("SKIMLET_INDEX", std::to_string(record.index)),
        variable("SKIMLET_URL", record.words ? record.words->url : std::string()),
        variable("SKIMLET_STATUS", StatusWord(record)),
        variable("SKIMLET_VALUE", record.outcome.kind == Outcome::Kind::Value ? record.Value()
                                  : record.outcome.kind == Outcome::Kind::Failed
                                      ? std::to_string(record.outcome.code)
                                      : std::string()),
        variable("SKIMLET_OLD", record.change && record.change->old ? *record.change->old : ""),
        variable("SKIMLET_NUMBER", number),
        variable("SKIMLET_CONDITION", record.condition),
    };
}

ExecSink::ExecSink(std::string command, std::chrono::seconds timeout, std::string directory,
                   bool stamped)
    : m_command(std::move(command)), m_timeout(timeout), m_directory(std::move(directory)),
      m_stamped(stamped)
{}

void ExecSink::Accept(const Record& record)
{
    m_calls.push_back(
        {record.index, RecordEnvironment(record), JsonLine(record, m_stamped) + "\n"});
}

void ExecSink::EndRun(const RunTally& /*tally*/)
{
    std::vector<Call> calls = std::move(m_calls);
    m_calls.clear();
    std::string failures;
    for (const Call& call : calls) {
        const CommandEnd end =
            RunCommand(m_command, m_directory, call.environment, call.input, m_timeout);
        std::string failure;
        if (end.timedOut)
            failure = "killed after " + std::to_string(m_timeout.count()) + " s";
        else if (end.status != 0)
            failure = "exit status " + std::to_string(end.status);
        if (!failure.empty())
            failures += (failures.empty() ? "item " : "; item ") + std::to_string(call.index) +
                        ": " + failure;
    }
    if (!failures.empty())
        throw std::runtime_error(failures);
}

} // namespace cli

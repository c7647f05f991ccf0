#include "cli/sinks/execsink.h"

#include "cli/lines.h"
#include "cli/password.h"
#include "cli/sinks/runcommand.h"
#include "values/number.h"

#include <algorithm>
#include <stdexcept>

namespace cli {

namespace {

// The kernel refuses to start a program with a longer environment string
// (NAME=VALUE and its zero byte): 32 pages of 4 KiB.
constexpr std::size_t kLongestVariable = 32 * 4096;

// The variables the command reads its secrets from, which are not the
// business of the commands it runs.
std::vector<std::string> Secrets()
{
    return {kPasswordVariable, "PGPASSWORD"};
}

} // namespace

std::vector<std::string> RecordEnvironment(const Record& record)
{
    std::string number;
    if (record.numbered)
        number = record.number ? FormatNumber(*record.number) : "no-number";
    std::vector<std::string> environment;
    // A variable ends at a zero byte and at the kernel's limit, where NAME_TRUNCATED=1
    // says so; the JSON line on stdin keeps every byte.
    const auto add = [&environment](const std::string& name, const std::string& value) {
        std::size_t length = std::min(value.find('\0'), value.size());
        const std::size_t room = kLongestVariable - name.size() - 2;
        if (length > room) {
            length = room;
            while (length > 0 && (static_cast<unsigned char>(value[length]) & 0xC0) == 0x80)
                --length; // never half a character of UTF-8
            environment.push_back(name + "_TRUNCATED=1");
        }
        environment.push_back(name + "=" + value.substr(0, length));
    };
    add("SKIMLET_INDEX", std::to_string(record.index));
    add("SKIMLET_URL", record.words ? record.words->url : std::string());
    add("SKIMLET_STATUS", StatusWord(record));
    add("SKIMLET_VALUE", record.outcome.kind == Outcome::Kind::Value ? record.Value()
                         : record.outcome.kind == Outcome::Kind::Failed
                             ? std::to_string(record.outcome.code)
                             : std::string());
    add("SKIMLET_OLD", record.change && record.change->old ? *record.change->old : "");
    add("SKIMLET_NUMBER", number);
    add("SKIMLET_CONDITION", record.condition);
    return environment;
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
            RunCommand(m_command, m_directory, call.environment, Secrets(), call.input, m_timeout);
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

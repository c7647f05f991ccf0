/*
 * Hands each record to the print callback as one JSON or text line, and looks for a write failure
 * when the run ends.
 */
#include "cli/sinks/stdoutsink.h"

#include "cli/lines.h"

#include <cstdio>
#include <stdexcept>

namespace cli {

StdoutSink::StdoutSink(bool json, bool stamped, std::function<void(const std::string&)> print)
    : m_json(json), m_stamped(stamped), m_print(std::move(print))
{}

void StdoutSink::Accept(const Record& record)
{
    m_print(m_json ? JsonLine(record, m_stamped) : TextLine(record));
}

void StdoutSink::EndRun(const RunTally& /*tally*/)
{
    // The error flag is sticky, so this also catches writes that failed earlier.
    if (std::ferror(stdout))
        throw std::runtime_error("cannot write the output");
}

} // namespace cli

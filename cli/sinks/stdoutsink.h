// The command's report on stdout: a line per reported record, as it settles.
#pragma once

#include "cli/record.h"

#include <functional>
#include <string>

namespace cli {

class StdoutSink : public Sink
{
public:
    // `print` writes one line (around a progress bar, say); `stamped` puts
    // "time" in JSON lines.
    StdoutSink(bool json, bool stamped, std::function<void(const std::string&)> print);

    std::string Name() const override { return "stdout"; }
    bool Wants(const Record& record) const override { return record.reported; }
    void Accept(const Record& record) override;
    void EndRun(const RunTally& tally) override;

private:
    bool m_json;
    bool m_stamped;
    std::function<void(const std::string&)> m_print;
};

} // namespace cli

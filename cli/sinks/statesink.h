// The --state file, written once at the end of each run.
#pragma once

#include "cli/record.h"
#include "cli/state.h"

#include <QString>

namespace cli {

// The state itself is updated by the compare stage before any sink sees a
// record; this sink only saves it.
class StateSink : public Sink
{
public:
    StateSink(const State& state, QString fileName)
        : m_state(state), m_fileName(std::move(fileName))
    {}

    std::string Name() const override { return "--state"; }
    bool Wants(const Record& /*record*/) const override { return false; }
    void Accept(const Record& /*record*/) override {}
    void EndRun(const RunTally& /*tally*/) override { m_state.Save(m_fileName); }
    bool Remembers() const override { return true; }

private:
    const State& m_state;
    QString m_fileName;
};

} // namespace cli

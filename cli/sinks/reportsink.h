// --report DIR: the web report of the whole history rewritten after every
// run, from what the history sink before it has just stored.
#pragma once

#include "cli/record.h"
#include "history/historystore.h"

#include <QString>

namespace cli {

class ReportSink : public Sink
{
public:
    // The store belongs to the history sink, which the pipeline keeps as
    // long as this one.
    ReportSink(HistoryStore& store, QString dir) : m_store(store), m_dir(std::move(dir)) {}

    std::string Name() const override { return "--report " + m_dir.toStdString(); }
    bool Wants(const Record&) const override { return false; }
    void Accept(const Record&) override {}
    void EndRun(const RunTally& tally) override;

private:
    HistoryStore& m_store;
    QString m_dir;
};

} // namespace cli

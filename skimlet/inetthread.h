// The worker of a background run: runs Collect on its collector, then lets
// the collector raise OnCollectDone on the UI thread, then destroys itself.
#pragma once

#include "framework/thread.h"

class TSkimlet;

class TSKInetThread : public TThread
{
    Q_OBJECT
public:
    // The worker refers to the collector without owning it; the collector
    // waits for the run before it goes.
    explicit TSKInetThread(TSkimlet* collector) : m_collector(collector) {}

    TSkimlet* Collector() const { return m_collector; }

protected:
    void Execute() override;

private:
    TSkimlet* const m_collector;
};

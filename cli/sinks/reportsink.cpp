#include "cli/sinks/reportsink.h"

namespace cli {

void ReportSink::EndRun(const RunTally&)
{
    // Even when this run could not be stored: the report shows what is.
    m_store.WriteReport(m_dir);
}

} // namespace cli

// The command's module: the table of what only some runs need.
#include "cli/extras.h"

#include "history/historywriter.h"
#include "history/report.h"
#include "values/pagetext.h"

#include <QtGlobal>

namespace {

// The writer's own connection reads back what it has just stored.
class ReportingWriter : public cli::HistoryWriter
{
public:
    using HistoryWriter::HistoryWriter;
    void WriteReport(const QString& dir) override { cli::WriteReport(Db(), dir, {}); }
};

std::unique_ptr<cli::HistoryStore> OpenHistory(const QString& where, std::optional<int> keepDays)
{
    return std::make_unique<ReportingWriter>(where, keepDays);
}

constexpr cli::Extras kExtras = {
    {cli::HeaderCharset, cli::MetaCharset, cli::PageText},
    OpenHistory,
};

} // namespace

extern "C" Q_DECL_EXPORT const cli::Extras* skimlet_extras()
{
    return &kExtras;
}

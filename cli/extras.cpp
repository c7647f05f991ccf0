// The command's module: the table of what only some runs need.
#include "cli/extras.h"

#include "history/historywriter.h"
#include "history/report.h"
#include "values/pagetext.h"

#include <QtGlobal>

namespace {

// The report reads what the writer has just stored, over a connection of its
// own: the writer's may be away and reopened between runs.
class ReportingWriter : public cli::HistoryWriter
{
public:
    using HistoryWriter::HistoryWriter;
    void WriteReport(const QString& dir) override
    {
        cli::HistoryDb db(Where(), cli::HistoryDb::Access::Read);
        cli::WriteReport(db, dir, {});
    }
};

std::unique_ptr<cli::HistoryStore> OpenHistory(const QString& where, std::optional<int> keepDays,
                                               bool evenIfAway)
{
    return std::make_unique<ReportingWriter>(where, keepDays,
                                             evenIfAway ? cli::HistoryWriter::Reach::Later
                                                        : cli::HistoryWriter::Reach::Now);
}

cli::ValueText ReadText(std::string_view bytes, const std::string& charset)
{
    return cli::ReadValueText(bytes, charset);
}

constexpr cli::Extras kExtras = {
    {cli::HeaderCharset, cli::MetaCharset, ReadText},
    OpenHistory,
};

} // namespace

extern "C" Q_DECL_EXPORT const cli::Extras* skimlet_extras()
{
    return &kExtras;
}

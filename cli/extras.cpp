// The command's module: the table of what only some runs need.
#include "cli/extras.h"

#include "history/historywriter.h"
#include "values/pagetext.h"

#include <QtGlobal>

namespace {

std::unique_ptr<cli::HistoryStore> OpenHistory(const QString& where, std::optional<int> keepDays,
                                               bool evenIfAway)
{
    return std::make_unique<cli::HistoryWriter>(where, keepDays,
                                                evenIfAway ? cli::HistoryWriter::Reach::Later
                                                           : cli::HistoryWriter::Reach::Now);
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

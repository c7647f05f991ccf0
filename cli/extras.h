// The command's module: what only some runs need (the history database, the
// HTML parser), loaded by those runs alone. Both sides compile this header,
// so the table and the types it names are the same on each.
#pragma once

#include "cli/pagereader.h"
#include "history/historystore.h"

#include <QString>

#include <memory>
#include <optional>

namespace cli {

struct Extras
{
    PageReader pages;
    // Opens the database for writing, as HistoryWriter does; raises
    // HistoryError. With `evenIfAway`, a server that cannot be reached now
    // is tried again at the first write.
    std::unique_ptr<HistoryStore> (*openHistory)(const QString& where, std::optional<int> keepDays,
                                                 bool evenIfAway);
};

// The name of the module's one entry, a function returning its table.
inline constexpr const char* kExtrasEntry = "skimlet_extras";
using ExtrasEntry = const Extras* (*)();

// The module beside the command (a build tree) or at its installed place.
// It stays loaded until the process ends. Raises std::runtime_error with
// Qt's reason, which names the file.
const Extras& LoadExtras();

} // namespace cli

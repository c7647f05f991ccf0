// What the command remembers of each item from run to run: its last outcome,
// the last value found, and how many runs in a row its markers were missing.
// Kept in memory by a watch, and in a small JSON file with --state.
#pragma once

#include "cli/options.h"
#include "cli/outcome.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct ItemState
{
    ItemWords words; // the item it belongs to: another item at that index starts afresh
    Outcome::Kind kind = Outcome::Kind::Nothing;
    std::optional<std::string> value; // the last value found
    std::int32_t code = 0;            // of the last failure
    int missed = 0;                   // runs in a row whose page lacked the markers
};

// What an outcome means against what was remembered.
struct Change
{
    bool differs = false;           // new, or other than the last outcome
    bool markersLost = false;       // missing now, found in the last scanned page
    std::optional<std::string> old; // the value before
};

class State
{
public:
    // An absent file is an empty state; one that is not a state raises
    // UsageError and is left as it is.
    static State Load(const QString& fileName);
    // Replaces the file atomically (see framework::ReplaceFile): a file that
    // cannot be written whole keeps its old content. Raises std::runtime_error.
    void Save(const QString& fileName) const;

    // Compares the outcome with the item's record and records it.
    Change Update(std::size_t index, const ItemWords& words, const Outcome& outcome);

private:
    std::vector<std::optional<ItemState>> m_items;
};

} // namespace cli

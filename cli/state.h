// What the command remembers of each item from run to run: its last outcome,
// the last value found, and how many runs in a row its markers were missing.
// Kept in memory by a watch, and in a small JSON file with --state.
#pragma once

#include "cli/options.h"
#include "cli/outcome.h"
#include "inet/wininet.h"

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
    inet::Validators validators;      // of the page the outcome came from
    std::vector<std::string> held;    // the --when conditions that held on the last run
    std::optional<double> last;       // the number at the last report, for move and move%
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

    // Compares the outcome with the item's record and records it, with the
    // validators of its page unless they are none (the page was not fetched).
    Change Update(std::size_t index, const ItemWords& words, const Outcome& outcome,
                  const std::optional<inet::Validators>& validators = std::nullopt);

    // The item's last outcome, if it has one.
    std::optional<Outcome> Last(std::size_t index, const ItemWords& words) const;
    // The validators of the pages whose items all have a last outcome: a page
    // that has not changed must leave no item without one.
    inet::ValidatorTable Validators(const std::vector<ItemWords>& items) const;

    // The --when conditions that held for the item on its last run; Update
    // keeps them when the item stays the same.
    std::vector<std::string> Held(std::size_t index) const;
    void SetHeld(std::size_t index, std::vector<std::string> held);

    // The number at the item's last reported line (or its first number, until
    // a line is reported); kept, like the conditions, while the item stays.
    std::optional<double> LastReported(std::size_t index) const;
    void SetLastReported(std::size_t index, double number);

private:
    std::vector<std::optional<ItemState>> m_items;
};

} // namespace cli

// The proxy password: from the environment or typed on the terminal, never
// from the command line, where any user could read it in the process list.
#pragma once

#include <optional>
#include <string>

namespace cli {

inline constexpr const char* kPasswordVariable = "SKIMLET_PASSWORD";

// SKIMLET_PASSWORD when it is set (empty included); otherwise, when stdin is a
// terminal, a line typed there without echo after a prompt on stderr; none
// when there is neither.
std::optional<std::string> ReadPassword(const std::string& user);

} // namespace cli

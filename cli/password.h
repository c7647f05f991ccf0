// The proxy password: from the environment or typed on the terminal, never
// from the command line, where any user could read it in the process list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cli {

inline constexpr const char* kPasswordVariable = "SKIMLET_PASSWORD";
// The password of the user named in --post's URL.
inline constexpr const char* kPostPasswordVariable = "SKIMLET_POST_PASSWORD";
// Where the passwords go that are refused in a URL.
inline constexpr const char* kPostgresPasswords = "give it in PGPASSWORD, PGPASSFILE or ~/.pgpass";
inline constexpr const char* kProxyPassword =
    "name the user with --user and give the password in SKIMLET_PASSWORD";

// SKIMLET_PASSWORD when it is set (empty included); otherwise, when stdin is a
// terminal, a line typed there without echo after a prompt on stderr; none
// when there is neither.
std::optional<std::string> ReadPassword(const std::string& user);

// Whether the URL carries a password after the user name of its authority
// ("scheme://user:password@host/", or "user:password@host" without a
// scheme), or, with `query`, as a "password" parameter of its query (libpq's).
bool UrlHasPassword(std::string_view url, bool query = false);

// Why a password in the URL of OPTION ("" for a command's DB) is refused,
// and where it goes instead: "INSTEAD".
std::string PasswordInUrl(std::string_view option, std::string_view instead);

// The --post URL with the password of SKIMLET_POST_PASSWORD when the URL
// names a user and the variable is set; otherwise the URL as it is.
std::string WithPostPassword(const std::string& url);

} // namespace cli

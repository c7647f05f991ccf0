// The command line of skimlet, read into Options; the words of each --item
// are kept as the exact bytes given.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// A reason to stop before anything is fetched: exit status 2.
struct UsageError
{
    std::string message;
};

struct ItemWords
{
    std::string url, first, from, to;

    bool operator==(const ItemWords&) const = default;
};

// --jobs and --shard: how this command divides the items.
struct Division
{
    int jobs = 1;
    int shardIndex = 0;
    int shardCount = 1;
};

// What the command makes of values and does with the reported ones.
struct Acting
{
    bool text = false;    // --text
    bool number = false;  // --number, or implied by --when
    char decimalMark = 0; // ',' for --decimal-comma, '.' for --decimal-point, 0 to guess
    std::vector<std::string> when;
    bool every = false;
    std::optional<std::string> exec;
    int execTimeout = 30; // seconds
    std::optional<std::string> post;
    int postTimeout = 10;  // seconds for each attempt
    std::string directory; // where skimlet was started: --exec runs there
};

struct Options
{
    std::optional<QString> design;
    std::vector<ItemWords> items;
    std::optional<std::string> proxy;
    std::optional<std::string> user;      // --user: the proxy, and http:// URLs
    std::optional<std::string> proxyUser; // --proxy-user: the proxy alone
    bool json = false;
    bool threaded = false;
    bool progress = false;
    int retry = 0;                    // further fetches of a transiently failed item
    std::optional<QString> stateFile; // absolute: the run works in a directory of its own
    int stateWait = 60;               // seconds to wait for another command's --state
    bool changesOnly = false;
    std::optional<int> watch; // seconds between runs
    std::optional<int> count; // runs of a watch
    Division division;
    bool compressed = false;                            // ask for and decode every encoding
    std::uint64_t maxPageSize = std::uint64_t{1} << 30; // decoded bytes of one page
    bool conditional = false;                           // with a state: only pages that changed
    std::optional<std::string> caFile;                  // trusted besides the system's CAs
    bool browser = false;                               // --browser: every page through Chromium
    int browserTimeout = 30;                            // seconds from a page's navigation
    Acting acting;
    std::optional<QString> history; // --history: an absolute file path or a postgresql:// URL
    std::optional<int> keepDays;    // --keep
    std::optional<QString> report;  // --report: the web report's directory, absolute
};

// Returns the options, or none when help or the version was printed. Raises
// UsageError.
std::optional<Options> ParseCommandLine(int argc, char** argv);

} // namespace cli

// The command line of skimlet suggest, read into SuggestOptions; URLs, values
// and markers are kept as the exact bytes given.
#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct SuggestExample
{
    std::string url; // of the first, with --design, filled in from its item
    std::string value;
};

struct SuggestOptions
{
    std::vector<SuggestExample> examples; // one or more; none with --check
    // --check: the pages to cut with the markers (with --design, filled in
    // from its item).
    bool check = false;
    std::vector<std::string> pages;
    std::string first, from, to;
    std::optional<QString> design;
    std::optional<std::string> proxy; // as a run's --proxy and --user
    std::optional<std::string> user;
    int item = -1;
    std::size_t nth = 0; // 0: the only occurrence
    int recheck = 0;     // seconds; 0: no second fetch
    bool json = false;
    bool browser = false; // --browser: the pages rendered, waiting for the values
};

// argv[1] is "suggest". Returns the options, or none when help was printed.
// Raises UsageError.
std::optional<SuggestOptions> ParseSuggestCommandLine(int argc, char** argv);

} // namespace cli

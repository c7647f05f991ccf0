// What a run collects: the items and the proxy settings, from a design or the
// command line, checked before anything is fetched.
#pragma once

#include "cli/options.h"
#include "cli/pagereader.h"
#include "inet/wininet.h"

#include <cstdint>
#include <string>
#include <vector>

class TSkimlet;

namespace cli {

// How each session of a run fetches, besides the proxy.
struct Transfer
{
    bool compressed = false;
    std::uint64_t maxPageSize = 0;
    std::string caFile; // empty: the variables' or the system's
    // With --conditional: the run's validators, by URL; not owned.
    inet::ValidatorTable* validators = nullptr;
};

struct Job
{
    std::vector<ItemWords> items;
    std::string proxy;
    std::string user;
    std::string password;
    Transfer transfer;
    // --text or --number: how pages are read; the scan learns each page's
    // character set with it.
    const PageReader* pages = nullptr;

    // Fills a fresh collector with these settings and the given items.
    void Configure(TSkimlet& collector, const std::vector<ItemWords>& someItems) const;
    // The proxy user's password from SKIMLET_PASSWORD or the terminal, unless
    // the design's serves. Raises UsageError.
    void TakePassword();
};

// Reads the design, applies --proxy and --user and checks the proxy with the
// internet layer's rule; the password is the design's, so that a caller can
// check the rest before asking for one. Raises UsageError.
Job ReadJob(const Options& options);

// A line for each empty marker of the job's items, naming where the item
// comes from, its index and the marker: an empty marker is never found.
std::vector<std::string> EmptyMarkerWarnings(const Options& options, const Job& job);

} // namespace cli

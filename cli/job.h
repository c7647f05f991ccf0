// What a run collects: the items and the proxy settings, from a design or the
// command line, checked before anything is fetched.
#pragma once

#include "cli/options.h"

#include <string>
#include <vector>

class TSkimlet;

namespace cli {

struct Job
{
    std::vector<ItemWords> items;
    std::string proxy;
    std::string user;
    std::string password;

    // Fills a fresh collector with these settings and the given items.
    void Configure(TSkimlet& collector, const std::vector<ItemWords>& someItems) const;
};

// Reads the design, applies --proxy and --user, checks the proxy with the
// internet layer's rule and gets the password. Raises UsageError.
Job MakeJob(const Options& options);

} // namespace cli

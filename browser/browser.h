// Pages read through a real browser: Debian's Chromium, started on first use
// and driven over its DevTools pipe, renders a page, runs its scripts and
// gives the document as it stands once the markers wanted are in it. Used by
// the collector (TSkimlet's Browser property), and through it by the command's
// --browser, skimlet suggest --browser and the design window.
//
// One browser per process, shared by every caller; a page at a time (callers
// on other threads wait their turn), in one reused tab. The browser is
// retired after 100 pages or above 1 GiB, and restarted when its pipe ends or
// it leaves a command unanswered for 10 s. Its profile and HOME lie in a
// directory of their own in the current directory, removed with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace browser {

struct Settings
{
    // The plain fetch's rule: this proxy (loopback addresses included), else
    // the proxy variables of the environment.
    std::string proxy;
    // Given to a proxy that asks, through the protocol; never on a command line.
    std::string proxyUser;
    std::string proxyPassword;
    // PEM certificates trusted besides the system's (needs certutil).
    std::string caFile;
    // From the start of the navigation to the document taken.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// The markers of one item, in the order the cut looks for them.
struct Markers
{
    std::string first, from, to;
};

struct Rendered
{
    bool ok = false;       // a document came with a status below 300
    std::int32_t code = 0; // otherwise -1, or the document's status (300 or above)
    std::string reason;    // why, for -1: "connection refused"
    std::string html;      // document.documentElement.outerHTML in UTF-8, when ok
};

// Loads `url` in the shared tab and waits until every item of `wanted` finds
// its three markers, in order, in the document outside <script> elements, or
// until the time limit: then takes the document as it is. Any thread.
Rendered Render(const Settings& settings, const std::string& url,
                const std::vector<Markers>& wanted);

// Ends the process's browser now (also done at the process's end).
void Shutdown();

// What a host does with the process group of each browser started from now
// on: told its id once it runs, and again before it is killed and reaped
// (a command that ends on a signal ends the group first).
struct ProcessHooks
{
    std::function<void(std::int64_t group)> started;
    std::function<void(std::int64_t group)> ending;
};
void SetProcessHooks(ProcessHooks hooks);

} // namespace browser

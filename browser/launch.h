// How a browser is started: a directory of its own in the current directory
// for its HOME, profile and scratch files, preferences and switches that keep
// it from calling out, and the certificates it trusts besides the system's.
#pragma once

#include "browser/browser.h"
#include "browser/process.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>

namespace browser {

// The browser has to go, or cannot start: its pipe ended, it left a command
// unanswered, or its start failed.
struct Broken
{
    std::string reason;
};

// Makes the browser's directory in the current directory; raises Broken.
QString MakeBrowserDir();

// Starts the browser with its HOME and profile in `dir`; raises Broken, and
// leaves `dir` to the caller.
std::unique_ptr<Process> Launch(const Settings& settings, const QString& dir,
                                const ProcessHooks& hooks);

// The memory of every process in the browser's session: their proportional
// set sizes, which count the pages they share once.
std::uint64_t SessionMemory(qint64 session);

} // namespace browser

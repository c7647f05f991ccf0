// One shell command, run to its end or its time limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace cli {

struct CommandEnd
{
    bool timedOut = false; // killed at the limit, with the processes it started
    int status = 0;        // exit status, or 128 + the signal that ended it
};

// Runs `command` with /bin/sh -c in `directory`, the process's environment
// without the variables named in `withheld` and with `extra` (NAME=VALUE),
// `input` on its standard input and its standard
// output sent to our standard error, so it cannot mix into the report. The
// command gets a process group of its own, which is killed at `timeout`.
// Raises std::runtime_error when it cannot be started.
CommandEnd RunCommand(const std::string& command, const std::string& directory,
                      const std::vector<std::string>& extra,
                      const std::vector<std::string>& withheld, const std::string& input,
                      std::chrono::milliseconds timeout);

} // namespace cli

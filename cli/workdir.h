// The run's own working directory: made fresh with mode 0700 under TMPDIR
// and entered, so the collector's dump file never meets a user's file and
// commands started in one directory never meet each other. Removed when the
// object goes, and by SIGINT or SIGTERM, which then end the process as
// those signals do.
#pragma once

#include <string>

namespace cli {

class PrivateWorkDir
{
public:
    // Raises std::runtime_error when the directory cannot be made or entered.
    // With `gentleInterrupt`, a first SIGINT only asks to stop (see
    // StopRequested); a second one ends the process.
    explicit PrivateWorkDir(bool gentleInterrupt);
    ~PrivateWorkDir();
    PrivateWorkDir(const PrivateWorkDir&) = delete;
    PrivateWorkDir& operator=(const PrivateWorkDir&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A gentle SIGINT has come: end after the current run.
bool StopRequested();

// Sleeps up to `milliseconds`; false when a stop was asked for first.
bool PauseUnlessStopped(long milliseconds);

} // namespace cli

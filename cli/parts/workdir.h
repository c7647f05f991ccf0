// The run's own working directory: made fresh with mode 0700 under TMPDIR
// and entered, so the collector's dump file never meets a user's file and
// commands started in one directory never meet each other. Removed with all
// it holds when the object goes, and by SIGINT, SIGTERM or SIGHUP, which then
// end the process as those signals do, and by a write to a closed output (see
// EndOnClosedOutput). The children of --jobs work in directories of their own
// inside it, and the same handlers end them first. The handlers restart the
// calls they interrupt, so no write is cut short by a signal.
#pragma once

#include <sys/types.h>

#include <csignal>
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

// Removes a directory the command made and the files in it, following no
// links.
void RemoveWorkDir(const std::string& path);

// In a child of --jobs: enters its own directory `path`, which the handlers
// then remove in place of the command's, and forgets the other children.
bool EnterPartDir(const std::string& path);

enum class ChildKind
{
    Part,    // of --jobs: 3 s, to end its own commands first
    Command, // of --exec: 2 s
    Browser, // of --browser: SIGKILL at once
};

// Children that a signal which ends the command ends first, and waits for,
// so that their directories are gone before the command's: SIGTERM, then
// SIGKILL after the grace period of their kind, each wait bounded. A
// negative id names a child that leads its own process group: the group is
// ended. A browser gets SIGKILL at once, so that nothing writes into its
// profile while it goes.
void TrackChild(pid_t child, ChildKind kind = ChildKind::Part);
// Call with the signals held (see SignalsHeld), as the child is reaped: its
// process id may be given to another process afterwards.
void ForgetChild(pid_t child);
void ForgetChildren();

// From now on the process group of each browser that the browser layer
// starts is such a child, tracked while it runs.
void TrackBrowsers();

// The time a child of that kind has between SIGTERM and SIGKILL.
long GraceMs(ChildKind kind);

// Reaps `child` (a negative id: the leader of that group) once it ends; when
// it has not ended within `milliseconds`, SIGKILLs it (the group) and waits a
// moment more. False when it could not be reaped even then (stuck in the
// kernel). `status`, when not null, gets what waitpid gives. Async-signal-safe.
bool ReapWithin(pid_t child, long milliseconds, int* status);

// Keeps the ending signals waiting while held, so that no handler runs
// between a fork and the bookkeeping of its child.
class SignalsHeld
{
public:
    SignalsHeld();
    ~SignalsHeld() { Release(); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    void Release() const;

private:
    sigset_t m_before{};
};

// Call when a write to stdout failed with EPIPE: ends the children, removes
// the directory and ends the process quietly by SIGPIPE, as other filters
// end; never returns. SIGPIPE itself is ignored while the directory exists.
[[noreturn]] void EndOnClosedOutput();

// A gentle SIGINT has come: end after the current run.
bool StopRequested();

// Sleeps up to `milliseconds`; false when a stop was asked for first.
bool PauseUnlessStopped(long milliseconds);

} // namespace cli

// One command at a time per --state file, for the whole command: two runs
// that overlap (a slow page, cron every minute) would each find the same
// change and notify it twice. The lock is an flock on FILE.lock beside the
// state (the state itself is replaced on each save, so it cannot carry one),
// which also names the holder's process for the command that waits. A
// process that dies drops its lock. On a file system that refuses the lock
// (NFS, say) the command goes on without it, as the run lock does.
#pragma once

#include <QString>

#include <functional>
#include <sys/types.h>

namespace cli {

class StateLock
{
public:
    // Waits up to `waitSeconds` for the lock, calling `waiting` with the
    // holder's process id (0 when unknown) once the wait begins. Raises
    // UsageError naming the holder when it still holds it, or when the lock
    // file cannot be made.
    StateLock(const QString& stateFile, int waitSeconds,
              const std::function<void(pid_t holder)>& waiting);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    int m_fd = -1;
};

} // namespace cli

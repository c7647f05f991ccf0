#include "skimlet/runlock.h"

#include "framework/exceptions.h"
#include "framework/waitcondition.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace {

thread_local bool t_inRun = false;

// The process's turn: one run holds it, the others wait.
struct ProcessTurn
{
    std::mutex mutex;
    framework::WaitCondition released;
    bool held = false;
};

ProcessTurn& Turn()
{
    // Never destroyed: a worker may still wait for its turn while the process
    // ends, and a condition destroyed under a waiter hangs the exit.
    static auto* turn = new ProcessTurn;
    return *turn;
}

// File systems that cannot lock the directory: NFS refuses an exclusive
// flock on a descriptor not open for writing (EBADF), and some have no
// locks at all. The process's turn is then the only lock there is.
bool LockRefused(int error)
{
    return error == EBADF || error == ENOLCK || error == EOPNOTSUPP;
}

void TakeProcessTurn()
{
    ProcessTurn& turn = Turn();
    std::unique_lock lock(turn.mutex);
    turn.released.Wait(lock, [&] { return !turn.held; });
    turn.held = true;
}

void GiveUpProcessTurn()
{
    ProcessTurn& turn = Turn();
    {
        const std::lock_guard lock(turn.mutex);
        turn.held = false;
    }
    turn.released.NotifyAll();
}

[[noreturn]] void RaiseLockError(int error)
{
    throw EInOutError(std::string("Cannot lock the current directory: ") + std::strerror(error),
                      error);
}

// Blocks until this process holds the lock on directory; returns errno or 0.
int LockDirectory(int directory)
{
    while (flock(directory, LOCK_EX) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

// "." is never a link: the lock cannot be sent elsewhere.
int OpenCurrentDirectory()
{
    const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        RaiseLockError(errno);
    return directory;
}

} // namespace

RunLock::RunLock()
{
    if (t_inRun)
        throw EInvalidOperation("A collection run is already under way on this thread");
    t_inRun = true;
    try {
        TakeProcessTurn();
    } catch (...) {
        t_inRun = false;
        throw;
    }
    try {
        m_directory = OpenCurrentDirectory();
        if (flock(m_directory, LOCK_EX | LOCK_NB) != 0) {
            if (LockRefused(errno))
                return;
            if (errno != EWOULDBLOCK)
                RaiseLockError(errno);
            // The UI thread processes messages meanwhile; the lock belongs to
            // the descriptor, not to the thread that took it.
            int error = 0;
            framework::CallOffUIThread([&] { error = LockDirectory(m_directory); });
            if (error != 0)
                RaiseLockError(error);
        }
    } catch (...) {
        if (m_directory >= 0)
            close(m_directory);
        GiveUpProcessTurn();
        t_inRun = false;
        throw;
    }
}

RunLock::~RunLock()
{
    close(m_directory); // drops the flock
    GiveUpProcessTurn();
    t_inRun = false;
}

bool RunLock::HeldOnThisThread()
{
    return t_inRun;
}

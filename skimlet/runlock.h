// One collection run at a time per current directory: all runs of a process
// share the dump file, and so do the processes that share a directory. A run
// takes the process's lock, then an advisory lock (flock) on the current
// directory, and holds both until it ends; a process that dies drops its lock.
// On a file system that refuses the lock (NFS, say) the run goes on with the
// process's lock alone.
//
// Waiting for either lock: on the UI thread pending messages are processed
// meanwhile, so the window stays live and a worker whose handler hands a call
// to the UI thread and waits for it can finish its run; on any other thread
// the wait simply blocks. Neither wait polls.
#pragma once

class RunLock
{
public:
    // Raises EInvalidOperation inside a run on the same thread, which would wait
    // for itself (a handler called during message processing, also while the
    // outer run still waits for its turn); EInOutError when the current
    // directory cannot be opened or locked.
    RunLock();
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // True while a run on the calling thread holds the lock or waits for it.
    static bool HeldOnThisThread();

private:
    int m_directory = -1; // the current directory, locked
};

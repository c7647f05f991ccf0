// The framework's reaper of FreeOnTerminate threads. Such a thread destroys
// its own object and so cannot be joined through it, nor join itself: its
// handle is kept here from its start, its very last act announces its end,
// and the next thread start or group wait joins it. No thread is detached.
#pragma once

#include "framework/waitcondition.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace framework {

// What a thread group (threadgroup.h) shares with the reaper; it lives as long
// as either needs it.
struct ThreadGroupState
{
    std::mutex mutex;
    WaitCondition changed;
    std::int32_t running = 0; // started and not yet joined
    std::uint64_t ends = 0;   // ends announced so far
};

// Keeps the handle of a started FreeOnTerminate thread until it has ended;
// group, which may be empty, counts it until then. Joins the threads that have
// announced their end.
void AdoptThread(std::thread thread, std::shared_ptr<ThreadGroupState> group);

// The calling adopted thread's last act: its object is gone, and after this
// it only returns.
void AnnounceThreadEnd();

// Joins every adopted thread that has announced its end; each leaves its group.
void JoinEndedThreads();

} // namespace framework

// A condition that one thread waits for and others announce. On the UI thread
// the wait processes pending messages until the condition holds, since what it
// waits for may need the UI thread (a worker's end notification, a call that a
// handler hands to the UI thread and waits for); elsewhere it simply blocks.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace framework {

class WaitCondition
{
public:
    // Wakes every waiter to test its condition again. Call it after changing,
    // under the waiters' lock, what the condition reads.
    void NotifyAll();

    // Returns once ready() holds. ready is called with lock held, and lock is
    // held on return; on the UI thread it is released while messages are
    // processed, so a message may run any handler meanwhile.
    void Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready);

private:
    std::condition_variable m_changed;
    std::mutex m_uiMutex;
    int m_uiWaiters = 0; // waits on the UI thread that NotifyAll must wake
};

// Calls work and returns once it has returned, raising what it raised. On the
// UI thread work runs on a helper thread while pending messages are processed,
// so the window stays live through a long wait; elsewhere it runs right here.
void CallOffUIThread(const std::function<void()>& work);

} // namespace framework

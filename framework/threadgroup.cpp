/*
 * Waits on state shared with the reaper by alternating between joining ended threads and sleeping
 * until that state changes.
 */
#include "framework/threadgroup.h"

#include "framework/reaper.h"

TThreadGroup::TThreadGroup() : m_state(std::make_shared<framework::ThreadGroupState>()) {}

std::int32_t TThreadGroup::Count() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->running;
}

void TThreadGroup::WaitFor(std::int32_t remain) const
{
    framework::ThreadGroupState& state = *m_state;
    for (;;) {
        std::uint64_t endsSeen = 0;
        {
            const std::lock_guard lock(state.mutex);
            if (state.running <= remain)
                return;
            endsSeen = state.ends; // read before joining: a later end wakes the wait below
        }
        framework::JoinEndedThreads();
        std::unique_lock lock(state.mutex);
        // An announced end leaves running unchanged, so ends is tested too: with endsSeen 3, a
        // fourth end wakes this wait and the next pass joins that thread.
        state.changed.Wait(lock, [&] { return state.running <= remain || state.ends != endsSeen; });
    }
}

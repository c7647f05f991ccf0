// The FreeOnTerminate threads that a host waits for. A thread counts in its
// group (TThread::SetGroup) from its Start until its thread has ended and been
// joined, which is after its object is gone. Copies of a group object share
// one group, and so do its threads: a group object may go before they do.
#pragma once

#include <cstdint>
#include <memory>

namespace framework {
struct ThreadGroupState;
}

class TThreadGroup
{
public:
    TThreadGroup();

    // The threads of the group that have not ended. Any thread may ask.
    std::int32_t Count() const;

    // Returns once at most `remain` threads of the group have not ended; every
    // other one has ended and been joined, threads started during the wait
    // included. On the UI thread pending messages are processed meanwhile.
    void WaitFor(std::int32_t remain = 0) const;

private:
    friend class TThread;

    std::shared_ptr<framework::ThreadGroupState> m_state;
};

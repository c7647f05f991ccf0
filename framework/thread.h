// A thread object in the manner of the framework: Execute runs on a thread of
// its own once Start is called; the end notification OnTerminate runs on the UI
// thread while the thread waits; a FreeOnTerminate thread then destroys its
// object on its own thread and ends, and the framework joins it (reaper.h): no
// thread is ever detached. A host learns of such a thread's end through a
// TThreadGroup.
#pragma once

#include "framework/classes.h"
#include "framework/events.h"
#include "framework/threadgroup.h"

#include <exception>
#include <functional>
#include <memory>
#include <thread>

class TThread : public TObject
{
    Q_OBJECT
public:
    TThread() = default;
    // Waits for a thread that does not free itself.
    ~TThread() override;

    // All three are fixed before Start.
    void SetFreeOnTerminate(bool freeOnTerminate) { m_freeOnTerminate = freeOnTerminate; }
    void SetOnTerminate(const TNotifyEvent& onTerminate) { m_onTerminate = onTerminate; }
    // A FreeOnTerminate thread counts in group until its thread has ended.
    void SetGroup(const TThreadGroup& group) { m_group = group.m_state; }

    // Starts the thread. Raises EThread, and the object stays the caller's, when
    // the operating system refuses. A FreeOnTerminate object belongs to its
    // thread from then on: Start itself touches it no more once the thread runs.
    void Start();

protected:
    virtual void Execute() = 0;

    // Runs call on the UI thread, the next time it processes its events, and
    // waits until it has returned; its exception is raised here. Raises EThread
    // without a Qt application object, and when the application drops the call
    // unrun (it is destroyed with the call pending).
    void Synchronize(const std::function<void()>& call);

private:
    void Run();

    bool m_freeOnTerminate = false;
    TNotifyEvent m_onTerminate;
    std::shared_ptr<framework::ThreadGroupState> m_group;
    std::exception_ptr m_fatalException;
    std::thread m_thread;
};

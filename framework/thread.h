// A thread object in the manner of the framework: Execute runs on a thread of
// its own once Start is called; the end notification OnTerminate runs on the UI
// thread while the thread waits; a FreeOnTerminate thread then destroys its
// object on its own thread and ends.
#pragma once

#include "framework/classes.h"
#include "framework/events.h"

#include <exception>
#include <functional>
#include <thread>

class TThread : public TObject
{
    Q_OBJECT
public:
    TThread() = default;
    // Waits for a thread that does not free itself.
    ~TThread() override;

    // Both are fixed before Start.
    void SetFreeOnTerminate(bool freeOnTerminate) { m_freeOnTerminate = freeOnTerminate; }
    void SetOnTerminate(const TNotifyEvent& onTerminate) { m_onTerminate = onTerminate; }

    // Starts the thread. Raises EThread, and the object stays the caller's, when
    // the operating system refuses. A FreeOnTerminate object belongs to its
    // thread from then on.
    void Start();

protected:
    virtual void Execute() = 0;

    // Runs call on the UI thread, the next time it processes its events, and
    // waits until it has returned; its exception is raised here. Needs a Qt
    // application object.
    void Synchronize(const std::function<void()>& call);

private:
    void Run();

    bool m_freeOnTerminate = false;
    TNotifyEvent m_onTerminate;
    std::exception_ptr m_fatalException;
    std::thread m_thread;
};

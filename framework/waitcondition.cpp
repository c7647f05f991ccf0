#include "framework/waitcondition.h"

#include "framework/application.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <exception>
#include <thread>

namespace framework {

void WaitCondition::NotifyAll()
{
    m_changed.notify_all();
    // Under m_uiMutex: a UI-thread waiter, and with it the application object,
    // cannot go away before the wake-up has been delivered.
    const std::lock_guard uiLock(m_uiMutex);
    if (m_uiWaiters == 0)
        return;
    if (const QCoreApplication* app = QCoreApplication::instance()) {
        if (QAbstractEventDispatcher* dispatcher = app->thread()->eventDispatcher())
            dispatcher->wakeUp(); // the waiting processEvents returns, even if it has not begun
    }
}

void WaitCondition::Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready)
{
    if (!IsUIThread()) {
        m_changed.wait(lock, ready);
        return;
    }
    while (!ready()) {
        // Counted before lock is released, so a NotifyAll after the change
        // that makes ready() true sees this waiter.
        {
            const std::lock_guard uiLock(m_uiMutex);
            ++m_uiWaiters;
        }
        lock.unlock();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        lock.lock();
        const std::lock_guard uiLock(m_uiMutex);
        --m_uiWaiters;
    }
}

void CallOffUIThread(const std::function<void()>& work)
{
    if (!IsUIThread()) {
        work();
        return;
    }
    std::mutex mutex;
    WaitCondition returned;
    bool done = false;
    std::exception_ptr error;
    std::thread helper([&] {
        std::exception_ptr raised;
        try {
            work();
        } catch (...) {
            raised = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex);
            error = raised;
            done = true;
        }
        returned.NotifyAll();
    });
    {
        std::unique_lock lock(mutex);
        returned.Wait(lock, [&] { return done; });
    }
    helper.join();
    if (error)
        std::rethrow_exception(error);
}

} // namespace framework

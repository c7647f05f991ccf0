#include "framework/thread.h"

#include "framework/application.h"
#include "framework/exceptions.h"

#include <QCoreApplication>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

// Qt's event queue locks are invisible to ThreadSanitizer, so the hand-over
// to the UI thread states its ordering itself.
// Qt also builds the posted call after that release, in its own code; those
// writes are Qt's to order, so the sanitizer does not record them.
#if defined(SKIMLET_TSAN)
#include <sanitizer/tsan_interface.h>
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#define HANDOVER_RELEASE(address) __tsan_release(address)
#define HANDOVER_ACQUIRE(address) __tsan_acquire(address)
#define HANDOVER_POST_BEGIN() __tsan_ignore_thread_begin()
#define HANDOVER_POST_END() __tsan_ignore_thread_end()
#else
#define HANDOVER_RELEASE(address) ((void)(address))
#define HANDOVER_ACQUIRE(address) ((void)(address))
#define HANDOVER_POST_BEGIN() ((void)0)
#define HANDOVER_POST_END() ((void)0)
#endif

namespace {

struct Handover
{
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    std::exception_ptr error;
};

void ReportOnUIThread(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        framework::HandleException(e);
    } catch (...) {
        framework::HandleException(Exception("Unknown exception"));
    }
}

} // namespace

TThread::~TThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

void TThread::Start()
{
    try {
        std::thread thread(&TThread::Run, this);
        if (m_freeOnTerminate)
            thread.detach(); // the object may be gone already: touch nothing of it
        else
            m_thread = std::move(thread);
    } catch (const std::system_error& e) {
        throw EThread(std::string("Cannot start a thread: ") + e.what());
    }
}

void TThread::Synchronize(const std::function<void()>& call)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        throw EThread("Synchronize needs a Qt application object");
    if (framework::IsUIThread()) {
        call();
        return;
    }
    // Shared, so that a call the application drops unrun frees it all the same.
    auto handover = std::make_shared<Handover>();
    HANDOVER_RELEASE(handover.get());
    HANDOVER_POST_BEGIN();
    QMetaObject::invokeMethod(
        app,
        [handover, &call] {
            HANDOVER_ACQUIRE(handover.get());
            try {
                call();
            } catch (...) {
                handover->error = std::current_exception();
            }
            const std::lock_guard lock(handover->mutex);
            handover->done = true;
            handover->returned.notify_one();
        },
        Qt::QueuedConnection);
    HANDOVER_POST_END();
    std::unique_lock lock(handover->mutex);
    handover->returned.wait(lock, [&] { return handover->done; });
    if (handover->error)
        std::rethrow_exception(handover->error);
}

void TThread::Run()
{
    try {
        Execute();
    } catch (...) {
        m_fatalException = std::current_exception();
    }
    // The end notification: an exception that ended Execute, then OnTerminate,
    // both on the UI thread; nothing that goes wrong there ends the process.
    if (m_fatalException || m_onTerminate) {
        try {
            Synchronize([this] {
                if (m_fatalException)
                    ReportOnUIThread(m_fatalException);
                if (m_onTerminate) {
                    try {
                        m_onTerminate(this);
                    } catch (...) {
                        ReportOnUIThread(std::current_exception());
                    }
                }
            });
        } catch (...) {
            // No application object to report to: the thread still ends cleanly.
        }
    }
    if (m_freeOnTerminate)
        delete this;
}

#include "framework/thread.h"

#include "framework/application.h"
#include "framework/exceptions.h"
#include "framework/reaper.h"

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
    bool done = false; // the call ran, or was dropped unrun
    bool ran = false;
    std::exception_ptr error;
};

// Goes with the posted call: when the application destroys the call unrun,
// the waiting worker learns of it here instead of waiting forever.
class Ticket
{
public:
    explicit Ticket(std::shared_ptr<Handover> handover) : m_handover(std::move(handover)) {}
    ~Ticket()
    {
        const std::lock_guard lock(m_handover->mutex);
        if (m_handover->done)
            return;
        m_handover->done = true;
        m_handover->returned.notify_one();
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    Handover& Get() const { return *m_handover; }

private:
    std::shared_ptr<Handover> m_handover;
};

} // namespace

TThread::~TThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

void TThread::Start()
{
    // Copied first: a FreeOnTerminate object may be gone as soon as its thread runs.
    const bool freeOnTerminate = m_freeOnTerminate;
    std::shared_ptr<framework::ThreadGroupState> group = freeOnTerminate ? m_group : nullptr;
    if (group) {
        const std::lock_guard lock(group->mutex);
        ++group->running; // before the thread can end and leave the group
    }
    try {
        std::thread thread(&TThread::Run, this);
        if (freeOnTerminate)
            framework::AdoptThread(std::move(thread), std::move(group));
        else
            m_thread = std::move(thread);
    } catch (const std::system_error& e) {
        if (group) {
            {
                const std::lock_guard lock(group->mutex);
                --group->running;
            }
            group->changed.NotifyAll();
        }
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
    auto handover = std::make_shared<Handover>();
    auto ticket = std::make_shared<Ticket>(handover);
    HANDOVER_RELEASE(ticket.get());
    HANDOVER_POST_BEGIN();
    QMetaObject::invokeMethod(
        app,
        [ticket = std::move(ticket), &call] {
            // Before the first read of the ticket: the worker built it.
            HANDOVER_ACQUIRE(ticket.get());
            Handover& handover = ticket->Get();
            try {
                call();
            } catch (...) {
                handover.error = std::current_exception();
            }
            const std::lock_guard lock(handover.mutex);
            handover.ran = true;
            handover.done = true;
            handover.returned.notify_one();
        },
        Qt::QueuedConnection);
    HANDOVER_POST_END();
    std::unique_lock lock(handover->mutex);
    handover->returned.wait(lock, [&] { return handover->done; });
    if (!handover->ran)
        throw EThread("The application dropped a call to its UI thread unrun");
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
                    framework::HandleException(m_fatalException);
                if (m_onTerminate) {
                    try {
                        m_onTerminate(this);
                    } catch (...) {
                        framework::HandleException(std::current_exception());
                    }
                }
            });
        } catch (...) {
            // No application to report to, or it dropped the call: the thread
            // still ends cleanly.
        }
    }
    if (m_freeOnTerminate) {
        delete this;
        framework::AnnounceThreadEnd();
    }
}

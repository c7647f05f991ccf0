// Background runs: the worker, its events' threads and order, its end on the
// UI thread, and what it leaves behind; the framework's threads under them. A
// real QCoreApplication is the UI thread; pages come from a real server on
// 127.0.0.1.
#include "framework/application.h"
#include "framework/exceptions.h"
#include "framework/thread.h"
#include "skimlet/skimlet.h"
#include "support/environment.h"
#include "support/router.h"
#include "support/workdir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records what reaches the application's default exception handling.
class RecordingApp : public QCoreApplication, public framework::ExceptionHandler
{
public:
    using QCoreApplication::QCoreApplication;
    void ShowException(const std::exception& error) override { shown.push_back(error.what()); }
    std::vector<std::string> shown;
};

RecordingApp* App()
{
    // The cast holds because main builds a RecordingApp before it runs the tests and keeps it
    // until they have ended.
    return static_cast<RecordingApp*>(QCoreApplication::instance());
}

// With the marks that AddItem sets, the scan of this page yields "12.5", the text between the from
// mark and the next to mark.
const std::string kPage = "<TD>Last</TD>NOWRAP>&nbsp;12.5</TD>";
// A bound for tests that fail: a held page or a lost event then ends in a failed check, not in a
// hang. Passing tests go on as soon as their condition holds.
constexpr auto kLimit = std::chrono::seconds(20);

constexpr int kLimitMs = int(std::chrono::milliseconds(kLimit).count());

// Whether the thread with this kernel id still exists: a single look, as a
// check of what a wait promised, never as the way to wait.
bool ThreadExists(pid_t tid)
{
    // Linux keeps one directory here for each live thread of the process, named by its kernel id,
    // the number that gettid returns.
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

// Drains what the UI thread has pending once: after a wait, nothing more can come.
void Drain()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Every event of the runs, in order, with whether it came on the UI thread.
class BackgroundTest : public testing::Test
{
protected:
    struct Event
    {
        std::string what;
        bool onUIThread;
    };

    // Leads the four kinds of event into one ordered list. A test that sets its own handler
    // replaces the one from here, and that kind is missing from the list unless the new handler
    // calls Record.
    BackgroundTest()
    {
        App()->shown.clear();
        collector.SetOnProgress([this](TObject* sender, std::int32_t i) {
            Record(sender, "progress " + std::to_string(i));
        });
        collector.SetOnData([this](TObject* sender, std::int32_t i, std::string data) {
            Record(sender, "data " + std::to_string(i) + " " + data);
        });
        collector.SetOnCollectError([this](TObject* sender, std::int32_t i, std::int32_t code) {
            Record(sender, "error " + std::to_string(i) + " " + std::to_string(code));
        });
        collector.SetOnCollectDone([this](TObject* sender) { Record(sender, "done"); });
    }

    // Gives the item the marks that match kPage. Items are numbered from 0 in the order they are
    // added, and the events carry these numbers.
    void AddItem(const std::string& url)
    {
        TSkimletItem* item = collector.Data()->Add();
        item->SetURL(url);
        item->SetScanFirst("<TD>Last</TD>");
        item->SetScanFrom("NOWRAP>&nbsp;");
        item->SetScanTo("</TD>");
    }

    // Called on the worker for item events and on the UI thread for done, hence the lock. The
    // thread is noted at the moment of the event, as it cannot be told afterwards.
    void Record(TObject* sender, std::string what)
    {
        EXPECT_EQ(sender, &collector) << what;
        const std::lock_guard lock(m_mutex);
        m_events.push_back({std::move(what), std::this_thread::get_id() == m_uiThread});
    }

    std::vector<Event> Events() const
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const Event& event : Events())
            names.push_back(event.what);
        return names;
    }

    std::size_t Count(const std::string& what) const
    {
        const auto names = Names();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), what));
    }

    // Processes UI events while it polls, without which done could not be delivered. The number is
    // the total since the test began: after a first run, the second is awaited with 2.
    bool WaitForDone(std::size_t runs = 1)
    {
        return QTest::qWaitFor([&] { return Count("done") >= runs; }, kLimitMs);
    }

    // Built before the server and the collector and destroyed after them, so a run finds this
    // directory in place for as long as either exists.
    ScopedWorkDir dir;
    Router web;
    TSkimlet collector{nullptr}; // first to go: waits for its runs

private:
    const std::thread::id m_uiThread = std::this_thread::get_id();
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

TEST_F(BackgroundTest, ItemEventsOnTheWorkerThenDoneOnceOnTheUIThread)
{
    // The first page is held back until ThreadCollect has returned.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    loopback::HttpServer gated([&](const loopback::HttpRequest& request) {
        if (request.target == "/a")
            released.wait_for(kLimit);
        return request.target == "/missing" ? Page("", 404) : Page(kPage);
    });
    AddItem(gated.url("/a"));
    AddItem(gated.url("/missing"));
    AddItem(gated.url("/b"));

    collector.ThreadCollect();
    // While the page is held the list must be empty. A ThreadCollect that fetched by itself would
    // sit in the server's wait until kLimit and return with events recorded.
    EXPECT_TRUE(Events().empty()) << "ThreadCollect waited for the run";
    release.set_value();
    collector.WaitForCollect();
    Drain();

    const auto events = Events();
    EXPECT_EQ(Names(), (std::vector<std::string>{"progress 0", "data 0 12.5", "error 1 404",
                                                 "progress 2", "data 2 12.5", "done"}));
    // The bound i + 1 < size leaves out the last event, the done checked below, and does not wrap
    // around on an empty list.
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
        EXPECT_FALSE(events[i].onUIThread) << events[i].what;
    EXPECT_TRUE(events.back().onUIThread);
    EXPECT_FALSE(std::filesystem::exists("dump.htm")) << "done before the run's clean-up";
}

// A run ends with done even when it fetches nothing, once for an empty list and once for a session
// that fails to open.
TEST_F(BackgroundTest, RunWithNothingToFetchEndsWithDoneAlone)
{
    collector.ThreadCollect(); // empty list
    ASSERT_TRUE(WaitForDone());
    AddItem(web.url("/a"));
    collector.SetProxy("http://[unparsable"); // the session cannot be opened
    collector.ThreadCollect();
    ASSERT_TRUE(WaitForDone(2));
    EXPECT_EQ(Names(), (std::vector<std::string>{"done", "done"}));
    EXPECT_EQ(web.server().requests().size(), 0U);
}

TEST_F(BackgroundTest, DirectCollectRaisesNoDone)
{
    web.Route("/a", Page(kPage));
    AddItem(web.url("/a"));
    collector.Collect();
    // Gives a done that was posted by mistake its chance to arrive before the list is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(Names(), (std::vector<std::string>{"progress 0", "data 0 12.5"}));
}

TEST_F(BackgroundTest, BusyUIThreadDelaysDoneUntilItProcessesEvents)
{
    web.Route("/a", Page(kPage));
    AddItem(web.url("/a"));
    collector.ThreadCollect();
    // Busy, not processing events, until the worker has ended its run (the
    // dump file goes last): then only its end notification is left to it.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    // Both conditions are needed: the dump file is also absent before the run creates it, so its
    // absence means the end only once the data event has been seen. The yield gives up the
    // processor without processing UI events.
    while ((Count("data 0 12.5") == 0 || std::filesystem::exists("dump.htm")) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(Count("data 0 12.5"), 1U);
    ASSERT_FALSE(std::filesystem::exists("dump.htm"));
    EXPECT_EQ(Count("done"), 0U);
    ASSERT_TRUE(WaitForDone());
    EXPECT_EQ(Count("done"), 1U);
    EXPECT_TRUE(Events().back().onUIThread);
}

TEST_F(BackgroundTest, RunsStartedBackToBackDoNotOverlap)
{
    web.Route("/a", Page(kPage));
    web.Route("/b", Page(kPage));
    AddItem(web.url("/a"));
    AddItem(web.url("/b"));
    collector.ThreadCollect();
    collector.ThreadCollect();
    ASSERT_TRUE(WaitForDone(2));
    std::vector<std::string> items;
    for (const std::string& name : Names()) {
        // done is left out because the UI thread delivers it, and its place among the item events
        // of the second run is open.
        if (name != "done")
            items.push_back(name);
    }
    const std::vector<std::string> run = {"progress 0", "data 0 12.5", "progress 1", "data 1 12.5"};
    std::vector<std::string> twice = run;
    twice.insert(twice.end(), run.begin(), run.end());
    EXPECT_EQ(items, twice);
}

TEST_F(BackgroundTest, DoneHandlerMayStartTheNextRun)
{
    web.Route("/a", Page(kPage));
    AddItem(web.url("/a"));
    // Touched by the UI thread alone, so a plain int will do. The handler starts a run after the
    // first and the second done; at the third, 3 < 3 is false.
    int runs = 0;
    collector.SetOnCollectDone([&](TObject* sender) {
        Record(sender, "done");
        if (++runs < 3)
            collector.ThreadCollect();
    });
    collector.ThreadCollect();
    ASSERT_TRUE(WaitForDone(3));
    EXPECT_EQ(Count("data 0 12.5"), 3U);
    EXPECT_EQ(web.Hits("/a"), 3);
}

// The handler throws on item 0 and the run ends there: no "progress 1" for the second item, but
// done still comes.
TEST_F(BackgroundTest, ExceptionsEndTheRunAndReachTheDefaultHandling)
{
    web.Route("/a", Page(kPage));
    AddItem(web.url("/a"));
    AddItem(web.url("/a"));
    collector.SetOnData([this](TObject* sender, std::int32_t i, std::string) {
        Record(sender, "data " + std::to_string(i));
        throw Exception("handler failed");
    });
    collector.ThreadCollect();
    ASSERT_TRUE(WaitForDone());
    EXPECT_EQ(Names(), (std::vector<std::string>{"progress 0", "data 0", "done"}));
    EXPECT_EQ(App()->shown, std::vector<std::string>{"handler failed"});
    EXPECT_FALSE(std::filesystem::exists("dump.htm"));

    // An exception from the end handler goes the same way; the next run works.
    App()->shown.clear();
    collector.SetOnData({});
    int ends = 0;
    collector.SetOnCollectDone([&](TObject*) {
        ++ends;
        throw Exception("done handler failed");
    });
    collector.ThreadCollect();
    // This handler does not call Record, so WaitForDone would not see it. The counter rises before
    // the throw, but the condition is looked at after the event has been handled, when the text is
    // already in the list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends == 1; }, 20000));
    EXPECT_EQ(App()->shown, std::vector<std::string>{"done handler failed"});
    collector.SetOnCollectDone([this](TObject* sender) { Record(sender, "done"); });
    collector.ThreadCollect();
    // Two, not three: the first run and this one record done, the one in between raised ends
    // instead.
    EXPECT_TRUE(WaitForDone(2));
}

TEST_F(BackgroundTest, WorkersLeaveNoThreadBehind)
{
    web.Route("/a", Page(kPage));
    AddItem(web.url("/a"));
    collector.SetOnCollectDone({}); // unassigned: the worker still goes
    std::mutex mutex;
    std::vector<pid_t> workers;
    collector.SetOnData([&](TObject*, std::int32_t, std::string) {
        const std::lock_guard lock(mutex);
        workers.push_back(gettid());
    });
    for (int run = 0; run < 20; ++run)
        collector.ThreadCollect();
    collector.WaitForCollect();
    // Leaked worker objects would show in the LeakSanitizer run.
    ASSERT_EQ(workers.size(), 20U);
    // Needs no lock: the runs that wrote the list have ended.
    for (const pid_t worker : workers)
        EXPECT_FALSE(ThreadExists(worker)) << worker;
    EXPECT_EQ(web.Hits("/a"), 20);
}

TEST_F(BackgroundTest, WaitForCollectReturnsOnceTheWorkerThreadHasEnded)
{
    web.Route("/a", Page(kPage));
    AddItem(web.url("/a"));
    std::atomic<pid_t> worker = 0;
    collector.SetOnData([&](TObject*, std::int32_t, std::string) { worker = gettid(); });
    EXPECT_FALSE(collector.Collecting());
    collector.ThreadCollect();
    EXPECT_TRUE(collector.Collecting());
    collector.WaitForCollect();
    EXPECT_FALSE(collector.Collecting());
    // Compared without a Drain in between, so done must have been delivered inside WaitForCollect
    // itself.
    EXPECT_EQ(Names(), (std::vector<std::string>{"progress 0", "done"}))
        << "the end came during the wait";
    // A 0 would mean that the data handler did not run, and the look for its thread would prove
    // nothing.
    ASSERT_NE(worker, 0);
    EXPECT_FALSE(ThreadExists(worker));
}

TEST_F(BackgroundTest, DestroyingTheCollectorDuringARunWaitsForIt)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    loopback::HttpServer gated([&](const loopback::HttpRequest&) {
        released.wait_for(kLimit);
        return Page(kPage);
    });
    std::atomic<int> events = 0;
    std::atomic<int> afterDestruction = 0;
    std::atomic<bool> destroyed = false;
    const auto count = [&] {
        ++events;
        afterDestruction += destroyed ? 1 : 0;
    };
    auto doomed = std::make_unique<TSkimlet>(nullptr);
    TSkimletItem* item = doomed->Data()->Add();
    item->SetURL(gated.url("/a"));
    item->SetScanFirst("<TD>Last</TD>");
    item->SetScanFrom("NOWRAP>&nbsp;");
    item->SetScanTo("</TD>");
    doomed->SetOnData([&](TObject*, std::int32_t, std::string) { count(); });
    doomed->SetOnCollectDone([&](TObject*) { count(); });

    doomed->ThreadCollect();
    // The page is held back until the destructor waits and processes messages.
    QTimer::singleShot(0, [&] { release.set_value(); });
    // The timer can fire only if the destructor processes events while it waits. If it merely
    // blocked, the page would stay held until kLimit and the UI thread could not take the done
    // event.
    doomed.reset();
    // Set once the destructor has returned, so a handler that runs later, such as in the Drain,
    // adds to afterDestruction.
    destroyed = true;
    Drain();
    EXPECT_EQ(events, 2) << "data and done, both before the collector went";
    EXPECT_EQ(afterDestruction, 0);
}

TEST_F(BackgroundTest, DoneHandlerMayDestroyItsCollector)
{
    web.Route("/a", Page(kPage));
    auto* doomed = new TSkimlet(nullptr);
    TSkimletItem* item = doomed->Data()->Add();
    item->SetURL(web.url("/a"));
    std::atomic<pid_t> worker = 0;
    doomed->SetOnProgress([&](TObject*, std::int32_t) { worker = gettid(); });
    bool destroyed = false;
    doomed->SetOnCollectDone([&](TObject*) {
        delete doomed;
        destroyed = true;
    });
    doomed->ThreadCollect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return destroyed; }, kLimitMs));
    Drain(); // joins the worker that waited for the handler
    ASSERT_NE(worker, 0);
    EXPECT_FALSE(ThreadExists(worker));
}

// Waiting in these handlers would never end: the worker would wait for its own run, and the UI
// thread for a run whose done handler has not returned. Both calls raise instead.
TEST_F(BackgroundTest, WaitForCollectRefusesToWaitForItself)
{
    web.Route("/a", Page(kPage));
    AddItem(web.url("/a"));
    collector.SetOnData(
        [this](TObject*, std::int32_t, std::string) { collector.WaitForCollect(); });
    collector.SetOnCollectDone([this](TObject* sender) {
        Record(sender, "done");
        collector.WaitForCollect();
    });
    collector.ThreadCollect();
    collector.WaitForCollect();
    Drain();
    EXPECT_EQ(Names(), (std::vector<std::string>{"progress 0", "done"}));
    EXPECT_EQ(App()->shown,
              (std::vector<std::string>{"WaitForCollect cannot wait inside a collection run",
                                        "WaitForCollect cannot wait inside OnCollectDone"}));
}

// Start sequences whose runs each end with exactly one OnCollectDone, counted
// after the wait and one drain of the UI thread's events.
struct StartSequence
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    int startedAtOnce;
    int startedFromDone; // further runs, each from the previous done handler
    // The handler throws an int, which is no std::exception.
    bool dataThrows;
    bool doneThrows;
    std::size_t shown; // exceptions that reach the default handling
};

class EndNotificationTest : public BackgroundTest, public testing::WithParamInterface<StartSequence>
{};

// With one item per run, each run gives one "progress 0" and one "done", so both counts equal the
// number of runs, whatever the handlers throw.
TEST_P(EndNotificationTest, EachRunEndsWithExactlyOneDoneOnTheUIThread)
{
    const StartSequence& sequence = GetParam();
    web.Route("/a", Page(kPage));
    AddItem(web.url("/a"));
    if (sequence.dataThrows) {
        collector.SetOnData([this](TObject* sender, std::int32_t i, std::string) {
            Record(sender, "data " + std::to_string(i));
            throw 42;
        });
    }
    int fromDone = sequence.startedFromDone;
    collector.SetOnCollectDone([&](TObject* sender) {
        Record(sender, "done");
        // Counts down at each done: from 1, the first done starts a run, and the second finds 0
        // and starts none. The start comes before a possible throw.
        if (fromDone-- > 0)
            collector.ThreadCollect();
        if (sequence.doneThrows)
            throw Exception("done handler failed");
    });
    for (int run = 0; run < sequence.startedAtOnce; ++run)
        collector.ThreadCollect();
    collector.WaitForCollect();
    Drain();

    const std::size_t runs = std::size_t(sequence.startedAtOnce + sequence.startedFromDone);
    EXPECT_EQ(Count("done"), runs);
    EXPECT_EQ(Count("progress 0"), runs);
    // Checks both directions: done on the UI thread, progress and data off it.
    for (const Event& event : Events())
        EXPECT_EQ(event.onUIThread, event.what == "done") << event.what;
    EXPECT_EQ(App()->shown.size(), sequence.shown);
    EXPECT_FALSE(collector.Collecting());
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, EndNotificationTest,
    testing::Values(StartSequence{"single", 1, 0, false, false, 0},
                    StartSequence{"twoInARow", 2, 0, false, false, 0},
                    StartSequence{"nextFromTheDoneHandler", 1, 1, false, false, 0},
                    StartSequence{"throwingDataHandler", 1, 0, true, false, 1},
                    StartSequence{"throwingDoneHandler", 1, 0, false, true, 1}),
    [](const testing::TestParamInfo<StartSequence>& info) { return info.param.name; });

// Hands each value to the UI thread through a blocking queued call; the value
// itself goes under a lock of its own, which ThreadSanitizer can see.
class UIThreadList : public QObject
{
    Q_OBJECT
public:
    // For the worker: returns after the UI thread has run TakeOver. On the UI thread itself a
    // blocking queued call would wait for itself, so handlers there use Add.
    void HandOver(std::string value)
    {
        {
            // Released before the call below; held across it, TakeOver would wait for the lock and
            // HandOver for TakeOver.
            const std::lock_guard lock(m_mutex);
            m_pending = std::move(value);
        }
        QMetaObject::invokeMethod(this, "TakeOver", Qt::BlockingQueuedConnection);
    }
    void Add(std::string value) { values.push_back(std::move(value)); }

    std::vector<std::string> values; // UI thread only

private:
    Q_INVOKABLE void TakeOver()
    {
        const std::lock_guard lock(m_mutex);
        values.push_back(m_pending);
    }

    std::mutex m_mutex;
    // One slot is enough for one worker, which cannot hand over the next value until this one is
    // taken.
    std::string m_pending;
};

// Two collectors compete: the fixture's in the background and front on the UI thread. The
// background run is stopped in its first page until front waits. If front blocked without
// processing events, the timer could not release the page, nor could the UI thread take the values
// handed over.
TEST_F(BackgroundTest, RunOnTheUIThreadWaitsForABackgroundRunAndKeepsTheUILive)
{
    std::promise<void> asked;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    loopback::HttpServer pages([&](const loopback::HttpRequest& request) {
        if (request.target == "/bg0") {
            asked.set_value();
            released.wait_for(kLimit);
        }
        return Page("<TD>Last</TD>NOWRAP>&nbsp;" + request.target + "</TD>");
    });
    UIThreadList list;
    AddItem(pages.url("/bg0"));
    AddItem(pages.url("/bg1"));
    collector.SetOnData(
        [&](TObject*, std::int32_t, std::string data) { list.HandOver(std::move(data)); });
    TSkimlet front(nullptr);
    for (const char* path : {"/ui0", "/ui1"}) {
        TSkimletItem* item = front.Data()->Add();
        item->SetURL(pages.url(path));
        item->SetScanFirst("<TD>Last</TD>");
        item->SetScanFrom("NOWRAP>&nbsp;");
        item->SetScanTo("</TD>");
    }
    front.SetOnData([&](TObject*, std::int32_t, std::string data) { list.Add(std::move(data)); });

    collector.ThreadCollect();
    // The background run holds the dump file once its first page is asked for.
    ASSERT_EQ(asked.get_future().wait_for(kLimit), std::future_status::ready);
    bool nestedRefused = false;
    QTimer::singleShot(0, [&] { // runs while front waits for its turn
        try {
            front.Collect();
        } catch (const EInvalidOperation&) {
            nestedRefused = true;
        }
        release.set_value();
    });
    front.Collect();
    collector.WaitForCollect();
    EXPECT_TRUE(nestedRefused) << "a run inside a waiting run on the same thread";
    // Each value is the path of its page, so the list shows that the background run finished
    // before front fetched.
    EXPECT_EQ(list.values, (std::vector<std::string>{"/bg0", "/bg1", "/ui0", "/ui1"}));
    EXPECT_EQ(Count("done"), 1U);
}

// A thread that does nothing and counts its destruction.
class EmptyThread : public TThread
{
public:
    explicit EmptyThread(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}
    ~EmptyThread() override { ++m_destroyed; }

protected:
    void Execute() override {}

private:
    std::atomic<int>& m_destroyed;
};

TEST(FreeOnTerminateTest, QuickThreadsAreDestroyedAndJoined)
{
    // Each thread may be gone before Start returns: Start must not touch it.
    std::atomic<int> destroyed = 0;
    TThreadGroup group;
    constexpr int kThreads = 1000;
    for (int i = 0; i < kThreads; ++i) {
        auto* thread = new EmptyThread(destroyed);
        // The thread deletes itself at its end, so the pointer must not be used after Start.
        thread->SetFreeOnTerminate(true);
        thread->SetGroup(group);
        thread->Start();
    }
    group.WaitFor();
    EXPECT_EQ(group.Count(), 0);
    EXPECT_EQ(destroyed, kThreads);
}

// Synchronizes once and keeps what came of it.
class SynchronizingThread : public TThread
{
public:
    explicit SynchronizingThread(std::string& outcome) : m_outcome(outcome) {}

protected:
    void Execute() override
    {
        try {
            // Runs on the UI thread while this one waits, so the two places that write m_outcome
            // do not meet.
            Synchronize([this] { m_outcome = "ran"; });
        } catch (const EThread& e) {
            m_outcome = e.what();
        }
    }

private:
    std::string& m_outcome;
};

// Drops every call posted to the application, as its destruction does.
class CallDropper : public QObject
{
public:
    // Returning true stops an event before the application sees it. Queued calls arrive as
    // MetaCall events; other kinds pass.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        return watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall;
    }
};

TEST(SynchronizeTest, ACallTheApplicationDropsRaisesEThread)
{
    // The pass without the filter shows that the call does run, so the outcome of the other pass
    // is due to the drop.
    for (const bool drop : {false, true}) {
        // Lives for one pass; its destructor takes the filter off again.
        CallDropper dropper;
        if (drop)
            QCoreApplication::instance()->installEventFilter(&dropper);
        std::string outcome;
        TThreadGroup group;
        auto* thread = new SynchronizingThread(outcome);
        thread->SetFreeOnTerminate(true);
        thread->SetGroup(group);
        thread->Start();
        group.WaitFor(); // processes the UI thread's events: the call runs or is dropped
        EXPECT_EQ(outcome, drop ? "The application dropped a call to its UI thread unrun" : "ran");
    }
}

} // namespace

int main(int argc, char** argv)
{
    ClearProxyEnvironment();
    // Takes its own flags out of argc and argv before the application reads them.
    testing::InitGoogleTest(&argc, argv);
    RecordingApp app(argc, argv);
    return RUN_ALL_TESTS();
}

#include "thread_test.moc"

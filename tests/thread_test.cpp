// Background runs: the worker, its events' threads and order, its end on the
// UI thread, and what it leaves behind. A real QCoreApplication is the UI
// thread; pages come from a real server on 127.0.0.1.
#include "framework/application.h"
#include "framework/exceptions.h"
#include "skimlet/skimlet.h"
#include "support/environment.h"
#include "support/router.h"
#include "support/workdir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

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
    return static_cast<RecordingApp*>(QCoreApplication::instance());
}

const std::string kPage = "<TD>Last</TD>NOWRAP>&nbsp;12.5</TD>";
constexpr auto kLimit = std::chrono::seconds(20);

std::size_t ThreadsInProcess()
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                  std::filesystem::directory_iterator()));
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

    ~BackgroundTest() override
    {
        // A worker ends a moment after its last hand-over: let it go before
        // the collector and the server do.
        EXPECT_TRUE(WaitForThreads(m_threadsAtStart));
    }

    void AddItem(const std::string& url)
    {
        TSkimletItem* item = collector.Data()->Add();
        item->SetURL(url);
        item->SetScanFirst("<TD>Last</TD>");
        item->SetScanFrom("NOWRAP>&nbsp;");
        item->SetScanTo("</TD>");
    }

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

    bool WaitForDone(std::size_t runs = 1)
    {
        return QTest::qWaitFor([&] { return Count("done") >= runs; }, int(kLimit.count() * 1000));
    }

    // Worker threads end a moment after their last hand-over.
    static bool WaitForThreads(std::size_t count)
    {
        return QTest::qWaitFor([&] { return ThreadsInProcess() <= count; },
                               int(kLimit.count() * 1000));
    }

    ScopedWorkDir dir;
    Router web;
    TSkimlet collector{nullptr};

private:
    const std::thread::id m_uiThread = std::this_thread::get_id();
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    const std::size_t m_threadsAtStart = ThreadsInProcess();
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
    const std::size_t threadsBefore = ThreadsInProcess();

    collector.ThreadCollect();
    EXPECT_TRUE(Events().empty()) << "ThreadCollect waited for the run";
    release.set_value();
    ASSERT_TRUE(WaitForDone());
    QTest::qWait(50); // room for a wrong second end notification

    const auto events = Events();
    EXPECT_EQ(Names(), (std::vector<std::string>{"progress 0", "data 0 12.5", "error 1 404",
                                                 "progress 2", "data 2 12.5", "done"}));
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
        EXPECT_FALSE(events[i].onUIThread) << events[i].what;
    EXPECT_TRUE(events.back().onUIThread);
    EXPECT_FALSE(std::filesystem::exists("dump.htm")) << "done before the run's clean-up";
    EXPECT_TRUE(WaitForThreads(threadsBefore));
}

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
    QCoreApplication::processEvents();
    EXPECT_EQ(Names(), (std::vector<std::string>{"progress 0", "data 0 12.5"}));
}

TEST_F(BackgroundTest, BusyUIThreadDelaysDoneUntilItProcessesEvents)
{
    web.Route("/a", Page(kPage));
    AddItem(web.url("/a"));
    collector.ThreadCollect();
    // Busy, not processing events: the worker finishes its run and waits.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (Count("data 0 12.5") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(Count("data 0 12.5"), 1U);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Count("done"), 0U);
    QCoreApplication::processEvents();
    EXPECT_EQ(Count("done"), 1U);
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
        if (name != "done")
            items.push_back(name);
    }
    const std::vector<std::string> run = {"progress 0", "data 0 12.5", "progress 1",
                                          "data 1 12.5"};
    std::vector<std::string> twice = run;
    twice.insert(twice.end(), run.begin(), run.end());
    EXPECT_EQ(items, twice);
}

TEST_F(BackgroundTest, DoneHandlerMayStartTheNextRun)
{
    web.Route("/a", Page(kPage));
    AddItem(web.url("/a"));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends == 1; }, 20000));
    EXPECT_EQ(App()->shown, std::vector<std::string>{"done handler failed"});
    collector.SetOnCollectDone([this](TObject* sender) { Record(sender, "done"); });
    collector.ThreadCollect();
    EXPECT_TRUE(WaitForDone(2));
}

TEST_F(BackgroundTest, WorkersLeaveNoThreadBehind)
{
    web.Route("/a", Page(kPage));
    AddItem(web.url("/a"));
    collector.SetOnCollectDone({}); // unassigned: the worker still goes
    const std::size_t threadsBefore = ThreadsInProcess();
    for (int run = 0; run < 20; ++run)
        collector.ThreadCollect();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Count("data 0 12.5") == 20; }, 20000));
    // Leaked worker objects would show in the LeakSanitizer run.
    EXPECT_TRUE(WaitForThreads(threadsBefore));
    EXPECT_EQ(web.Hits("/a"), 20);
}

} // namespace

int main(int argc, char** argv)
{
    ClearProxyEnvironment();
    testing::InitGoogleTest(&argc, argv);
    RecordingApp app(argc, argv);
    return RUN_ALL_TESTS();
}

// Runs that survive what a host and the file system do to them: items
// destroyed in the middle of a run on the UI thread, and a dump.htm that is a
// directory, a link, or shrinks while its page is scanned.
#include "framework/exceptions.h"
#include "skimlet/skimlet.h"
#include "support/router.h"
#include "support/workdir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string kFirst = "<TD>Last</TD>";
const std::string kFrom = "NOWRAP>&nbsp;";
const std::string kTo = "</TD>";

std::string Quote(const std::string& value, std::size_t size = 0)
{
    const std::string tail = "<TR>" + kFirst + "<TD " + kFrom + value + kTo + "</TR>";
    return std::string(size > tail.size() ? size - tail.size() : 0, '.') + tail;
}

class RunSafetyTest : public testing::Test
{
protected:
    RunSafetyTest()
    {
        collector.SetOnProgress([this](TObject*, std::int32_t i) {
            events.push_back("progress " + std::to_string(i));
        });
        collector.SetOnData([this](TObject*, std::int32_t i, std::string data) {
            events.push_back("data " + std::to_string(i) + " " + data);
        });
        collector.SetOnCollectError([this](TObject*, std::int32_t i, std::int32_t code) {
            events.push_back("error " + std::to_string(i) + " " + std::to_string(code));
        });
    }

    // Items on /1, /2, ... whose pages hold the values "1", "2", ...
    void AddQuotes(int count)
    {
        for (int n = 1; n <= count; ++n) {
            const std::string path = "/" + std::to_string(n);
            web.Route(path, Page(Quote(std::to_string(n))));
            AddItem(web.url(path));
        }
    }

    void AddItem(const std::string& url)
    {
        TSkimletItem* item = collector.Data()->Add();
        item->SetURL(url);
        item->SetScanFirst(kFirst);
        item->SetScanFrom(kFrom);
        item->SetScanTo(kTo);
    }

    // The message of the EListError that ends the run; empty when none does.
    std::string ListErrorOfRun()
    {
        try {
            collector.Collect();
        } catch (const EListError& e) {
            return e.what();
        }
        return {};
    }

    std::vector<std::string> Values() const
    {
        std::vector<std::string> values;
        for (std::int32_t i = 0; i < collector.Data()->Count(); ++i)
            values.push_back(collector.Data()->Items(i)->Value());
        return values;
    }

    ScopedWorkDir dir;
    Router web;
    TSkimlet collector{nullptr};
    std::vector<std::string> events;
};

TEST_F(RunSafetyTest, ListClearedByATimerDuringTheFirstFetch)
{
    AddQuotes(3);
    int requestsWhenCleared = -1;
    QTimer::singleShot(0, qApp, [&] {
        requestsWhenCleared = static_cast<int>(web.server().requests().size());
        collector.Data()->Clear();
    });
    EXPECT_EQ(ListErrorOfRun(), "List index out of bounds (1)");
    EXPECT_EQ(requestsWhenCleared, 1) << "not cleared while the first page was fetched";
    EXPECT_EQ(events, std::vector<std::string>{});
    EXPECT_EQ(collector.Data()->Count(), 0);
    EXPECT_EQ(web.Hits("/1"), 1);
    EXPECT_EQ(web.server().requests().size(), 1U);
    EXPECT_FALSE(std::filesystem::exists("dump.htm"));
    // The run let go of the dump file: the next one goes ahead.
    AddItem(web.url("/2"));
    collector.Collect();
    EXPECT_EQ(events, (std::vector<std::string>{"progress 0", "data 0 2"}));
}

TEST_F(RunSafetyTest, OnProgressDeletesTheCurrentItem)
{
    AddQuotes(3);
    collector.SetOnProgress([this](TObject*, std::int32_t i) {
        events.push_back("progress " + std::to_string(i));
        if (i == 0)
            collector.Data()->Delete(0);
    });
    // The item that was at 2 moved up to 1 and is visited there; the one
    // that was at 1 is passed over, and position 2 is gone.
    EXPECT_EQ(ListErrorOfRun(), "List index out of bounds (2)");
    EXPECT_EQ(events, (std::vector<std::string>{"progress 0", "progress 1", "data 1 3"}));
    EXPECT_EQ(Values(), (std::vector<std::string>{"", "3"}));
    EXPECT_EQ(web.Hits("/2"), 0);
    EXPECT_FALSE(std::filesystem::exists("dump.htm"));
}

TEST_F(RunSafetyTest, HandlersReplaceOrClearTheirOwnEventWhileTheyRun)
{
    AddQuotes(2);
    // Each handler reads a capture on the heap after assigning its own event
    // anew: the handler that runs must live until it returns.
    const TSkimletDataEvent replacement = [this](TObject*, std::int32_t i, std::string data) {
        events.push_back("replacement " + std::to_string(i) + " " + data);
    };
    collector.SetOnProgress([this, tag = std::string(64, 'p')](TObject*, std::int32_t i) {
        collector.SetOnProgress({});
        events.push_back(tag.substr(0, 1) + " " + std::to_string(i));
    });
    collector.SetOnData([this, &replacement, tag = std::string(64, 'd')](TObject*, std::int32_t i,
                                                                         std::string data) {
        collector.SetOnData(replacement);
        events.push_back(tag.substr(0, 1) + " " + std::to_string(i) + " " + data);
    });
    collector.Collect();
    EXPECT_EQ(events, (std::vector<std::string>{"p 0", "d 0 1", "replacement 1 2"}));
}

TEST_F(RunSafetyTest, CollectorDestroyedByItsHostEndsTheRun)
{
    web.Route("/1", Page(Quote("1")));
    web.Route("/2", Page(Quote("2")));
    enum When
    {
        DuringTheFetch,
        InOnProgress,
        InOnData
    };
    const struct
    {
        When when;
        std::vector<std::string> events;
    } cases[] = {
        {DuringTheFetch, {}},
        {InOnProgress, {"progress 0"}},
        {InOnData, {"progress 0", "data 0 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        std::vector<std::string> seen;
        QPointer<TSkimlet> doomed = new TSkimlet(nullptr);
        for (const char* path : {"/1", "/2"}) {
            TSkimletItem* item = doomed->Data()->Add();
            item->SetURL(web.url(path));
            item->SetScanFirst(kFirst);
            item->SetScanFrom(kFrom);
            item->SetScanTo(kTo);
        }
        doomed->SetOnProgress([&](TObject*, std::int32_t i) {
            seen.push_back("progress " + std::to_string(i));
            if (c.when == InOnProgress)
                delete doomed.data();
        });
        doomed->SetOnData([&](TObject*, std::int32_t i, std::string data) {
            seen.push_back("data " + std::to_string(i) + " " + data);
            if (c.when == InOnData)
                delete doomed.data();
        });
        if (c.when == DuringTheFetch)
            QTimer::singleShot(0, qApp, [&] { delete doomed.data(); });
        const int hitsBefore = web.Hits("/2");

        doomed->Collect();
        EXPECT_TRUE(doomed.isNull());
        EXPECT_EQ(seen, c.events);
        EXPECT_EQ(web.Hits("/2"), hitsBefore) << "the run went on";
        EXPECT_FALSE(std::filesystem::exists("dump.htm"));
    }
}

TEST_F(RunSafetyTest, DirectoryNamedLikeTheDumpFileIsAnErrorAndStays)
{
    AddQuotes(1);
    std::filesystem::create_directory("dump.htm");
    try {
        collector.Collect();
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), "Cannot create file dump.htm: Is a directory");
    }
    EXPECT_TRUE(std::filesystem::is_directory("dump.htm"));
    EXPECT_EQ(events, std::vector<std::string>{});
}

// The new page takes dump.htm's place by swapping names with what is there:
// a directory that came during the download must go back, with its content.
TEST_F(RunSafetyTest, DirectoryThatComesDuringTheDownloadStays)
{
    AddQuotes(1);
    // Runs at the first message processing of the body's read loop, once the
    // page is being written.
    QTimer::singleShot(0, qApp, [] {
        std::filesystem::create_directory("dump.htm");
        WriteFile("dump.htm/kept.txt", "kept");
    });
    try {
        collector.Collect();
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), "Cannot create file dump.htm: Is a directory");
    }
    EXPECT_EQ(ReadFile("dump.htm/kept.txt"), "kept");
    for (const auto& entry : std::filesystem::directory_iterator("."))
        EXPECT_EQ(entry.path().filename(), "dump.htm") << "left behind";
}

struct LinkCase
{
    const char* name;
    void (*link)(const std::filesystem::path& target, const std::filesystem::path& link);
};

class DumpFileLinkTest : public RunSafetyTest, public testing::WithParamInterface<LinkCase>
{};

TEST_P(DumpFileLinkTest, IsReplacedNotWrittenThrough)
{
    AddQuotes(2);
    WriteFile("target.txt", "known content");
    GetParam().link("target.txt", "dump.htm");
    collector.Collect();
    EXPECT_EQ(events,
              (std::vector<std::string>{"progress 0", "data 0 1", "progress 1", "data 1 2"}));
    EXPECT_EQ(ReadFile("target.txt"), "known content");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("dump.htm")));
}

INSTANTIATE_TEST_SUITE_P(Links, DumpFileLinkTest,
                         testing::Values(LinkCase{"Symbolic",
                                                  [](const auto& target, const auto& link) {
                                                      std::filesystem::create_symlink(target, link);
                                                  }},
                                         LinkCase{"Hard",
                                                  [](const auto& target, const auto& link) {
                                                      std::filesystem::create_hard_link(target,
                                                                                        link);
                                                  }}),
                         [](const testing::TestParamInfo<LinkCase>& info) {
                             return info.param.name;
                         });

// Large enough that a page buffer mapping the file would read past its new
// end: the scan must see the bytes as loaded.
TEST_F(RunSafetyTest, PageThatShrinksUnderTheScan)
{
    const std::size_t size = 1 << 20;
    web.Route("/big", Page(Quote("9.75", size)));
    AddItem(web.url("/big"));
    AddItem(web.url("/big")); // shares the page: loads the file again
    collector.SetOnProgress([this](TObject*, std::int32_t i) {
        events.push_back("progress " + std::to_string(i));
        std::filesystem::resize_file("dump.htm", size / 2);
    });
    collector.Collect();
    // The first item scans the page it loaded; the second loads what is left,
    // which has lost its markers.
    EXPECT_EQ(events, (std::vector<std::string>{"progress 0", "data 0 9.75", "progress 1"}));
    EXPECT_EQ(Values(), (std::vector<std::string>{"9.75", ""}));
    EXPECT_FALSE(std::filesystem::exists("dump.htm"));
}

} // namespace

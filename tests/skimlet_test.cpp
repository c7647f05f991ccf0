// The collector: page fetches, collection runs and their events, against a
// real HTTP server on 127.0.0.1 and a real dump file in a temporary directory.
#include "framework/exceptions.h"
#include "skimlet/skimlet.h"
#include "support/router.h"
#include "support/workdir.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace {

const std::string kPage = "<TR><TD>Last</TD><TD NOWRAP>&nbsp;12.5</TD></TR>";

// Every event of a run, in order, as text.
struct EventLog
{
    explicit EventLog(TSkimlet& collector)
    {
        collector.SetOnProgress([this, &collector](TObject* sender, std::int32_t i) {
            Add(sender == &collector, "progress " + std::to_string(i));
        });
        collector.SetOnData([this, &collector](TObject* sender, std::int32_t i, std::string data) {
            Add(sender == &collector, "data " + std::to_string(i) + " " + data);
        });
        collector.SetOnCollectError([this, &collector](TObject* sender, std::int32_t i,
                                                       std::int32_t code) {
            Add(sender == &collector, "error " + std::to_string(i) + " " + std::to_string(code));
        });
    }
    void Add(bool senderIsCollector, std::string event)
    {
        EXPECT_TRUE(senderIsCollector) << event;
        events.push_back(std::move(event));
    }
    std::vector<std::string> events;
};

class CollectTest : public testing::Test
{
protected:
    TSkimletItem* AddItem(const std::string& url, const std::string& first = "<TD>Last</TD>",
                          const std::string& from = "NOWRAP>&nbsp;",
                          const std::string& to = "</TD>")
    {
        TSkimletItem* item = collector.Data()->Add();
        item->SetURL(url);
        item->SetScanFirst(first);
        item->SetScanFrom(from);
        item->SetScanTo(to);
        return item;
    }

    // A URL on which nothing listens.
    static std::string DeadURL()
    {
        loopback::HttpServer closed([](const loopback::HttpRequest&) { return Page(""); });
        return closed.url("/gone");
    }

    ScopedWorkDir dir;
    Router web;
    TSkimlet collector{nullptr};
    EventLog log{collector};
};

TEST(LoginURLTest, PutsEncodedCredentialsBehindHttpPrefixOnly)
{
    struct Case
    {
        const char *url, *user, *password, *expected;
    } cases[] = {
        {"http://h.test/a", "", "pw", "http://h.test/a"},
        {"http://h.test/a", "me", "", "http://me:@h.test/a"},
        {"http://h.test/a", "me", "pw", "http://me:pw@h.test/a"},
        {"HTTP://H.test/A", "me", "pw", "http://me:pw@H.test/A"},
        {"hTtP://h.test/", "me", "pw", "http://me:pw@h.test/"},
        {"https://h.test/", "me", "pw", "https://h.test/"},
        {"ftp://h.test/?u=http://x", "me", "pw", "ftp://h.test/?u=http://x"},
        {"http:/", "me", "pw", "http:/"},
        // Separators in a credential must not move the request to another host.
        {"http://h.test/", "a@b:c", "p/w@evil.test#?% \xc3\xa9",
         "http://a%40b%3Ac:p%2Fw%40evil.test%23%3F%25%20%C3%A9@h.test/"},
        {"http://h.test/", "x!$&'()*+,;=~._-", "y", "http://x!$&'()*+,;=~._-:y@h.test/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TSkimlet::LoginURL(c.url, c.user, c.password), c.expected) << c.url;
}

struct BodyCase
{
    std::size_t size;
    bool expected;
};

class FetchBodyTest : public CollectTest, public testing::WithParamInterface<BodyCase>
{};

TEST_P(FetchBodyTest, WritesTheBodyByteForByte)
{
    std::string body(GetParam().size, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 % 251); // zeros included
    web.Route("/p", Page(body));
    HINTERNET session = InternetOpenA("Skimlet", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(collector.FetchURL(session, web.url("/p"), "out.htm", 5), GetParam().expected);
    InternetCloseHandle(session);
    EXPECT_EQ(ReadFile("out.htm"), body);
    EXPECT_TRUE(log.events.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, FetchBodyTest,
                         testing::Values(BodyCase{0, false}, BodyCase{1, true},
                                         BodyCase{4096, true}, BodyCase{4097, true},
                                         BodyCase{10000, true}, BodyCase{3 * 4096, true}));

TEST_F(CollectTest, FetchReportsFailuresAndLeavesTheFileAlone)
{
    web.Route("/299", Page("two-nine-nine", 299));
    web.Route("/300", Page("moved", 300));
    HINTERNET session = InternetOpenA("Skimlet", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    WriteFile("out.htm", "earlier page");
    EXPECT_FALSE(collector.FetchURL(session, web.url("/300"), "out.htm", 1));
    EXPECT_FALSE(collector.FetchURL(session, web.url("/missing"), "out.htm", 2));
    EXPECT_FALSE(collector.FetchURL(session, DeadURL(), "out.htm", 3));
    EXPECT_FALSE(collector.FetchURL(session, "file:///etc/hostname", "out.htm", 4));
    EXPECT_EQ(ReadFile("out.htm"), "earlier page");
    EXPECT_TRUE(collector.FetchURL(session, web.url("/299"), "out.htm", 5));
    EXPECT_EQ(ReadFile("out.htm"), "two-nine-nine");
    InternetCloseHandle(session);
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"error 1 300", "error 2 404", "error 3 -1", "error 4 -1"}));
}

TEST_F(CollectTest, FetchKeepsWhatArrivedBeforeTheConnectionBroke)
{
    const std::string body(10000, 'b');
    auto cut = Page(body);
    cut.cutAfter = 5000;
    web.Route("/cut", cut);
    auto none = Page(body);
    none.cutAfter = 0;
    web.Route("/none", none);
    HINTERNET session = InternetOpenA("Skimlet", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    EXPECT_TRUE(collector.FetchURL(session, web.url("/cut"), "cut.htm", 0));
    EXPECT_FALSE(collector.FetchURL(session, web.url("/none"), "none.htm", 1));
    InternetCloseHandle(session);
    EXPECT_EQ(ReadFile("cut.htm"), body.substr(0, 5000));
    EXPECT_TRUE(std::filesystem::exists("none.htm"));
    EXPECT_EQ(ReadFile("none.htm"), "");
    EXPECT_TRUE(log.events.empty());
}

TEST_F(CollectTest, FetchOnTheUIThreadProcessesPendingEventsFirst)
{
    web.Route("/p", Page(kPage));
    HINTERNET session = InternetOpenA("Skimlet", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    bool ran = false;
    QMetaObject::invokeMethod(
        qApp, [&] { ran = true; }, Qt::QueuedConnection);
    std::thread worker([&] { collector.FetchURL(session, web.url("/p"), "w.htm", 0); });
    worker.join();
    EXPECT_FALSE(ran) << "a worker's fetch processed UI events";
    collector.FetchURL(session, web.url("/p"), "u.htm", 0);
    EXPECT_TRUE(ran);
    InternetCloseHandle(session);
}

TEST_F(CollectTest, RunRaisesEventsInOrderAndRemovesTheDumpFile)
{
    web.Route("/a", Page(kPage));
    web.Route("/b", Page("<TD>Last</TD>x NOWRAP>&nbsp; 7 </TD>"));
    AddItem(web.url("/a"));
    AddItem(web.url("/nothing"));
    AddItem(web.url("/b"));
    AddItem(web.url("/b"), "<TD>Last</TD>", "x", "NOWRAP");
    collector.Collect();
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"progress 0", "data 0 12.5", "error 1 404", "progress 2",
                                        "data 2  7 ", "progress 3", "data 3  "}));
    EXPECT_EQ(collector.Data()->Items(0)->Value(), "12.5");
    EXPECT_EQ(collector.Data()->Items(2)->Value(), " 7 ");
    EXPECT_EQ(web.Hits("/b"), 1);
    EXPECT_FALSE(std::filesystem::exists("dump.htm"));
}

struct CutCase
{
    const char* name;
    std::string page, first, from, to;
    std::optional<std::string> value;
};

class CutTest : public CollectTest, public testing::WithParamInterface<CutCase>
{};

TEST_P(CutTest, CutsTheValueBetweenTheMarkers)
{
    const CutCase& c = GetParam();
    web.Route("/p", Page(c.page));
    TSkimletItem* item = AddItem(web.url("/p"), c.first, c.from, c.to);
    collector.Collect();
    if (c.value) {
        EXPECT_EQ(log.events, (std::vector<std::string>{"progress 0", "data 0 " + *c.value}));
        EXPECT_EQ(item->Value(), *c.value);
    } else {
        EXPECT_EQ(log.events, std::vector<std::string>{"progress 0"});
        EXPECT_EQ(item->Value(), "");
    }
}

const std::string kFarPage = std::string(4090, '.') + "FIRST" + std::string(5000, '.') + "<b>" +
                             std::string("v\0l", 3) + "</b>";

INSTANTIATE_TEST_SUITE_P(
    Cases, CutTest,
    testing::Values(CutCase{"Plain", kPage, "<TD>Last</TD>", "NOWRAP>&nbsp;", "</TD>", "12.5"},
                    CutCase{"FromOnlyBeforeFirst", "F>1</ L F 2", "L", "F>", "</", std::nullopt},
                    CutCase{"ToOnlyBeforeFrom", "L </ F> 3", "L", "F>", "</", std::nullopt},
                    CutCase{"EndRightAfterFrom", "L F></", "L", "F>", "</", ""},
                    CutCase{"FirstMatchesWin", "L F>1</ L F>2</", "L", "F>", "</", "1"},
                    CutCase{"CaseCounts", "l f>1</", "L", "F>", "</", std::nullopt},
                    CutCase{"EmptyFirst", "L F>1</", "", "F>", "</", std::nullopt},
                    CutCase{"EmptyTo", "L F>1</", "L", "F>", "", std::nullopt},
                    CutCase{"MarkerLongerThanPage", "ab", "abc", "b", "c", std::nullopt},
                    CutCase{"MarkersOverlapNotCounted", "ab", "ab", "b", "", std::nullopt},
                    CutCase{"ZerosAndReadBoundaries", kFarPage, "FIRST", "<b>", "</b>",
                            std::string("v\0l", 3)},
                    CutCase{"NothingDecoded", "L F> &amp; <i>x</i> \r\n<END", "L", "F>", "<END",
                            " &amp; <i>x</i> \r\n"}),
    [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

TEST_F(CollectTest, SharedURLIsFetchedOnceAndItsFailureReportedOnce)
{
    web.Route("/a", Page(kPage));
    web.Route("/B", Page(kPage));
    web.Route("/b", Page(kPage));
    for (const char* path : {"/a", "/a", "/a", "/B", "/b", "/a", "/bad", "/bad"})
        AddItem(web.url(path));
    collector.Collect();
    EXPECT_EQ(web.Hits("/a"), 2);
    EXPECT_EQ(web.Hits("/B"), 1);
    EXPECT_EQ(web.Hits("/b"), 1);
    EXPECT_EQ(web.Hits("/bad"), 1);
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "data 0 12.5") +
                  std::count(log.events.begin(), log.events.end(), "data 2 12.5"),
              2);
    EXPECT_EQ(log.events.back(), "error 6 404");
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "progress 7"), 0);
}

TEST_F(CollectTest, LeadingEmptyURLsAreSkippedButALaterOneIsTried)
{
    web.Route("/a", Page(kPage));
    AddItem("");
    AddItem("");
    AddItem(web.url("/a"));
    AddItem("");
    collector.Collect();
    EXPECT_EQ(log.events, (std::vector<std::string>{"progress 2", "data 2 12.5", "error 3 -1"}));
}

TEST_F(CollectTest, FailedFetchKeepsTheEarlierValue)
{
    auto flaky = Page(kPage);
    web.Route("/a", flaky);
    TSkimletItem* item = AddItem(web.url("/a"));
    collector.Collect();
    ASSERT_EQ(item->Value(), "12.5");
    log.events.clear();
    item->SetURL(web.url("/gone"));
    collector.Collect();
    EXPECT_EQ(item->Value(), "12.5");
    EXPECT_EQ(log.events, std::vector<std::string>{"error 0 404"});
}

TEST_F(CollectTest, DumpFileIsLeftAloneOnlyWhenNoSessionIsNeeded)
{
    WriteFile("dump.htm", "someone else's");
    collector.Collect(); // empty list
    EXPECT_EQ(ReadFile("dump.htm"), "someone else's");
    EXPECT_EQ(web.server().requests().size(), 0U);

    AddItem(web.url("/missing"));
    collector.Collect(); // a session, no page
    EXPECT_FALSE(std::filesystem::exists("dump.htm"));
}

TEST_F(CollectTest, ItemsAddedDuringARunAreNotVisited)
{
    web.Route("/a", Page(kPage));
    AddItem(web.url("/a"));
    collector.SetOnData([this](TObject*, std::int32_t, std::string) { AddItem(web.url("/a")); });
    collector.Collect();
    EXPECT_EQ(collector.Data()->Count(), 2);
    EXPECT_EQ(collector.Data()->Items(1)->Value(), "");
}

TEST_F(CollectTest, ProxyGetsTheRequestForTheItemsURL)
{
    web.Route("/q?Symbol=MSFT", Page(kPage));
    collector.SetProxy("127.0.0.1:" + std::to_string(web.server().port()));
    AddItem("http://quotes.test/q?Symbol=MSFT");
    collector.Collect();
    EXPECT_EQ(log.events, (std::vector<std::string>{"progress 0", "data 0 12.5"}));
    ASSERT_EQ(web.server().requests().size(), 1U);
    EXPECT_EQ(web.server().requests()[0].target, "http://quotes.test/q?Symbol=MSFT");
    EXPECT_EQ(web.server().requests()[0].header("User-Agent"), "Skimlet");
}

TEST_F(CollectTest, CredentialsWithSeparatorsReachTheServerIntact)
{
    web.Route("/a", Page(kPage));
    const std::string user = "a@b:c", password = "p/w@evil.test#?% \xc3\xa9";
    collector.SetProxyUserID(user);
    collector.SetProxyPassword(password);
    AddItem(web.url("/a"));
    collector.Collect();
    EXPECT_EQ(log.events, (std::vector<std::string>{"progress 0", "data 0 12.5"}));
    ASSERT_EQ(web.server().requests().size(), 1U);
    const std::string auth = web.server().requests()[0].header("Authorization");
    EXPECT_EQ(auth,
              "Basic " + QByteArray::fromStdString(user + ":" + password).toBase64().toStdString());
    EXPECT_EQ(collector.Data()->Items(0)->URL(), web.url("/a")); // never the login part
}

TEST_F(CollectTest, HandlerExceptionEndsTheRunAndReachesTheCaller)
{
    web.Route("/a", Page(kPage));
    AddItem(web.url("/a"));
    AddItem(web.url("/a"));
    collector.SetOnData(
        [](TObject*, std::int32_t, std::string) { throw std::runtime_error("handler failed"); });
    try {
        collector.Collect();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "handler failed");
    }
    EXPECT_EQ(log.events, std::vector<std::string>{"progress 0"});
    EXPECT_EQ(collector.Data()->Items(1)->Value(), "");
    EXPECT_FALSE(std::filesystem::exists("dump.htm"));
    // The run released the dump file: the next one goes ahead.
    collector.SetOnData({});
    EXPECT_NO_THROW(collector.Collect());
}

TEST_F(CollectTest, DumpFileErrorsAreRaised)
{
    web.Route("/a", Page(kPage));
    AddItem(web.url("/a"));
    AddItem(web.url("/a"));

    std::filesystem::create_directory("dump.htm"); // cannot be created as a file
    EXPECT_THROW(collector.Collect(), EInOutError);
    std::filesystem::remove("dump.htm");

    // The page vanishes before the second item, which shares it, is scanned.
    collector.SetOnProgress([](TObject*, std::int32_t) { std::filesystem::remove("dump.htm"); });
    try {
        collector.Collect();
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_STREQ(e.what(), "Cannot open file dump.htm");
    }
}

TEST_F(CollectTest, RunInsideARunOnTheSameThreadIsRefused)
{
    web.Route("/a", Page(kPage));
    AddItem(web.url("/a"));
    AddItem(web.url("/a"));
    std::string refused;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            try {
                collector.Collect();
            } catch (const EInvalidOperation& e) {
                refused = e.what();
            }
        },
        Qt::QueuedConnection);
    collector.Collect();
    EXPECT_EQ(refused, "A collection run is already under way on this thread");
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"progress 0", "data 0 12.5", "progress 1", "data 1 12.5"}));
}

TEST_F(CollectTest, RunsOnTwoThreadsTakeTurnsWithTheDumpFile)
{
    // Pages that trickle in, so that unguarded runs would overlap.
    for (const char* path : {"/1", "/2", "/3", "/4"}) {
        auto page = Page(std::string("<TD>Last</TD>NOWRAP>&nbsp;") + path + "</TD>" +
                         std::string(20000, ' '));
        page.pieceSize = 4000;
        page.pieceDelay = std::chrono::milliseconds(5);
        web.Route(path, page);
    }
    TSkimlet other(nullptr);
    EventLog otherLog(other);
    for (const char* path : {"/1", "/2"})
        AddItem(web.url(path));
    for (const char* path : {"/3", "/4"}) {
        TSkimletItem* item = other.Data()->Add();
        item->SetURL(web.url(path));
        item->SetScanFirst("<TD>Last</TD>");
        item->SetScanFrom("NOWRAP>&nbsp;");
        item->SetScanTo("</TD>");
    }
    for (int round = 0; round < 3; ++round) {
        std::thread worker([&] { other.Collect(); });
        collector.Collect();
        worker.join();
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(collector.Data()->Items(i)->Value(), "/" + std::to_string(i + 1));
        EXPECT_EQ(other.Data()->Items(i)->Value(), "/" + std::to_string(i + 3));
    }
    // Requests of one run never fall between those of the other.
    const auto requests = web.server().requests();
    ASSERT_EQ(requests.size(), 12U);
    for (std::size_t i = 0; i < requests.size(); i += 2) {
        const bool mine = requests[i].target <= "/2";
        EXPECT_EQ(requests[i + 1].target <= "/2", mine) << "requests " << i << " and " << i + 1;
    }
}

TEST_F(CollectTest, RunWaitsForAnotherProcessInTheSameDirectory)
{
    web.Route("/a", Page(kPage));
    AddItem(web.url("/a"));
    // Another process holds the directory's lock until its input ends.
    QProcess other;
    other.setWorkingDirectory(QString::fromStdString(dir.path()));
    other.start("flock", {"--exclusive", ".", "-c", "echo held; read line || true"});
    ASSERT_TRUE(other.waitForReadyRead(20000)) << other.errorString().toStdString();
    ASSERT_EQ(other.readLine().trimmed(), "held");

    std::optional<std::size_t> requestsWhileHeld;
    QTimer::singleShot(0, [&] { // runs while the run waits for its turn
        requestsWhileHeld = web.server().requests().size();
        other.closeWriteChannel();
    });
    collector.Collect();
    EXPECT_EQ(requestsWhileHeld, std::optional<std::size_t>(0));
    EXPECT_EQ(log.events, (std::vector<std::string>{"progress 0", "data 0 12.5"}));
    // The run's wait may have seen the other process end already.
    if (other.state() != QProcess::NotRunning) {
        EXPECT_TRUE(other.waitForFinished(20000));
    }
    EXPECT_EQ(other.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(other.exitCode(), 0);
}

} // namespace

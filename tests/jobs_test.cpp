// --jobs and --shard of the skimlet command, and the recipes for many machines:
// the real binary against servers on loopback addresses, compared with the
// run of one process over the same design.
#include "cli/parts/jobs.h"
#include "support/commandtest.h"
#include "support/router.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// N of the summary "N of M items without a value", 0 when there is none.
int WithoutValue(const std::string& err)
{
    const QRegularExpressionMatch summary =
        QRegularExpression("(\\d+) of \\d+ items without").match(QString::fromStdString(err));
    return summary.hasMatch() ? summary.captured(1).toInt() : 0;
}

// libcurl's reason for a refused connection says how long it took, which
// differs from run to run, with or without parts.
std::string Steady(const std::string& text)
{
    return QString::fromStdString(text)
        .replace(QRegularExpression(" after \\d+ ms: "), " after N ms: ")
        .toStdString();
}

int IndexOf(const std::string& line)
{
    return std::stoi(line);
}

// The pids of the running children of a process.
std::vector<pid_t> ChildrenOf(qint64 pid)
{
    std::vector<pid_t> children;
    const QString proc = "/proc/" + QString::number(pid) + "/task";
    for (const QString& task : QDir(proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(proc + "/" + task + "/children");
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& word : file.readAll().split(' '))
            if (!word.trimmed().isEmpty())
                children.push_back(word.trimmed().toInt());
    }
    return children;
}

// Where a process runs: each part has a working directory of its own.
QString WorkingDirectoryOf(pid_t pid)
{
    return QFileInfo("/proc/" + QString::number(pid) + "/cwd").symLinkTarget();
}

class JobsTest : public testing::Test
{
protected:
    QProcess* Start(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& environment = CleanEnvironment())
    {
        return runner.Start(program, arguments, environment);
    }

    Result Finish() { return runner.Finish(); }

    Result Run(const QStringList& arguments,
               const QProcessEnvironment& environment = CleanEnvironment())
    {
        return runner.Run(SKIMLET_CLI, arguments, environment);
    }

    QString WriteDesign(const std::vector<Item>& items, const QString& name = "design.json")
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(QDir(dir.path()).mkpath(QFileInfo(file).path()));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(DesignOf(items)));
        return name;
    }

    QTemporaryDir dir;
    Command runner{dir.path(), "the command"};
};

// One design with every kind of outcome, in parts and in one process: the
// output, the summary and the status are the same byte for byte, and each
// page is fetched as often.
struct SameCase
{
    const char* name;
    QStringList options;
    bool slowFirst = false; // a slow site's run of items at the head of the list
};

void PrintTo(const SameCase& c, std::ostream* os)
{
    *os << c.name;
}

class SameOutputTest : public JobsTest, public testing::WithParamInterface<SameCase>
{};

TEST_P(SameOutputTest, PartsGiveTheOutputOfOneProcess)
{
    Router web;
    web.Route("/plain", Quote("12.5"));
    web.Route("/escapes", Quote("a\tb\\c\r\nd"));
    web.Route("/bytes", Quote("\xff\0z"s));
    web.Route("/nomarkers", Page("<html>nothing to see</html>"));
    web.Route("/gone", Page("gone", 404));
    loopback::HttpResponse slow = Quote("slow");
    slow.pieceSize = slow.body.size();
    slow.pieceDelay = std::chrono::milliseconds(300);
    web.Route("/slow", slow);
    std::string dead;
    {
        loopback::HttpServer closed([](const loopback::HttpRequest&) { return Page(""); });
        dead = closed.url("/gone");
    }
    std::vector<Item> items = {
        {""}, // before any URL: neither fetched nor reported
        {web.url("/plain")},
        {web.url("/plain"), "<TR>", "<TD>", "</TD>"}, // same page, other markers
        {web.url("/nomarkers")},
        {web.url("/gone")},
        {web.url("/gone")}, // shares the failed page: reports nothing
        {web.url("/escapes")},
        {dead},
        {web.url("/bytes")},
        {""}, // after a URL: fetched, and fails
        {web.url("/plain")},
        {web.url("/nomarkers")},
        {web.url("/plain")},
    };
    if (GetParam().slowFirst) // the parts end in another order than the items'
        items.insert(
            items.begin() + 1,
            {{web.url("/slow")}, {web.url("/slow"), "<TR>", "<TD>", "</TD>"}, {web.url("/gone")}});
    const QStringList design = QStringList{WriteDesign(items)} + GetParam().options;

    const Result whole = Run(design);
    ASSERT_EQ(whole.status, 1) << whole.err;
    std::map<std::string, int> hits;
    for (const auto& request : web.server().requests())
        ++hits[request.target];

    for (const char* jobs : {"2", "3", "64"}) {
        const Result parts = Run(design + QStringList{"--jobs", jobs});
        EXPECT_EQ(Steady(parts.out), Steady(whole.out)) << jobs;
        EXPECT_EQ(Steady(parts.err), Steady(whole.err)) << jobs;
        EXPECT_EQ(parts.status, whole.status) << jobs;
    }
    std::map<std::string, int> allHits;
    for (const auto& request : web.server().requests())
        ++allHits[request.target];
    for (const auto& [target, count] : hits)
        EXPECT_EQ(allHits[target], 4 * count) << target;
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"design.json"});
}

INSTANTIATE_TEST_SUITE_P(Jobs, SameOutputTest,
                         testing::Values(SameCase{"Text", {}}, SameCase{"Json", {"--json"}},
                                         SameCase{"Threaded", {"--threaded"}},
                                         SameCase{"SlowFirst", {}, true}),
                         [](const testing::TestParamInfo<SameCase>& info) {
                             return info.param.name;
                         });

// Each page of three answers only once all three requests have arrived, which
// needs three processes fetching at once.
TEST_F(JobsTest, PartsFetchAtTheSameTime)
{
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    loopback::HttpServer server([&](const loopback::HttpRequest& request) {
        std::unique_lock lock(mutex);
        ++waiting;
        arrived.notify_all();
        const bool together = arrived.wait_for(lock, std::chrono::milliseconds(kTimeoutMs),
                                               [&] { return waiting >= 3; });
        return together ? Quote(request.target.substr(1)) : Page("alone", 503);
    });
    const Result result = Run(
        {WriteDesign({{server.url("/a")}, {server.url("/b")}, {server.url("/c")}}), "--jobs", "3"});
    EXPECT_EQ(result.out, "0\tok\ta\n1\tok\tb\n2\tok\tc\n");
    EXPECT_EQ(result.status, 0) << result.err;
}

// A slow site heads the list: its first page is held until every other page
// has been asked for, which only parts that take the next runs as they
// become free can do (a fixed split leaves the slow page's part waiting).
TEST_F(JobsTest, SlowSiteHoldsUpOnePartOnly)
{
    const std::vector<std::string> others = {"/s2", "/a", "/b", "/c", "/d", "/e", "/f"};
    std::mutex mutex;
    std::condition_variable arrived;
    std::set<std::string> asked;
    loopback::HttpServer server([&](const loopback::HttpRequest& request) {
        std::unique_lock lock(mutex);
        if (request.target != "/s1") {
            asked.insert(request.target);
            arrived.notify_all();
            return Quote(request.target.substr(1));
        }
        const bool shared = arrived.wait_for(lock, std::chrono::milliseconds(kTimeoutMs),
                                             [&] { return asked.size() == others.size(); });
        return shared ? Quote("s1") : Page("held up", 503);
    });
    std::vector<Item> items = {{server.url("/s1")}, {server.url("/s1")}};
    std::string expected = "0\tok\ts1\n1\tok\ts1\n";
    for (std::size_t i = 0; i < others.size(); ++i) {
        items.push_back({server.url(others[i])});
        expected += std::to_string(i + 2) + "\tok\t" + others[i].substr(1) + "\n";
    }
    const Result result = Run({WriteDesign(items), "--jobs", "2"});
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// A child that dies is named, its items count as without a value, and the
// other parts' lines still come in order. The server holds the middle part's
// page while the test kills the child that runs that part.
TEST_F(JobsTest, PartThatDiesIsReported)
{
    Gate arrived;
    Gate answer;
    loopback::HttpServer server([&](const loopback::HttpRequest& request) {
        if (request.target == "/hold") {
            arrived.Open();
            answer.Wait();
        }
        return Quote(request.target.substr(1));
    });
    const OpenOnExit letServerStop{answer};

    QProcess* parent = Start(SKIMLET_CLI, {WriteDesign({{server.url("/a")},
                                                        {server.url("/hold")},
                                                        {server.url("/hold")},
                                                        {server.url("/c")}}),
                                           "--jobs", "3"});
    ASSERT_TRUE(arrived.Wait());
    int killed = 0;
    QString work;
    for (const pid_t child : ChildrenOf(parent->processId())) {
        if (WorkingDirectoryOf(child).endsWith("/part-1")) {
            work = WorkingDirectoryOf(child);
            killed += ::kill(child, SIGKILL) == 0;
        }
    }
    ASSERT_EQ(killed, 1);
    // Private to the user, as is the directory that holds it.
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                        QFile::WriteOther | QFile::ExeOther;
    for (const QString& path : {work, QFileInfo(work).path()})
        EXPECT_EQ(QFileInfo(path).permissions() & others, QFile::Permissions())
            << path.toStdString();
    answer.Open();

    const Result result = Finish();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(work).path()))
        << "left behind: " << work.toStdString();
    EXPECT_EQ(result.out, "0\tok\ta\n3\tok\tc\n");
    EXPECT_EQ(result.err, "skimlet: part 2 of 3 (items 1 to 2) did not run to its end: it was "
                          "killed or crashed (signal 9)\n"
                          "skimlet: 2 of 4 items without a value: no page (empty, unreadable or "
                          "after a failed same URL): 1, 2\n");
    EXPECT_EQ(result.status, 1);
}

// SIGTERM to the command while its parts fetch: it ends its children, removes
// their directories and ends by that signal.
TEST_F(JobsTest, TerminatedCommandLeavesNothingBehind)
{
    Gate arrived;
    Gate answer;
    std::atomic<int> held{0};
    loopback::HttpServer server([&](const loopback::HttpRequest& request) {
        if (++held == 2)
            arrived.Open();
        answer.Wait();
        return Quote(request.target.substr(1));
    });
    const OpenOnExit letServerStop{answer};

    QProcess* parent =
        Start(SKIMLET_CLI, {WriteDesign({{server.url("/a")}, {server.url("/b")}}), "--jobs", "2"});
    ASSERT_TRUE(arrived.Wait());
    const std::vector<pid_t> children = ChildrenOf(parent->processId());
    ASSERT_EQ(children.size(), 2u);
    const QString work = WorkingDirectoryOf(children[0]);
    ASSERT_TRUE(QFileInfo::exists(work));
    ::kill(static_cast<pid_t>(parent->processId()), SIGTERM);
    ASSERT_TRUE(parent->waitForFinished(kTimeoutMs));
    EXPECT_EQ(parent->exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(work).path())) << work.toStdString();
    for (const pid_t child : children) // reaped by the command, so gone
        EXPECT_FALSE(QFileInfo::exists("/proc/" + QString::number(child))) << child;
}

// The replay raises (here: the host's event handler) while parts still run:
// every child is ended and reaped, and the part directories are gone.
TEST_F(JobsTest, ChildrenAreReapedWhenTheReplayRaises)
{
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const std::vector<cli::ItemRange> runs = {{0, 1}, {1, 2}, {2, 3}};
    const std::vector<std::size_t> items = {0, 1, 2};
    const auto runPart = [&](std::size_t k, cli::PartWriter& writer) {
        const auto take = writer.NextTake();
        if (k > 0) // busy until it is ended
            for (;;)
                ::pause();
        writer.Events().value(static_cast<std::size_t>(take->first), "v");
        return writer.Finish(std::nullopt);
    };
    cli::RunEvents events;
    events.value = [](std::size_t, const std::string&) {
        throw std::runtime_error("cannot write the output");
    };
    EXPECT_THROW(cli::RunParts(runs, 3, items, runPart, events), std::runtime_error);
    QDir::setCurrent(before);

    const std::vector<pid_t> left = ChildrenOf(::getpid());
    for (const pid_t child : left) // so that a failure leaves nothing running
        ::kill(child, SIGKILL);
    EXPECT_TRUE(left.empty()) << left.size() << " children left";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// A design over five hosts (loopback addresses), with runs of one URL and a
// URL that comes back after another. The four shards together give the
// whole output; each host, and so each run, is in one shard only; the pages
// are fetched as often as by the whole run; --shard-index-env and --jobs
// within a shard change nothing.
TEST_F(JobsTest, ShardsTogetherGiveTheWholeRun)
{
    std::vector<std::unique_ptr<Router>> hosts;
    for (int h = 1; h <= 5; ++h) {
        auto web = std::make_unique<Router>("127.0.0." + std::to_string(h));
        web->Route("/a", Quote(std::to_string(h) + "a"));
        web->Route("/b", Quote(std::to_string(h) + "b"));
        web->Route("/nomarkers", Page("nothing"));
        hosts.push_back(std::move(web));
    }
    const auto url = [&](int h, const std::string& path) { return hosts[h - 1]->url(path); };
    const std::vector<std::pair<int, Item>> items = {
        {1, {url(1, "/a")}},         {1, {url(1, "/a"), "<TR>", "<TD>", "</TD>"}},
        {2, {url(2, "/a")}},         {1, {url(1, "/a")}},
        {3, {url(3, "/gone")}},      {3, {url(3, "/gone")}},
        {4, {url(4, "/nomarkers")}}, {5, {url(5, "/b")}},
        {2, {url(2, "/b")}},         {1, {url(1, "/b")}},
        {5, {url(5, "/b")}},         {4, {url(4, "/a")}},
    };
    std::vector<Item> design;
    for (const auto& [host, item] : items)
        design.push_back(item);
    const QString file = WriteDesign(design);
    const auto hits = [&] {
        std::vector<std::size_t> counts;
        for (const auto& web : hosts)
            counts.push_back(web->server().requests().size());
        return counts;
    };

    const Result whole = Run({file});
    const std::vector<std::size_t> wholeHits = hits();
    std::vector<std::string> joined;
    std::map<int, std::set<int>> shardsOfHost;
    int withoutValue = 0;
    std::set<int> nonEmpty;
    for (int k = 0; k < 4; ++k) {
        const QString shard = QStringLiteral("%1/4").arg(k);
        const Result result = Run({file, "--shard", shard});
        for (const std::string& line : OutputLines(result.out)) {
            joined.push_back(line);
            shardsOfHost[items.at(static_cast<std::size_t>(IndexOf(line))).first].insert(k);
            nonEmpty.insert(k);
        }
        withoutValue += WithoutValue(result.err);
        EXPECT_EQ(result.status, result.err.empty() ? 0 : 1) << result.err;

        QProcessEnvironment environment = CleanEnvironment();
        environment.insert("SHARD", QString::number(k));
        const Result fromEnvironment =
            Run({file, "--shard-index-env", "SHARD", "--shards", "4"}, environment);
        const Result withJobs = Run({file, "--shard", shard, "--jobs", "2"});
        for (const Result* other : {&fromEnvironment, &withJobs}) {
            EXPECT_EQ(other->out, result.out) << k;
            EXPECT_EQ(other->err, result.err) << k;
            EXPECT_EQ(other->status, result.status) << k;
        }
    }
    std::stable_sort(joined.begin(), joined.end(), [](const std::string& a, const std::string& b) {
        return IndexOf(a) < IndexOf(b);
    });
    EXPECT_EQ(joined, OutputLines(whole.out));
    ASSERT_NE(whole.err.find(" of 12 items without a value"), std::string::npos) << whole.err;
    EXPECT_EQ(withoutValue, WithoutValue(whole.err)) << whole.err;
    for (const auto& [host, shards] : shardsOfHost)
        EXPECT_EQ(shards.size(), 1u) << "host 127.0.0." << host;
    EXPECT_GE(nonEmpty.size(), 2u);
    // Three runs over the shards, each fetching what the whole run fetched.
    const std::vector<std::size_t> allHits = hits();
    for (std::size_t h = 0; h < hosts.size(); ++h)
        EXPECT_EQ(allHits[h], 4 * wholeHits[h]) << "host 127.0.0." << h + 1;
}

// Retries, --state with --changes-only and --watch run in the command over
// the parts' outcomes: with --jobs each run prints what it prints without,
// and a page that fails twice is fetched three times either way.
TEST_F(JobsTest, RetriesStateAndWatchWorkOverTheParts)
{
    std::mutex mutex;
    int flaky = 0;
    bool flakyMended = false;
    std::string price = "1";
    loopback::HttpServer server([&](const loopback::HttpRequest& request) {
        const std::lock_guard lock(mutex);
        if (request.target == "/flaky")
            return !flakyMended && ++flaky % 3 != 0 ? Page("later", 503) : Quote("f");
        if (request.target == "/price")
            return Quote(price);
        if (request.target == "/nomarkers")
            return Page("nothing");
        return Quote(request.target.substr(1));
    });
    const auto setPrice = [&](const std::string& value) {
        const std::lock_guard lock(mutex);
        price = value;
    };
    const QString design = WriteDesign({{server.url("/a")},
                                        {server.url("/flaky")},
                                        {server.url("/flaky"), "<TR>", "<TD>", "</TD>"},
                                        {server.url("/price")},
                                        {server.url("/b")},
                                        {server.url("/nomarkers")}});
    const auto together = [&](const QStringList& arguments) {
        const QStringList plain = QStringList{design} + arguments;
        std::vector<Result> results = {Run(plain), Run(plain + QStringList{"--jobs", "3"})};
        EXPECT_EQ(results[1].out, results[0].out) << arguments.join(' ').toStdString();
        EXPECT_EQ(results[1].err, results[0].err) << arguments.join(' ').toStdString();
        EXPECT_EQ(results[1].status, results[0].status) << arguments.join(' ').toStdString();
        return results[0];
    };

    const Result retried = together({"--retry", "2", "--json"});
    EXPECT_NE(retried.out.find(R"("index":1,"url":")" + server.url("/flaky") +
                               R"(","status":"ok","value":"f"})"),
              std::string::npos)
        << retried.out;
    EXPECT_EQ(flaky, 6);
    {
        const std::lock_guard lock(mutex);
        flakyMended = true;
    }

    // Each side keeps a state of its own; the second run prints the change only.
    const auto stateRuns = [&](const std::string& jobs) {
        setPrice("1");
        const QStringList state = {
            design,           "--state", "state" + QString::fromStdString(jobs),
            "--changes-only", "--jobs",  QString::fromStdString(jobs)};
        const Result first = Run(state);
        setPrice("2");
        const Result second = Run(state);
        return std::make_pair(first, second);
    };
    const auto [wholeFirst, wholeSecond] = stateRuns("1");
    const auto [partsFirst, partsSecond] = stateRuns("3");
    EXPECT_EQ(partsFirst.out, wholeFirst.out);
    EXPECT_EQ(partsSecond.out, wholeSecond.out);
    EXPECT_EQ(partsSecond.err, wholeSecond.err);
    EXPECT_EQ(wholeSecond.out.substr(0, wholeSecond.out.find('\n')), "3\tok\t2");

    setPrice("3");
    const Result watched = together({"--watch", "1", "--count", "2", "--changes-only"});
    EXPECT_EQ(watched.out.substr(0, 7), "0\tok\ta\n") << watched.out;
    // Nothing but the states and their locks.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"design.json", "state1", "state1.lock", "state3", "state3.lock"}));
}

// Bad values of the options stop the command before anything is fetched.
struct BadCase
{
    const char* name;
    QStringList options;
    const char* shardVariable; // SHARD's value; unset when null
    const char* message;
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadValueTest : public JobsTest, public testing::WithParamInterface<BadCase>
{};

TEST_P(BadValueTest, ExitsWithTwoAndFetchesNothing)
{
    Router web;
    web.Route("/plain", Quote("1"));
    QProcessEnvironment environment = CleanEnvironment();
    environment.remove("SHARD");
    if (GetParam().shardVariable)
        environment.insert("SHARD", GetParam().shardVariable);
    const Result result =
        Run(QStringList{WriteDesign({{web.url("/plain")}})} + GetParam().options, environment);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("skimlet: "s + GetParam().message, 0), 0u) << result.err;
    EXPECT_TRUE(web.server().requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, BadValueTest,
    testing::Values(
        BadCase{"JobsZero", {"--jobs", "0"}, nullptr, "--jobs needs a number from 1 to 64"},
        BadCase{"JobsSigned", {"--jobs", "+2"}, nullptr, "--jobs needs a number"},
        BadCase{"JobsTooMany", {"--jobs", "65"}, nullptr, "--jobs needs a number"},
        BadCase{"JobsWord", {"--jobs", "two"}, nullptr, "--jobs needs a number"},
        BadCase{"ShardPastEnd", {"--shard", "4/4"}, nullptr, "--shard needs K/N"},
        BadCase{"ShardOfNone", {"--shard", "0/0"}, nullptr, "--shard needs K/N"},
        BadCase{"ShardWithoutCount", {"--shard", "1"}, nullptr, "--shard needs K/N"},
        BadCase{"ShardBlank", {"--shard", " 1/4"}, nullptr, "--shard needs K/N"},
        BadCase{"ShardTwice",
                {"--shard", "1/4", "--shard-index-env", "SHARD", "--shards", "4"},
                "1",
                "give --shard K/N or"},
        BadCase{
            "VariableWithoutCount", {"--shard-index-env", "SHARD"}, "1", "--shard-index-env and"},
        BadCase{"CountWithoutVariable", {"--shards", "4"}, nullptr, "--shard-index-env and"},
        BadCase{"VariableUnset",
                {"--shard-index-env", "SHARD", "--shards", "4"},
                nullptr,
                "--shard-index-env: SHARD is not set"},
        BadCase{"VariablePastEnd",
                {"--shard-index-env", "SHARD", "--shards", "4"},
                "4",
                "--shard-index-env: SHARD is \"4\", not a shard from 0 to 3"},
        BadCase{"VariableEmpty",
                {"--shard-index-env", "SHARD", "--shards", "4"},
                "",
                "--shard-index-env: SHARD is \"\""},
        BadCase{"CountZero",
                {"--shard-index-env", "SHARD", "--shards", "0"},
                "0",
                "--shards needs a number"}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// The recipes of the README run what they show: the Kubernetes manifest parses
// as YAML, and the command of its pods, run as each completion index over a
// design here, gives the whole run's lines; so does the GNU parallel script.
class RecipeTest : public JobsTest
{
protected:
    RecipeTest()
    {
        web.Route("/a", Quote("1"));
        web.Route("/b", Quote("2"));
        web.Route("/gone", Page("gone", 404));
        second.Route("/a", Quote("3"));
        items = {{web.url("/a")},
                 {second.url("/a")},
                 {web.url("/gone")},
                 {web.url("/b")},
                 {second.url("/a"), "<TR>", "<TD>", "</TD>"}};
    }

    // The command on the PATH, as it is installed.
    QProcessEnvironment WithCommand() const
    {
        QProcessEnvironment environment = CleanEnvironment();
        environment.insert("PATH", QFileInfo(SKIMLET_CLI).path() + ":" +
                                       environment.value("PATH", "/usr/bin:/bin"));
        return environment;
    }

    static QJsonObject Manifest(const QString& kind)
    {
        QProcess python;
        python.start("/usr/bin/python3",
                     {"-c",
                      "import json, sys, yaml\n"
                      "print(json.dumps(list(yaml.safe_load_all(open(sys.argv[1])))))",
                      SKIMLET_SOURCE "/examples/shards/skimlet-job.yaml"});
        EXPECT_TRUE(python.waitForFinished(kTimeoutMs));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        for (const QJsonValue& document :
             QJsonDocument::fromJson(python.readAllStandardOutput()).array())
            if (document["kind"].toString() == kind)
                return document.toObject();
        ADD_FAILURE() << "no " << kind.toStdString() << " in the manifest";
        return {};
    }

    Router web;
    Router second{"127.0.0.2"};
    std::vector<Item> items;
};

TEST_F(RecipeTest, KubernetesIndexedJobRunsEveryShard)
{
    const QJsonObject job = Manifest("Job");
    EXPECT_EQ(job["apiVersion"].toString(), "batch/v1");
    const QJsonObject indexedJob = job["spec"].toObject();
    EXPECT_EQ(indexedJob["completionMode"].toString(), "Indexed");
    const int completions = indexedJob["completions"].toInt();
    const QJsonObject container = indexedJob["template"]["spec"]["containers"][0].toObject();
    QStringList command;
    for (const char* key : {"command", "args"})
        for (const QJsonValue& word : container[key].toArray())
            command << word.toString();
    ASSERT_GE(command.size(), 3);
    EXPECT_EQ(command.mid(0, 2), QStringList({"/bin/sh", "-c"}));
    EXPECT_NE(command[2].indexOf("skimlet --shard-index-env JOB_COMPLETION_INDEX --shards " +
                                 QString::number(completions) + " design/quotes.json"),
              -1)
        << command[2].toStdString();
    // The design is mounted under the working directory from the ConfigMap.
    const QJsonObject designs = Manifest("ConfigMap")["data"].toObject();
    EXPECT_TRUE(designs.contains("quotes.json"));
    EXPECT_TRUE(QJsonDocument::fromJson(designs["quotes.json"].toString().toUtf8()).isObject());
    EXPECT_EQ(container["workingDir"].toString(), "/work");

    WriteDesign(items, "design/quotes.json");
    const Result whole = Run({"design/quotes.json"});
    ASSERT_EQ(whole.status, 1);
    std::vector<std::string> joined;
    for (int index = 0; index < completions; ++index) {
        QProcessEnvironment environment = WithCommand();
        environment.insert("JOB_COMPLETION_INDEX", QString::number(index));
        Start(command[0], command.mid(1), environment);
        const Result pod = Finish();
        EXPECT_EQ(pod.status, 0) << pod.err; // no value for some items is not a failed pod
        for (const std::string& line : OutputLines(pod.out))
            joined.push_back(line);
    }
    std::stable_sort(joined.begin(), joined.end(), [](const std::string& a, const std::string& b) {
        return IndexOf(a) < IndexOf(b);
    });
    EXPECT_EQ(joined, OutputLines(whole.out));

    // A design that cannot be read fails the pod with 2, which fails the job.
    QFile broken(dir.filePath("design/quotes.json"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("{");
    broken.close();
    QProcessEnvironment environment = WithCommand();
    environment.insert("JOB_COMPLETION_INDEX", "0");
    Start(command[0], command.mid(1), environment);
    EXPECT_EQ(Finish().status, 2);
    const QJsonObject rule = indexedJob["podFailurePolicy"]["rules"][0].toObject();
    EXPECT_EQ(rule["action"].toString(), "FailJob");
    EXPECT_EQ(rule["onExitCodes"]["values"].toArray(), QJsonArray({2}));
}

TEST_F(RecipeTest, GnuParallelRunsEveryShard)
{
    const QString design = WriteDesign(items);
    const Result whole = Run({design});
    Start(SKIMLET_SOURCE "/examples/shards/parallel.sh", {design, "3"}, WithCommand());
    const Result shards = Finish();
    EXPECT_EQ(shards.status, 0) << shards.err;
    EXPECT_EQ(shards.out, whole.out);
}

} // namespace

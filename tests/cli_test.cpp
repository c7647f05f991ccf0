// The skimlet command, run as a subprocess in a temporary directory against
// real HTTP servers on 127.0.0.1.
#include "support/router.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

constexpr int kTimeoutMs = 30000;

const std::string kFirst = "<TD>Last</TD>";
const std::string kFrom = "NOWRAP>&nbsp;";
const std::string kTo = "</TD>";

loopback::HttpResponse Quote(const std::string& value)
{
    return Page("<TR>" + kFirst + "<TD " + kFrom + value + kTo + "</TR>");
}

struct Item
{
    std::string url, first = kFirst, from = kFrom, to = kTo;
};

struct Result
{
    int status = -1;
    std::string out;
    std::string err;
};

// A one-shot signal between threads; a wait gives up after kTimeoutMs.
class Gate
{
public:
    void Open()
    {
        if (!m_open.exchange(true))
            m_promise.set_value();
    }
    bool Wait() const
    {
        return m_future.wait_for(std::chrono::milliseconds(kTimeoutMs)) ==
               std::future_status::ready;
    }

private:
    std::atomic<bool> m_open{false};
    std::promise<void> m_promise;
    std::shared_future<void> m_future = m_promise.get_future().share();
};

// Opens a gate on every way out of a scope, so a server waiting on it can stop.
struct OpenOnExit
{
    Gate& gate;
    ~OpenOnExit() { gate.Open(); }
};

// A URL on which nothing listens.
std::string DeadURL()
{
    loopback::HttpServer closed([](const loopback::HttpRequest&) { return Page(""); });
    return closed.url("/gone");
}

// Markers and URLs of these tests are plain ASCII without quotes or backslashes.
std::string DesignOf(const std::vector<Item>& items)
{
    std::string data;
    for (const Item& item : items)
        data += (data.empty() ? "" : ",") + R"({"URL":")"s + item.url + R"(","ScanFirst":")" +
                item.first + R"(","ScanFrom":")" + item.from + R"(","ScanTo":")" + item.to +
                R"("})";
    return R"({"class":"TSkimlet","properties":{"Data":[)" + data + "]}}";
}

class CliTest : public testing::Test
{
protected:
    CliTest()
    {
        web.Route("/plain", Quote("12.5"));
        web.Route("/escapes", Quote("a\tb\\c\r\nd"));
        web.Route("/bytes", Quote("\xff\0z"s));
        web.Route("/nul", Quote("a\0b"s));
        web.Route("/nomarkers", Page("<html>nothing to see</html>"));
        web.Route("/gone", Page("gone", 404));
    }

    // No password, and no proxy between the command and 127.0.0.1.
    static QProcessEnvironment Environment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"SKIMLET_PASSWORD", "http_proxy", "https_proxy", "all_proxy",
                                 "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            environment.remove(name);
        return environment;
    }

    QProcess* Start(const QStringList& arguments,
                    const QProcessEnvironment& environment = Environment())
    {
        process.setWorkingDirectory(dir.path());
        process.setProcessEnvironment(environment);
        process.start(SKIMLET_CLI, arguments);
        EXPECT_TRUE(process.waitForStarted(kTimeoutMs)) << process.errorString().toStdString();
        process.closeWriteChannel();
        return &process;
    }

    Result Finish()
    {
        if (!process.waitForFinished(kTimeoutMs)) {
            process.kill();
            process.waitForFinished(kTimeoutMs);
            ADD_FAILURE() << "skimlet did not finish";
        }
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }

    Result Run(const QStringList& arguments, const QProcessEnvironment& environment = Environment())
    {
        Start(arguments, environment);
        return Finish();
    }

    QString WriteDesign(const std::string& text)
    {
        QFile file(dir.filePath("design.json"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(text));
        return "design.json";
    }

    static QStringList ItemArguments(const Item& item)
    {
        return {"--item", QString::fromStdString(item.url), QString::fromStdString(item.first),
                QString::fromStdString(item.from), QString::fromStdString(item.to)};
    }

    QTemporaryDir dir;
    Router web;
    QProcess process;
};

// One design with every kind of outcome, printed in both forms, directly and
// on a worker thread: the output must be the same byte for byte.
struct OutputCase
{
    const char* name;
    QStringList arguments;
    bool json;
};

void PrintTo(const OutputCase& c, std::ostream* os)
{
    *os << c.name;
}

class OutputTest : public CliTest, public testing::WithParamInterface<OutputCase>
{};

TEST_P(OutputTest, PrintsEachReportedItemExactly)
{
    const std::string dead = DeadURL();
    const std::vector<Item> items = {
        {web.url("/plain")},
        {web.url("/plain"), "<TR>", "<TD>", "</TD>"}, // same page, other markers
        {web.url("/nomarkers")},
        {web.url("/gone")},
        {web.url("/gone")}, // shares the failed page: reports nothing
        {web.url("/escapes")},
        {dead},
        {web.url("/bytes")},
        {web.url("/nul")},
    };
    const Result result = Run(QStringList{WriteDesign(DesignOf(items))} + GetParam().arguments);

    const auto url = [&](std::size_t i) { return R"(,"url":")" + items[i].url + R"(")"; };
    const std::string expected =
        GetParam().json
            ? R"({"index":0)" + url(0) + R"(,"status":"ok","value":"12.5"})" + "\n" +
                  R"({"index":1)" + url(1) + R"(,"status":"ok","value":"Last"})" + "\n" +
                  R"({"index":3)" + url(3) + R"(,"status":"error","code":404})" + "\n" +
                  R"({"index":5)" + url(5) + R"(,"status":"ok","value":"a\tb\\c\r\nd"})" + "\n" +
                  R"({"index":6)" + url(6) + R"(,"status":"error","code":-1})" + "\n" +
                  R"({"index":7)" + url(7) + R"(,"status":"ok","value":{"bytes":"/wB6"}})" + "\n" +
                  R"({"index":8)" + url(8) + R"(,"status":"ok","value":"a\u0000b"})" + "\n"
            : "0\tok\t12.5\n"
              "1\tok\tLast\n"
              "3\terror\t404\n"
              "5\tok\ta\\tb\\\\c\\r\\nd\n"
              "6\terror\t-1\n"
              "7\tok\t\xff\0z\n"
              "8\tok\ta\0b\n"s;
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "skimlet: 4 of 9 items without a value: page failed: 3 (404), 6 (-1); "
                          "markers not found: 2; no page (empty, unreadable or after a failed "
                          "same URL): 4\n");
    EXPECT_EQ(web.Hits("/plain"), 1);
    EXPECT_EQ(web.Hits("/gone"), 1);
    EXPECT_FALSE(QFile::exists(dir.filePath("dump.htm")));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, OutputTest,
    testing::Values(OutputCase{"Text", {}, false},
                    OutputCase{"TextThreaded", {"--threaded"}, false},
                    OutputCase{"Json", {"--json"}, true},
                    OutputCase{"JsonThreaded", {"--json", "--threaded"}, true}),
    [](const testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

TEST_F(CliTest, ExitsWithZeroOnlyWhenEveryItemHasAValue)
{
    struct Case
    {
        std::vector<Item> items;
        int status;
        std::string err;
    } cases[] = {
        {{{web.url("/plain")}, {web.url("/escapes")}}, 0, ""},
        {{{web.url("/plain")}, {web.url("/gone")}},
         1,
         "skimlet: 1 of 2 items without a value: page failed: 1 (404)\n"},
        {{{web.url("/nomarkers")}},
         1,
         "skimlet: 1 of 1 items without a value: markers not found: 0\n"},
    };
    for (const Case& c : cases) {
        QStringList arguments;
        for (const Item& item : c.items)
            arguments += ItemArguments(item);
        const Result result = Run(arguments);
        EXPECT_EQ(result.status, c.status) << c.items.back().url;
        EXPECT_EQ(result.err, c.err) << c.items.back().url;
    }
}

TEST_F(CliTest, ItemWordsAreTakenAsTheExactBytesGiven)
{
    web.Route("/tabbed", Page("key\t=\t<v>a b</v>"));
    const Result result = Run({"--item", QString::fromStdString(web.url("/tabbed")), "key\t",
                               "=\t<v>", "</v>", "--progress"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "0\tok\ta b\n");
    EXPECT_EQ(result.err, "skimlet: scanning item 0 (1 of 1): " + web.url("/tabbed") + "\n");
}

TEST_F(CliTest, LargePagesAreScannedToTheirLastByte)
{
    const std::string filler(3 << 20, 'x');
    web.Route("/large", Page(filler + "<TR>" + kFirst + "<TD " + kFrom + "9.75" + kTo));
    const Result result = Run(ItemArguments({web.url("/large")}) +
                              ItemArguments({web.url("/large"), "xx<TR>", "<TD", "x"}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "0\tok\t9.75\n");
    EXPECT_EQ(result.err, "skimlet: 1 of 2 items without a value: markers not found: 1\n");
}

TEST_F(CliTest, ProxyOptionSendsTheRequestsThroughTheProxy)
{
    const std::string proxy = "127.0.0.1:" + std::to_string(web.server().port());
    const Result result = Run(ItemArguments({"http://quotes.invalid/plain"}) +
                              QStringList{"--proxy", QString::fromStdString(proxy)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "0\tok\t12.5\n");
    ASSERT_EQ(web.server().requests().size(), 1u);
    EXPECT_EQ(web.server().requests()[0].target, "http://quotes.invalid/plain");
}

// Everything that stops the command before it fetches: status 2, a message
// that says what is wrong (and in which file), no output, no request.
struct RejectCase
{
    const char* name;
    const char* design; // written to design.json when set; %URL% is a page's URL
    QStringList arguments;
    const char* message;
};

void PrintTo(const RejectCase& c, std::ostream* os)
{
    *os << c.name;
}

class RejectTest : public CliTest, public testing::WithParamInterface<RejectCase>
{};

TEST_P(RejectTest, ExitsWithTwoAndFetchesNothing)
{
    const RejectCase& c = GetParam();
    QStringList arguments = c.arguments;
    arguments.replaceInStrings("%URL%", QString::fromStdString(web.url("/plain")));
    if (c.design) {
        std::string design = c.design;
        design.replace(design.find("%URL%"), 5, web.url("/plain"));
        arguments.prepend(WriteDesign(design));
    }
    const Result result = Run(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_TRUE(web.server().requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cli, RejectTest,
    testing::Values(
        RejectCase{"UnknownItemProperty",
                   R"({"class":"TSkimlet","properties":{"Data":[{"URL":"%URL%","Colour":"red"}]}})",
                   {},
                   "skimlet: design.json: Data[0].Colour: unknown property\n"},
        RejectCase{"UnknownProperty",
                   R"({"class":"TSkimlet","properties":{"Data":[{"URL":"%URL%"}],"Timeout":5}})",
                   {},
                   "skimlet: design.json: Timeout: unknown property\n"},
        RejectCase{"WrongType",
                   R"({"class":"TSkimlet","properties":{"Data":[{"URL":"%URL%"}],"Proxy":8080}})",
                   {},
                   "skimlet: design.json: Proxy: expected text, got a number\n"},
        RejectCase{"NotJson",
                   R"({"class":"TSkimlet","properties":{"Data":[{"URL":"%URL%"})",
                   {},
                   "skimlet: design.json: not JSON"},
        RejectCase{"OtherClass",
                   R"({"class":"TForm1","properties":{"Data":[{"URL":"%URL%"}]}})",
                   {},
                   "skimlet: design.json: design: a design of class \"TForm1\" cannot be read"},
        RejectCase{"MissingFile", nullptr, {"absent.json"}, "skimlet: absent.json: cannot read"},
        RejectCase{"NoItems", nullptr, {"--json"}, "give a design or at least one --item"},
        RejectCase{"DesignAndItem",
                   R"({"class":"TSkimlet","properties":{"Data":[{"URL":"%URL%"}]}})",
                   {"--item", "%URL%", "a", "b", "c"},
                   "not both"},
        RejectCase{"ShortItem", nullptr, {"--item", "%URL%", "a", "b"}, "four values"},
        RejectCase{"ProxyWithoutPort",
                   nullptr,
                   {"--item", "%URL%", "a", "b", "c", "--proxy", "proxy.test"},
                   "--proxy needs HOST:PORT, got \"proxy.test\""},
        RejectCase{"PasswordOption",
                   nullptr,
                   {"--item", "%URL%", "a", "b", "c", "--password", "x"},
                   "Unknown option 'password'"},
        RejectCase{"UserWithoutPassword",
                   nullptr,
                   {"--item", "%URL%", "a", "b", "c", "--user", "me"},
                   "set SKIMLET_PASSWORD or run on a terminal"}),
    [](const testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

// The password comes from the environment, reaches the server, and shows
// neither in the running process's arguments nor in anything it prints. The
// server holds its answer until the arguments have been read, so the process
// is certainly still running then.
TEST_F(CliTest, PasswordNeverShowsInArgumentsOrOutput)
{
    const std::string password = "pw-7f3a-secret";
    Gate arrived;
    Gate answer;
    loopback::HttpServer server([&](const loopback::HttpRequest&) {
        arrived.Open();
        answer.Wait();
        return Quote("42");
    });
    const OpenOnExit letServerStop{answer};

    QProcessEnvironment environment = Environment();
    environment.insert("SKIMLET_PASSWORD", QString::fromStdString(password));
    QProcess* child =
        Start(ItemArguments({server.url("/quote")}) + QStringList{"--user", "alice"}, environment);
    ASSERT_TRUE(arrived.Wait());

    QFile cmdline("/proc/" + QString::number(child->processId()) + "/cmdline");
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const std::string arguments = cmdline.readAll().toStdString();
    EXPECT_NE(arguments.find("alice"), std::string::npos);
    EXPECT_EQ(arguments.find(password), std::string::npos);
    answer.Open();

    const Result result = Finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "0\tok\t42\n");
    EXPECT_EQ(result.err.find(password), std::string::npos);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Authorization"),
              "Basic " + QByteArray::fromStdString("alice:" + password).toBase64().toStdString());
}

// Two collector processes in one directory share its dump.htm: each must
// still print its own pages' values, and neither may die of the other
// rewriting the file under its scan. Pages of 1 MiB arrive in pieces, so the
// runs overlap.
TEST_F(CliTest, TwoProcessesInOneDirectoryEachGetTheirOwnPages)
{
    constexpr int kRounds = 3;
    constexpr int kPages = 4;
    const std::string filler(1 << 20, '.');
    QStringList arguments[2];
    std::string expected[2];
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < kPages; ++i) {
            const std::string value = std::string(1, char('a' + p)) + std::to_string(i);
            auto page = Quote(value);
            page.body = filler + page.body;
            page.pieceSize = 64 << 10;
            page.pieceDelay = std::chrono::milliseconds(1);
            web.Route("/" + value, page);
            arguments[p] += ItemArguments({web.url("/" + value)});
            expected[p] += std::to_string(i) + "\tok\t" + value + "\n";
        }
    }
    for (int round = 0; round < kRounds; ++round) {
        QProcess processes[2];
        for (int p = 0; p < 2; ++p) {
            processes[p].setWorkingDirectory(dir.path());
            processes[p].setProcessEnvironment(Environment());
            processes[p].start(SKIMLET_CLI, arguments[p]);
        }
        for (int p = 0; p < 2; ++p) {
            QProcess& process = processes[p];
            if (!process.waitForFinished(kTimeoutMs)) {
                process.kill();
                process.waitForFinished(kTimeoutMs);
                ADD_FAILURE() << "process " << p << " did not finish";
            }
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "round " << round;
            EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
            EXPECT_EQ(process.readAllStandardOutput().toStdString(), expected[p])
                << "process " << p << ", round " << round;
        }
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("dump.htm")));
}

} // namespace

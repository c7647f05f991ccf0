// The skimlet command, run as a subprocess in a temporary directory against
// real HTTP servers on 127.0.0.1.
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
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// A URL on which nothing listens.
std::string DeadURL()
{
    // The server exists just long enough to be given a port. The URL is built into the return
    // value before the local is destroyed, so the caller gets an address whose listener has
    // already gone, and a connection to it is refused.
    loopback::HttpServer closed([](const loopback::HttpRequest&) { return Page(""); });
    return closed.url("/gone");
}

// Fixture for the tests of the command. Run() starts the command in `dir` with TMPDIR set to
// `tmp`, then waits for its result. Tests that must act while the command is alive call Start()
// and Finish() themselves. Keeping the two directories apart lets a test tell files made in the
// user's directory from private ones made in TMPDIR.
class CliTest : public testing::Test
{
protected:
    // These pages are the shared vocabulary of the tests. Each route stands for one kind of
    // outcome, so changing a page here changes the expected output of several tests below.
    CliTest()
    {
        web.Route("/plain", Quote("12.5"));
        // Tab and line breaks are what the text output uses to separate fields and items, and a
        // backslash starts its escapes. A value holding all of them shows whether the escaping can
        // be undone.
        web.Route("/escapes", Quote("a\tb\\c\r\nd"));
        // The byte 0xff cannot occur in UTF-8, so this value cannot be a JSON string. The `s`
        // suffix keeps the NUL in the middle; a plain literal would end there.
        web.Route("/bytes", Quote("\xff\0z"s));
        web.Route("/nul", Quote("a\0b"s));
        // Terminal sequences as a page might send them: ESC ]0; up to BEL sets the window title
        // and ESC [2J clears the screen. NUL, DEL and a two-byte UTF-8 letter follow, so one value
        // covers bytes that must be escaped next to bytes that must not.
        web.Route("/control", Quote("\x1b]0;owned\x07\x1b[2J\0\x7f\xc3\xa9"s));
        web.Route("/nomarkers", Page("<html>nothing to see</html>"));
        web.Route("/gone", Page("gone", 404));
    }

    // A clean environment with a TMPDIR of the test's own, where the command's
    // private directories show.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = CleanEnvironment();
        environment.insert("TMPDIR", tmp.path());
        return environment;
    }

    // What the commands left in TMPDIR.
    QStringList Leftovers() const
    {
        // Hidden entries are asked for too, so a private directory whose name starts with a dot
        // would still be noticed. Without NoDotAndDotDot the list would never be empty.
        return QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QProcess* Start(const QStringList& arguments) { return Start(arguments, Environment()); }

    // The process is returned for tests that need its id, wait on its output or signal it. Its
    // result still has to be collected with Finish().
    QProcess* Start(const QStringList& arguments, const QProcessEnvironment& environment)
    {
        return runner.Start(SKIMLET_CLI, arguments, environment);
    }

    Result Finish() { return runner.Finish(); }

    Result Run(const QStringList& arguments)
    {
        Start(arguments);
        return Finish();
    }

    // Returns the bare name, not a path. The command runs in `dir`, so the relative name works as
    // an argument, and it is the name expected in messages such as "design.json: ...".
    QString WriteDesign(const std::string& text) { return WriteFile("design.json", text); }

    QString WriteFile(const QString& name, const std::string& text)
    {
        QFile file(dir.filePath(name));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(text));
        return name;
    }

    std::string ReadFile(const QString& name) const
    {
        QFile file(dir.filePath(name));
        // The marker text keeps a missing file distinct from an empty one when a test compares
        // contents.
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<absent>";
    }

    // Must stay above `runner`: members are initialised in the order of declaration, and `runner`
    // takes dir.path() in its initialiser.
    QTemporaryDir dir;
    QTemporaryDir tmp;
    Router web;
    Command runner{dir.path(), "skimlet"};
};

// Takes the ,"reason":"..." out of a JSON line and returns it: libcurl's
// message names a port and a time that change from run to run.
std::string TakeReason(std::string& out)
{
    // Matches up to the first quote that is not escaped. A backslash is consumed together with the
    // character after it, so a reason such as Protocol \"file\" not supported is taken whole
    // instead of ending at the first inner quote.
    static const QRegularExpression pattern(R"re(,"reason":"((?:[^"\\]|\\.)*)")re");
    QString text = QString::fromStdString(out);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return "<none>";
    // The captured text still has its JSON escapes. Wrapping it in an array makes it a complete
    // document that the JSON parser can unescape, which is simpler than undoing the escapes by
    // hand.
    const QJsonDocument quoted =
        QJsonDocument::fromJson("[\"" + match.captured(1).toUtf8() + "\"]");
    const std::string reason = quoted.array().at(0).toString().toStdString();
    // Only the first reason is cut out, so repeated calls on the same string return the reasons in
    // output order.
    out = text.remove(match.capturedStart(), match.capturedLength()).toStdString();
    return reason;
}

// One design with every kind of outcome, printed in both forms, directly and
// on a worker thread: the output must be the same byte for byte.
struct OutputCase
{
    // Used as the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    QStringList arguments;
    // Selects the expected form and must agree with `arguments`: true exactly when they contain
    // --json.
    bool json;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OutputCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const OutputCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each parameter gets a fresh fixture, so the hit counts checked at the end start from zero for
// each of the four runs.
class OutputTest : public CliTest, public testing::WithParamInterface<OutputCase>
{};

// Indices 2 and 4 are absent from the expected output on purpose: missing markers and a repeat of
// a failed URL print no line. They show only in the summary on stderr, which is why that is
// compared as well.
TEST_P(OutputTest, PrintsEachReportedItemExactly)
{
    // Taken once and kept, since each call may give another port, and the items and the expected
    // output must name the same one.
    const std::string dead = DeadURL();
    // The position in this list is the index printed, so inserting an item shifts the expected
    // lines, the url(i) calls and the summary below.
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
        {web.url("/control")},
    };
    Result result = Run(QStringList{WriteDesign(DesignOf(items))} + GetParam().arguments);

    const auto url = [&](std::size_t i) { return R"(,"url":")" + items[i].url + R"(")"; };
    const std::string expected =
        GetParam().json
            ? R"({"index":0)" + url(0) + R"(,"status":"ok","value":"12.5"})" + "\n" +
                  R"({"index":1)" + url(1) + R"(,"status":"ok","value":"Last"})" + "\n" +
                  R"({"index":3)" + url(3) + R"(,"status":"error","code":404})" + "\n" +
                  R"({"index":5)" + url(5) + R"(,"status":"ok","value":"a\tb\\c\r\nd"})" + "\n" +
                  R"({"index":6)" + url(6) + R"(,"status":"error","code":-1})" + "\n" +
                  R"({"index":7)" + url(7) + R"(,"status":"ok","value":{"bytes":"/wB6"}})" + "\n" +
                  R"({"index":8)" + url(8) + R"(,"status":"ok","value":"a\u0000b"})" + "\n" +
                  R"({"index":9)" + url(9) +
                  R"(,"status":"ok","value":"\u001b]0;owned\u0007\u001b[2J\u0000)" +
                  "\x7f\xc3\xa9" + R"("})" + "\n"
            // Control bytes never reach a terminal as they are.
            : "0\tok\t12.5\n"
              "1\tok\tLast\n"
              "3\terror\t404\n"
              "5\tok\ta\\tb\\\\c\\r\\nd\n"
              "6\terror\t-1\n"
              "7\tok\t\xff\\x00z\n"
              "8\tok\ta\\x00b\n"
              "9\tok\t\\x1b]0;owned\\x07\\x1b[2J\\x00\\x7f\xc3\xa9\n"s;
    if (GetParam().json) {
        // Has to run before the comparison with `expected`, which has no reason field. The failed
        // connection of item 6 is the only line that carries one; the 404 of item 3 gives just its
        // code.
        EXPECT_NE(TakeReason(result.out).find("Failed to connect to 127.0.0.1"), std::string::npos);
        // A JSON reader gets the exact bytes back.
        const std::string last = result.out.substr(result.out.rfind("{\"index\":9"));
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(last)).object();
        // The exact line was compared as text; this decodes it too, so an escape that looks
        // plausible but reads back as something else would be caught.
        EXPECT_EQ(object.value("value").toString().toUtf8().toStdString(),
                  "\x1b]0;owned\x07\x1b[2J\0\x7f\xc3\xa9"s);
    }
    EXPECT_EQ(result.out, expected);
    // Six items have a value (0, 1, 5, 7, 8 and 9) and four do not (2, 3, 4 and 6), which makes
    // the status 1 and the summary "4 of 10".
    EXPECT_EQ(result.status, 1);
    const std::string summary = "skimlet: 4 of 10 items without a value: page failed: 3 (404), 6 "
                                "(-1); markers not found: 2; no page (empty, unreadable or after "
                                "a failed same URL): 4\n"
                                "skimlet: item 6: page failed: -1, Failed to connect to 127.0.0.1";
    // Compares only as much of stderr as `summary` is long, because the rest of libcurl's message
    // names a port and a time that vary.
    EXPECT_EQ(result.err.substr(0, summary.size()), summary);
    // Two items use each of these URLs, so one hit apiece proves that a page is shared, whether
    // its fetch succeeded or failed.
    EXPECT_EQ(web.Hits("/plain"), 1);
    EXPECT_EQ(web.Hits("/gone"), 1);
    EXPECT_FALSE(QFile::exists(dir.filePath("dump.htm")));
    EXPECT_EQ(Leftovers(), QStringList());
}

// The lambda turns the case name into the test's suffix, as in
// Cli/OutputTest.PrintsEachReportedItemExactly/Text. The threaded cases use the same expected text
// as the direct ones, so any difference between the two ways of running fails a test.
INSTANTIATE_TEST_SUITE_P(
    Cli, OutputTest,
    testing::Values(OutputCase{"Text", {}, false},
                    OutputCase{"TextThreaded", {"--threaded"}, false},
                    OutputCase{"Json", {"--json"}, true},
                    OutputCase{"JsonThreaded", {"--json", "--threaded"}, true}),
    [](const testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

// stderr is compared in full here, which also pins that a run where all items have a value says
// nothing there.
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

// The markers carry tabs at their ends, where trimming or splitting would change them. On this
// page "key<tab>" is found first, then "=<tab><v>" right after it, and the value runs up to
// "</v>", giving "a b".
TEST_F(CliTest, ItemWordsAreTakenAsTheExactBytesGiven)
{
    web.Route("/tabbed", Page("key\t=\t<v>a b</v>"));
    const Result result = Run({"--item", QString::fromStdString(web.url("/tabbed")), "key\t",
                               "=\t<v>", "</v>", "--progress"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "0\tok\ta b\n");
    // stderr is not a terminal here, so --progress writes a plain line for the item instead of
    // drawing a bar. The item index counts from 0, the position in brackets from 1.
    EXPECT_EQ(result.err, "skimlet: scanning item 0 (1 of 1): " + web.url("/tabbed") + "\n");
}

// The 3 MiB of filler (3145728 bytes) come before the markers, so a scan that stopped early would
// lose the value. The second item's first marker, "xx<TR>", begins in the last two bytes of the
// filler. Its end marker "x" is sought only after "<TD", so the millions of x before that point do
// not count and the markers are not found.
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
    // The fixture's own server plays the proxy. The name quotes.invalid is in a domain reserved
    // never to resolve, so the value can be had only if the request goes through --proxy.
    const std::string proxy = "127.0.0.1:" + std::to_string(web.server().port());
    const Result result = Run(ItemArguments({"http://quotes.invalid/plain"}) +
                              QStringList{"--proxy", QString::fromStdString(proxy)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "0\tok\t12.5\n");
    // An ASSERT, because the next line indexes the first request.
    ASSERT_EQ(web.server().requests().size(), 1u);
    // A client sends a proxy the whole URL as request target, where a direct request would carry
    // only the path.
    EXPECT_EQ(web.server().requests()[0].target, "http://quotes.invalid/plain");
}

// Everything that stops the command before it fetches: status 2, a message
// that says what is wrong (and in which file), no output, no request.
struct RejectCase
{
    const char* name;
    const char* design; // written to design.json when set; %URL% is a page's URL
    QStringList arguments;
    // Sought anywhere in stderr, so it may be just the telling part of a longer message.
    const char* message;
};

void PrintTo(const RejectCase& c, std::ostream* os)
{
    *os << c.name;
}

class RejectTest : public CliTest, public testing::WithParamInterface<RejectCase>
{};

// The URLs put into the cases lead to a page that exists, so a command that fetched before
// checking would leave a request on the server and fail the last expectation.
TEST_P(RejectTest, ExitsWithTwoAndFetchesNothing)
{
    const RejectCase& c = GetParam();
    QStringList arguments = c.arguments;
    // Works on the copy made above; the parameter itself is const and still has its placeholder.
    arguments.replaceInStrings("%URL%", QString::fromStdString(web.url("/plain")));
    // A null design writes no file, which leaves cases such as NoItems and MissingFile with
    // nothing but their own arguments.
    if (c.design) {
        std::string design = c.design;
        // A design must contain %URL%: replace() at npos throws. Only the first occurrence, 5
        // characters long, is replaced.
        design.replace(design.find("%URL%"), 5, web.url("/plain"));
        arguments.prepend(WriteDesign(design));
    }
    const Result result = Run(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_TRUE(web.server().requests().empty());
}

// A case should be wrong in one way only, so that the message tested is the one reached.
// StateWaitNotANumber therefore gives --state, and ConditionalWithJobs gives --watch, to satisfy
// the checks tested by StateWaitAlone and ConditionalAlone. NotJson is the usual design without
// its closing brackets, and the port 99999 is above the highest possible one, 65535.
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
        RejectCase{"UserAndProxyUser",
                   nullptr,
                   {"--item", "%URL%", "a", "b", "c", "--user", "me", "--proxy-user", "me"},
                   "give --user or --proxy-user, not both"},
        RejectCase{"BadProxyOption",
                   nullptr,
                   {"--item", "%URL%", "a", "b", "c", "--proxy", "proxy.test:99999"},
                   "skimlet: --proxy \"proxy.test:99999\": Port number"},
        RejectCase{"BadDesignProxy",
                   R"({"class":"TSkimlet","properties":{"Data":[{"URL":"%URL%"}],"Proxy":"a b"}})",
                   {},
                   "skimlet: design.json: Proxy \"a b\": "},
        RejectCase{"ChangesOnlyAlone",
                   nullptr,
                   {"--item", "%URL%", "a", "b", "c", "--changes-only"},
                   "--changes-only needs --state FILE or --watch"},
        RejectCase{"StateWaitAlone",
                   nullptr,
                   {"--item", "%URL%", "a", "b", "c", "--state-wait", "5"},
                   "--state-wait needs --state FILE"},
        RejectCase{"StateWaitNotANumber",
                   nullptr,
                   {"--item", "%URL%", "a", "b", "c", "--state", "s.json", "--state-wait", "-1"},
                   "--state-wait needs a number from 0 to 86400, got \"-1\""},
        RejectCase{"CountWithoutWatch",
                   nullptr,
                   {"--item", "%URL%", "a", "b", "c", "--count", "3"},
                   "--count needs --watch"},
        RejectCase{"RetryNotANumber",
                   nullptr,
                   {"--item", "%URL%", "a", "b", "c", "--retry", "x"},
                   "--retry needs a number from 0 to 10, got \"x\""},
        RejectCase{"PasswordOption",
                   nullptr,
                   {"--item", "%URL%", "a", "b", "c", "--password", "x"},
                   "Unknown option 'password'"},
        RejectCase{"UserWithoutPassword",
                   nullptr,
                   {"--item", "%URL%", "a", "b", "c", "--user", "me"},
                   "set SKIMLET_PASSWORD or run on a terminal"},
        RejectCase{"ConditionalAlone",
                   nullptr,
                   {"--item", "%URL%", "a", "b", "c", "--conditional"},
                   "--conditional needs --state FILE or --watch"},
        RejectCase{
            "ConditionalWithJobs",
            nullptr,
            {"--item", "%URL%", "a", "b", "c", "--watch", "5", "--conditional", "--jobs", "2"},
            "--conditional does not go with --jobs"},
        RejectCase{"PageSizeNotASize",
                   nullptr,
                   {"--item", "%URL%", "a", "b", "c", "--max-page-size", "12T"},
                   "--max-page-size needs a size in bytes, optionally with K, M or G, got "
                   "\"12T\""},
        RejectCase{"MissingCAFile",
                   nullptr,
                   {"--item", "%URL%", "a", "b", "c", "--cacert", "absent.pem"},
                   "--cacert \"absent.pem\": not a readable file"}),
    [](const testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

// The password comes from the environment, reaches the server, and shows
// neither in the running process's arguments nor in anything it prints. The
// server holds its answer until the arguments have been read, so the process
// is certainly still running then.
TEST_F(CliTest, PasswordNeverShowsInArgumentsOrOutput)
{
    const std::string password = "pw-7f3a-secret";
    // The two gates order the test: `arrived` opens when the request reaches the server, and
    // `answer` lets the server reply. Between the two the command is waiting for its page.
    Gate arrived;
    Gate answer;
    loopback::HttpServer server([&](const loopback::HttpRequest&) {
        arrived.Open();
        answer.Wait();
        return Quote("42");
    });
    // Opens the gate on any way out of the test, also when an ASSERT returns early; otherwise the
    // handler would stay blocked in Wait(). Declared after the server, it is destroyed first, so
    // the handler is free by the time the server is torn down.
    const OpenOnExit letServerStop{answer};

    QProcessEnvironment environment = Environment();
    environment.insert("SKIMLET_PASSWORD", QString::fromStdString(password));
    QProcess* child =
        Start(ItemArguments({server.url("/quote")}) + QStringList{"--user", "alice"}, environment);
    ASSERT_TRUE(arrived.Wait());

    // Linux shows a process's arguments here, separated by NUL bytes. The contents go into a
    // std::string with their length, so the search runs past those NULs.
    QFile cmdline("/proc/" + QString::number(child->processId()) + "/cmdline");
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const std::string arguments = cmdline.readAll().toStdString();
    // The user name serves as a control: finding it shows that the arguments really were read, so
    // not finding the password means something.
    EXPECT_NE(arguments.find("alice"), std::string::npos);
    EXPECT_EQ(arguments.find(password), std::string::npos);
    answer.Open();

    const Result result = Finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "0\tok\t42\n");
    EXPECT_EQ(result.err.find(password), std::string::npos);
    ASSERT_EQ(server.requests().size(), 1u);
    // Basic authentication sends user:password in base64, so this header proves that the password
    // from the environment was the one used.
    EXPECT_EQ(server.requests()[0].header("Authorization"),
              "Basic " + QByteArray::fromStdString("alice:" + password).toBase64().toStdString());
}

// A password written into a URL stands in the process list for every user of
// the machine: refused with 2, saying where it goes instead, before anything
// is fetched, opened or made.
TEST_F(CliTest, PasswordInAUrlIsRefusedBeforeAnything)
{
    // Proxy and hook addresses point at the fixture's server, so a command that went ahead anyway
    // would be seen in its request list.
    const QString host = "127.0.0.1:" + QString::number(web.server().port());
    // The items also name a state file. If the refusal came after opening it, s.json would show in
    // the check for an empty directory below.
    const QStringList item = ItemArguments({web.url("/plain")}) + QStringList{"--state", "s.json"};
    const std::string visible = ": the URL holds a password, which every user of this machine "
                                "can read in the process list; ";
    const std::string pg = "give it in PGPASSWORD, PGPASSFILE or ~/.pgpass";
    const std::string proxy = "name the user with --user and give the password in "
                              "SKIMLET_PASSWORD";
    // Each message is the expected start of stderr. Both places for a password in a PostgreSQL URL
    // are covered, before the @ and in the query, and proxies are given with and without a scheme.
    const std::pair<QStringList, std::string> cases[] = {
        {item + QStringList{"--history", "postgresql://sk:secret-pw@" + host + "/db"},
         "skimlet: --history" + visible + pg},
        {item + QStringList{"--history", "postgresql://sk@" + host + "/db?password=secret-pw"},
         "skimlet: --history" + visible + pg},
        {item + QStringList{"--proxy", "alice:secret-pw@" + host},
         "skimlet: --proxy" + visible + proxy},
        {item + QStringList{"--proxy", "http://alice:secret-pw@" + host},
         "skimlet: --proxy" + visible + proxy},
        {item + QStringList{"--post", "http://me:secret-pw@" + host + "/hook"},
         "skimlet: --post" + visible +
             "name only the user (http://USER@HOST/...) and give the password in "
             "SKIMLET_POST_PASSWORD"},
        {{"suggest", "--proxy", "alice:secret-pw@" + host,
          QString::fromStdString(web.url("/plain")), "12.5"},
         "skimlet suggest: --proxy" + visible + proxy},
        {{"history", "postgresql://sk:secret-pw@" + host + "/db"},
         "skimlet history: the URL holds"},
        {{"chart", "postgresql://sk:secret-pw@" + host + "/db", "--item", "0", "-o", "c.png"},
         "skimlet chart: the URL holds"},
        {{"report", "postgresql://sk:secret-pw@" + host + "/db", "-o", "site"},
         "skimlet report: the URL holds"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const Result result = Run(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        // rfind() with position 0 can match only at the very start, so this is a test for a
        // prefix. The cases for the history, chart and report commands give just the beginning of
        // their message.
        EXPECT_EQ(result.err.rfind(message, 0), 0u) << result.err;
        // The refusal must not repeat the password either, since stderr may end up in a log.
        EXPECT_EQ(result.err.find("secret-pw"), std::string::npos) << result.err;
    }
    EXPECT_TRUE(web.server().requests().empty());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_TRUE(Leftovers().isEmpty());

    // A history file whose name looks like a login is a file.
    const Result file =
        Run(ItemArguments({web.url("/plain")}) + QStringList{"--history", "me:x@runs.db"});
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_TRUE(QFile::exists(dir.filePath("me:x@runs.db")));
}

// --help names every command of skimlet NAME, each with its own help.
TEST_F(CliTest, HelpListsTheCommands)
{
    const Result help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const std::string name : {"suggest", "history", "chart", "report"}) {
        // The line break, the indent and the space after the name tie the match to an entry of the
        // list, so a mention of the word elsewhere in the help does not count.
        EXPECT_NE(help.out.find("\n  skimlet " + name + " "), std::string::npos) << help.out;
        const Result own = Run({QString::fromStdString(name), "--help"});
        EXPECT_EQ(own.status, 0) << own.err;
        EXPECT_EQ(own.out.rfind("Usage: skimlet " + name + " ", 0), 0u) << own.out;
    }
}

// An empty marker is never found: each is named on stderr before the run,
// which goes as it would without the warning.
TEST_F(CliTest, EmptyMarkersAreNamedAtTheStart)
{
    const Result items = Run(ItemArguments({web.url("/plain")}) +
                             ItemArguments({web.url("/plain"), kFirst, "", kTo}));
    EXPECT_EQ(items.status, 1);
    EXPECT_EQ(items.out, "0\tok\t12.5\n");
    // The expected prefix ends with the start of another "skimlet: " line: the usual summary must
    // still follow the warning, as the run was not stopped.
    EXPECT_EQ(items.err.rfind("skimlet: --item 1: ScanFrom is empty: an empty marker is never "
                              "found\nskimlet: ",
                              0),
              0u)
        << items.err;

    // Two empty markers in one item give two warnings, in the order ScanFirst, ScanTo. For a
    // design the message names the file and the item, for arguments --item and its index.
    const Result design = Run({WriteDesign(DesignOf({{web.url("/plain"), "", kFrom, ""}}))});
    EXPECT_EQ(design.status, 1);
    EXPECT_EQ(design.out, "");
    EXPECT_EQ(design.err.rfind("skimlet: design.json: item 0: ScanFirst is empty: an empty marker "
                               "is never found\nskimlet: design.json: item 0: ScanTo is empty: ",
                               0),
              0u)
        << design.err;
    // The counterpart: the same design with markers that are not empty leaves stderr empty.
    EXPECT_EQ(Run({WriteDesign(DesignOf({{web.url("/plain")}}))}).err, "");
}

// Lets `count` requests wait for each other, so commands certainly overlap.
class Meeting
{
public:
    // `count` is the number of arrivals that opens the gate. It must not exceed the number of
    // requests that will call Arrive(), or the callers wait until something else opens All().
    explicit Meeting(int count) : m_count(count) {}
    void Arrive()
    {
        // The increment is atomic, so of several handlers arriving at once exactly one sees the
        // count reached. With a count of 2 the first caller sees 1 and waits, and the second sees
        // 2 and opens the gate for both. The >= lets later callers through as well.
        if (++m_arrived >= m_count)
            m_all.Open();
        m_all.Wait();
    }
    // Exposed for OpenOnExit, which frees a waiting handler when the other command does not come.
    Gate& All() { return m_all; }

private:
    int m_count;
    std::atomic<int> m_arrived{0};
    Gate m_all;
};

// The value served is the path without its slash, "/a2" giving "a2", so an output line shows which
// page it came from.
std::string ExpectedValue(const std::string& target)
{
    return target.substr(1);
}

// If the commands shared a page file, one could print the other's value. Their page names differ,
// so such a mix-up would show in the output.
TEST_F(CliTest, CommandsInOneDirectoryMeetNeitherTheUsersFilesNorEachOther)
{
    WriteFile("dump.htm", "the user's own");
    Meeting meeting(2);
    loopback::HttpServer server([&](const loopback::HttpRequest& request) {
        // Only the first page of each command waits for the other. Once both have asked, both runs
        // are known to be in progress, and /a2 and /b2 are answered freely.
        if (request.target == "/a" || request.target == "/b")
            meeting.Arrive();
        return Quote(ExpectedValue(request.target));
    });
    const OpenOnExit letServerStop{meeting.All()};

    // The second command needs a process of its own beside the one the fixture's runner handles,
    // with the same directory and environment so that the two could collide.
    QProcess other;
    other.setWorkingDirectory(dir.path());
    other.setProcessEnvironment(Environment());
    other.start(SKIMLET_CLI,
                ItemArguments({server.url("/b")}) + ItemArguments({server.url("/b2")}));
    Start(ItemArguments({server.url("/a")}) + ItemArguments({server.url("/a2")}));
    ASSERT_TRUE(other.waitForFinished(kTimeoutMs));
    const Result result = Finish();

    EXPECT_EQ(result.out, "0\tok\ta\n1\tok\ta2\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(other.readAllStandardOutput().toStdString(), "0\tok\tb\n1\tok\tb2\n");
    EXPECT_EQ(other.exitCode(), 0);
    EXPECT_EQ(ReadFile("dump.htm"), "the user's own");
    // Lists all regular files, so besides the user's file being unchanged, no other file may have
    // been added.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"dump.htm"});
    EXPECT_EQ(Leftovers(), QStringList());
}

// The page is kept in a private directory (mode 0700), which a SIGTERM in the
// middle of a run removes, dump file and all.
TEST_F(CliTest, TerminationRemovesThePrivateDirectory)
{
    Gate arrived;
    Gate answer;
    loopback::HttpServer server([&](const loopback::HttpRequest& request) {
        // Only the second page is held. By the time it is requested, the first has been fetched
        // and scanned, so the private directory and its dump file already exist when the test
        // looks.
        if (request.target == "/held") {
            arrived.Open();
            answer.Wait();
        }
        return Quote("1");
    });
    const OpenOnExit letServerStop{answer};
    QProcess* child =
        Start(ItemArguments({server.url("/first")}) + ItemArguments({server.url("/held")}));
    ASSERT_TRUE(arrived.Wait());

    const QStringList during = Leftovers();
    // Exactly one entry is needed for front() to name the directory, hence ASSERT.
    ASSERT_EQ(during.size(), 1);
    const QFileInfo privateDir(QDir(tmp.path()).filePath(during.front()));
    EXPECT_TRUE(privateDir.isDir());
    struct stat info
    {};
    // stat() gives the exact mode. The mask 07777 keeps the set-id and sticky bits beside the
    // permissions, so any of those would fail the comparison as well.
    ASSERT_EQ(::stat(privateDir.filePath().toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(QFile::exists(QDir(privateDir.filePath()).filePath("dump.htm")));
    EXPECT_FALSE(QFile::exists(dir.filePath("dump.htm")));

    // Sends SIGTERM on Unix. The answer is still held back, so the command is stopped in the
    // middle of a fetch.
    child->terminate();
    ASSERT_TRUE(child->waitForFinished(kTimeoutMs));
    // QProcess reports death by a signal as CrashExit. A handler that cleaned up and then called
    // exit() would give NormalExit and hide from the caller that the command was terminated.
    EXPECT_EQ(child->exitStatus(), QProcess::CrashExit); // ended by the signal, as it asks
    EXPECT_EQ(Leftovers(), QStringList());
}

// openssl s_server on 127.0.0.1 with a certificate made for the test.
class SelfSignedServer
{
public:
    // Works in two steps: openssl makes a key and certificate, then s_server is started and its
    // output is read for the port. Failures are recorded with ADD_FAILURE and a return, because
    // GoogleTest's ASSERT macros cannot be used in a constructor; url() then keeps its initial
    // value.
    SelfSignedServer()
    {
        const QString cert = m_dir.filePath("cert.pem");
        const QString key = m_dir.filePath("key.pem");
        QProcess make;
        // -nodes leaves the key unencrypted, so s_server can load it without asking for a
        // passphrase.
        make.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                               "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
                               "-days", "1", "-keyout", key, "-out", cert});
        if (!make.waitForFinished(kTimeoutMs) || make.exitCode() != 0) {
            ADD_FAILURE() << "openssl req failed: " << make.readAllStandardError().toStdString();
            return;
        }
        // With both streams merged, the loop below finds the ACCEPT line whichever one it is
        // written to.
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 lets the system choose a free port, so parallel runs do not clash. The chosen
        // number is known only from what the server prints.
        m_server.start("openssl",
                       {"s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-www"});
        // Collects all output so far, since one read may bring only part of the line; the pattern
        // is tried on the whole each time.
        QByteArray said;
        const QRegularExpression accept("ACCEPT 127\\.0\\.0\\.1:(\\d+)");
        while (m_server.waitForReadyRead(kTimeoutMs)) {
            said += m_server.readAll();
            const auto match = accept.match(QString::fromLatin1(said));
            if (match.hasMatch()) {
                m_url = "https://127.0.0.1:" + match.captured(1).toStdString() + "/";
                return;
            }
        }
        ADD_FAILURE() << "openssl s_server did not start: " << said.toStdString();
    }
    ~SelfSignedServer()
    {
        // The server runs until it is stopped. This body runs before the members are destroyed, so
        // the process has ended before its certificate directory is removed.
        m_server.kill();
        m_server.waitForFinished(kTimeoutMs);
    }

    const std::string& url() const { return m_url; }

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    std::string m_url = "https://127.0.0.1:1/";
};

TEST_F(CliTest, FailedPagesSayWhy)
{
    const SelfSignedServer tls;
    // A redirect from http to a local file. It checks that a page cannot lead the command into
    // reading files of the machine it runs on.
    loopback::HttpResponse toFile = Page("", 302);
    toFile.headers = {{"Location", "file:///etc/hostname"}};
    web.Route("/tofile", toFile);
    Result result = Run(ItemArguments({DeadURL()}) + ItemArguments({tls.url()}) +
                        ItemArguments({web.url("/tofile")}) + QStringList{"--json"});

    struct Reason
    {
        std::size_t index;
        std::string text;
    } const reasons[] = {{0, "Failed to connect to 127.0.0.1 port "},
                         {1, "SSL certificate problem: self-signed certificate"},
                         {2, "Protocol \"file\" not supported or disabled in libcurl"}};
    // The reasons must stand in item order: each TakeReason() call removes the first one left, so
    // the third pass sees that of item 2.
    for (const Reason& reason : reasons) {
        EXPECT_NE(result.out.find(R"({"index":)" + std::to_string(reason.index)),
                  std::string::npos);
        const std::string said = TakeReason(result.out);
        EXPECT_EQ(said.substr(0, reason.text.size()), reason.text) << reason.index;
        // stderr has the message as plain text while JSON escapes it. They can be compared because
        // TakeReason() has undone the escapes, which matters for the quotes around "file" in item
        // 2.
        EXPECT_NE(result.err.find("skimlet: item " + std::to_string(reason.index) +
                                  ": page failed: -1, " + said + "\n"),
                  std::string::npos)
            << result.err;
    }
    // After three removals none may be left, so no reason was printed beyond the three checked.
    EXPECT_EQ(TakeReason(result.out), "<none>");
    EXPECT_EQ(result.status, 1);
}

// The server counts: two 503s, then the page. A 404 is final at once.
TEST_F(CliTest, RetriesFetchTransientFailuresAgainAndPrintOnlyTheFinalOutcome)
{
    std::atomic<int> flakyHits{0};
    loopback::HttpServer server([&](const loopback::HttpRequest& request) {
        // The counter moves only for /flaky, because && stops at the first false operand. Requests
        // 1 and 2 get a 503, request 3 the page.
        if (request.target == "/flaky" && ++flakyHits <= 2) {
            loopback::HttpResponse busy = Page("busy", 503);
            // Asks the client to wait one second, which keeps the retries short in a test.
            busy.headers = {{"Retry-After", "1"}};
            return busy;
        }
        if (request.target == "/gone")
            return Page("gone", 404);
        return Quote(request.target == "/flaky" ? "7" : "12.5");
    });
    const auto hits = [&](const std::string& target) {
        int n = 0;
        for (const auto& request : server.requests())
            n += request.target == target;
        return n;
    };
    // --retry 2 allows two passes after the first, three requests in all, which is just enough for
    // the page that fails twice. With one retry fewer items 0 and 1 would end as errors.
    const Result result = Run(ItemArguments({server.url("/flaky")}) +
                              ItemArguments({server.url("/flaky"), "<TR>", "<TD>", "</TD>"}) +
                              ItemArguments({server.url("/plain")}) +
                              ItemArguments({server.url("/gone")}) + QStringList{"--retry", "2"});
    // The lines stay in item order, although items 0 and 1 got their page only on the third pass,
    // after /plain had been answered.
    EXPECT_EQ(result.out, "0\tok\t7\n1\tok\tLast\n2\tok\t12.5\n3\terror\t404\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "skimlet: 1 of 4 items without a value: page failed: 3 (404)\n");
    EXPECT_EQ(hits("/flaky"), 3); // once per pass for both of its items
    EXPECT_EQ(hits("/plain"), 1);
    EXPECT_EQ(hits("/gone"), 1);
}

// A server whose pages change from run to run, as the test says.
class ChangingSite
{
public:
    ChangingSite()
        : m_server([this](const loopback::HttpRequest& request) {
              // Read once per request, so a reply is made from a single run number even if the
              // test changes it meanwhile.
              const int run = m_run;
              if (request.target == "/price")
                  return Quote(run == 1 ? "1" : "2");
              if (request.target == "/steady")
                  return Quote("s");
              // Runs 1 and 2 serve the value; from run 3 on the page still loads but has lost its
              // markers, which is a different outcome from a failed fetch.
              if (request.target == "/layout")
                  return run < 3 ? Quote("L") : Page("<html>redesigned</html>");
              return Page("gone", 404);
          })
    {}
    void SetRun(int run) { m_run = run; }
    std::string url(const std::string& path) const { return m_server.url(path); }
    std::size_t Requests() const { return m_server.requests().size(); }

private:
    // Must stay above `m_server`, whose handler reads it: it is then initialised before the server
    // starts and outlives it at the end. Atomic, because the test writes it while the handler
    // reads it.
    std::atomic<int> m_run{1};
    loopback::HttpServer m_server;
};

TEST_F(CliTest, StateReportsOnlyChangesAndLostMarkers)
{
    ChangingSite site;
    // The same arguments serve all four runs, so the state file written by one run is what the
    // next is compared with.
    QStringList arguments = {"--state", "state.json", "--changes-only"};
    for (const char* path : {"/price", "/steady", "/layout", "/gone"})
        arguments += ItemArguments({site.url(path)});
    // With no state yet each outcome is news, the 404 included.
    const Result first = Run(arguments);
    EXPECT_EQ(first.out, "0\tok\t1\n1\tok\ts\n2\tok\tL\n3\terror\t404\n");
    EXPECT_EQ(first.status, 1);

    site.SetRun(2);
    // Only the price changed, from 1 to 2, and the line carries the old value. The 404 is the same
    // as before and is not repeated.
    const Result second = Run(arguments + QStringList{"--json"});
    EXPECT_EQ(second.out, R"({"index":0,"url":")" + site.url("/price") +
                              R"(","status":"ok","value":"2","old":"1"})" + "\n");

    // The price stays at 2 from run 2 on, so the lost markers of /layout are the only change here.
    site.SetRun(3);
    const Result third = Run(arguments);
    EXPECT_EQ(third.out, "2\tmarkers-lost\n");
    EXPECT_EQ(third.status, 1);
    // stderr still sums up the items without a value, whatever --changes-only leaves out of the
    // output.
    EXPECT_NE(third.err.find("markers not found: 2"), std::string::npos) << third.err;

    // Lost once is reported once.
    const Result fourth = Run(arguments);
    EXPECT_EQ(fourth.out, "");
    // Four runs of four pages: --changes-only limits what is printed, not what is fetched.
    EXPECT_EQ(site.Requests(), 16u);
}

TEST_F(CliTest, AStateFileThatIsNotJsonStopsTheCommandAndIsKept)
{
    const std::string notJson = "remember: 12.5\n";
    WriteFile("state.json", notJson);
    const Result result =
        Run(ItemArguments({web.url("/plain")}) + QStringList{"--state", "state.json"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    // The state file is named by its full path here, although it was given as a relative name.
    EXPECT_NE(
        result.err.find("skimlet: " + dir.filePath("state.json").toStdString() + ": not JSON"),
        std::string::npos)
        << result.err;
    // A file that cannot be understood may be something else of the user's, so its contents must
    // be the same byte for byte afterwards.
    EXPECT_EQ(ReadFile("state.json"), notJson);
    EXPECT_TRUE(web.server().requests().empty());
}

// Each JSON line of a watch carries the time; the rest is compared exactly.
TEST_F(CliTest, WatchRunsAgainAndPrintsChanges)
{
    std::atomic<int> hits{0};
    loopback::HttpServer server([&](const loopback::HttpRequest& request) {
        // Only /price is counted. It gives "a" on the first run and "b" on the second and third.
        if (request.target == "/price")
            return Quote(++hits == 1 ? "a" : "b");
        return Quote("s");
    });
    const Result result =
        Run(ItemArguments({server.url("/price")}) + ItemArguments({server.url("/steady")}) +
            QStringList{"--json", "--watch", "1", "--count", "3"});
    // MultilineOption makes ^ match at the start of each line, so the time is taken out of all of
    // them. The replacement puts back the opening brace that the pattern consumed.
    const QRegularExpression time(R"re(^\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ",)re",
                                  QRegularExpression::MultilineOption);
    const std::string out = QString::fromStdString(result.out).replace(time, "{").toStdString();
    const std::string price =
        R"({"index":0,"url":")" + server.url("/price") + R"(","status":"ok",)";
    // The first run prints both items and the second only the price with its old value. The third
    // finds nothing new and prints nothing, so that it took place shows only in the hit count.
    EXPECT_EQ(out, price + R"("value":"a"})" + "\n" + R"({"index":1,"url":")" +
                       server.url("/steady") + R"(","status":"ok","value":"s"})" + "\n" + price +
                       R"("value":"b","old":"a"})" + "\n");
    EXPECT_EQ(hits, 3);
    EXPECT_EQ(result.status, 0);
}

TEST_F(CliTest, InterruptEndsAWatchAfterItsRun)
{
    QProcess* child = Start(ItemArguments({web.url("/plain")}) + QStringList{"--watch", "60"});
    // Waits for the first output line, so the signal comes once the first run has got as far as
    // printing. The next run would be 60 seconds away, so the command has to react to the signal
    // to end early.
    ASSERT_TRUE(child->waitForReadyRead(kTimeoutMs));
    ::kill(static_cast<pid_t>(child->processId()), SIGINT);
    const Result result = Finish();
    // Stopping a watch by hand is its normal end, so the status is that of a good run, unlike the
    // death by signal after a SIGTERM.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "0\tok\t12.5\n");
    EXPECT_EQ(Leftovers(), QStringList());
}

// On a terminal (a pseudo-terminal made by script(1)) the bar is up while a
// page downloads, steps aside for each output line and is gone at the end.
TEST_F(CliTest, ProgressBarStaysUpWhilePagesDownload)
{
    Gate arrived;
    Gate answer;
    loopback::HttpServer server([&](const loopback::HttpRequest& request) {
        if (request.target == "/slow") {
            arrived.Open();
            answer.Wait();
        }
        return Quote("1");
    });
    const OpenOnExit letServerStop{answer};
    // script takes the command as one string for a shell. The single quotes around the URL and
    // markers keep characters such as < and > from being read as redirections.
    QString command = QString(SKIMLET_CLI) + " --progress";
    for (const char* path : {"/fast", "/slow"})
        command += QString::fromStdString(" --item '" + server.url(path) + "' '" + kFirst + "' '" +
                                          kFrom + "' '" + kTo + "'");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(dir.path());
    process.setProcessEnvironment(Environment());
    // -q drops script's own messages, -f flushes after each write, so the test sees the bar while
    // it is up, -e passes on the exit status and -c gives the command. The recording itself goes
    // to /dev/null.
    process.start("script", {"-qfec", command, "/dev/null"});
    ASSERT_TRUE(process.waitForStarted(kTimeoutMs));
    ASSERT_TRUE(arrived.Wait());

    // The bar is 30 characters wide: with 1 of 2 items done, 15 are # and 15 are blank. The
    // carriage return and ESC [K before it go to the start of the line and clear it.
    const std::string during = "\r\033[Kskimlet [" + std::string(15, '#') + std::string(15, ' ') +
                               "] 1/2 " + server.url("/slow");
    QByteArray screen;
    // The output arrives in pieces of any size, so it is collected until the bar is in it. If
    // nothing more comes in time, the loop ends and the expectation after it fails with what was
    // seen.
    while (!screen.contains(QByteArray::fromStdString(during)) &&
           process.waitForReadyRead(kTimeoutMs))
        screen += process.readAll();
    EXPECT_TRUE(screen.contains(QByteArray::fromStdString(during))) << screen.toStdString();
    answer.Open();
    ASSERT_TRUE(process.waitForFinished(kTimeoutMs));
    screen += process.readAll();
    const std::string all = screen.toStdString();
    // The bar is cleared, the result line printed, then the bar drawn again below. The line ends
    // in \r\n because the terminal driver adds the carriage return to the command's \n.
    EXPECT_NE(all.find("\r\033[K0\tok\t1\r\n\r\033[Kskimlet ["), std::string::npos) << all;
    EXPECT_NE(all.find("\r\033[K1\tok\t1\r\n"), std::string::npos) << all;
    // The clearing sequence is exactly 4 bytes: \r, ESC, [ and K.
    EXPECT_EQ(all.substr(all.size() - 4), "\r\033[K") << all; // the bar is gone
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
    // Process 0 gets the values a0 to a3 and process 1 gets b0 to b3, so a value taken from the
    // other process's page is recognised by its letter.
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < kPages; ++i) {
            const std::string value = std::string(1, char('a' + p)) + std::to_string(i);
            auto page = Quote(value);
            // The filler goes in front, which puts the markers at the far end of the page: the
            // scan has to read through all of it to reach the value.
            page.body = filler + page.body;
            // Pieces of 64 KiB make at least 16 per page, each with a delay of 1 ms, so a page
            // takes long enough for the two processes to be at work at the same time.
            page.pieceSize = 64 << 10;
            page.pieceDelay = std::chrono::milliseconds(1);
            web.Route("/" + value, page);
            arguments[p] += ItemArguments({web.url("/" + value)});
            expected[p] += std::to_string(i) + "\tok\t" + value + "\n";
        }
    }
    for (int round = 0; round < kRounds; ++round) {
        QProcess processes[2];
        // Both processes are started before either is waited for; starting and waiting in one loop
        // would run them one after the other.
        for (int p = 0; p < 2; ++p) {
            processes[p].setWorkingDirectory(dir.path());
            processes[p].setProcessEnvironment(Environment());
            processes[p].start(SKIMLET_CLI, arguments[p]);
        }
        for (int p = 0; p < 2; ++p) {
            QProcess& process = processes[p];
            if (!process.waitForFinished(kTimeoutMs)) {
                // A process that hangs is killed and waited for, so it cannot disturb the next
                // round, and the test goes on to report the rest.
                process.kill();
                process.waitForFinished(kTimeoutMs);
                ADD_FAILURE() << "process " << p << " did not finish";
            }
            // Tells a process that died of a signal from one that ended with a bad status, which
            // the next line checks.
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "round " << round;
            EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
            EXPECT_EQ(process.readAllStandardOutput().toStdString(), expected[p])
                << "process " << p << ", round " << round;
        }
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("dump.htm")));
}

} // namespace

// Pages read through the real Chromium from Debian: the collector's Browser
// property against pages on 127.0.0.1 whose scripts put their values in late,
// hang or open dialogs, a render on the UI thread that keeps its events
// going, and the command and skimlet suggest ended mid-page by a signal or a
// closed output.
#include "support/command.h"
#include "support/peers.h"
#include "support/waituntil.h"
#include "support/workdir.h"

#include "browser/browser.h"
#include "framework/design.h"
#include "loopback/httpserver.h"
#include "skimlet/skimlet.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string kFirst = "<b>Value:</b>";
const std::string kFrom = " ";
const std::string kTo = " <i>end";

std::string Shown(const std::string& value)
{
    return kFirst + kFrom + value + kTo + "</i>";
}

// Puts the value into the page from a script, after `how`.
std::string Later(const std::string& how)
{
    return "<html><body><p id=v>pending</p><script>" + how + "</script></body></html>";
}

loopback::HttpResponse Html(std::string body, int status = 200)
{
    loopback::HttpResponse response;
    response.status = status;
    response.reason = status < 300 ? "OK" : "Not Found";
    response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    response.body = std::move(body);
    return response;
}

// The pages of these tests, by path.
loopback::HttpResponse Answer(const loopback::HttpRequest& request)
{
    const std::string& path = request.target;
    const std::string put = "document.getElementById('v').innerHTML = ";
    if (path == "/timer")
        return Html(Later("setTimeout(() => { " + put + "'" + Shown("42") + "'; }, 300);"));
    if (path == "/slow")
        return Html(Later("setTimeout(() => { " + put + "'" + Shown("5") + "'; }, 1000);"));
    if (path == "/fetched")
        return Html(Later("fetch('/late').then(r => r.text()).then(t => { " + put + "'" + kFirst +
                          kFrom + "' + t + '" + kTo + "</i>'; });"));
    if (path == "/late") {
        loopback::HttpResponse late = Html("17");
        late.pieceSize = 1;
        late.pieceDelay = 400ms;
        return late;
    }
    if (path == "/alert")
        return Html(Later("alert('first'); " + put + "'" + Shown("7") + "';"));
    if (path == "/plain")
        return Html("<html><body><p>" + Shown("3.14") + "</p></body></html>");
    // Says, through a request of its own, that its script runs; then never ends.
    if (path == "/hang")
        return Html(Later("const started = new XMLHttpRequest(); started.open('GET', '/started', "
                          "false); started.send(); for (;;) {}"));
    if (path == "/started")
        return Html("");
    return Html("<html><body>no such page</body></html>", 404);
}

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The processes whose command line names `text`.
std::vector<pid_t> ProcessesNaming(const QString& text)
{
    std::vector<pid_t> found;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file("/proc/" + pid + "/cmdline");
        if (pid.toInt() > 0 && file.open(QIODevice::ReadOnly) &&
            file.readAll().contains(text.toUtf8()))
            found.push_back(pid.toInt());
    }
    return found;
}

struct Outcome
{
    std::optional<std::string> value;
    std::optional<std::int32_t> code;
    std::string reason;
};

// One browser serves the whole program, in one directory.
class BrowserTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { s_dir = new ScopedWorkDir; }
    static void TearDownTestSuite()
    {
        browser::Shutdown();
        delete s_dir;
        s_dir = nullptr;
    }

    // Collects the given paths with the same markers, each its own item.
    std::vector<Outcome> Collect(const std::vector<std::string>& urls, bool viaBrowser = true,
                                 std::chrono::seconds timeout = 10s)
    {
        TSkimlet collector(nullptr);
        return Collect(collector, urls, viaBrowser, timeout);
    }

    std::vector<Outcome> Collect(TSkimlet& collector, const std::vector<std::string>& urls,
                                 bool viaBrowser = true, std::chrono::seconds timeout = 10s)
    {
        std::vector<Outcome> outcomes(urls.size());
        collector.SetBrowser(viaBrowser);
        collector.SetBrowserTimeout(timeout);
        for (const std::string& url : urls) {
            TSkimletItem* item = collector.Data()->Add();
            item->SetURL(url);
            item->SetScanFirst(kFirst);
            item->SetScanFrom(kFrom);
            item->SetScanTo(kTo);
        }
        collector.SetOnData([&](TObject*, std::int32_t i, std::string value) {
            outcomes[static_cast<std::size_t>(i)].value = value;
        });
        collector.SetOnCollectError([&](TObject*, std::int32_t i, std::int32_t code) {
            outcomes[static_cast<std::size_t>(i)].code = code;
            outcomes[static_cast<std::size_t>(i)].reason = collector.LastFailureReason();
        });
        collector.Collect();
        return outcomes;
    }

    loopback::HttpServer server{Answer};
    static ScopedWorkDir* s_dir;
};

ScopedWorkDir* BrowserTest::s_dir = nullptr;

struct PageCase
{
    const char* name;
    std::string path; // empty: a port nothing listens on
    std::optional<std::string> value;
    std::optional<std::int32_t> code;
    std::string reason;
};

void PrintTo(const PageCase& c, std::ostream* out)
{
    *out << c.name;
}

class RenderedPage : public BrowserTest, public testing::WithParamInterface<PageCase>
{};

TEST_P(RenderedPage, GivesWhatTheScriptsMade)
{
    const PageCase& c = GetParam();
    const std::string url = c.path.empty()
                                ? "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"
                                : server.url(c.path);
    const Outcome got = Collect({url}).front();
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.reason, c.reason);
    // Present without scripts: the plain fetch cuts the same value.
    if (c.path == "/plain") {
        EXPECT_EQ(Collect({url}, false).front().value, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Browser, RenderedPage,
                         testing::Values(PageCase{"Timer", "/timer", "42", {}, ""},
                                         PageCase{"LateFetch", "/fetched", "17", {}, ""},
                                         PageCase{"AfterAlert", "/alert", "7", {}, ""},
                                         PageCase{"WithoutScripts", "/plain", "3.14", {}, ""},
                                         PageCase{"NotFound", "/nothing", {}, 404, ""},
                                         PageCase{"Refused", "", {}, -1, "connection refused"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(BrowserTest, PageThatNeverEndsFailsAndTheNextOneWorks)
{
    const std::vector<Outcome> got = Collect({server.url("/hang"), server.url("/timer")}, true, 3s);
    EXPECT_EQ(got[0].code, -1);
    EXPECT_EQ(got[0].reason, "the page's scripts did not end within 3 s");
    EXPECT_EQ(got[1].value, "42");
}

// While the browser works the UI thread's events are handled, as during a
// download: a worker's render leaves them alone.
TEST_F(BrowserTest, RenderOnTheUIThreadHandlesPendingEvents)
{
    bool posted = false;
    bool timed = false;
    QObject context; // what it leaves pending goes with it
    QMetaObject::invokeMethod(
        &context, [&] { posted = true; }, Qt::QueuedConnection);
    std::thread worker([&] { EXPECT_EQ(Collect({server.url("/timer")}).front().value, "42"); });
    worker.join();
    EXPECT_FALSE(posted) << "a worker's render handled UI events";
    // Due while the page still waits for its value.
    QTimer::singleShot(300ms, &context, [&] { timed = true; });
    EXPECT_EQ(Collect({server.url("/slow")}).front().value, "5");
    EXPECT_TRUE(posted);
    EXPECT_TRUE(timed);
}

// A host that destroys the collector while the page renders ends the run.
TEST_F(BrowserTest, CollectorDestroyedDuringARenderEndsTheRun)
{
    QPointer<TSkimlet> doomed = new TSkimlet(nullptr);
    QObject context;
    QTimer::singleShot(300ms, &context, [&] { delete doomed.data(); });
    const std::vector<Outcome> got = Collect(*doomed, {server.url("/slow"), server.url("/timer")});
    EXPECT_TRUE(doomed.isNull());
    delete doomed.data(); // when it outlived the run
    for (const Outcome& outcome : got)
        EXPECT_FALSE(outcome.value || outcome.code) << "an event of a destroyed collector";
    EXPECT_FALSE(QFile::exists("dump.htm"));
    for (const loopback::HttpRequest& request : server.requests())
        EXPECT_NE(request.target, "/timer") << "the run went on";
}

// A renderer that crashes, and a browser killed mid-page: the item fails with
// a reason, the next one gets its value.
struct KillCase
{
    const char* name;
    const char* processes; // what their command line names besides the directory
    const char* reason;
};

void PrintTo(const KillCase& c, std::ostream* out)
{
    *out << c.name;
}

class KilledMidPage : public BrowserTest, public testing::WithParamInterface<KillCase>
{};

TEST_P(KilledMidPage, FailsItsItemAndTheNextOneWorks)
{
    std::thread killer([&] {
        // Once the hanging page's script runs.
        ASSERT_TRUE(WaitUntil([&] {
            for (const loopback::HttpRequest& request : server.requests())
                if (request.target == "/started")
                    return true;
            return false;
        }));
        for (const pid_t pid : ProcessesNaming(QString::fromStdString(s_dir->path())))
            if (ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find(GetParam().processes) !=
                std::string::npos)
                ::kill(pid, SIGKILL);
    });
    const std::vector<Outcome> got = Collect({server.url("/hang"), server.url("/timer")});
    killer.join();
    EXPECT_EQ(got[0].code, -1);
    EXPECT_EQ(got[0].reason, GetParam().reason);
    EXPECT_EQ(got[1].value, "42") << got[1].reason;
}

INSTANTIATE_TEST_SUITE_P(
    Browser, KilledMidPage,
    testing::Values(KillCase{"Renderer", "--type=renderer", "the page's renderer crashed"},
                    KillCase{"Browser", "--remote-debugging-pipe", "the browser ended"}),
    [](const auto& info) { return info.param.name; });

TEST_F(BrowserTest, DesignKeepsBrowserOnlyWhenSet)
{
    TSkimlet plain(nullptr);
    EXPECT_FALSE(
        framework::WriteComponent(&plain).value("properties").toObject().contains("Browser"));
    plain.SetBrowser(true);
    const QJsonObject design = framework::WriteComponent(&plain);
    EXPECT_EQ(design.value("properties").toObject().value("Browser"), QJsonValue(true));
    TSkimlet read(nullptr);
    framework::ReadComponent(design, &read);
    EXPECT_TRUE(read.Browser());
}

// Through the real Squid, which asks for Basic authentication: the browser
// gets the credentials through the protocol, not on its command line.
TEST_F(BrowserTest, ProxyGetsItsCredentials)
{
    const peers::Squid squid("alice", "s3cret");
    ASSERT_TRUE(squid.ok());
    for (const auto& [password, expected] :
         {std::pair<std::string, std::optional<std::string>>{"s3cret", "42"},
          {"wrong", std::nullopt}}) {
        TSkimlet collector(nullptr);
        collector.SetProxy(squid.address(peers::Squid::Authenticating));
        collector.SetProxyUserID("alice");
        collector.SetProxyPassword(password);
        const Outcome got = Collect(collector, {server.url("/timer")}).front();
        EXPECT_EQ(got.value, expected) << password;
        if (!expected) {
            EXPECT_EQ(got.code, 407) << got.reason;
        }
    }
}

// A certificate of the test's own authority: refused, then trusted with its file.
TEST_F(BrowserTest, CACertificateIsTrustedWhenGiven)
{
    const peers::TestCA ca;
    ASSERT_TRUE(ca.ok());
    const QTemporaryDir www;
    WriteFile(www.filePath("plain.html").toStdString(),
              "<html><body><p>" + Shown("9") + "</p></body></html>");
    const peers::Nginx nginx(www.path(), ca, "");
    ASSERT_TRUE(nginx.ok());
    const std::string url = nginx.tlsURL("/plain.html");
    const Outcome untrusted = Collect({url}).front();
    EXPECT_EQ(untrusted.code, -1);
    EXPECT_EQ(untrusted.reason, "cert authority invalid");
    TSkimlet collector(nullptr);
    collector.SetBrowserCAFile(ca.caFile().toStdString());
    EXPECT_EQ(Collect(collector, {url}).front().value, "9");
}

// Each part has a browser of its own; the output is that of one process.
TEST_F(BrowserTest, JobsGiveTheOutputOfOneProcess)
{
    const QTemporaryDir tmp;
    QProcessEnvironment environment = CleanEnvironment();
    environment.insert("TMPDIR", tmp.path());
    QStringList arguments{"--browser", "--jobs", "2"};
    for (const char* path : {"/timer", "/alert", "/nothing"})
        arguments << "--item" << QString::fromStdString(server.url(path))
                  << QString::fromStdString(kFirst) << QString::fromStdString(kFrom)
                  << QString::fromStdString(kTo);
    const Result result =
        Command(tmp.path(), "skimlet --jobs 2").Run(SKIMLET_CLI, arguments, environment);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "0\tok\t42\n1\tok\t7\n2\terror\t404\n");
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
}

// suggest reads the rendered page, where the script has put the value.
TEST_F(BrowserTest, SuggestFindsMarkersInTheRenderedPage)
{
    const Result result =
        Command(QString::fromStdString(s_dir->path()), "skimlet suggest --browser")
            .Run(SKIMLET_CLI, {"suggest", "--browser", "--nth", "1",
                               QString::fromStdString(server.url("/timer")), "42"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
              "--item '" + server.url("/timer") + "' '<p id=\"v\">' '</b> ' ' <i>'");
}

// A descriptor of the test's own.
struct OwnedFd
{
    explicit OwnedFd(int owned) : fd(owned) {}
    ~OwnedFd() { Close(); }
    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int fd;
};

// How a command is ended while a page renders.
struct EndCase
{
    const char* name;
    int signal; // 0: the reader of its output goes, which its next line finds
    bool suggest;
};

void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.name;
}

class EndedMidPage : public BrowserTest, public testing::WithParamInterface<EndCase>
{};

TEST_P(EndedMidPage, LeavesNoProcessAndNoFile)
{
    const EndCase& c = GetParam();
    const QTemporaryDir tmp;
    QProcessEnvironment environment = CleanEnvironment();
    environment.insert("TMPDIR", tmp.path());
    const QString hang = QString::fromStdString(server.url("/hang"));
    const QStringList arguments =
        c.suggest
            ? QStringList{"suggest", "--browser", hang, "42"}
            : QStringList{"--browser", "--browser-timeout", "2", "--item", hang, "a", "b", "c"};
    // Its output on a pipe of the test's own, which the test can close.
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    OwnedFd reader(ends[0]);
    const OwnedFd writer(ends[1]);
    QProcess process;
    process.setWorkingDirectory(tmp.path());
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setChildProcessModifier([fd = writer.fd] { ::dup2(fd, STDOUT_FILENO); });
    process.start(SKIMLET_CLI, arguments);
    ASSERT_TRUE(process.waitForStarted(kTimeoutMs));
    // The browser has asked for the page.
    ASSERT_TRUE(WaitUntil([&] {
        for (const loopback::HttpRequest& request : server.requests())
            if (request.target == "/hang")
                return true;
        return false;
    }));
    ASSERT_FALSE(ProcessesNaming(tmp.path()).empty());
    if (c.signal != 0)
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), c.signal), 0);
    else
        reader.Close();
    if (!process.waitForFinished(kTimeoutMs)) {
        process.kill();
        process.waitForFinished(kTimeoutMs);
        FAIL() << c.name << " did not end";
    }
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(process.exitCode(), c.signal != 0 ? c.signal : SIGPIPE);
    EXPECT_EQ(process.readAllStandardError().toStdString(), "");
    EXPECT_TRUE(WaitUntil([&] { return ProcessesNaming(tmp.path()).empty(); }));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
}

INSTANTIATE_TEST_SUITE_P(Browser, EndedMidPage,
                         testing::Values(EndCase{"Sigterm", SIGTERM, false},
                                         EndCase{"Sighup", SIGHUP, false},
                                         EndCase{"ClosedOutput", 0, false},
                                         EndCase{"SuggestSigint", SIGINT, true},
                                         EndCase{"SuggestSigterm", SIGTERM, true}),
                         [](const auto& info) { return info.param.name; });

} // namespace

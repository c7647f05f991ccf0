// The skimlet command under the ways scripts and terminals end it, and under
// transfers and disks that give out: Ctrl-C, a reader that goes away, a
// connection that closes early, a file that cannot be written whole. The real
// binary against servers on 127.0.0.1.
#include "support/commandtest.h"
#include "support/router.h"
#include "support/waituntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace {

std::string ReadProc(pid_t pid, const char* what)
{
    QFile file("/proc/" + QString::number(pid) + "/" + what);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The running children of a process.
std::vector<pid_t> ChildrenOf(pid_t pid)
{
    std::vector<pid_t> children;
    const QString tasks = "/proc/" + QString::number(pid) + "/task";
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + "/" + task + "/children");
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& word : file.readAll().split(' '))
                if (!word.trimmed().isEmpty())
                    children.push_back(word.trimmed().toInt());
    }
    return children;
}

// The processes of a process group that still run (not zombies, which
// only wait for their parent).
int LiveMembers(pid_t group)
{
    int live = 0;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        const std::string stat = ReadProc(pid, "stat");
        const auto end = stat.rfind(") ");
        if (end == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        int pgrp = 0;
        if (std::sscanf(stat.c_str() + end + 2, "%c %d %d", &state, &parent, &pgrp) == 3 &&
            pgrp == group && state != 'Z')
            ++live;
    }
    return live;
}

// Asleep in a write to a full pipe; where the kernel hides wchan, asleep.
bool BlockedInWrite(pid_t pid)
{
    const std::string wchan = ReadProc(pid, "wchan");
    if (!wchan.empty() && wchan != "0") // a pipe, or the socket a part writes to
        return wchan.find("pipe_write") != std::string::npos ||
               wchan.find("sock_alloc_send") != std::string::npos ||
               wchan.find("unix_stream") != std::string::npos;
    const std::string stat = ReadProc(pid, "stat");
    const auto state = stat.rfind(") ");
    return state != std::string::npos && stat[state + 2] == 'S';
}

// The command with its stdout on a pipe that the test reads only when it
// chooses, in a process group of its own as a terminal's job is.
class Spawned
{
public:
    // With `termHeld` the command starts with SIGTERM held back, as its
    // parts are then too.
    Spawned(const QString& directory, const QStringList& arguments,
            const QProcessEnvironment& environment, const QString& errFile, bool termHeld = false)
    {
        std::vector<std::string> words = {SKIMLET_CLI};
        for (const QString& argument : arguments)
            words.push_back(argument.toStdString());
        std::vector<std::string> variables;
        for (const QString& variable : environment.toStringList())
            variables.push_back(variable.toStdString());
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (std::string& word : words)
            argv.push_back(word.data());
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const std::string where = directory.toStdString();
        const std::string err = errFile.toStdString();
        int ends[2] = {-1, -1};
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            if (termHeld) {
                sigset_t term;
                sigemptyset(&term);
                sigaddset(&term, SIGTERM);
                sigprocmask(SIG_BLOCK, &term, nullptr);
            }
            const int in = ::open("/dev/null", O_RDONLY);
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || errFd < 0 || ::dup2(in, 0) < 0 || ::dup2(ends[1], 1) < 0 ||
                ::dup2(errFd, 2) < 0 || ::chdir(where.c_str()) != 0)
                ::_exit(127);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::setpgid(m_pid, m_pid); // on both sides: the group exists before either goes on
        ::close(ends[1]);
        m_out = ends[0];
    }
    ~Spawned()
    {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    pid_t Pid() const { return m_pid; }

    // Most of the pipe's room is taken: whole lines fill its pages but for
    // the ends of a few.
    bool OutputFull() const
    {
        int queued = 0;
        return ::ioctl(m_out, FIONREAD, &queued) == 0 &&
               queued > ::fcntl(m_out, F_GETPIPE_SZ) * 9 / 10;
    }

    // The first line, read without reading further.
    std::string ReadLine()
    {
        std::string line;
        char c = 0;
        while (line.find('\n') == std::string::npos) {
            pollfd ready{m_out, POLLIN, 0};
            if (::poll(&ready, 1, kTimeoutMs) <= 0 || ::read(m_out, &c, 1) != 1)
                break;
            line += c;
        }
        return line;
    }

    // What a reader that goes away does: later writes fail with EPIPE.
    void CloseOutput()
    {
        ::close(m_out);
        m_out = -1;
    }

    // Everything up to the end of the output; empty when it does not end.
    std::string ReadToEnd()
    {
        std::string out;
        char buffer[65536];
        for (;;) {
            pollfd ready{m_out, POLLIN, 0};
            if (::poll(&ready, 1, kTimeoutMs) <= 0) {
                ADD_FAILURE() << "the output did not end";
                return {};
            }
            const ssize_t got = ::read(m_out, buffer, sizeof buffer);
            if (got <= 0)
                return out;
            out.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Its end as waitpid gives it, when it has ended.
    bool Ended(int& status)
    {
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return false;
        m_pid = -1;
        return true;
    }

    // As waitpid gives it.
    int Wait()
    {
        int status = 0;
        EXPECT_EQ(::waitpid(m_pid, &status, 0), m_pid);
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

class EndingsTest : public testing::Test
{
protected:
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = CleanEnvironment();
        environment.insert("TMPDIR", tmp.path());
        return environment;
    }

    // What the commands left in TMPDIR, however deep.
    QStringList Leftovers() const
    {
        QStringList found;
        QDirIterator it(tmp.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(tmp.path()).relativeFilePath(it.next());
        return found;
    }

    bool Downloading() const
    {
        for (const QString& path : Leftovers())
            if (path.endsWith(".part"))
                return true;
        return false;
    }

    QProcess* Start(const QStringList& arguments)
    {
        return runner.Start(SKIMLET_CLI, arguments, Environment());
    }

    Result Run(const QStringList& arguments)
    {
        return runner.Run(SKIMLET_CLI, arguments, Environment());
    }

    QString WriteDesign(const std::vector<Item>& items)
    {
        QFile file(dir.filePath("design.json"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(DesignOf(items)));
        return file.fileName();
    }

    std::string ReadFile(const QString& name) const
    {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<absent>";
    }

    QTemporaryDir dir;
    QTemporaryDir tmp;
    Command runner{dir.path(), "skimlet"};
};

// Ctrl-C in a watch only asks it to stop after its run. It comes while the
// terminal's reader has stopped reading: the command, and with --jobs its
// parts, sleep in writes to full pipes. Every line still arrives, in order.
class InterruptDuringOutput : public EndingsTest, public testing::WithParamInterface<int>
{};

TEST_P(InterruptDuringOutput, LosesNoLine)
{
    const int jobs = GetParam();
    const std::string value(200, 'v');
    Router web;
    web.Route("/a", Quote(value + "a"));
    web.Route("/b", Quote(value + "b"));
    constexpr int kEach = 2000; // 4000 lines of some 210 bytes: many pipes' worth
    std::vector<Item> items(kEach, Item{web.url("/a")});
    items.insert(items.end(), kEach, Item{web.url("/b")});
    Spawned command(dir.path(),
                    {WriteDesign(items), "--watch", "600", "--jobs", QString::number(jobs)},
                    Environment(), dir.filePath("stderr"));

    const auto allBlocked = [&] {
        if (!command.OutputFull() || !BlockedInWrite(command.Pid()))
            return false;
        const std::vector<pid_t> parts = ChildrenOf(command.Pid());
        if (jobs > 1 && parts.size() != static_cast<std::size_t>(jobs))
            return false;
        for (const pid_t part : parts)
            if (!BlockedInWrite(part))
                return false;
        return true;
    };
    ASSERT_TRUE(WaitUntil(allBlocked));
    ASSERT_EQ(::kill(-command.Pid(), SIGINT), 0); // as the terminal sends it, to the whole job

    const std::vector<std::string> lines = OutputLines(command.ReadToEnd());
    const int status = command.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(lines.size(), 2u * kEach);
    for (std::size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], std::to_string(i) + "\tok\t" + value + (i < kEach ? "a" : "b"));
    QFile err(dir.filePath("stderr"));
    ASSERT_TRUE(err.open(QIODevice::ReadOnly));
    EXPECT_EQ(err.readAll().toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(Endings, InterruptDuringOutput, testing::Values(1, 2),
                         [](const auto& info) { return "Jobs" + std::to_string(info.param); });

// A signal that ends the command in the middle of a download: the file being
// written, the page of an item before, and with --jobs the directory of a part
// that has finished all go, and the command ends by that signal.
struct SignalCase
{
    int signal;
    int jobs;
};

class SignalDuringDownload : public EndingsTest, public testing::WithParamInterface<SignalCase>
{};

TEST_P(SignalDuringDownload, LeavesNothingBehind)
{
    const SignalCase c = GetParam();
    loopback::HttpServer server([](const loopback::HttpRequest& request) {
        if (request.target != "/slow")
            return Quote("done");
        loopback::HttpResponse slow = Page(std::string(8 << 20, 's'));
        slow.pieceSize = 4096;
        slow.pieceDelay = std::chrono::milliseconds(10);
        return slow;
    });
    QProcess* command = Start({WriteDesign({{server.url("/done")}, {server.url("/slow")}}),
                               "--jobs", QString::number(c.jobs)});
    const auto pid = static_cast<pid_t>(command->processId());
    ASSERT_TRUE(command->waitForReadyRead(kTimeoutMs));
    EXPECT_EQ(command->readAllStandardOutput().toStdString(), "0\tok\tdone\n");
    // With parts, the first has ended and only its directory is left of it.
    ASSERT_TRUE(WaitUntil(
        [&] { return Downloading() && ChildrenOf(pid).size() == (c.jobs > 1 ? 1u : 0u); }));

    ASSERT_EQ(::kill(pid, c.signal), 0);
    ASSERT_TRUE(command->waitForFinished(kTimeoutMs));
    EXPECT_EQ(command->exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(command->exitCode(), c.signal);
    EXPECT_EQ(Leftovers(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Endings, SignalDuringDownload,
                         testing::Values(SignalCase{SIGTERM, 1}, SignalCase{SIGINT, 1},
                                         SignalCase{SIGHUP, 1}, SignalCase{SIGTERM, 2},
                                         SignalCase{SIGINT, 2}),
                         [](const auto& info) {
                             return std::string(sigabbrev_np(info.param.signal)) + "Jobs" +
                                    std::to_string(info.param.jobs);
                         });

// SIGTERM while an --exec command runs that ignores it: the command has 2 s,
// then goes with everything in its process group, and skimlet is gone within
// 5 s, ended by the signal.
TEST_F(EndingsTest, SignalEndsAnExecThatIgnoresIt)
{
    Router web;
    web.Route("/plain", Quote("1"));
    // Its standard output is skimlet's standard error.
    Spawned command(dir.path(),
                    ItemArguments({web.url("/plain")}) +
                        QStringList{"--exec", "trap '' TERM; echo group $$; sleep 60"},
                    Environment(), dir.filePath("stderr"));
    pid_t group = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string err = ReadFile("stderr");
        const auto at = err.find("group ");
        if (at == std::string::npos || err.find('\n', at) == std::string::npos)
            return false;
        group = std::stoi(err.substr(at + 6));
        return true;
    }));

    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(command.Pid(), SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(WaitUntil([&] { return command.Ended(status); }));
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(WaitUntil([&] { return LiveMembers(group) == 0; }));
    EXPECT_EQ(Leftovers(), QStringList());
}

// `skimlet ... | head -1`: the reader goes after the first line. The next line
// ends the command at once, quietly, by SIGPIPE as other filters end, with
// nothing left behind and no page fetched after.
class ClosedOutput : public EndingsTest, public testing::WithParamInterface<int>
{};

TEST_P(ClosedOutput, EndsTheCommandQuietly)
{
    const int jobs = GetParam();
    Gate closed;
    loopback::HttpServer server([&](const loopback::HttpRequest& request) {
        if (request.target == "/second")
            closed.Wait();
        return Quote(request.target.substr(1));
    });
    const OpenOnExit letServerStop{closed};
    Spawned command(dir.path(),
                    {WriteDesign({{server.url("/first")},
                                  {server.url("/second")},
                                  {server.url("/third")},
                                  {server.url("/fourth")}}),
                     "--jobs", QString::number(jobs)},
                    Environment(), dir.filePath("stderr"));
    EXPECT_EQ(command.ReadLine(), "0\tok\tfirst\n");
    command.CloseOutput();
    closed.Open();

    const int status = command.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    QFile err(dir.filePath("stderr"));
    ASSERT_TRUE(err.open(QIODevice::ReadOnly));
    EXPECT_EQ(err.readAll().toStdString(), "");
    EXPECT_EQ(Leftovers(), QStringList());
    if (jobs == 1) {
        for (const auto& request : server.requests())
            EXPECT_NE(request.target, "/fourth");
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, ClosedOutput, testing::Values(1, 2),
                         [](const auto& info) { return "Jobs" + std::to_string(info.param); });

// A part that SIGTERM does not end (held back here, as ThreadSanitizer holds
// it back from a thread blocked in read) holds the command up only for a
// while: then it is killed, and the command ends as it would have, with
// nothing left behind.
TEST_F(EndingsTest, APartThatIgnoresSigtermIsKilled)
{
    Gate closed;
    Gate never;
    loopback::HttpServer server([&](const loopback::HttpRequest& request) {
        if (request.target == "/second")
            closed.Wait();
        if (request.target == "/third")
            never.Wait();
        return Quote(request.target.substr(1));
    });
    const OpenOnExit letServerStop{never};
    const OpenOnExit letSecondGo{closed};
    Spawned command(
        dir.path(),
        {WriteDesign({{server.url("/first")}, {server.url("/second")}, {server.url("/third")}}),
         "--jobs", "2"},
        Environment(), dir.filePath("stderr"), true);
    EXPECT_EQ(command.ReadLine(), "0\tok\tfirst\n");
    const std::vector<pid_t> parts = ChildrenOf(command.Pid());
    EXPECT_EQ(parts.size(), 2u);
    command.CloseOutput();
    closed.Open();

    int status = 0;
    ASSERT_TRUE(WaitUntil([&] { return command.Ended(status); }));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    for (const pid_t part : parts)
        EXPECT_TRUE(::kill(part, 0) != 0 && errno == ESRCH) << part;
    EXPECT_EQ(Leftovers(), QStringList());
}

// A run that stops on a dump-file error ends the other parts of --jobs; one
// that SIGTERM does not end is killed a little later, and the command ends as
// it would have.
TEST_F(EndingsTest, AStoppedRunKillsAPartThatIgnoresSigterm)
{
    Gate never;
    loopback::HttpServer server([&](const loopback::HttpRequest& request) {
        if (request.target == "/stalled")
            never.Wait();
        return Quote(std::string(4096, 'x')); // more than a file may hold
    });
    const OpenOnExit letServerStop{never};
    QProcess command;
    command.setWorkingDirectory(dir.path());
    command.setProcessEnvironment(Environment());
    command.setChildProcessModifier([] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        const rlimit small{1024, 1024};
        ::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        ::setrlimit(RLIMIT_FSIZE, &small);
    });
    command.start(SKIMLET_CLI, ItemArguments({server.url("/big")}) +
                                   ItemArguments({server.url("/stalled")}) +
                                   QStringList{"--jobs", "2"});
    // Well before the stalled page would come.
    ASSERT_TRUE(command.waitForFinished(kTimeoutMs / 3))
        << command.readAllStandardError().toStdString();
    EXPECT_EQ(command.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(command.exitCode(), 1) << command.readAllStandardError().toStdString();
    EXPECT_EQ(Leftovers(), QStringList());
}

// With --jobs the take being replayed is printed item by item while its part
// works on: the second item's page is held until the first item's line has
// been read. The first take holds both items; were it sent whole at its end,
// the line would never come.
TEST_F(EndingsTest, ReplayedTakeIsPrintedAsItsItemsEnd)
{
    Gate firstRead;
    loopback::HttpServer server([&](const loopback::HttpRequest& request) {
        if (request.target == "/second")
            firstRead.Wait();
        return Quote(request.target.substr(1));
    });
    const OpenOnExit letServerStop{firstRead};
    std::vector<Item> items = {{server.url("/first")}, {server.url("/second")}};
    for (int n = 3; n <= 40; ++n)
        items.push_back({server.url("/" + std::to_string(n))});
    Spawned command(dir.path(), {WriteDesign(items), "--jobs", "2"}, Environment(),
                    dir.filePath("stderr"));
    EXPECT_EQ(command.ReadLine(), "0\tok\tfirst\n");
    firstRead.Open();
    const std::vector<std::string> rest = OutputLines(command.ReadToEnd());
    ASSERT_EQ(rest.size(), 39u);
    EXPECT_EQ(rest.front(), "1\tok\tsecond");
    EXPECT_EQ(rest.back(), "39\tok\t40");
    EXPECT_EQ(command.Wait(), 0);
}

// A server that announces a length and closes before it. An item whose
// value lies in what arrived has it; one whose page ended before its value
// is a failed page with the reason, never "markers not found", and a retry
// fetches it again. A failure's reason is that fetch's: the page without
// markers after a refused connection stays a page without markers.
TEST_F(EndingsTest, TransferThatEndsEarlyIsAFailedPage)
{
    std::atomic<int> flakyHits{0};
    const auto cut = [](std::string body, std::size_t size, std::size_t after) {
        body += std::string(size - body.size(), 'x');
        loopback::HttpResponse response = Page(body);
        response.cutAfter = after;
        return response;
    };
    const std::string late = "<TR>" + kFirst + "<TD " + kFrom + "late" + kTo + "</TR>";
    loopback::HttpServer server([&](const loopback::HttpRequest& request) {
        if (request.target == "/cut")
            return cut(std::string(190000, '.') + late, 200000, 61440);
        if (request.target == "/odd")
            return cut(std::string(8000, '.') + late, 9000, 5000);
        if (request.target == "/early")
            return cut(late, 200000, 10000);
        if (request.target == "/flaky" && ++flakyHits == 1)
            return cut(std::string(190000, '.') + late, 200000, 61440);
        if (request.target == "/flaky")
            return Quote("whole");
        return Page("<html>no markers</html>");
    });
    std::string dead;
    {
        loopback::HttpServer closed([](const loopback::HttpRequest&) { return Page(""); });
        dead = closed.url("/gone");
    }

    const Result once =
        Run(ItemArguments({dead}) + ItemArguments({server.url("/plain")}) +
            ItemArguments({server.url("/cut")}) + ItemArguments({server.url("/early")}) +
            ItemArguments({server.url("/odd")}));
    EXPECT_EQ(once.out, "0\terror\t-1\n2\terror\t-1\n3\tok\tlate\n4\terror\t-1\n");
    EXPECT_EQ(once.status, 1);
    const std::vector<std::string> err = OutputLines(once.err);
    ASSERT_EQ(err.size(), 4u) << once.err;
    EXPECT_EQ(err[0], "skimlet: 4 of 5 items without a value: page failed: 0 (-1), 2 (-1), "
                      "4 (-1); markers not found: 1");
    EXPECT_EQ(err[1].rfind("skimlet: item 0: page failed: -1, Failed to connect", 0), 0u) << err[1];
    EXPECT_EQ(err[2],
              "skimlet: item 2: page failed: -1, transfer ended early: 61,440 of 200,000 bytes");
    EXPECT_EQ(err[3],
              "skimlet: item 4: page failed: -1, transfer ended early: 5,000 of 9,000 bytes");

    const Result retried = Run(ItemArguments({server.url("/flaky")}) + QStringList{"--retry", "1"});
    EXPECT_EQ(retried.out, "0\tok\twhole\n");
    EXPECT_EQ(retried.status, 0);
    EXPECT_EQ(flakyHits, 2);
}

// Items: a page that is gone, then one with an empty URL, which the run
// fetches (and fails) after the other. A retry changes no outcome of items
// whose pages did not recover.
TEST_F(EndingsTest, RetryGivesAnEmptyURLItsOutcome)
{
    Router web;
    web.Route("/gone", Page("gone", 404));
    const QString design = WriteDesign({{web.url("/gone")}, {""}});
    const std::string expected = "0\terror\t404\n1\terror\t-1\n";
    for (const char* retries : {"0", "1", "3"}) {
        SCOPED_TRACE(retries);
        const Result result = Run({design, "--retry", retries});
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(OutputLines(result.err).front(),
                  "skimlet: 2 of 2 items without a value: page failed: 0 (404), 1 (-1)");
    }
}

// U+0080 to U+009F reach no terminal as they are: U+009B is CSI and U+009D
// OSC to many. The text form escapes their bytes; JSON keeps the text.
TEST_F(EndingsTest, C1ControlsAreEscapedInText)
{
    Router web;
    const std::string value = "\xc2\x9b"
                              "2J\xc2\x9d"
                              "0;t\xc2\x9c|\xc2\x80\xc2\x9f|\xc2\xa0\xc3\xa9\xc2";
    const std::string utf8 = value.substr(0, value.size() - 1);
    web.Route("/c1", Quote(value));
    web.Route("/utf8", Quote(utf8));
    const QStringList item = ItemArguments({web.url("/c1")});
    EXPECT_EQ(Run(item).out, "0\tok\t\\xc2\\x9b2J\\xc2\\x9d0;t\\xc2\\x9c|\\xc2\\x80\\xc2\\x9f|"
                             "\xc2\xa0\xc3\xa9\xc2\n");
    const std::string json = Run(item + QStringList{"--json"}).out;
    EXPECT_NE(json.find(R"({"bytes":")"), std::string::npos) << "the lone C2 is not UTF-8";
    EXPECT_NE(Run(ItemArguments({web.url("/utf8")}) + QStringList{"--json"})
                  .out.find("\"value\":\"" + utf8 + "\""),
              std::string::npos);
}

// The state file's file system takes no more than 1 KiB of any file (as a
// full one takes nothing more): the run prints its values, says why the state
// was not written, exits 1, and the state keeps its last content.
TEST_F(EndingsTest, StateThatCannotBeWrittenKeepsItsContent)
{
    std::atomic<int> run{1};
    loopback::HttpServer server(
        [&](const loopback::HttpRequest&) { return Quote(std::to_string(run.load())); });
    QStringList arguments = {"--state", "state.json"};
    for (int i = 0; i < 20; ++i)
        arguments += ItemArguments({server.url("/price")});
    ASSERT_EQ(Run(arguments).status, 0);
    const std::string before = ReadFile("state.json");
    ASSERT_GT(before.size(), 2048u);

    // The change is not notified either: it would be again on the next run.
    run = 2;
    QProcess command;
    command.setWorkingDirectory(dir.path());
    command.setProcessEnvironment(Environment());
    command.setChildProcessModifier([] {
        const rlimit small{1024, 1024};
        ::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        ::setrlimit(RLIMIT_FSIZE, &small);
    });
    command.start(SKIMLET_CLI, arguments + QStringList{"--exec", "echo notified >> notes"});
    ASSERT_TRUE(command.waitForFinished(kTimeoutMs));
    const std::string out = command.readAllStandardOutput().toStdString();
    EXPECT_EQ(OutputLines(out).size(), 20u);
    EXPECT_EQ(OutputLines(out).front(), "0\tok\t2");
    EXPECT_EQ(command.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(command.exitCode(), 1);
    EXPECT_EQ(command.readAllStandardError().toStdString(),
              "skimlet: --state: " + dir.filePath("state.json").toStdString() +
                  ": cannot write: File too large\n"
                  "skimlet: --exec: nothing notified on this run: the state was not saved\n");
    EXPECT_EQ(ReadFile("state.json"), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"state.json", "state.json.lock"}));
}

// Two commands on one --state that overlap (cron every minute, a slow page):
// the second waits for the first, then finds nothing new, and the change is
// notified once.
TEST_F(EndingsTest, OverlappingCommandsOnOneStateNotifyOnce)
{
    Gate arrived;
    Gate answer;
    std::atomic<int> requests{0};
    loopback::HttpServer server([&](const loopback::HttpRequest&) {
        if (++requests == 1) {
            arrived.Open();
            answer.Wait();
        }
        return Quote("7");
    });
    const OpenOnExit release{answer};
    const QStringList arguments =
        ItemArguments({server.url("/slow")}) +
        QStringList{"--state", "state.json", "--changes-only", "--exec",
                    "echo \"$SKIMLET_VALUE\" >> '" + dir.filePath("notes") + "'"};
    const auto holder = std::to_string(Start(arguments)->processId());
    ASSERT_TRUE(arrived.Wait());

    Command secondRunner{dir.path(), "the second skimlet"};
    QProcess* second = secondRunner.Start(SKIMLET_CLI, arguments, Environment());
    second->setReadChannel(QProcess::StandardError);
    // It says that it waits; unlocked, it would run to its end instead.
    std::string said;
    while (said.find('\n') == std::string::npos && second->waitForReadyRead(kTimeoutMs))
        said += second->readAllStandardError().toStdString();
    // One that will not wait is refused, with the holder named.
    Command impatient{dir.path(), "the impatient skimlet"};
    const Result refused =
        impatient.Run(SKIMLET_CLI, arguments + QStringList{"--state-wait", "0"}, Environment());
    answer.Open();

    const Result one = runner.Finish();
    const Result two = secondRunner.Finish();
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(said, "skimlet: waiting for --state " + dir.filePath("state.json").toStdString() +
                        ", in use by process " + holder + "\n");
    EXPECT_EQ(ReadFile("notes"), "7\n");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "skimlet: --state " + dir.filePath("state.json").toStdString() +
                               " is in use by process " + holder + " (waited 0 s)\n");
}

} // namespace

#include "cli/jobs.h"

#include "inet/wininet.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>

namespace cli {
namespace {

constexpr int kMaxJobs = 64;
constexpr int kMaxShards = 1 << 20;

// A count or index as the user wrote it: digits only, no sign or blanks.
std::optional<int> Number(const QString& text, int max)
{
    if (text.isEmpty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int value = text.toInt();
    return value <= max ? std::optional(value) : std::nullopt;
}

// "K/N" with 0 <= K < N.
bool ReadFraction(const QString& text, int& index, int& count)
{
    const QStringList words = text.split('/');
    if (words.size() != 2)
        return false;
    const auto k = Number(words[0], kMaxShards);
    const auto n = Number(words[1], kMaxShards);
    if (!k || !n || *n < 1 || *k >= *n)
        return false;
    index = *k;
    count = *n;
    return true;
}

std::string Quoted(const QString& text)
{
    std::string quoted(1, '"');
    quoted += text.toStdString();
    return quoted += '"';
}

// The line form of a child's events:
//   P INDEX             scanned
//   D INDEX BASE64      a value
//   E INDEX CODE        a failed page
//   X BASE64            the run stopped on this error
//   .                   the run has ended; always the last line
std::string Base64(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

// A file descriptor, closed with its owner.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        Reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    int get() const { return m_fd; }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

struct Child
{
    pid_t pid = -1;
    Fd output;           // the read end of the child's stdout
    QByteArray pending;  // output not yet replayed
    bool over = false;   // reaped, or never started
    bool ended = false;  // its last line arrived
    bool broken = false; // wrote something else; no longer read
    std::string failure;
};

class Replay
{
public:
    Replay(const Plan& plan, const RunEvents& events, PartsOutcome& outcome)
        : m_plan(plan), m_events(events), m_outcome(outcome)
    {}

    // Replays the complete lines that part k has written so far.
    void Lines(std::size_t k, Child& child)
    {
        if (child.broken)
            return;
        qsizetype start = 0;
        for (qsizetype end; !child.ended && (end = child.pending.indexOf('\n', start)) >= 0;
             start = end + 1) {
            if (!Line(k, QByteArray::fromRawData(child.pending.constData() + start, end - start),
                      child)) {
                child.failure = "it wrote a line that is not an event";
                child.broken = true;
                child.pending.clear();
                ::kill(child.pid, SIGKILL);
                return;
            }
        }
        child.pending.remove(0, start);
    }

private:
    bool Line(std::size_t k, const QByteArray& line, Child& child)
    {
        if (line == ".") {
            child.ended = true;
            return true;
        }
        const QList<QByteArray> words = line.split(' ');
        const char kind = words[0].size() == 1 ? words[0][0] : '?';
        if (kind == 'X' && words.size() == 2) {
            m_outcome.runError = QByteArray::fromBase64(words[1]).toStdString();
            return true;
        }
        bool isNumber = false;
        const std::int32_t index = words.size() >= 2 ? words[1].toInt(&isNumber) : -1;
        if (!isNumber || !InPart(k, index))
            return false;
        if (kind == 'P' && words.size() == 2) {
            m_events.scanned(index);
        } else if (kind == 'D' && words.size() == 3) {
            m_events.value(index, QByteArray::fromBase64(words[2]).toStdString());
        } else if (kind == 'E' && words.size() == 3) {
            const std::int32_t code = words[2].toInt(&isNumber);
            if (!isNumber)
                return false;
            m_events.error(index, code);
        } else {
            return false;
        }
        return true;
    }

    // The runs of a part are in item order.
    bool InPart(std::size_t k, std::int32_t index) const
    {
        const auto& runs = m_plan.parts[k];
        const auto after =
            std::upper_bound(runs.begin(), runs.end(), index,
                             [](std::int32_t i, const ItemRange& run) { return i < run.first; });
        return after != runs.begin() && index < std::prev(after)->end;
    }

    const Plan& m_plan;
    const RunEvents& m_events;
    PartsOutcome& m_outcome;
};

std::string PartName(const Plan& plan, std::size_t k)
{
    const auto& runs = plan.parts[k];
    return "part " + std::to_string(k + 1) + " of " + std::to_string(plan.parts.size()) +
           " (items " + std::to_string(runs.front().first) + " to " +
           std::to_string(runs.back().end - 1) + ")";
}

} // namespace

QList<QCommandLineOption> DivisionOptions()
{
    return {
        {"jobs", "Fetch with N child processes at once, each over its own part of the items.", "N",
         "1"},
        {"shard", "Run only shard K (from 0) of N: the items whose host falls to it.", "K/N"},
        {"shard-index-env", "Take the K of --shard from this environment variable.", "VAR"},
        {"shards", "The N of --shard, with --shard-index-env.", "N"},
    };
}

std::string ReadDivision(const QCommandLineParser& parser, Division& division)
{
    const QString jobs = parser.value("jobs");
    const auto count = Number(jobs, kMaxJobs);
    if (!count || *count < 1)
        return "--jobs needs a number from 1 to " + std::to_string(kMaxJobs) + ", got " +
               Quoted(jobs);
    division.jobs = *count;

    const bool fromEnvironment = parser.isSet("shard-index-env");
    if (parser.isSet("shard") && (fromEnvironment || parser.isSet("shards")))
        return "give --shard K/N or --shard-index-env VAR --shards N, not both";
    if (fromEnvironment != parser.isSet("shards"))
        return "--shard-index-env and --shards go together";
    if (parser.isSet("shard") &&
        !ReadFraction(parser.value("shard"), division.shardIndex, division.shardCount))
        return "--shard needs K/N with K from 0 to N - 1, got " + Quoted(parser.value("shard"));
    if (fromEnvironment) {
        const QString name = parser.value("shard-index-env");
        const auto shards = Number(parser.value("shards"), kMaxShards);
        if (!shards || *shards < 1)
            return "--shards needs a number from 1 to " + std::to_string(kMaxShards) + ", got " +
                   Quoted(parser.value("shards"));
        const char* value = std::getenv(name.toLocal8Bit().constData());
        if (!value)
            return "--shard-index-env: " + name.toStdString() + " is not set";
        const auto index = Number(QString::fromLocal8Bit(value), kMaxShards);
        if (!index || *index >= *shards)
            return "--shard-index-env: " + name.toStdString() + " is " + Quoted(value) +
                   ", not a shard from 0 to " + std::to_string(*shards - 1);
        division.shardIndex = *index;
        division.shardCount = *shards;
    }
    return {};
}

Plan MakePlan(const std::vector<std::string>& urls, const Division& division)
{
    Plan plan;
    plan.runs = SameURLRuns(urls);
    if (division.shardCount > 1)
        plan.runs = ShardRuns(plan.runs, urls, division.shardIndex, division.shardCount);
    plan.parts = SplitRuns(plan.runs, division.jobs);
    return plan;
}

RunEvents PartWriter::Events()
{
    return {
        [this](std::int32_t index) { Line("P " + std::to_string(index)); },
        [this](std::int32_t index, const std::string& value) {
            Line("D " + std::to_string(index) + " " + Base64(value));
        },
        [this](std::int32_t index, std::int32_t code) {
            Line("E " + std::to_string(index) + " " + std::to_string(code));
        },
    };
}

void PartWriter::Line(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out); // the parent replays the first part while it runs
}

bool PartWriter::Finish(const std::optional<std::string>& runError)
{
    if (runError)
        Line("X " + Base64(*runError));
    Line(".");
    return std::ferror(m_out) == 0;
}

namespace {

// While children run, the signals that end a command come in through a
// descriptor, so that the command can end its children and remove their
// directories before it ends by the same signal.
class EndingSignals
{
public:
    EndingSignals()
    {
        sigemptyset(&m_set);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&m_set, signal);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_before);
        m_fd.Reset(::signalfd(-1, &m_set, SFD_CLOEXEC | SFD_NONBLOCK));
    }
    ~EndingSignals() { pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;

    int fd() const { return m_fd.get(); }
    // The signal that came, or 0.
    int Take() const
    {
        signalfd_siginfo info{};
        return ::read(m_fd.get(), &info, sizeof info) == sizeof info ? int(info.ssi_signo) : 0;
    }
    // A child takes signals as the command did.
    void LeaveToChild() const
    {
        ::close(m_fd.get());
        pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
    }
    // Ends this process by `signal`, as if it had never been caught.
    [[noreturn]] void Raise(int signal) const
    {
        std::signal(signal, SIG_DFL);
        pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
        std::raise(signal);
        ::_exit(128 + signal);
    }

private:
    sigset_t m_set{};
    sigset_t m_before{};
    Fd m_fd;
};

// In the child; never returns.
[[noreturn]] void RunChild(std::size_t k, const QString& work, const Fd& output,
                           const std::vector<Child>& children, const EndingSignals& ending,
                           const std::function<bool(std::size_t)>& runPart)
{
    // A child outlives no parent: an interrupted command leaves no fetches behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ending.LeaveToChild();
    for (const Child& other : children)
        if (other.output.get() >= 0)
            ::close(other.output.get());
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    bool ok = input >= 0 && ::dup2(input, STDIN_FILENO) >= 0 &&
              ::dup2(output.get(), STDOUT_FILENO) >= 0 &&
              ::chdir(QFile::encodeName(work).constData()) == 0;
    if (!ok)
        std::fprintf(stderr, "skimlet: part %zu: %s\n", k + 1, std::strerror(errno));
    try {
        ok = ok && runPart(k);
    } catch (...) { // nothing of a child may go on into the parent's code
        ok = false;
    }
    ok = std::fflush(stdout) == 0 && ok;
    // No exit handlers and no destructors: what they clean up is the parent's.
    ::_exit(ok ? 0 : 1);
}

std::string EndOf(int status)
{
    if (WIFSIGNALED(status))
        return "it was killed or crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
    return "it ended with status " + std::to_string(WEXITSTATUS(status));
}

} // namespace

PartsOutcome RunParts(const Plan& plan, const std::function<bool(std::size_t part)>& runPart,
                      const RunEvents& events)
{
    PartsOutcome outcome;
    // 0700, removed with everything in it when this returns.
    QTemporaryDir dir(QDir::tempPath() + "/skimlet-XXXXXX");
    if (!dir.isValid()) {
        outcome.failures.push_back("no part ran: cannot make a temporary directory: " +
                                   dir.errorString().toStdString());
        return outcome;
    }
    // The internet library's set-up (TLS included) is done once, here, and
    // the children inherit it instead of each doing it again.
    if (HINTERNET session =
            InternetOpenA("Skimlet", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0))
        InternetCloseHandle(session);
    // What is buffered here would be written again by each child.
    std::fflush(stdout);
    std::fflush(stderr);

    const EndingSignals ending;
    int caught = 0;
    std::vector<Child> children(plan.parts.size());
    for (std::size_t k = 0; k < children.size(); ++k) {
        Child& child = children[k];
        const QString work = dir.filePath(QStringLiteral("part-%1").arg(k));
        int ends[2] = {-1, -1};
        if (!QDir().mkdir(work, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
            ::pipe2(ends, O_CLOEXEC) != 0) {
            child.failure = "cannot start: " + std::string(std::strerror(errno));
            child.over = true;
            continue;
        }
        Fd readEnd(ends[0]);
        const Fd writeEnd(ends[1]);
        child.pid = ::fork();
        if (child.pid == 0) {
            readEnd.Reset();
            RunChild(k, work, writeEnd, children, ending, runPart);
        }
        if (child.pid < 0) {
            child.failure = "cannot start: " + std::string(std::strerror(errno));
            child.over = true;
            continue;
        }
        child.output = std::move(readEnd);
    }

    Replay replay(plan, events, outcome);
    std::size_t current = 0; // the part being replayed; those before it are done
    const auto advance = [&] {
        while (current < children.size()) {
            Child& child = children[current];
            if (!outcome.runError)
                replay.Lines(current, child);
            if (!child.over)
                return;
            if (!child.ended && !outcome.runError)
                outcome.failures.push_back(PartName(plan, current) +
                                           " did not run to its end: " + child.failure);
            if (outcome.runError) // a single run would have stopped here
                for (const Child& later : children)
                    if (!later.over)
                        ::kill(later.pid, SIGTERM);
            ++current;
        }
    };

    std::vector<char> buffer(65536);
    for (advance(); current < children.size(); advance()) {
        std::vector<pollfd> watched = {{ending.fd(), POLLIN, 0}};
        std::vector<Child*> owners = {nullptr};
        for (Child& child : children) {
            if (!child.over) {
                watched.push_back({child.output.get(), POLLIN, 0});
                owners.push_back(&child);
            }
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (watched[0].revents != 0 && !caught && (caught = ending.Take()) != 0)
            for (const Child& child : children)
                if (!child.over)
                    ::kill(child.pid, SIGTERM);
        for (std::size_t w = 1; w < watched.size(); ++w) {
            if (watched[w].revents == 0)
                continue;
            Child& child = *owners[w];
            const ssize_t got = ::read(child.output.get(), buffer.data(), buffer.size());
            if (got > 0) {
                child.pending.append(buffer.data(), got);
            } else if (got == 0 || errno != EINTR) {
                // The end of its output is the end of the child.
                int status = 0;
                while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
                }
                if (child.failure.empty())
                    child.failure = EndOf(status);
                child.output.Reset();
                child.over = true;
            }
        }
    }
    if (caught) {
        dir.remove();
        ending.Raise(caught);
    }
    return outcome;
}

} // namespace cli

#include "cli/jobs.h"

#include "cli/workdir.h"
#include "inet/wininet.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>

namespace cli {
namespace {

// The line form of a child's events:
//   P POSITION [BASE64]                   scanned, with the page's character set
//   D POSITION BASE64                     a value
//   E POSITION CODE RETRY-AFTER BASE64    a failed page, with its reason
//   X BASE64                              the run stopped on this error
//   .                                     the run has ended; always the last line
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
    std::string work;    // its working directory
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
    Replay(const std::vector<std::vector<ItemRange>>& parts, const RunEvents& events,
           PartsOutcome& outcome)
        : m_parts(parts), m_events(events), m_outcome(outcome)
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
        const std::int32_t position = words.size() >= 2 ? words[1].toInt(&isNumber) : -1;
        if (!isNumber || !InPart(k, position))
            return false;
        const auto at = static_cast<std::size_t>(position);
        if (kind == 'P' && (words.size() == 2 || words.size() == 3)) {
            m_events.scanned(at, words.size() == 3 ? QByteArray::fromBase64(words[2]).toStdString()
                                                   : std::string());
        } else if (kind == 'D' && words.size() == 3) {
            m_events.value(at, QByteArray::fromBase64(words[2]).toStdString());
        } else if (kind == 'E' && words.size() == 5) {
            bool isRetryAfter = false;
            const std::int32_t code = words[2].toInt(&isNumber);
            const std::uint32_t retryAfter = words[3].toUInt(&isRetryAfter);
            if (!isNumber || !isRetryAfter)
                return false;
            m_events.error(at, code, QByteArray::fromBase64(words[4]).toStdString(), retryAfter);
        } else {
            return false;
        }
        return true;
    }

    // The runs of a part are in order.
    bool InPart(std::size_t k, std::int32_t position) const
    {
        const auto& runs = m_parts[k];
        const auto after =
            std::upper_bound(runs.begin(), runs.end(), position,
                             [](std::int32_t i, const ItemRange& run) { return i < run.first; });
        return after != runs.begin() && position < std::prev(after)->end;
    }

    const std::vector<std::vector<ItemRange>>& m_parts;
    const RunEvents& m_events;
    PartsOutcome& m_outcome;
};

std::string PartName(const std::vector<std::vector<ItemRange>>& parts,
                     const std::vector<std::size_t>& items, std::size_t k)
{
    const auto& runs = parts[k];
    return "part " + std::to_string(k + 1) + " of " + std::to_string(parts.size()) + " (items " +
           std::to_string(items.at(static_cast<std::size_t>(runs.front().first))) + " to " +
           std::to_string(items.at(static_cast<std::size_t>(runs.back().end - 1))) + ")";
}

// In the child; never returns.
[[noreturn]] void RunChild(std::size_t k, const Fd& output, const std::vector<Child>& children,
                           const std::function<bool(std::size_t)>& runPart)
{
    // A child outlives no parent: an interrupted command leaves no fetches behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    for (const Child& other : children)
        if (other.output.get() >= 0)
            ::close(other.output.get());
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    bool ok =
        input >= 0 && ::dup2(input, STDIN_FILENO) >= 0 && ::dup2(output.get(), STDOUT_FILENO) >= 0;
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

// The children's directories go when the parts are over, whatever happened.
struct PartDirectories
{
    std::vector<Child>& children;
    ~PartDirectories()
    {
        ForgetChildren();
        for (const Child& child : children)
            if (!child.work.empty())
                RemoveWorkDir(child.work);
    }
};

} // namespace

RunEvents PartWriter::Events()
{
    return {
        [this](std::size_t position, const std::string& charset) {
            Line("P " + std::to_string(position) + (charset.empty() ? "" : " " + Base64(charset)));
        },
        [this](std::size_t position, const std::string& value) {
            Line("D " + std::to_string(position) + " " + Base64(value));
        },
        [this](std::size_t position, std::int32_t code, const std::string& reason,
               std::uint32_t retryAfter) {
            Line("E " + std::to_string(position) + " " + std::to_string(code) + " " +
                 std::to_string(retryAfter) + " " + Base64(reason));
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

PartsOutcome RunParts(const std::vector<std::vector<ItemRange>>& parts,
                      const std::vector<std::size_t>& items,
                      const std::function<bool(std::size_t part)>& runPart, const RunEvents& events)
{
    PartsOutcome outcome;
    // The internet library's set-up (TLS included) is done once, here, and
    // the children inherit it instead of each doing it again.
    if (HINTERNET session =
            InternetOpenA("Skimlet", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0))
        InternetCloseHandle(session);
    // What is buffered here would be written again by each child.
    std::fflush(stdout);
    std::fflush(stderr);

    std::vector<Child> children(parts.size());
    const PartDirectories directories{children};
    const QString here = QDir::currentPath();
    for (std::size_t k = 0; k < children.size(); ++k) {
        Child& child = children[k];
        const QString work = here + QStringLiteral("/part-%1").arg(k);
        int ends[2] = {-1, -1};
        if (!QDir().mkdir(work, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
            ::pipe2(ends, O_CLOEXEC) != 0) {
            child.failure = "cannot start: " + std::string(std::strerror(errno));
            child.over = true;
            continue;
        }
        child.work = QFile::encodeName(work).toStdString();
        Fd readEnd(ends[0]);
        const Fd writeEnd(ends[1]);
        // The child is known to the signal handlers before a signal can come.
        const SignalsHeld held;
        child.pid = ::fork();
        if (child.pid == 0) {
            readEnd.Reset();
            if (!EnterPartDir(child.work)) {
                std::fprintf(stderr, "skimlet: part %zu: %s\n", k + 1, std::strerror(errno));
                ::_exit(1);
            }
            held.Release();
            RunChild(k, writeEnd, children, runPart);
        }
        if (child.pid < 0) {
            child.failure = "cannot start: " + std::string(std::strerror(errno));
            child.over = true;
            continue;
        }
        TrackChild(child.pid);
        child.output = std::move(readEnd);
    }

    Replay replay(parts, events, outcome);
    std::size_t current = 0; // the part being replayed; those before it are done
    const auto advance = [&] {
        while (current < children.size()) {
            Child& child = children[current];
            if (!outcome.runError)
                replay.Lines(current, child);
            if (!child.over)
                return;
            if (!child.ended && !outcome.runError)
                outcome.failures.push_back(PartName(parts, items, current) +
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
        std::vector<pollfd> watched;
        std::vector<Child*> owners;
        for (Child& child : children) {
            if (!child.over) {
                watched.push_back({child.output.get(), POLLIN, 0});
                owners.push_back(&child);
            }
        }
        // A signal that ends the command is handled where the directories are known.
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        for (std::size_t w = 0; w < watched.size(); ++w) {
            if (watched[w].revents == 0)
                continue;
            Child& child = *owners[w];
            const ssize_t got = ::read(child.output.get(), buffer.data(), buffer.size());
            if (got > 0) {
                child.pending.append(buffer.data(), got);
            } else if (got == 0 || errno != EINTR) {
                // The end of its output is the end of the child.
                int status = 0;
                const SignalsHeld held;
                while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
                }
                ForgetChild(child.pid);
                if (child.failure.empty())
                    child.failure = EndOf(status);
                child.output.Reset();
                child.over = true;
            }
        }
    }
    return outcome;
}

} // namespace cli

#include "cli/parts/jobs.h"

#include "cli/fd.h"
#include "cli/parts/partlines.h"
#include "cli/parts/workdir.h"
#include "inet/wininet.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>

#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

namespace cli {
namespace {

struct Child
{
    pid_t pid = -1;
    std::string work;                // its working directory
    Fd channel;                      // its events come in, its takes go out
    QByteArray pending;              // a line not yet complete
    std::optional<std::size_t> take; // what it collects now, by index in the takes
    bool over = false;               // reaped, or never started
    bool ended = false;              // its last line arrived
    bool broken = false;             // wrote something else; no longer read
    std::string failure;
};

// Runs handed to one child, with the events it wrote for them.
struct Take
{
    ItemRange runs; // indexes into the queue
    std::size_t child = 0;
    QByteArray lines; // complete lines
    qsizetype replayed = 0;
    bool done = false;
};

// Ends the children that are still there and reaps them, then removes their
// directories: on every path out, an error included.
class Children
{
public:
    explicit Children(std::size_t count) : m_children(count) {}
    ~Children()
    {
        for (Child& child : m_children) {
            if (child.over || child.pid <= 0)
                continue;
            const SignalsHeld held;
            ReapWithin(-child.pid, 0, nullptr);
            ForgetChild(-child.pid);
        }
        ForgetChildren();
        for (const Child& child : m_children)
            if (!child.work.empty())
                RemoveWorkDir(child.work);
    }
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;

    std::vector<Child>& get() { return m_children; }

private:
    std::vector<Child> m_children;
};

class Replay
{
public:
    Replay(const std::vector<ItemRange>& runs, const RunEvents& events, PartsOutcome& outcome)
        : m_runs(runs), m_events(events), m_outcome(outcome)
    {}

    // Replays the lines of the take that have come so far; false when one is
    // not an event of the take.
    bool Lines(Take& take)
    {
        for (qsizetype end;
             !m_outcome.runError && (end = take.lines.indexOf('\n', take.replayed)) >= 0;
             take.replayed = end + 1) {
            if (!Line(take.runs,
                      QByteArrayView(take.lines.constData() + take.replayed, end - take.replayed)))
                return false;
        }
        return true;
    }

private:
    bool Line(const ItemRange& take, QByteArrayView line)
    {
        const std::optional<EventLine> event = ReadEventLine(line);
        if (!event)
            return false;
        if (event->kind == 'X') {
            m_outcome.runError = event->text;
            return true;
        }
        if (event->position < m_runs[static_cast<std::size_t>(take.first)].first ||
            event->position >= m_runs[static_cast<std::size_t>(take.end - 1)].end)
            return false;
        const auto at = static_cast<std::size_t>(event->position);
        if (event->kind == 'P')
            m_events.scanned(at, event->text);
        else if (event->kind == 'D')
            m_events.value(at, event->text);
        else
            m_events.error(at, event->code, event->text, event->retryAfter);
        return true;
    }

    const std::vector<ItemRange>& m_runs;
    const RunEvents& m_events;
    PartsOutcome& m_outcome;
};

std::string PartName(std::size_t k, std::size_t count)
{
    return "part " + std::to_string(k + 1) + " of " + std::to_string(count);
}

std::string ItemsOf(const std::vector<ItemRange>& runs, const std::vector<std::size_t>& items,
                    const ItemRange& take)
{
    const auto first =
        static_cast<std::size_t>(runs.at(static_cast<std::size_t>(take.first)).first);
    const auto last =
        static_cast<std::size_t>(runs.at(static_cast<std::size_t>(take.end - 1)).end - 1);
    return "items " + std::to_string(items.at(first)) + " to " + std::to_string(items.at(last));
}

// The first run of the take the parent replays now, where the children see
// it: memory shared with them, made before they are forked.
class SharedHead
{
public:
    SharedHead()
    {
        static_assert(std::atomic<std::int32_t>::is_always_lock_free);
        void* memory = ::mmap(nullptr, sizeof(std::atomic<std::int32_t>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::system_error(errno, std::generic_category(), "mmap");
        m_head = new (memory) std::atomic<std::int32_t>(0);
    }
    ~SharedHead() { ::munmap(m_head, sizeof *m_head); }
    SharedHead(const SharedHead&) = delete;
    SharedHead& operator=(const SharedHead&) = delete;

    std::atomic<std::int32_t>& get() const { return *m_head; }

private:
    std::atomic<std::int32_t>* m_head;
};

// In the child; never returns.
[[noreturn]] void RunChild(std::size_t k, pid_t parent, const Fd& channel,
                           const std::vector<Child>& children, std::size_t runs,
                           const std::atomic<std::int32_t>& replayed,
                           const std::function<bool(std::size_t, PartWriter&)>& runPart)
{
    // A child outlives no parent: an interrupted command leaves no fetches
    // behind. A parent that died before this line sends no signal.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(1);
    for (const Child& other : children)
        if (other.channel.Get() >= 0 && &other.channel != &channel)
            ::close(other.channel.Get());
    bool ok = ::dup2(channel.Get(), STDIN_FILENO) >= 0 && ::dup2(channel.Get(), STDOUT_FILENO) >= 0;
    if (!ok)
        std::fprintf(stderr, "skimlet: part %zu: %s\n", k + 1, std::strerror(errno));
    // Fully buffered whatever the parent's stdout was (a terminal's is by
    // lines): the writer decides when lines go out. Nothing is buffered yet.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    try {
        PartWriter writer(stdout, runs, &replayed);
        ok = ok && runPart(k, writer);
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

// The parent's side: the children, the queue of runs they take from, and the
// replay of their takes in the order of the queue.
class Queue
{
public:
    Queue(const std::vector<ItemRange>& runs, int parts, const std::vector<std::size_t>& items,
          const RunEvents& events)
        : m_runs(runs), m_items(items), m_replay(runs, events, m_outcome),
          m_owner(std::min(runs.size(), static_cast<std::size_t>(std::max(parts, 1)))),
          m_children(m_owner.get())
    {}

    // Forks the children, each with a take to begin with.
    void Start(const std::function<bool(std::size_t, PartWriter&)>& runPart);
    // Reads the children and replays their takes until all are over.
    void Collect();
    PartsOutcome Outcome();

private:
    void HandOut(std::size_t c);
    static void BreakOff(Child& child, const char* why);
    void Advance();
    void Receive(std::size_t c);
    void Reap(std::size_t c);
    bool Running() const;

    const std::vector<ItemRange>& m_runs;
    const std::vector<std::size_t>& m_items;
    PartsOutcome m_outcome;
    Replay m_replay;
    const SharedHead m_head; // outlives the children: they are reaped before it goes
    Children m_owner;
    std::vector<Child>& m_children;
    std::vector<Take> m_takes; // in the order of the queue, which is the items'
    std::size_t m_queued = 0;  // the first run not handed out
    std::vector<std::string> m_idleFailures;
    std::size_t m_current = 0; // the take being replayed; those before it are done
    std::optional<std::chrono::steady_clock::time_point> m_killAt; // parts told to end
    bool m_killed = false;
};

void Queue::Start(const std::function<bool(std::size_t, PartWriter&)>& runPart)
{
    const pid_t parent = ::getpid();
    const QString here = QDir::currentPath();
    for (std::size_t k = 0; k < m_children.size(); ++k) {
        Child& child = m_children[k];
        const QString work = here + QStringLiteral("/part-%1").arg(k);
        int ends[2] = {-1, -1};
        if (!QDir().mkdir(work, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
            ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            child.failure = "cannot start: " + std::string(std::strerror(errno));
            child.over = true;
            continue;
        }
        child.work = QFile::encodeName(work).toStdString();
        Fd ours(ends[0]);
        const Fd theirs(ends[1]);
        // The child is known to the signal handlers before a signal can come.
        const SignalsHeld held;
        child.pid = ::fork();
        if (child.pid == 0) {
            // Its own group, so that what it started ends with it when it is
            // killed; set on both sides, so the group exists before either goes on.
            ::setpgid(0, 0);
            ours.Reset();
            if (!EnterPartDir(child.work)) {
                std::fprintf(stderr, "skimlet: part %zu: %s\n", k + 1, std::strerror(errno));
                ::_exit(1);
            }
            held.Release();
            RunChild(k, parent, theirs, m_children, m_runs.size(), m_head.get(), runPart);
        }
        if (child.pid < 0) {
            child.failure = "cannot start: " + std::string(std::strerror(errno));
            child.over = true;
            continue;
        }
        ::setpgid(child.pid, child.pid);
        TrackChild(-child.pid);
        child.channel = std::move(ours);
        HandOut(k);
    }
    for (std::size_t k = 0; k < m_children.size(); ++k)
        if (m_children[k].pid <= 0)
            m_idleFailures.push_back(PartName(k, m_children.size()) +
                                     " did not run to its end: " + m_children[k].failure);
}

// Gives child c the next take, or tells it the queue is empty.
void Queue::HandOut(std::size_t c)
{
    Child& child = m_children[c];
    child.take.reset();
    if (m_queued < m_runs.size() && !m_outcome.runError) {
        const std::size_t size =
            TakeSize(m_runs.size() - m_queued, static_cast<int>(m_children.size()));
        const ItemRange take{static_cast<std::int32_t>(m_queued),
                             static_cast<std::int32_t>(m_queued + size)};
        m_queued += size;
        m_takes.push_back({take, c, {}, 0, false});
        child.take = m_takes.size() - 1;
        const std::string line = TakeLine(take);
        // A child that is gone shows as the end of its output.
        (void)::send(child.channel.Get(), line.data(), line.size(), MSG_NOSIGNAL);
    } else {
        ::shutdown(child.channel.Get(), SHUT_WR);
    }
}

void Queue::BreakOff(Child& child, const char* why)
{
    if (child.broken || child.over)
        return;
    child.failure = why;
    child.broken = true;
    child.pending.clear();
    ::kill(-child.pid, SIGKILL);
}

void Queue::Advance()
{
    while (m_current < m_takes.size() && !m_outcome.runError) {
        Take& take = m_takes[m_current];
        m_head.get().store(take.runs.first, std::memory_order_relaxed);
        Child& child = m_children[take.child];
        if (!child.broken && !m_replay.Lines(take))
            BreakOff(child, "it wrote a line that is not an event");
        if (m_outcome.runError) {
            // A single run would have stopped here.
            if (!m_killAt) {
                m_killAt = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(GraceMs(ChildKind::Part));
                for (const Child& other : m_children)
                    if (!other.over)
                        ::kill(other.pid, SIGTERM);
            }
            return;
        }
        if (!take.done && !child.over && !child.broken)
            return;
        // What a child wrote after a line that is not an event is not trusted.
        if (!take.done || child.broken)
            m_outcome.failures.push_back(PartName(take.child, m_children.size()) + " (" +
                                         ItemsOf(m_runs, m_items, take.runs) +
                                         ") did not run to its end: " + child.failure);
        ++m_current;
    }
}

// The lines of child c that have come, into its take.
void Queue::Receive(std::size_t c)
{
    Child& child = m_children[c];
    qsizetype start = 0;
    for (qsizetype end; !child.broken && (end = child.pending.indexOf('\n', start)) >= 0;
         start = end + 1) {
        const auto line = QByteArray::fromRawData(child.pending.constData() + start, end - start);
        if (child.ended || (!child.take && line != kEndLine)) {
            BreakOff(child, "it wrote a line that is not an event");
        } else if (line == kEndLine) {
            child.ended = true;
        } else if (line == kTakeDoneLine) {
            m_takes[*child.take].done = true;
            HandOut(c);
        } else {
            m_takes[*child.take].lines.append(line).append('\n');
        }
    }
    if (!child.broken)
        child.pending.remove(0, start);
}

// The end of its output is the end of the child.
void Queue::Reap(std::size_t c)
{
    Child& child = m_children[c];
    int status = 0;
    const SignalsHeld held;
    if (!ReapWithin(-child.pid, GraceMs(ChildKind::Part), &status) && child.failure.empty())
        child.failure = "it did not end";
    ForgetChild(-child.pid);
    if (child.failure.empty())
        child.failure = EndOf(status);
    child.channel.Reset();
    child.over = true;
    if (!child.take && (!child.ended || child.broken))
        m_idleFailures.push_back(PartName(c, m_children.size()) +
                                 " did not run to its end: " + child.failure);
}

bool Queue::Running() const
{
    return std::any_of(m_children.begin(), m_children.end(),
                       [](const Child& child) { return !child.over; });
}

void Queue::Collect()
{
    std::vector<char> buffer(65536);
    for (Advance(); Running(); Advance()) {
        std::vector<pollfd> watched;
        std::vector<std::size_t> owners;
        for (std::size_t c = 0; c < m_children.size(); ++c) {
            if (!m_children[c].over) {
                watched.push_back({m_children[c].channel.Get(), POLLIN, 0});
                owners.push_back(c);
            }
        }
        // A part told to end that is still there is killed.
        int timeout = -1;
        if (m_killAt && !m_killed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *m_killAt - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        // A signal that ends the command is handled where the directories are known.
        const int ready = ::poll(watched.data(), watched.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (ready == 0) {
            for (const Child& child : m_children)
                if (!child.over)
                    ::kill(-child.pid, SIGKILL);
            m_killed = true;
            continue;
        }
        for (std::size_t w = 0; w < watched.size(); ++w) {
            if (watched[w].revents == 0)
                continue;
            Child& child = m_children[owners[w]];
            const ssize_t got = ::read(child.channel.Get(), buffer.data(), buffer.size());
            if (got > 0) {
                if (!child.broken) {
                    child.pending.append(buffer.data(), got);
                    Receive(owners[w]);
                }
            } else if (got == 0 || errno != EINTR) {
                Reap(owners[w]);
            }
        }
    }
}

PartsOutcome Queue::Outcome()
{
    if (m_outcome.runError)
        return std::move(m_outcome);
    m_outcome.failures.insert(m_outcome.failures.end(), m_idleFailures.begin(),
                              m_idleFailures.end());
    if (m_queued < m_runs.size())
        m_outcome.failures.push_back(ItemsOf(m_runs, m_items,
                                             {static_cast<std::int32_t>(m_queued),
                                              static_cast<std::int32_t>(m_runs.size())}) +
                                     " were not fetched: no part was left to take them");
    return std::move(m_outcome);
}

} // namespace

PartsOutcome RunParts(const std::vector<ItemRange>& runs, int parts,
                      const std::vector<std::size_t>& items,
                      const std::function<bool(std::size_t part, PartWriter& writer)>& runPart,
                      const RunEvents& events)
{
    if (runs.empty())
        return {};
    // The internet library's set-up (TLS included) is done once, here, and
    // the children inherit it instead of each doing it again.
    if (HINTERNET session =
            InternetOpenA("Skimlet", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0))
        InternetCloseHandle(session);
    // What is buffered here would be written again by each child.
    std::fflush(stdout);
    std::fflush(stderr);

    Queue queue(runs, parts, items, events);
    queue.Start(runPart);
    queue.Collect();
    return queue.Outcome();
}

} // namespace cli

#include "cli/parts/workdir.h"

#include "browser/browser.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <stdexcept>

namespace cli {
namespace {

constexpr long kPauseSliceMs = 100;
// SIGPIPE ends the command too, but as a write that fails with EPIPE (see
// EndOnClosedOutput): a signal cannot tell the closed output from a socket
// that a server closed, which libcurl does not always keep from raising it.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP};
// A worker may still write a file while its directory goes.
constexpr int kRemovalRounds = 8;

// What the signal handler needs, prepared beforehand: it may only make
// async-signal-safe calls.
char s_directory[4096];
volatile std::sig_atomic_t s_stop = 0;
bool s_gentleInterrupt = false;
pid_t s_children[64]; // as many as --jobs allows
long s_graceMs[64];   // each child's time between SIGTERM and SIGKILL
volatile std::sig_atomic_t s_childCount = 0;
// Deep enough for a browser's profile inside the directory.
constexpr int kRemovalDepth = 12;

// How long an ending child has after SIGTERM before SIGKILL: a command
// started by --exec gets kExecGraceMs; a part of --jobs a moment more, to
// end its own commands the same way first.
constexpr long kExecGraceMs = 2000;
constexpr long kPartGraceMs = 3000;
// After SIGKILL, the wait for the kernel to end them.
constexpr long kKilledWaitMs = 1000;
constexpr long kPollMs = 10;

long NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// Reaps what has ended of a child (a negative id: of its process group); true
// when nothing of it is left, with `ownOnly` nothing that is ours to reap.
bool Gone(pid_t child, bool ownOnly)
{
    pid_t got = 0;
    do {
        got = waitpid(child, nullptr, WNOHANG);
    } while ((got > 0 && child < 0) || (got < 0 && errno == EINTR));
    if (child > 0 || ownOnly)
        return got != 0;
    return kill(child, 0) != 0 && errno == ESRCH;
}

// Waits until each child is gone or its time is up (its grace, or `fixedMs`
// when not 0); true when all are gone. Async-signal-safe: poll without
// descriptors is the sleep.
bool AwaitChildren(bool* gone, int count, long fixedMs, bool ownOnly)
{
    const long start = NowMs();
    for (;;) {
        bool all = true;
        bool waiting = false;
        const long waited = NowMs() - start;
        for (int i = 0; i < count; ++i) {
            if (!gone[i])
                gone[i] = Gone(s_children[i], ownOnly);
            all = all && gone[i];
            waiting = waiting || (!gone[i] && waited < (fixedMs != 0 ? fixedMs : s_graceMs[i]));
        }
        if (all || !waiting)
            return all;
        poll(nullptr, 0, kPollMs);
    }
}

// Every wait here is bounded: a child that ignores SIGTERM is killed, with
// its process group, after its grace period, and one that even then does not
// go (stuck in the kernel) is left behind.
void EndChildren()
{
    const int count = s_childCount;
    bool gone[std::size(s_children)] = {};
    for (int i = 0; i < count; ++i)
        kill(s_children[i], s_graceMs[i] == 0 ? SIGKILL : SIGTERM);
    if (AwaitChildren(gone, count, 0, false))
        return;
    for (int i = 0; i < count; ++i)
        if (!gone[i])
            kill(s_children[i], SIGKILL);
    // SIGKILL is sure: what is not ours to reap (a command's own children,
    // whose parent was the shell) needs no wait.
    AwaitChildren(gone, count, kKilledWaitMs, true);
}

// Removes what the directory `dir` holds, and with `depth` above 0 what its
// subdirectories hold, with async-signal-safe calls only: the dump file, the
// file a download is writing, the directories of the parts of --jobs and a
// browser's profile.
void EmptyDirectory(int dir, int depth)
{
    alignas(dirent64) char buffer[4096];
    for (int round = 0; round < kRemovalRounds; ++round) {
        if (lseek(dir, 0, SEEK_SET) != 0)
            return;
        bool removed = false;
        ssize_t got = 0;
        while ((got = getdents64(dir, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                    continue;
                if (unlinkat(dir, name, 0) == 0) {
                    removed = true;
                    continue;
                }
                if (errno != EISDIR || depth == 0)
                    continue;
                const int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) {
                    EmptyDirectory(sub, depth - 1);
                    close(sub);
                }
                removed = unlinkat(dir, name, AT_REMOVEDIR) == 0 || removed;
            }
        }
        if (!removed)
            return;
    }
}

void RemoveQuickly()
{
    for (int round = 0; round < kRemovalRounds; ++round) {
        const int dir = open(s_directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0)
            return;
        EmptyDirectory(dir, kRemovalDepth);
        close(dir);
        if (rmdir(s_directory) == 0 || errno == ENOENT)
            return;
    }
}

// Ends the children, removes the directory and ends the process by `signal`.
[[noreturn]] void EndBy(int signal)
{
    EndChildren();
    RemoveQuickly();
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    _exit(128 + signal); // not reached: the signal's default action ends the process
}

void OnSignal(int signal)
{
    if (signal == SIGINT && s_gentleInterrupt && !s_stop) {
        s_stop = 1;
        return;
    }
    EndBy(signal);
}

// The directory is the command's own (mode 0700): nothing else can put a link
// into it while it goes, and remove_all does not follow links.
void Remove(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace

PrivateWorkDir::PrivateWorkDir(bool gentleInterrupt)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/skimlet-XXXXXX";
    if (pattern.size() >= sizeof s_directory)
        throw std::runtime_error("TMPDIR is too long");
    // mkdtemp makes the directory with mode 0700.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a private directory in " +
                                 pattern.substr(0, pattern.size() - 15) + ": " +
                                 std::strerror(errno));
    m_path = pattern;
    std::strcpy(s_directory, m_path.c_str());
    s_gentleInterrupt = gentleInterrupt;
    struct sigaction action
    {};
    action.sa_handler = OnSignal;
    // A gentle SIGINT must not cut a write short: stdio drops what a write
    // that fails with EINTR did not take.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kHandledSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : kHandledSignals)
        sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    if (chdir(m_path.c_str()) != 0) {
        const int error = errno;
        Remove(m_path);
        throw std::runtime_error("cannot enter " + m_path + ": " + std::strerror(error));
    }
}

PrivateWorkDir::~PrivateWorkDir()
{
    for (const int signal : kEndingSignals)
        std::signal(signal, SIG_DFL);
    Remove(m_path);
}

void RemoveWorkDir(const std::string& path)
{
    Remove(path);
}

bool EnterPartDir(const std::string& path)
{
    s_childCount = 0;
    if (path.size() >= sizeof s_directory || chdir(path.c_str()) != 0)
        return false;
    std::strcpy(s_directory, path.c_str());
    return true;
}

void TrackChild(pid_t child, ChildKind kind)
{
    if (s_childCount < static_cast<int>(std::size(s_children))) {
        s_children[s_childCount] = child;
        s_graceMs[s_childCount] = GraceMs(kind);
        s_childCount = s_childCount + 1;
    }
}

void ForgetChild(pid_t child)
{
    const int count = s_childCount;
    for (int i = 0; i < count; ++i) {
        if (s_children[i] == child) {
            s_children[i] = s_children[count - 1];
            s_graceMs[i] = s_graceMs[count - 1];
            s_childCount = count - 1;
            return;
        }
    }
}

void ForgetChildren()
{
    s_childCount = 0;
}

void TrackBrowsers()
{
    browser::SetProcessHooks(
        {[](std::int64_t group) { TrackChild(static_cast<pid_t>(-group), ChildKind::Browser); },
         [](std::int64_t group) {
             const SignalsHeld held;
             ForgetChild(static_cast<pid_t>(-group));
         }});
}

long GraceMs(ChildKind kind)
{
    return kind == ChildKind::Command   ? kExecGraceMs
           : kind == ChildKind::Browser ? 0
                                        : kPartGraceMs;
}

bool ReapWithin(pid_t child, long milliseconds, int* status)
{
    for (const long wait : {milliseconds, kKilledWaitMs}) {
        const long deadline = NowMs() + wait;
        for (;;) {
            pid_t got = 0;
            while ((got = waitpid(child, status, WNOHANG)) < 0 && errno == EINTR) {
            }
            if (got != 0)
                return true; // reaped, or nothing left to reap
            if (NowMs() >= deadline)
                break;
            poll(nullptr, 0, kPollMs);
        }
        kill(child, SIGKILL);
    }
    return false;
}

SignalsHeld::SignalsHeld()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kEndingSignals)
        sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, &m_before);
}

void SignalsHeld::Release() const
{
    sigprocmask(SIG_SETMASK, &m_before, nullptr);
}

void EndOnClosedOutput()
{
    const SignalsHeld held; // no handler runs while this one ends the command
    EndBy(SIGPIPE);
}

bool StopRequested()
{
    return s_stop != 0;
}

bool PauseUnlessStopped(long milliseconds)
{
    // Short slices, so a SIGINT that came just before the sleep waits little.
    while (milliseconds > 0 && !StopRequested()) {
        const long slice = std::min(milliseconds, kPauseSliceMs);
        const timespec time{slice / 1000, (slice % 1000) * 1000000};
        nanosleep(&time, nullptr);
        milliseconds -= slice;
    }
    return !StopRequested();
}

} // namespace cli

#include "cli/workdir.h"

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
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the signal handler needs, prepared beforehand: it may only make
// async-signal-safe calls.
char s_directory[4096];
char s_dumpFile[4096 + 16];
volatile std::sig_atomic_t s_stop = 0;
bool s_gentleInterrupt = false;
pid_t s_children[64]; // as many as --jobs allows
volatile std::sig_atomic_t s_childCount = 0;

void EndChildren()
{
    const int count = s_childCount;
    for (int i = 0; i < count; ++i)
        kill(s_children[i], SIGTERM);
    // Each removes its own directory on the way out.
    for (int i = 0; i < count; ++i)
        while (waitpid(s_children[i], nullptr, 0) < 0 && errno == EINTR) {
        }
}

void RemoveQuickly()
{
    // A worker may write the dump file once more between the two steps.
    for (int attempt = 0; attempt < 2; ++attempt) {
        unlink(s_dumpFile);
        if (rmdir(s_directory) == 0 || errno == ENOENT)
            break;
    }
}

void OnSignal(int signal)
{
    if (signal == SIGINT && s_gentleInterrupt && !s_stop) {
        s_stop = 1;
        return;
    }
    EndChildren();
    RemoveQuickly();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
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
    std::strcpy(s_dumpFile, (m_path + "/dump.htm").c_str());
    s_gentleInterrupt = gentleInterrupt;
    struct sigaction action
    {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kEndingSignals)
        sigaction(signal, &action, nullptr);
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
    std::strcpy(s_dumpFile, (path + "/dump.htm").c_str());
    return true;
}

void TrackChild(pid_t child)
{
    if (s_childCount < static_cast<int>(std::size(s_children))) {
        s_children[s_childCount] = child;
        s_childCount = s_childCount + 1;
    }
}

void ForgetChild(pid_t child)
{
    const int count = s_childCount;
    for (int i = 0; i < count; ++i) {
        if (s_children[i] == child) {
            s_children[i] = s_children[count - 1];
            s_childCount = count - 1;
            return;
        }
    }
}

void ForgetChildren()
{
    s_childCount = 0;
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

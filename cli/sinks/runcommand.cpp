#include "cli/sinks/runcommand.h"

#include "cli/fd.h"
#include "cli/parts/workdir.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

extern char** environ;

namespace cli {
namespace {

[[noreturn]] void Fail(const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The process's environment without `withheld`, with `extra` in place of
// variables of the same name.
std::vector<std::string> Environment(const std::vector<std::string>& extra,
                                     const std::vector<std::string>& withheld)
{
    std::vector<std::string> all;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable = *entry;
        const std::string_view name = variable.substr(0, variable.find('='));
        bool replaced = false;
        for (const std::string& mine : extra)
            replaced = replaced || std::string_view(mine).substr(0, mine.find('=')) == name;
        for (const std::string& secret : withheld)
            replaced = replaced || secret == name;
        if (!replaced)
            all.emplace_back(variable);
    }
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

int Status(int wait)
{
    if (WIFEXITED(wait))
        return WEXITSTATUS(wait);
    return WIFSIGNALED(wait) ? 128 + WTERMSIG(wait) : 1;
}

} // namespace

CommandEnd RunCommand(const std::string& command, const std::string& directory,
                      const std::vector<std::string>& extra,
                      const std::vector<std::string>& withheld, const std::string& input,
                      std::chrono::milliseconds timeout)
{
    // Everything the child needs is made before the fork.
    const std::vector<std::string> environment = Environment(extra, withheld);
    std::vector<char*> envp;
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {shell, dashC, const_cast<char*>(command.c_str()), nullptr};

    // A socket rather than a pipe: a command that leaves its input unread
    // must not end us with SIGPIPE (send with MSG_NOSIGNAL).
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        Fail("cannot start the command");
    Fd ours(ends[0]);
    Fd theirs(ends[1]);

    SignalsHeld held;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // No handler of ours may run in the child, and the command gets the
        // signals as a command started from a shell would.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            std::signal(signal, SIG_DFL);
        held.Release();
        if (::dup2(theirs.Get(), STDIN_FILENO) < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0 ||
            ::chdir(directory.c_str()) != 0)
            ::_exit(126);
        ::execve(shell, argv, envp.data());
        ::_exit(127);
    }
    if (pid < 0)
        Fail("cannot start the command");
    ::setpgid(pid, pid); // also here: the child may not have run yet
    // A signal that ends us ends what the command started too.
    TrackChild(-pid, ChildKind::Command);
    held.Release();
    theirs.Reset();

    const Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t sent = 0;
    bool timedOut = false;
    int wait = 0;
    bool reaped = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd watched[2] = {{process.Get(), POLLIN, 0}, {ours.Get(), POLLOUT, 0}};
        const nfds_t count = sent < input.size() && ours.Get() >= 0 ? 2 : 1;
        // Without a process descriptor (an old kernel), its end is looked
        // for in short slices.
        const bool described = process.Get() >= 0;
        const long slice = described ? 1000 : 50;
        const int ready = ::poll(described ? watched : watched + 1, described ? count : count - 1,
                                 static_cast<int>(std::min<long>(left.count(), slice)));
        if (ready < 0 && errno != EINTR)
            Fail("cannot wait for the command");
        if (described && (watched[0].revents & POLLIN) != 0)
            break;
        if (!described) {
            const SignalsHeld reaping;
            if (::waitpid(pid, &wait, WNOHANG) == pid) {
                ForgetChild(-pid);
                reaped = true;
                break;
            }
        }
        if (count == 2 && (watched[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = ::send(ours.Get(), input.data() + sent, input.size() - sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                sent = input.size(); // it closed its input: the rest is not wanted
            if (sent == input.size())
                ours.Reset(); // the end of its input
        }
    }
    ours.Reset();
    if (timedOut)
        ::kill(-pid, SIGKILL);
    // It has ended, or was killed just now: this wait is short.
    const SignalsHeld reaping;
    while (!reaped && ::waitpid(pid, &wait, 0) < 0 && errno == EINTR) {
    }
    ForgetChild(-pid);
    // The command's group may live on after the shell; at the limit it goes too.
    if (timedOut)
        ::kill(-pid, SIGKILL);
    return {timedOut, Status(wait)};
}

} // namespace cli

/*
 * Starts the browser from a thread kept for the browser's whole life, and joins it to two pipes.
 * The constructor waits until that thread has started the child or failed; the destructor sets
 * `stop`, and the thread then kills the process group and reaps the child. The thread must not end
 * sooner: the death signal set in the child follows the thread that forked it, not the whole
 * process.
 */
#include "browser/process.h"

#include <QProcess>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace browser {
namespace {

constexpr int kBrowserReads = 3; // --remote-debugging-pipe's descriptors
constexpr int kBrowserWrites = 4;
constexpr int kReapMs = 10000;

// Owns both ends; -1 marks an end that was closed or handed on, which the destructor then leaves
// alone. Close-on-exec keeps the ends out of other programs this process starts.
struct Pipe
{
    int read = -1;
    int write = -1;
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make a pipe for the browser");
        read = fds[0];
        write = fds[1];
    }
    ~Pipe()
    {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
};

} // namespace

struct Process::Launcher
{
    Pipe commands; // we write, the browser reads
    Pipe answers;  // the browser writes, we read
    ProcessHooks hooks;
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool stop = false;
    // 0 means the start failed. Written once, before the constructor is let go, so Id can read it
    // without the lock. After setsid it is also the number of the browser's group and session.
    qint64 id = 0;
    QString error;
    std::thread thread;

    // The child's ends come in by value: the constructor closes them once
    // the child has started, so this thread must not read them itself.
    void Run(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& environment, const QString& directory, int childReads,
             int childWrites)
    {
        QProcess process;
        process.setWorkingDirectory(directory);
        process.setProgram(program);
        process.setArguments(arguments);
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // In the child, between fork and exec: async-signal-safe calls only.
        // The copies above 4 keep a descriptor that is already 3 or 4 from
        // being closed by the other dup2; dup2 clears close-on-exec.
        process.setChildProcessModifier([childReads, childWrites] {
            const int reads = ::fcntl(childReads, F_DUPFD_CLOEXEC, kBrowserWrites + 1);
            const int writes = ::fcntl(childWrites, F_DUPFD_CLOEXEC, kBrowserWrites + 1);
            if (reads < 0 || writes < 0 || ::dup2(reads, kBrowserReads) < 0 ||
                ::dup2(writes, kBrowserWrites) < 0)
                ::_exit(127);
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() == 1) // the parent went before the line above
                ::_exit(127);
        });
        process.start();
        const bool running = process.waitForStarted();
        {
            const std::lock_guard lock(mutex);
            started = true;
            id = running ? process.processId() : 0;
            if (!running)
                error = process.errorString();
        }
        changed.notify_all();
        if (!running)
            return;
        if (hooks.started)
            hooks.started(id);
        std::unique_lock lock(mutex);
        // Testing `stop` covers a destructor that ran before this wait began, whose notification
        // would otherwise be lost.
        changed.wait(lock, [this] { return stop; });
        lock.unlock();
        // No lock is held while the hook runs. The negative id in the kill then signals the whole
        // group, so helper processes that stayed in it go too.
        if (hooks.ending)
            hooks.ending(id);
        ::kill(static_cast<pid_t>(-id), SIGKILL);
        process.waitForFinished(kReapMs);
    }
};

Process::Process(const QString& program, const QStringList& arguments,
                 const QProcessEnvironment& environment, const QString& directory,
                 const ProcessHooks& hooks)
    : m_launcher(std::make_unique<Launcher>())
{
    Launcher& launcher = *m_launcher;
    launcher.hooks = hooks;
    launcher.thread =
        std::thread([&launcher, program, arguments, environment, directory,
                     childReads = launcher.commands.read, childWrites = launcher.answers.write] {
            launcher.Run(program, arguments, environment, directory, childReads, childWrites);
        });
    std::unique_lock lock(launcher.mutex);
    launcher.changed.wait(lock, [&launcher] { return launcher.started; });
    if (launcher.id == 0) {
        lock.unlock();
        // The destructor does not run when a constructor throws, so the thread is joined here;
        // destroying a std::thread that is still joinable would end the program.
        launcher.thread.join();
        throw std::runtime_error("cannot start " + program.toStdString() + ": " +
                                 launcher.error.toStdString());
    }
    // The browser's ends are its own now.
    ::close(std::exchange(launcher.commands.read, -1));
    ::close(std::exchange(launcher.answers.write, -1));
}

// Blocks until the thread has killed the browser and waited up to kReapMs for it, so the
// launcher's members outlive their use there.
Process::~Process()
{
    {
        const std::lock_guard lock(m_launcher->mutex);
        m_launcher->stop = true;
    }
    m_launcher->changed.notify_all();
    m_launcher->thread.join();
}

qint64 Process::Id() const
{
    return m_launcher->id;
}

int Process::TakeCommandPipe()
{
    // Ownership passes to the caller: the Pipe keeps -1 and will not close the descriptor, and a
    // second call returns -1.
    return std::exchange(m_launcher->commands.write, -1);
}

int Process::TakeAnswerPipe()
{
    return std::exchange(m_launcher->answers.read, -1);
}

} // namespace browser

/*
 * Takes an exclusive flock on the lock file by polling, and holds it for the life of the object.
 * The holder writes its process id into the file, and a waiting command reads it back for its
 * messages. The destructor closes the descriptor and leaves the file, since unlinking it could let
 * two commands lock different files of the same name.
 */
#include "cli/statelock.h"

#include "cli/options.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace cli {
namespace {

constexpr auto kRetry = std::chrono::milliseconds(50);

// As the run lock: file systems that cannot lock the file.
bool LockRefused(int error)
{
    return error == EBADF || error == ENOLCK || error == EOPNOTSUPP;
}

pid_t Holder(int fd)
{
    // Reading one byte less than the zeroed buffer keeps the text terminated for atol. An empty
    // file gives 0.
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    return got > 0 ? static_cast<pid_t>(std::atol(text)) : 0;
}

std::string Named(pid_t holder)
{
    return holder > 0 ? "process " + std::to_string(holder) : "another process";
}

} // namespace

StateLock::StateLock(const QString& stateFile, int waitSeconds,
                     const std::function<void(pid_t holder)>& waiting)
{
    const QString name = stateFile + ".lock";
    // Never through a link: the lock file is ours to write.
    m_fd = ::open(QFile::encodeName(name).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                  0600);
    if (m_fd < 0)
        throw UsageError{"--state: cannot make " + name.toStdString() + ": " +
                         std::strerror(errno)};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    bool told = false;
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        // The object is complete here without a lock; the destructor still closes the descriptor.
        if (LockRefused(error))
            return;
        if (error == EINTR)
            continue;
        // Closed by hand, because a constructor that throws never reaches its destructor.
        if (error != EWOULDBLOCK) {
            ::close(m_fd);
            throw UsageError{"--state: cannot lock " + name.toStdString() + ": " +
                             std::strerror(error)};
        }
        const pid_t holder = Holder(m_fd);
        // Checked after a failed try, so a wait of 0 seconds still makes one attempt and never
        // calls waiting.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(m_fd);
            throw UsageError{"--state " + stateFile.toStdString() + " is in use by " +
                             Named(holder) + " (waited " + std::to_string(waitSeconds) + " s)"};
        }
        if (!told && waiting) {
            waiting(holder);
            told = true;
        }
        std::this_thread::sleep_for(kRetry);
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, pid.data(), pid.size(), 0) < 0) {
        // The pid is only for the message of a command that waits.
    }
}

StateLock::~StateLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // drops the flock
}

} // namespace cli

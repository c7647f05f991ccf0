// The run lock where the file system refuses a lock on the directory, and at
// the end of the process: the collector against a server on 127.0.0.1, with
// flock answering as NFS does when the test asks for it.
#include "skimlet/runlock.h"
#include "skimlet/skimlet.h"
#include "support/router.h"
#include "support/workdir.h"

#include <gtest/gtest.h>

#include <QFile>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> g_likeNfs{false};

} // namespace

// NFS refuses an exclusive flock on a descriptor that is not open for
// writing, which a directory's never is.
extern "C" int flock(int fd, int operation)
{
    if (g_likeNfs && (operation & LOCK_EX) != 0 && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    using Flock = int (*)(int, int);
    static const auto real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    return real(fd, operation);
}

namespace {

const std::string kPage = "<TR><TD>Last</TD><TD NOWRAP>&nbsp;12.5</TD></TR>";

TEST(RunLockTest, RunsWhereTheDirectoryCannotBeLocked)
{
    const ScopedWorkDir dir;
    Router web;
    web.Route("/a", Page(kPage));
    TSkimlet collector(nullptr);
    TSkimletItem* item = collector.Data()->Add();
    item->SetURL(web.url("/a"));
    item->SetScanFirst("<TD>Last</TD>");
    item->SetScanFrom("NOWRAP>&nbsp;");
    item->SetScanTo("</TD>");
    std::vector<std::string> values;
    collector.SetOnData(
        [&](TObject*, std::int32_t, std::string value) { values.push_back(value); });

    g_likeNfs = true;
    struct Restore
    {
        ~Restore() { g_likeNfs = false; }
    } restore;
    collector.Collect();
    collector.Collect(); // the turn was given back
    EXPECT_EQ(values, (std::vector<std::string>{"12.5", "12.5"}));
    EXPECT_FALSE(std::filesystem::exists("dump.htm"));
}

// A process that ends while a worker waits for its turn: the turn is still
// there for the worker, and the end does not wait for the worker.
TEST(RunLockTest, ProcessEndsWhileAWorkerWaitsForItsTurn)
{
    const ScopedWorkDir dir;
    const pid_t child = ::fork();
    if (child == 0) {
        const RunLock held;
        std::atomic<pid_t> waiter{0};
        std::thread([&] {
            waiter = static_cast<pid_t>(::syscall(SYS_gettid));
            const RunLock mine;
        }).detach();
        // Asleep on the turn: the thread has nothing else to wait for.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            if (waiter != 0) {
                QFile wchan("/proc/self/task/" + QString::number(waiter) + "/wchan");
                if (wchan.open(QIODevice::ReadOnly) && wchan.readAll().contains("futex"))
                    break;
            }
            if (std::chrono::steady_clock::now() > end)
                ::_exit(3);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::exit(0);
    }
    ASSERT_GT(child, 0);
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(handle, 0);
    pollfd ended{handle, POLLIN, 0};
    const bool exited = ::poll(&ended, 1, 30000) == 1;
    ::close(handle);
    if (!exited)
        ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(exited) << "the process did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace

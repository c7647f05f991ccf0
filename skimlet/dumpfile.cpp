#include "skimlet/dumpfile.h"

#include "framework/exceptions.h"
#include "framework/swapfile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Large enough that a body of many small reads costs few write(2) calls; a
// small page is one write of its own size.
constexpr std::size_t kBufferSize = 256 * 1024;
constexpr int kNameTries = 16;

[[noreturn]] void RaiseIOError(const char* action, const std::string& fileName, int error)
{
    throw EInOutError(
        std::string("Cannot ") + action + " file " + fileName + ": " + std::strerror(error), error);
}

// A new file of a name no one else uses, beside fileName: O_EXCL never opens
// what is already there, link or not. The mode is that of any new file.
int CreatePart(const std::string& fileName, std::string& partName)
{
    for (int i = 0; i < kNameTries; ++i) {
        std::uint32_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%08x.part", random);
        partName = fileName + suffix;
        const int fd = ::open(partName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool IsDirectory(const std::string& fileName)
{
    struct stat info = {};
    return ::lstat(fileName.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

DumpFile::DumpFile(const std::string& fileName) : m_fileName(fileName)
{
    // The rename in Close would refuse it too, but only after the whole download.
    if (IsDirectory(fileName))
        RaiseIOError("create", fileName, EISDIR);
    m_fd = CreatePart(fileName, m_partName);
    if (m_fd < 0)
        RaiseIOError("create", fileName, errno);
}

DumpFile::~DumpFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_partName.empty())
        ::unlink(m_partName.c_str());
}

void DumpFile::Write(const char* data, std::size_t size)
{
    m_pending.insert(m_pending.end(), data, data + size);
    if (m_pending.size() >= kBufferSize)
        Flush();
}

void DumpFile::Flush()
{
    const char* data = m_pending.data();
    std::size_t left = m_pending.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            RaiseIOError("write", m_fileName, written < 0 ? errno : EIO);
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    m_pending.clear();
}

void DumpFile::Close()
{
    Flush();
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        RaiseIOError("close", m_fileName, errno);
    if (!framework::SwapIn(m_partName, m_fileName) &&
        ::rename(m_partName.c_str(), m_fileName.c_str()) != 0) // fails on a directory
        RaiseIOError("create", m_fileName, errno);
    m_partName.clear();
}

DumpFileRemover::~DumpFileRemover()
{
    struct stat info = {};
    if (::lstat(m_fileName.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
        ::unlink(m_fileName.c_str());
}

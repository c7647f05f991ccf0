#include "skimlet/dumpfile.h"

#include "framework/exceptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace {

// Large enough that a body of many small reads costs few write(2) calls.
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
    std::random_device entropy;
    for (int i = 0; i < kNameTries; ++i) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%08x.part", entropy());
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
    const int fd = CreatePart(fileName, m_partName);
    if (fd < 0)
        RaiseIOError("create", fileName, errno);
    m_file = ::fdopen(fd, "wb");
    if (!m_file) {
        const int error = errno;
        ::close(fd);
        ::unlink(m_partName.c_str());
        RaiseIOError("create", fileName, error);
    }
    m_buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    std::setvbuf(m_file, m_buffer.get(), _IOFBF, kBufferSize);
}

DumpFile::~DumpFile()
{
    if (m_file)
        std::fclose(m_file);
    if (!m_partName.empty())
        ::unlink(m_partName.c_str());
}

void DumpFile::Write(const char* data, std::size_t size)
{
    if (std::fwrite(data, 1, size, m_file) != size)
        RaiseIOError("write", m_fileName, errno);
}

void DumpFile::Close()
{
    std::FILE* file = m_file;
    m_file = nullptr;
    if (std::fclose(file) != 0)
        RaiseIOError("close", m_fileName, errno);
    // rename replaces a link or any other file, and fails on a directory.
    if (::rename(m_partName.c_str(), m_fileName.c_str()) != 0)
        RaiseIOError("create", m_fileName, errno);
    m_partName.clear();
}

DumpFileRemover::~DumpFileRemover()
{
    struct stat info = {};
    if (::lstat(m_fileName.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
        ::unlink(m_fileName.c_str());
}

#include "framework/memorystream.h"

#include "framework/exceptions.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Below glibc's mmap threshold, so a copy reuses warm heap memory; a mapping
// and its unmapping cost about as much as copying this many bytes.
constexpr std::size_t kCopyLimit = 64 * 1024;

// Reads the whole file into text; 0 or the error number.
int ReadAll(int fd, std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO; // EIO: the file shrank under us
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

} // namespace

TMemoryStream::~TMemoryStream()
{
    Clear();
}

void TMemoryStream::Clear()
{
    if (m_mapping)
        ::munmap(m_mapping, static_cast<std::size_t>(m_size));
    m_mapping = nullptr;
    m_copy = std::string();
    m_memory = nullptr;
    m_size = 0;
    m_position = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EFOpenError(fileName);
    Clear();
    struct stat info = {};
    int error = 0;
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (const auto size = static_cast<std::size_t>(info.st_size); size <= kCopyLimit) {
        m_copy.resize(size);
        error = ReadAll(fd, m_copy);
        m_memory = m_copy.data();
        m_size = static_cast<std::int64_t>(size);
    } else if (void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
               mapping == MAP_FAILED) {
        error = errno;
    } else {
        m_mapping = mapping;
        m_memory = static_cast<const char*>(mapping);
        m_size = static_cast<std::int64_t>(size);
    }
    ::close(fd); // a mapping keeps the file open
    if (error != 0) {
        Clear();
        throw EInOutError("Cannot read file " + fileName + ": " + std::strerror(error), error);
    }
}

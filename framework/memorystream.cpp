#include "framework/memorystream.h"

#include "framework/exceptions.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Fresh anonymous memory costs a fault per 4 KiB page on first touch, which
// on a virtual machine can make filling a large buffer several times slower
// than the read itself; huge pages take one fault per 2 MiB. Below one huge
// page the heap serves, mostly from memory it already has.
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

std::size_t RoundUp(std::size_t size, std::size_t unit)
{
    return (size + unit - 1) / unit * unit;
}

// At least size bytes of anonymous memory on a 2 MiB boundary, marked for
// transparent huge pages: a mapping of mappedSize bytes, or nullptr.
char* MapHugePages(std::size_t size, std::size_t& mappedSize)
{
    const std::size_t length = RoundUp(size, kHugePage);
    // Ask for a huge page more than needed and give back the ends, which
    // leaves a mapping that starts on a boundary.
    const std::size_t spare = length + kHugePage;
    void* mapping =
        ::mmap(nullptr, spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    auto* start = static_cast<char*>(mapping);
    auto* aligned =
        reinterpret_cast<char*>(RoundUp(reinterpret_cast<std::uintptr_t>(start), kHugePage));
    if (aligned > start)
        ::munmap(start, static_cast<std::size_t>(aligned - start));
    if (char* end = aligned + length; end < start + spare)
        ::munmap(end, static_cast<std::size_t>(start + spare - end));
    // Only a hint: without transparent huge pages the memory works all the same.
    ::madvise(aligned, length, MADV_HUGEPAGE);
    mappedSize = length;
    return aligned;
}

// Closes the file however the load ends, a failed allocation included.
struct FileDescriptor
{
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    const int fd;
};

// Reads size bytes from fd into bytes; 0 or the error number.
int ReadAll(int fd, char* bytes, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, bytes + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO; // EIO: the file shrank under us
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

} // namespace

void TMemoryStream::Release::operator()(char* bytes) const
{
    if (mappedSize > 0)
        ::munmap(bytes, mappedSize);
    else
        delete[] bytes;
}

TMemoryStream::~TMemoryStream() = default;

void TMemoryStream::Clear()
{
    m_memory.reset();
    m_size = 0;
    m_position = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    const FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.fd;
    if (fd < 0)
        throw EFOpenError(fileName);
    Clear();
    struct stat info = {};
    int error = 0;
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (const auto size = static_cast<std::size_t>(info.st_size); size > 0) {
        std::size_t mappedSize = 0;
        char* bytes = size >= kHugePage ? MapHugePages(size, mappedSize) : nullptr;
        if (!bytes)
            bytes = new char[size]; // left uninitialised: the read fills it
        m_memory = std::unique_ptr<char[], Release>(bytes, Release(mappedSize));
        error = ReadAll(fd, m_memory.get(), size);
        m_size = static_cast<std::int64_t>(size);
    }
    if (error != 0) {
        Clear();
        throw EInOutError("Cannot read file " + fileName + ": " + std::strerror(error), error);
    }
}

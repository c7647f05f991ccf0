#include "skimlet/dumpfile.h"

#include "framework/exceptions.h"

#include <cerrno>
#include <cstring>

namespace {

// Large enough that a body of many small reads costs few write(2) calls.
constexpr std::size_t kBufferSize = 256 * 1024;

[[noreturn]] void RaiseIOError(const char* action, const std::string& fileName, int error)
{
    throw EInOutError(std::string("Cannot ") + action + " file " + fileName + ": " +
                          std::strerror(error),
                      error);
}

} // namespace

DumpFile::DumpFile(const std::string& fileName)
    : m_fileName(fileName), m_file(std::fopen(fileName.c_str(), "wb"))
{
    if (!m_file)
        RaiseIOError("create", fileName, errno);
    m_buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    std::setvbuf(m_file, m_buffer.get(), _IOFBF, kBufferSize);
}

DumpFile::~DumpFile()
{
    if (m_file)
        std::fclose(m_file);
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
}

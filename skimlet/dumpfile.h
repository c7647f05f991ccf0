// The file a fetch writes a page body into: created anew, written through a
// buffer, closed with every error raised as EInOutError.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

class DumpFile
{
public:
    explicit DumpFile(const std::string& fileName); // raises EInOutError
    ~DumpFile();                                    // closes quietly if Close was not reached
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    void Write(const char* data, std::size_t size); // all of it, or EInOutError
    void Close();                                   // flushes; raises EInOutError

private:
    std::string m_fileName;
    std::FILE* m_file;
    std::unique_ptr<char[]> m_buffer;
};

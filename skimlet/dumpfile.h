// The dump file: what a fetch writes a page body into, and its removal at the
// end of a run. It is only ever a regular file: a link, a pipe or another
// file of that name is replaced, never written through, and a directory of
// that name is an error that is left standing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Written under a fresh name beside fileName and renamed over it by Close.
class DumpFile
{
public:
    explicit DumpFile(const std::string& fileName); // raises EInOutError
    ~DumpFile(); // without a Close: removes what it wrote, fileName stays as it was
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    void Write(const char* data, std::size_t size); // all of it, or EInOutError
    void Close(); // flushes and puts the file in place as fileName; raises EInOutError

private:
    void Flush();

    std::string m_fileName;
    std::string m_partName; // the file being written; empty once it is in place
    int m_fd = -1;
    std::vector<char> m_pending; // written out when it reaches a size, and by Close
};

// Removes fileName on the way out of a scope when it is a regular file or a
// link (the link itself); a directory or anything else stays. Failures are ignored.
class DumpFileRemover
{
public:
    explicit DumpFileRemover(std::string fileName) : m_fileName(std::move(fileName)) {}
    ~DumpFileRemover();
    DumpFileRemover(const DumpFileRemover&) = delete;
    DumpFileRemover& operator=(const DumpFileRemover&) = delete;

private:
    std::string m_fileName;
};

// The dump file held for one scan. A large page is mapped rather than read:
// it then takes no memory of its own but stays in the file cache where the
// fetch has just written it, which halves its memory and the time spent
// touching fresh pages. A small page is read into the heap, where a mapping
// would cost more than the copy.
//
// A mapped file must not shrink while it is held (a read past its new end
// raises SIGBUS). A run holds it only between its fetches, and nothing else
// writes it while the run holds it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class PageFile
{
public:
    // Raises EFOpenError when the file cannot be opened, EInOutError when it
    // cannot be read or mapped.
    explicit PageFile(const std::string& fileName);
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    std::string_view Text() const { return m_text; }

private:
    std::string m_copy;
    void* m_mapping = nullptr;
    std::string_view m_text;
};

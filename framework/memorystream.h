// A read-only byte buffer with a position, filled from a file in one piece.
//
// The buffer owns its bytes: once LoadFromFile has returned, nothing done to
// the file (truncated, rewritten, removed) changes or endangers them.
#pragma once

#include "framework/classes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TMemoryStream : public TObject
{
    Q_OBJECT
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;

    void Clear();
    // Replaces the content with the whole file. Raises EFOpenError when the file
    // cannot be opened and EInOutError when it cannot be read (one that shrinks
    // while it is read included).
    void LoadFromFile(const std::string& fileName);

    const char* Memory() const { return m_memory.get(); }
    std::int64_t Size() const { return m_size; }
    std::int64_t Position() const { return m_position; }
    void SetPosition(std::int64_t position) { m_position = position; }

private:
    // Frees heap memory (mappedSize 0) or unmaps mappedSize bytes.
    struct Release
    {
        Release() noexcept : mappedSize(0) {}
        explicit Release(std::size_t size) noexcept : mappedSize(size) {}
        void operator()(char* bytes) const;
        std::size_t mappedSize;
    };

    std::unique_ptr<char[], Release> m_memory;
    std::int64_t m_size = 0;
    std::int64_t m_position = 0;
};

// A byte buffer in memory with a position, filled from a file in one piece.
#pragma once

#include "framework/classes.h"

#include <cstdint>
#include <memory>
#include <string>

class TMemoryStream : public TObject
{
    Q_OBJECT
public:
    TMemoryStream() = default;

    void Clear();
    // Replaces the content with the whole file. Raises EFOpenError when the file
    // cannot be opened and EInOutError when it cannot be read.
    void LoadFromFile(const std::string& fileName);

    const char* Memory() const { return m_memory.get(); }
    std::int64_t Size() const { return m_size; }
    std::int64_t Position() const { return m_position; }
    void SetPosition(std::int64_t position) { m_position = position; }

private:
    std::unique_ptr<char[]> m_memory;
    std::int64_t m_size = 0;
    std::int64_t m_position = 0;
};

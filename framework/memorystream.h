// A read-only byte buffer with a position, filled from a file in one piece.
//
// A large file is mapped rather than copied: its bytes stay in the file cache
// where they already are, so loading takes no fresh memory. Such a file must
// not shrink while it is loaded (reading past its new end raises SIGBUS).
#pragma once

#include "framework/classes.h"

#include <cstdint>
#include <string>

class TMemoryStream : public TObject
{
    Q_OBJECT
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;

    void Clear();
    // Replaces the content with the whole file. Raises EFOpenError when the file
    // cannot be opened and EInOutError when it cannot be read.
    void LoadFromFile(const std::string& fileName);

    const char* Memory() const { return m_memory; }
    std::int64_t Size() const { return m_size; }
    std::int64_t Position() const { return m_position; }
    void SetPosition(std::int64_t position) { m_position = position; }

private:
    const char* m_memory = nullptr;
    std::int64_t m_size = 0;
    std::int64_t m_position = 0;
    std::string m_copy;        // a small file's bytes
    void* m_mapping = nullptr; // a large file, mapped read-only
};

#include "inet/parkedbuffer.h"

#include <algorithm>
#include <cstring>

namespace inet {

void ParkedBuffer::Park(const char* data, std::size_t size)
{
    if (size == 0)
        return;
    // Taken bytes go first, so the buffer never holds more than Size() plus
    // the new ones.
    if (m_head > 0) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
    }
    m_bytes.insert(m_bytes.end(), data, data + size);
}

std::size_t ParkedBuffer::Take(char* out, std::size_t room)
{
    const std::size_t count = std::min(room, Size());
    if (count > 0)
        std::memcpy(out, m_bytes.data() + m_head, count);
    Drop(count);
    return count;
}

void ParkedBuffer::Drop(std::size_t count)
{
    m_head += std::min(count, Size());
    if (m_head == m_bytes.size()) {
        m_bytes.clear(); // keeps the capacity for the next bytes
        m_head = 0;
    }
}

} // namespace inet

// Body bytes that arrived while no read waited for them, kept in arrival
// order until a read takes them. Private to the internet layer.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace inet {

class ParkedBuffer
{
public:
    // The number of bytes parked and not yet taken.
    std::size_t Size() const { return m_bytes.size() - m_head; }

    // Appends size bytes; they are taken after every byte parked before them.
    // Memory grows as needed: the caller bounds Size().
    void Park(const char* data, std::size_t size);

    // Copies min(room, Size()) bytes, oldest first, to out and drops them from
    // the buffer. Returns that count: 0 when the buffer is empty or room is 0.
    std::size_t Take(char* out, std::size_t room);
    // The parked bytes, oldest first, valid until the next Park or Drop; and
    // dropping the oldest `count` of them (at most Size()).
    std::string_view Peek() const { return {m_bytes.data() + m_head, Size()}; }
    void Drop(std::size_t count);

private:
    std::vector<char> m_bytes;
    std::size_t m_head = 0; // m_bytes before it were taken already
};

} // namespace inet

// A file descriptor, closed with its owner.
#pragma once

#include <unistd.h>

#include <utility>

namespace cli {

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        // Moving an Fd onto itself keeps its descriptor: the exchange empties m_fd before Reset
        // looks at it.
        Reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    int Get() const { return m_fd; }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    // Owned, and closed by Reset; negative when there is none.
    int m_fd;
};

} // namespace cli

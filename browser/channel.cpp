/*
 * Sends and receives JSON messages over two pipe descriptors, with a deadline on each wait. Ready
 * does the waiting for both directions; Send loops until the whole message is out, while Next
 * hands out what m_input already holds before it reads more. The destructor closes both
 * descriptors.
 */
#include "browser/channel.h"

#include <QJsonDocument>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace browser {
namespace {

constexpr qsizetype kReadSize = 64 * 1024;

// Milliseconds left for poll(2), rounded up so a deadline is never missed early.
int Left(Clock::time_point deadline)
{
    // With 0.4 ms left, rounding down would give 0 and make poll return at once. A deadline
    // already past is clamped to 0, since a negative timeout makes poll wait without end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

bool Ready(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int got = ::poll(&entry, 1, Left(deadline));
        // A hang-up counts as ready too: the read or write that follows then reports the end.
        if (got > 0)
            return true;
        if (got == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

Channel::Channel(int toBrowser, int fromBrowser) : m_out(toBrowser), m_in(fromBrowser) {}

Channel::~Channel()
{
    ::close(m_out);
    ::close(m_in);
}

bool Channel::Send(const QJsonObject& message, Clock::time_point deadline)
{
    QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // JSON text escapes a NUL inside a string, so this byte can only mark the end.
    bytes.append('\0');
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        if (!Ready(m_out, POLLOUT, deadline))
            return false;
        const ssize_t written = ::write(m_out, data, static_cast<std::size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

Channel::Got Channel::Next(QJsonObject& message, Clock::time_point deadline)
{
    for (;;) {
        const qsizetype end = m_input.indexOf('\0');
        if (end >= 0) {
            const QJsonDocument document = QJsonDocument::fromJson(m_input.left(end));
            m_input.remove(0, end + 1);
            if (!document.isObject())
                continue; // nothing the protocol sends
            message = document.object();
            return Got::Message;
        }
        // Ready answers false both for a timeout and for a failed poll, so the clock tells them
        // apart.
        if (!Ready(m_in, POLLIN, deadline))
            return Clock::now() >= deadline ? Got::Timeout : Got::Ended;
        const qsizetype had = m_input.size();
        m_input.resize(had + kReadSize);
        const ssize_t got = ::read(m_in, m_input.data() + had, kReadSize);
        m_input.resize(had + std::max<qsizetype>(got, 0));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return Got::Ended;
    }
}

} // namespace browser

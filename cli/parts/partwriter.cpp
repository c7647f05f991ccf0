// A part's side of the channel: its events written as lines for the parent,
// and its takes read.
#include "cli/parts/partwriter.h"

#include "cli/parts/partlines.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace cli {

RunEvents PartWriter::Events()
{
    return {
        [this](std::size_t position, const std::string& charset) {
            // Its value, if any, comes next and takes it along.
            Line(ScannedLine(position, charset), false);
        },
        [this](std::size_t position, const std::string& value) {
            ItemLine(ValueLine(position, value));
        },
        [this](std::size_t position, std::int32_t code, const std::string& reason,
               std::uint32_t retryAfter) {
            ItemLine(FailureLine(position, code, retryAfter, reason));
        },
    };
}

std::optional<ItemRange> PartWriter::NextTake()
{
    if (m_take)
        Line(kTakeDoneLine, true);
    std::size_t end;
    while ((end = m_input.find('\n')) == std::string::npos) {
        char buffer[64];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || m_input.size() > 64)
            return std::nullopt; // the queue is empty, or the parent is gone
        m_input.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string line = m_input.substr(0, end);
    m_input.erase(0, end + 1);
    const std::optional<ItemRange> take = ReadTakeLine(line, m_runs);
    if (!take)
        throw std::runtime_error("a take that is not one: " + line);
    m_take = take;
    return m_take;
}

void PartWriter::ItemLine(const std::string& line)
{
    bool replayedNow = true;
    if (m_replayed && m_take) {
        const std::int32_t first = m_replayed->load(std::memory_order_relaxed);
        replayedNow = first >= m_take->first && first < m_take->end;
    }
    Line(line, replayedNow);
}

void PartWriter::Line(const std::string& line, bool send)
{
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fputc('\n', m_out);
    if (send) // the parent replays the first take while it runs
        std::fflush(m_out);
}

bool PartWriter::Finish(const std::optional<std::string>& runError)
{
    if (runError)
        Line(RunErrorLine(*runError), false);
    Line(kEndLine, true);
    return std::ferror(m_out) == 0;
}

} // namespace cli

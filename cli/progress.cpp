#include "cli/progress.h"

#include "cli/output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace cli {
namespace {

constexpr std::size_t kBarWidth = 30;
constexpr std::size_t kDefaultColumns = 80;

std::size_t Columns(std::FILE* stream)
{
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultColumns;
}

} // namespace

ProgressMeter::ProgressMeter(std::FILE* err, std::size_t total, bool bar)
    : m_err(err), m_total(total), m_bar(bar)
{}

ProgressMeter::~ProgressMeter()
{
    End();
}

void ProgressMeter::Show(std::size_t done, const std::string* url)
{
    if (!m_bar)
        return;
    m_done = std::min(done, m_total);
    m_url = url ? EscapeText(*url) : std::string();
    Draw();
}

void ProgressMeter::SetDone(std::size_t done)
{
    m_done = std::min(done, m_total);
}

void ProgressMeter::Scanning(std::size_t index, const std::string& url)
{
    if (m_bar)
        return;
    std::fprintf(m_err, "skimlet: scanning item %zu (%zu of %zu): %s\n", index, index + 1, m_total,
                 EscapeText(url).c_str());
}

void ProgressMeter::Hide()
{
    if (m_drawn)
        std::fputs("\r\033[K", m_err);
    std::fflush(m_err);
}

void ProgressMeter::Restore()
{
    if (m_drawn)
        Draw();
}

void ProgressMeter::End()
{
    Hide();
    m_drawn = false;
}

void ProgressMeter::Draw()
{
    const std::size_t filled = m_total ? m_done * kBarWidth / m_total : kBarWidth;
    std::string line = "skimlet [" + std::string(filled, '#') +
                       std::string(kBarWidth - filled, ' ') + "] " + std::to_string(m_done) + "/" +
                       std::to_string(m_total);
    if (!m_url.empty())
        line += " " + m_url;
    // One column spare: a full line would wrap on some terminals.
    const std::size_t room = Columns(m_err) - 1;
    if (line.size() > room)
        line = line.substr(0, room);
    std::fprintf(m_err, "\r\033[K%s", line.c_str());
    std::fflush(m_err);
    m_drawn = true;
}

} // namespace cli

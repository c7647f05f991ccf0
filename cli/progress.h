// Progress on stderr: on a terminal one bar, up for the whole run, with the
// items done of all and the URL being fetched; elsewhere a line per scanned
// item. The bar steps aside for each output line and is gone at the end.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace cli {

class ProgressMeter
{
public:
    // `bar`: draw the bar (stderr is a terminal); otherwise lines.
    ProgressMeter(std::FILE* err, std::size_t total, bool bar);
    ~ProgressMeter();
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    void Show(std::size_t done, const std::string* url);
    void SetDone(std::size_t done); // drawn with the next Show or Restore
    void Scanning(std::size_t index, const std::string& url);

    // Around a line printed to the same terminal.
    void Hide();
    void Restore();
    void End(); // the bar leaves the screen for good

private:
    void Draw();

    std::FILE* m_err;
    std::size_t m_total;
    bool m_bar;
    bool m_drawn = false;
    std::size_t m_done = 0;
    std::string m_url;
};

} // namespace cli

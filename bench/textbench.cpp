// --text, --number and --when on hostile values: the time and the peak
// memory of reading one value, each in a child process of its own, so that
// its maximum resident set size is its own. The same values read without
// bounds show what the bounds save; a child is killed after LIMIT seconds.
//
//   textbench [LIMIT]      (default 20)
#include "values/pagetext.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::size_t k100K = 100 * 1000;
constexpr std::size_t k10M = 10 * 1000 * 1000;

// Whole units only, so the result may pass `bytes` by less than one unit: 10,000,000 bytes of the
// 12-byte </b></i></x> take 833,334 copies, or 10,000,008 bytes. `unit` must not be empty, or the
// loop would not end.
std::string Repeat(const std::string& unit, std::size_t bytes)
{
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes)
        out += unit;
    return out;
}

// The counter keeps ids and attribute names from repeating: " a" before and nothing after gives "
// a0 a1 a2". The last piece is added whole, so the size may run slightly over.
std::string Numbered(const std::string& before, const std::string& after, std::size_t bytes)
{
    std::string out;
    for (std::size_t i = 0; out.size() < bytes; ++i)
        out += before + std::to_string(i) + after;
    return out;
}

// Formatting elements closed by a paragraph's end, which the parser reopens
// for each piece of text after it.
std::string Reopened(std::size_t bytes)
{
    std::string out = "<p>";
    for (int i = 0; i < 500; ++i)
        out += "<b id=" + std::to_string(i) + ">";
    out += "</p>";
    // The opening part takes 4,897 bytes, and `bytes` must not be below that, since the unsigned
    // subtraction would wrap. For 100,000 the rest is 95,103 bytes, filled by 11,888 units of 8.
    return out + Repeat("<p>x</p>", bytes - out.size());
}

struct Case
{
    const char* name;
    // Called in the child, so the parent's memory does not grow with the values and each run
    // builds its own.
    std::function<std::string()> make;
};

const Case kCases[] = {
    {"<div> x 20,000 unclosed (100 KB)", [] { return Repeat("<div>", k100K); }},
    {"<div> unclosed, 10 MB", [] { return Repeat("<div>", k10M); }},
    {"<b id=N> unclosed (100 KB)", [] { return Numbered("<b id=", ">", k100K); }},
    {"500 <b> reopened for each <p> (100 KB)", [] { return Reopened(k100K); }},
    {"one tag, 100 KB of attributes", [] { return "<p" + Numbered(" a", "", k100K) + ">x"; }},
    {"<p>x, 10 MB", [] { return Repeat("<p>x", k10M); }},
    {"500 <div> open, then </b></i></x> to 10 MB",
     [] { return Repeat("<div>", 2500) + Repeat("</b></i></x>", k10M); }},
    {"plain text, 10 MB", [] { return Repeat("12.50 EUR ", k10M); }},
    {"a table of 100 KB (no bound reached)",
     [] { return Numbered("<tr><td>item</td><td>", ".50 &euro;</td></tr>\n", k100K); }},
};

struct Figures
{
    double seconds = -1; // -1: killed at the limit
    long peakKiB = 0;
    bool truncated = false;
    std::size_t textBytes = 0;
};

// What the child sends through the pipe: plain fields of a fixed size, copied as raw bytes between
// two copies of one program. A write this small enters a pipe whole, so one read takes it.
struct Report
{
    double seconds;
    bool truncated;
    std::size_t textBytes;
};

Figures Measure(const Case& c, bool bounded, int limit)
{
    int ends[2];
    if (::pipe(ends) != 0)
        std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        ::alarm(static_cast<unsigned>(limit));
        // Made under the alarm but before the clock starts: the limit covers making the value,
        // while the reported seconds cover ReadValueText alone.
        const std::string value = c.make();
        cli::TextBounds bounds;
        if (!bounded) {
            // A quarter of the largest value, so that even four such bounds added together do not
            // wrap.
            constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max() / 4;
            bounds = {kAll, kAll, kAll, kAll, kAll};
        }
        const auto start = std::chrono::steady_clock::now();
        const cli::ValueText text = cli::ReadValueText(value, "", bounds);
        const Report report{
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            text.truncated, text.text.size()};
        // _exit skips the flushing of stdio, which would print again any table text the parent
        // still held in its buffer at the fork.
        if (::write(ends[1], &report, sizeof report) != sizeof report)
            ::_exit(1);
        ::_exit(0);
    }
    ::close(ends[1]);
    Report report{};
    // A killed child gives 0 bytes here, because no write end is left open. Had the parent kept
    // its own write end, this read would wait forever.
    const bool reported = ::read(ends[0], &report, sizeof report) == sizeof report;
    ::close(ends[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Figures figures;
    // Linux gives ru_maxrss in KiB. It is taken for a killed child as well, which then has a peak
    // but no time.
    figures.peakKiB = usage.ru_maxrss;
    if (reported && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        figures.seconds = report.seconds;
        figures.truncated = report.truncated;
        figures.textBytes = report.textBytes;
    }
    return figures;
}

// The child's floor: the value made, nothing read.
long Floor(const Case& c)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string value = c.make();
        ::_exit(value.empty() ? 1 : 0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

void Print(const Figures& f)
{
    if (f.seconds < 0)
        std::printf(" | killed | %.1f MB", static_cast<double>(f.peakKiB) / 1024);
    else
        std::printf(" | %.3f s | %.1f MB", f.seconds, static_cast<double>(f.peakKiB) / 1024);
}

} // namespace

int main(int argc, char** argv)
{
    const int limit = argc > 1 ? std::atoi(argv[1]) : 20;
    std::printf("| value | bounded: time | peak | text, cut | unbounded: time | peak | floor |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Case& c : kCases) {
        const Figures bounded = Measure(c, true, limit);
        const Figures unbounded = Measure(c, false, limit);
        std::printf("| %s", c.name);
        Print(bounded);
        std::printf(" | %zu B, %s", bounded.textBytes, bounded.truncated ? "yes" : "no");
        Print(unbounded);
        std::printf(" | %.1f MB |\n", static_cast<double>(Floor(c)) / 1024);
        std::fflush(stdout);
    }
    return 0;
}

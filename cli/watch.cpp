#include "cli/watch.h"

#include "cli/progress.h"
#include "cli/report.h"
#include "cli/run.h"
#include "cli/selection.h"
#include "cli/workdir.h"

#include <QRandomGenerator>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace cli {
namespace {

constexpr int kAllValues = 0;
constexpr int kSomeWithout = 1;

void PrintLine(std::FILE* out, const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    // A watch's lines must not wait in a pipe; a reader that is gone ends
    // the command at once, as `| head -1` expects.
    if ((std::fflush(out) != 0 || std::ferror(out)) && errno == EPIPE)
        EndOnClosedOutput();
}

// Called one run: returns its exit status and what it has to complain of.
class RunPrinter
{
public:
    RunPrinter(const Options& options, const Job& job, std::optional<State>& state)
        : m_options(options), m_job(job), m_state(state)
    {
        for (const ItemWords& item : m_job.items)
            m_urls.push_back(item.url);
        m_selected = SelectedItems(m_urls, m_options.division);
    }

    int Once(std::string& complaint)
    {
        Report report({m_options.json, m_options.watch.has_value(),
                       m_options.changesOnly || m_options.watch.has_value()},
                      m_urls);
        // Items of other shards are neither run nor counted.
        for (std::size_t i = 0, s = 0; i < m_urls.size(); ++i) {
            if (s < m_selected.size() && m_selected[s] == i)
                ++s;
            else
                report.LeaveOut(i);
        }
        ProgressMeter meter(stderr, m_selected.size(),
                            m_options.progress && isatty(STDERR_FILENO) != 0);
        const bool sameTerminal = isatty(STDOUT_FILENO) != 0;

        RunHooks hooks;
        std::size_t settled = 0;
        hooks.settled = [&](std::size_t i, const Outcome& outcome) {
            meter.SetDone(++settled);
            std::optional<Change> change;
            if (m_state)
                change = m_state->Update(i, m_job.items[i], outcome);
            const auto line = report.Settled(i, outcome, change);
            if (!line)
                return;
            // An output line on the bar's terminal would land behind the bar.
            if (sameTerminal)
                meter.Hide();
            PrintLine(stdout, *line);
            if (sameTerminal)
                meter.Restore();
        };
        hooks.progress = [&](std::size_t done, const std::string* url) {
            if (m_options.progress)
                meter.Show(done, url);
        };
        hooks.scanning = [&](std::size_t i) {
            if (m_options.progress)
                meter.Scanning(i, m_job.items[i].url);
        };
        hooks.pause = [](unsigned seconds) { return PauseUnlessStopped(seconds * 1000L); };

        int status = kAllValues;
        Run run(m_job, m_options, m_selected);
        try {
            run.Execute(hooks);
        } catch (const std::exception& error) {
            complaint += "skimlet: the run stopped: " + std::string(error.what()) + "\n";
            status = kSomeWithout;
        }
        for (const std::string& failure : run.PartFailures()) {
            complaint += "skimlet: " + failure + "\n";
            status = kSomeWithout;
        }
        meter.End();
        if (std::ferror(stdout)) {
            complaint += "skimlet: cannot write the output\n";
            status = kSomeWithout;
        }
        if (m_state && m_options.stateFile) {
            try {
                m_state->Save(*m_options.stateFile);
            } catch (const std::exception& error) {
                complaint += "skimlet: " + std::string(error.what()) + "\n";
                status = kSomeWithout;
            }
        }
        if (!report.AllValues()) {
            complaint += "skimlet: " + report.Summary() + "\n";
            for (const std::string& reason : report.Reasons())
                complaint += "skimlet: " + reason + "\n";
            status = kSomeWithout;
        }
        return status;
    }

private:
    const Options& m_options;
    const Job& m_job;
    std::optional<State>& m_state;
    std::vector<std::string> m_urls;
    std::vector<std::size_t> m_selected; // the items of this command's shard
};

// The pause between runs, 10 % either way, so many watchers started together
// drift apart.
long PauseMs(int seconds)
{
    const double jitter = 0.9 + 0.2 * QRandomGenerator::global()->generateDouble();
    return static_cast<long>(seconds * 1000.0 * jitter);
}

} // namespace

int CollectAndReport(const Options& options, const Job& job, std::optional<State> state)
{
    if (options.watch && !state)
        state.emplace();
    RunPrinter printer(options, job, state);
    std::string lastComplaint;
    int status = kAllValues;
    for (int runs = 1;; ++runs) {
        std::string complaint;
        status = printer.Once(complaint);
        // A watch repeats a complaint only when it changes.
        if (!options.watch || complaint != lastComplaint)
            std::fputs(complaint.c_str(), stderr);
        lastComplaint = std::move(complaint);
        if (!options.watch || (options.count && runs >= *options.count) || StopRequested())
            break;
        if (!PauseUnlessStopped(PauseMs(*options.watch)))
            break;
    }
    return status;
}

} // namespace cli

#include "cli/watch.h"

#include "cli/parts/workdir.h"
#include "cli/password.h"
#include "cli/pipeline.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/run.h"
#include "cli/selection.h"
#include "cli/sinks/execsink.h"
#include "cli/sinks/historysink.h"
#include "cli/sinks/historyspool.h"
#include "cli/sinks/postsink.h"
#include "cli/sinks/reportsink.h"
#include "cli/sinks/statesink.h"
#include "cli/sinks/stdoutsink.h"
#include "cli/stages.h"

#include <QRandomGenerator>
#include <QScopeGuard>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>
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

// One run after another over the same sinks: returns each run's exit status
// and what it has to complain of.
class RunPrinter
{
public:
    RunPrinter(const Options& options, const Job& job, std::optional<State>& state,
               std::unique_ptr<HistoryStore> history)
        : m_options(options), m_job(job), m_state(state), m_stages(options, job.pages)
    {
        if (m_options.conditional)
            m_job.transfer.validators = &m_validators;
        for (const ItemWords& item : m_job.items)
            m_urls.push_back(item.url);
        m_selected = SelectedItems(m_urls, m_options.division);
        const bool stamped = m_options.watch.has_value();
        m_pipeline.Add(std::make_unique<StdoutSink>(
            m_options.json, stamped, [this](const std::string& line) { PrintAroundBar(line); }));
        // The state is saved before any notification goes out: a condition
        // is notified at most once, even when its notification fails.
        if (m_state && m_options.stateFile)
            m_pipeline.Add(std::make_unique<StateSink>(*m_state, *m_options.stateFile));
        // The report reads the run the history sink has just stored.
        HistoryStore* const store = history.get();
        if (history)
            m_pipeline.Add(std::make_unique<HistorySink>(
                std::move(history), options.division,
                m_options.stateFile ? std::optional(SpoolFileOf(*m_options.stateFile))
                                    : std::nullopt));
        if (store && options.report)
            m_pipeline.Add(std::make_unique<ReportSink>(*store, *options.report));
        const Acting& acting = m_options.acting;
        if (acting.exec)
            m_pipeline.Add(std::make_unique<ExecSink>(
                *acting.exec, std::chrono::seconds(acting.execTimeout), acting.directory, stamped));
        if (acting.post) {
            // Through the proxy, its login and the CAs of the pages.
            inet::PostRequest request;
            request.url = WithPostPassword(*acting.post);
            if (!m_job.proxy.empty())
                request.proxy = m_job.proxy;
            request.proxyUser = m_job.user;
            request.proxyPassword = m_job.password;
            request.caFile = m_job.transfer.caFile;
            request.timeout = std::chrono::seconds(acting.postTimeout);
            m_pipeline.Add(std::make_unique<PostSink>(
                std::move(request), m_options.retry, stamped,
                [](unsigned seconds) { return PauseUnlessStopped(seconds * 1000L); }));
        }
    }

    // What the sinks leave undone at the end of the command.
    std::string End() { return m_pipeline.EndCommand(); }

    int Once(std::string& complaint)
    {
        ++m_runs;
        Report report(m_urls.size());
        // Items of other shards are neither run nor counted.
        for (std::size_t i = 0, s = 0; i < m_urls.size(); ++i) {
            if (s < m_selected.size() && m_selected[s] == i)
                ++s;
            else
                report.LeaveOut(i);
        }
        ProgressMeter meter(stderr, m_selected.size(),
                            m_options.progress && isatty(STDERR_FILENO) != 0);
        m_meter = &meter;
        const auto forget = qScopeGuard([this] { m_meter = nullptr; });

        RunTally tally;
        tally.run = m_runs;
        tally.items = m_selected.size();
        RunHooks hooks;
        std::size_t settled = 0;
        hooks.settled = [&](std::size_t i, const Outcome& fetched) {
            meter.SetDone(++settled);
            const auto [outcome, validators] = Conditional(i, fetched);
            report.Settled(i, outcome);
            const Record record =
                m_stages.Make(i, m_job.items[i], outcome, m_state, m_runs, validators);
            tally.reported += record.reported ? 1 : 0;
            m_pipeline.Offer(record);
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

        if (m_options.conditional && m_state)
            m_validators = m_state->Validators(m_job.items);
        int status = kAllValues;
        Run run(m_job, m_options, m_selected);
        try {
            run.Execute(hooks);
        } catch (const std::exception& error) {
            complaint += "skimlet: the run stopped: " + std::string(error.what()) + "\n";
            status = kSomeWithout;
            tally.stopped = true;
        }
        for (const std::string& failure : run.PartFailures()) {
            complaint += "skimlet: " + failure + "\n";
            status = kSomeWithout;
            tally.stopped = true;
        }
        meter.End();
        const std::string failures = m_pipeline.EndRun(tally);
        if (!failures.empty()) {
            complaint += failures;
            status = kSomeWithout;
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
    // With --conditional: an unchanged page (304) gives its items their last
    // outcome, and a fetched one brings its validators for the state.
    std::pair<Outcome, std::optional<inet::Validators>> Conditional(std::size_t i,
                                                                    const Outcome& fetched) const
    {
        if (!m_options.conditional || !m_state)
            return {fetched, std::nullopt};
        if (fetched.kind == Outcome::Kind::Failed && fetched.code == 304) {
            if (auto last = m_state->Last(i, m_job.items[i]))
                return {*last, std::nullopt};
            return {fetched, std::nullopt};
        }
        if (fetched.kind != Outcome::Kind::Value && fetched.kind != Outcome::Kind::Missing)
            return {fetched, inet::Validators{}};
        const auto seen = m_validators.find(inet::ValidatorKey(m_job.items[i].url));
        return {fetched, seen != m_validators.end() ? seen->second : inet::Validators{}};
    }

    // An output line on the bar's terminal would land behind the bar.
    void PrintAroundBar(const std::string& line)
    {
        if (m_sameTerminal && m_meter)
            m_meter->Hide();
        PrintLine(stdout, line);
        if (m_sameTerminal && m_meter)
            m_meter->Restore();
    }

    const Options& m_options;
    Job m_job; // its own: it points to the validators below
    std::optional<State>& m_state;
    inet::ValidatorTable m_validators; // the run's, by URL
    Stages m_stages;
    Pipeline m_pipeline;
    ProgressMeter* m_meter = nullptr; // the run's, while one runs
    bool m_sameTerminal = isatty(STDOUT_FILENO) != 0;
    int m_runs = 0;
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

int CollectAndReport(const Options& options, const Job& job, std::optional<State> state,
                     std::unique_ptr<HistoryStore> history)
{
    if (options.watch && !state)
        state.emplace();
    RunPrinter printer(options, job, state, std::move(history));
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
    const std::string left = printer.End();
    if (!left.empty()) {
        std::fputs(left.c_str(), stderr);
        status = kSomeWithout;
    }
    return status;
}

} // namespace cli

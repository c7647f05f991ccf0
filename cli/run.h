// One run of the command: a collection over the job's items, then, with
// retries, further collections over the items whose pages failed for a
// transient reason. Each item is handed on once, with its final outcome, in
// item order, as soon as it and every item before it are final.
#pragma once

#include "cli/job.h"
#include "cli/options.h"
#include "cli/outcome.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace cli {

struct RunHooks
{
    std::function<void(std::size_t index, const Outcome& outcome)> settled;
    // Items settled so far, and the URL being fetched or scanned (may be null).
    std::function<void(std::size_t done, const std::string* url)> progress;
    std::function<void(std::size_t index)> scanning;
    // Waits before a retry; false to give up retrying (the watch was told to stop).
    std::function<bool(unsigned seconds)> pause;
};

class Run
{
public:
    // Over the job's `selected` items (see SelectedItems); the others are
    // never handed on.
    Run(const Job& job, const Options& options, std::vector<std::size_t> selected);

    // Raises what the collection raised (a dump file error, say), after the
    // items settled so far were handed on.
    void Execute(const RunHooks& hooks);
    // The parts of --jobs that did not run to their end, for stderr.
    const std::vector<std::string>& PartFailures() const { return m_partFailures; }

private:
    void Pass(const std::vector<std::size_t>& items, bool lastPass);
    void Resolve(std::size_t position, bool lastPass);
    void Settle();
    // 1, 2, 4... seconds, or what the servers asked for when it is a minute at most.
    unsigned RetryDelay(const std::vector<std::size_t>& items, int retry) const;

    const Job& m_job;
    bool m_threaded;
    int m_retries;
    int m_jobs;
    std::vector<std::size_t> m_selected;
    std::vector<std::string> m_partFailures;
    const RunHooks* m_hooks = nullptr;
    std::vector<Outcome> m_outcomes;
    std::vector<bool> m_final;
    std::size_t m_nextOut = 0; // the first item not handed on yet
    std::size_t m_settled = 0;

    // The pass under way: its items, how many of them are resolved, and
    // those left for the next pass.
    std::vector<std::size_t> m_pass;
    std::size_t m_resolved = 0;
    std::vector<std::size_t> m_again;
};

} // namespace cli

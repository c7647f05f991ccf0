#include "cli/run.h"

#include "cli/selection.h"

#include <algorithm>
#include <stdexcept>

namespace cli {
namespace {

constexpr std::uint32_t kLongestRetryAfter = 60;

} // namespace

Run::Run(const Job& job, const Options& options, std::vector<std::size_t> selected)
    : m_job(job), m_threaded(options.threaded), m_retries(options.retry),
      m_jobs(options.division.jobs), m_selected(std::move(selected))
{}

void Run::Execute(const RunHooks& hooks)
{
    m_hooks = &hooks;
    const std::size_t count = m_job.items.size();
    m_outcomes.assign(count, {});
    // Items of other shards are final from the start, and never handed on.
    m_final.assign(count, true);
    for (const std::size_t i : m_selected)
        m_final[i] = false;
    m_nextOut = 0;
    m_settled = 0;
    m_partFailures.clear();
    std::vector<std::size_t> items = m_selected;
    for (int pass = 0; !items.empty(); ++pass) {
        Pass(items, pass == m_retries);
        items = std::move(m_again);
        m_again.clear();
        if (!items.empty() && !hooks.pause(RetryDelay(items, pass + 1))) {
            for (const std::size_t i : items)
                m_final[i] = true;
            Settle();
            break;
        }
    }
}

void Run::Pass(const std::vector<std::size_t>& items, bool lastPass)
{
    m_pass = items;
    m_resolved = 0;
    m_again.clear();
    for (const std::size_t i : items)
        m_outcomes[i] = {};
    const auto resolveUpTo = [this, lastPass](std::size_t end) {
        while (m_resolved < end)
            Resolve(m_resolved++, lastPass);
    };
    // The page after item k: the next one to be fetched or scanned.
    const auto next = [this](std::size_t k) {
        return k + 1 < m_pass.size() ? &m_job.items[m_pass[k + 1]].url : nullptr;
    };

    RunEvents events;
    events.scanned = [&](std::size_t k, const std::string& charset) {
        resolveUpTo(k);
        const std::size_t item = m_pass[k];
        m_outcomes[item].kind = Outcome::Kind::Missing;
        m_outcomes[item].charset = charset;
        m_hooks->scanning(item);
        m_hooks->progress(m_settled, &m_job.items[item].url);
    };
    events.value = [&](std::size_t k, const std::string& value) {
        resolveUpTo(k);
        Outcome& outcome = m_outcomes[m_pass[k]];
        outcome.kind = Outcome::Kind::Value;
        outcome.value = value;
        resolveUpTo(k + 1);
        m_hooks->progress(m_settled, next(k));
    };
    events.error = [&](std::size_t k, std::int32_t code, const std::string& reason,
                       std::uint32_t retryAfter) {
        resolveUpTo(k);
        Outcome& outcome = m_outcomes[m_pass[k]];
        outcome.kind = Outcome::Kind::Failed;
        outcome.code = code;
        outcome.reason = reason;
        outcome.retryAfter = retryAfter;
        resolveUpTo(k + 1);
        m_hooks->progress(m_settled, next(k));
    };
    m_hooks->progress(m_settled, items.empty() ? nullptr : &m_job.items[items.front()].url);
    PartsOutcome parts = CollectItems(m_job, m_pass, m_threaded, m_jobs, events);
    m_partFailures.insert(m_partFailures.end(), parts.failures.begin(), parts.failures.end());
    if (parts.runError)
        throw std::runtime_error(*parts.runError);
    resolveUpTo(m_pass.size());
}

// Items that share a failed item's page go again with it, so that a retry
// still fetches each run of same-URL items once. An empty URL fails the same
// way every time, and alone at the head of a collection it would not even be
// fetched: it is never retried.
void Run::Resolve(std::size_t position, bool lastPass)
{
    const std::size_t item = m_pass[position];
    const Outcome& outcome = m_outcomes[item];
    if (m_job.items[item].url.empty())
        lastPass = true;
    const bool followsRetried = outcome.kind == Outcome::Kind::Nothing && position > 0 &&
                                !m_again.empty() && m_again.back() == m_pass[position - 1] &&
                                m_job.items[m_pass[position - 1]].url == m_job.items[item].url;
    if (!lastPass && (IsTransient(outcome) || followsRetried)) {
        m_again.push_back(item);
        return;
    }
    m_final[item] = true;
    ++m_settled;
    Settle();
}

void Run::Settle()
{
    while (m_nextOut < m_final.size() && m_final[m_nextOut]) {
        if (std::binary_search(m_selected.begin(), m_selected.end(), m_nextOut))
            m_hooks->settled(m_nextOut, m_outcomes[m_nextOut]);
        ++m_nextOut;
    }
}

unsigned Run::RetryDelay(const std::vector<std::size_t>& items, int retry) const
{
    std::uint32_t asked = 0;
    for (const std::size_t i : items)
        if (m_outcomes[i].retryAfter <= kLongestRetryAfter)
            asked = std::max(asked, m_outcomes[i].retryAfter);
    return asked > 0 ? asked : 1u << std::min(retry - 1, 16);
}

} // namespace cli

#include "cli/run.h"

#include "cli/application.h"
#include "inet/wininet.h"
#include "skimlet/skimlet.h"

#include <QCoreApplication>

#include <algorithm>
#include <stdexcept>

namespace cli {
namespace {

constexpr std::uint32_t kLongestRetryAfter = 60;

// The one place a collection is started, directly or on a worker.
void CollectOnce(TSkimlet& collector, bool threaded)
{
    if (!threaded) {
        collector.Collect();
        return;
    }
    collector.ThreadCollect();
    collector.WaitForCollect();
    if (auto* app = dynamic_cast<Application*>(QCoreApplication::instance()))
        if (auto error = app->TakeRunError())
            throw std::runtime_error(*error);
}

// Read on the thread that raised OnCollectError, where the layer keeps it.
std::string LastFailureReason()
{
    DWORD error = 0;
    char text[512] = {};
    DWORD length = sizeof text;
    if (!InternetGetLastResponseInfoA(&error, text, &length) || error == 0)
        return {};
    return text;
}

} // namespace

Run::Run(const Job& job, bool threaded, int retries)
    : m_job(job), m_threaded(threaded), m_retries(retries)
{}

void Run::Execute(const RunHooks& hooks)
{
    m_hooks = &hooks;
    const std::size_t count = m_job.items.size();
    m_outcomes.assign(count, {});
    m_final.assign(count, false);
    m_nextOut = 0;
    m_settled = 0;
    std::vector<std::size_t> items(count);
    for (std::size_t i = 0; i < count; ++i)
        items[i] = i;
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
    std::vector<ItemWords> words;
    for (const std::size_t i : items) {
        m_outcomes[i] = {};
        words.push_back(m_job.items[i]);
    }
    const auto position = [](std::int32_t k) { return static_cast<std::size_t>(k); };
    const auto resolveUpTo = [this, lastPass](std::size_t end) {
        while (m_resolved < end)
            Resolve(m_resolved++, lastPass);
    };
    // The page after item k: the next one to be fetched or scanned.
    const auto next = [this](std::size_t k) {
        return k + 1 < m_pass.size() ? &m_job.items[m_pass[k + 1]].url : nullptr;
    };

    TSkimlet collector(nullptr);
    m_job.Configure(collector, words);
    collector.SetOnProgress([&](TObject*, std::int32_t k) {
        resolveUpTo(position(k));
        const std::size_t item = m_pass[position(k)];
        m_outcomes[item].kind = Outcome::Kind::Missing;
        m_hooks->scanning(item);
        m_hooks->progress(m_settled, &m_job.items[item].url);
    });
    collector.SetOnData([&](TObject*, std::int32_t k, std::string value) {
        resolveUpTo(position(k));
        Outcome& outcome = m_outcomes[m_pass[position(k)]];
        outcome.kind = Outcome::Kind::Value;
        outcome.value = std::move(value);
        resolveUpTo(position(k) + 1);
        m_hooks->progress(m_settled, next(position(k)));
    });
    collector.SetOnCollectError([&](TObject*, std::int32_t k, std::int32_t code) {
        resolveUpTo(position(k));
        Outcome& outcome = m_outcomes[m_pass[position(k)]];
        outcome.kind = Outcome::Kind::Failed;
        outcome.code = code;
        if (code == -1)
            outcome.reason = LastFailureReason();
        else
            outcome.retryAfter = InternetGetLastRetryAfter();
        resolveUpTo(position(k) + 1);
        m_hooks->progress(m_settled, next(position(k)));
    });
    m_hooks->progress(m_settled, items.empty() ? nullptr : &m_job.items[items.front()].url);
    CollectOnce(collector, m_threaded);
    resolveUpTo(m_pass.size());
}

// Items that share a failed item's page go again with it, so that a retry
// still fetches each run of same-URL items once.
void Run::Resolve(std::size_t position, bool lastPass)
{
    const std::size_t item = m_pass[position];
    const Outcome& outcome = m_outcomes[item];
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

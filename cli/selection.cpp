#include "cli/selection.h"

#include "browser/browser.h"
#include "cli/application.h"
#include "inet/wininet.h"
#include "skimlet/skimlet.h"

#include <QCoreApplication>
#include <QFile>

#include <optional>
#include <stdexcept>
#include <utility>

namespace cli {
namespace {

constexpr const char* kDumpFile = "dump.htm"; // the collector's, in the current directory
constexpr qint64 kHeadBytes = 1024;           // as far as a browser looks for <meta charset>

std::vector<std::string> URLs(const Job& job)
{
    std::vector<std::string> urls;
    for (const ItemWords& item : job.items)
        urls.push_back(item.url);
    return urls;
}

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

// Read on the thread that raised the event, where the layer keeps it: the
// failure of the fetch just made, if it failed.
std::string LastFailureReason()
{
    DWORD error = 0;
    char text[512] = {};
    DWORD length = sizeof text;
    if (!InternetGetLastResponseInfoA(&error, text, &length) || error == 0)
        return {};
    return text;
}

// The character set of the page just fetched on this thread: its
// Content-Type's, else its <meta>'s. Read while the collector scans the page,
// from the dump file it keeps in the current directory.
std::string PageCharset(const PageReader& pages)
{
    std::string charset = pages.headerCharset(InternetGetLastContentType());
    if (!charset.empty())
        return charset;
    QFile page(kDumpFile);
    if (!page.open(QIODevice::ReadOnly))
        return {};
    return pages.metaCharset(page.read(kHeadBytes).toStdString());
}

// A page whose transfer ended early is scanned as the collector scans any
// page, and a value cut from what arrived stands. An item of such a page that
// gets no value is a failed page (-1, with the reason), not one without
// markers: another fetch may well bring the whole page.
class EarlyEnds
{
public:
    explicit EarlyEnds(const RunEvents& events) : m_events(events) {}

    // Before the item's OnProgress is passed on: does its page lack an end?
    void Scanned(std::size_t position)
    {
        Report();
        std::string reason = LastFailureReason();
        if (!reason.empty())
            m_pending = {position, std::move(reason)};
    }
    void Valued(std::size_t position)
    {
        if (m_pending && m_pending->first == position)
            m_pending.reset();
    }
    // Before any other event, and once the collection is over.
    void Report()
    {
        if (!m_pending)
            return;
        const auto [position, reason] = std::move(*m_pending);
        m_pending.reset();
        m_events.error(position, -1, reason, 0);
    }

private:
    const RunEvents& m_events;
    std::optional<std::pair<std::size_t, std::string>> m_pending;
};

// The runs of same-URL items among `items`, by position: as the whole list
// divides them, so a shard or a retry fetches each as the whole run would.
std::vector<ItemRange> PassRuns(const std::vector<std::size_t>& items,
                                const std::vector<std::string>& urls)
{
    const std::vector<ItemRange> whole = SameURLRuns(urls);
    std::vector<std::size_t> runOf(urls.size());
    for (std::size_t r = 0; r < whole.size(); ++r)
        for (std::int32_t i = whole[r].first; i < whole[r].end; ++i)
            runOf[static_cast<std::size_t>(i)] = r;
    std::vector<ItemRange> runs;
    for (std::size_t p = 0; p < items.size(); ++p) {
        const auto position = static_cast<std::int32_t>(p);
        if (runs.empty() || runOf[items[p]] != runOf[items[p - 1]] || items[p] != items[p - 1] + 1)
            runs.push_back({position, position + 1});
        else
            runs.back().end = position + 1;
    }
    return runs;
}

// Collects the runs (positions in `items`) on this process, one collection
// per group that Collections makes of them.
void CollectRuns(const Job& job, const std::vector<std::size_t>& items,
                 const std::vector<ItemRange>& runs, bool threaded, const RunEvents& events)
{
    std::vector<ItemRange> inList; // the same runs, by index in the whole list
    for (const ItemRange& run : runs)
        inList.push_back(
            {static_cast<std::int32_t>(items[static_cast<std::size_t>(run.first)]),
             static_cast<std::int32_t>(items[static_cast<std::size_t>(run.end - 1)]) + 1});
    std::size_t next = 0; // the first run of the group
    for (const std::vector<ItemRange>& group : Collections(inList, URLs(job))) {
        std::vector<std::size_t> positions;
        std::vector<ItemWords> words;
        for (std::size_t g = 0; g < group.size(); ++g, ++next)
            for (std::int32_t p = runs[next].first; p < runs[next].end; ++p) {
                positions.push_back(static_cast<std::size_t>(p));
                words.push_back(job.items[items[static_cast<std::size_t>(p)]]);
            }
        const auto at = [&](std::int32_t k) { return positions.at(static_cast<std::size_t>(k)); };
        TSkimlet collector(nullptr);
        job.Configure(collector, words);
        EarlyEnds earlyEnds(events);
        const bool browser = job.transfer.browser;
        collector.SetOnProgress([&](TObject*, std::int32_t k) {
            // A rendered document comes whole, and in UTF-8.
            if (browser) {
                events.scanned(at(k), job.pages ? "utf-8" : std::string());
                return;
            }
            earlyEnds.Scanned(at(k));
            events.scanned(at(k), job.pages ? PageCharset(*job.pages) : std::string());
        });
        collector.SetOnData([&](TObject*, std::int32_t k, std::string value) {
            earlyEnds.Valued(at(k));
            events.value(at(k), value);
        });
        collector.SetOnCollectError([&](TObject*, std::int32_t k, std::int32_t code) {
            earlyEnds.Report();
            if (code == -1)
                events.error(at(k), code,
                             browser ? collector.LastFailureReason() : LastFailureReason(), 0);
            else // the proxy's refusal names the proxy
                events.error(at(k), code, code == 407 ? LastFailureReason() : std::string(),
                             InternetGetLastRetryAfter());
            // Not modified: the items that share the page are not either; the
            // collector skips them without a word.
            if (code == 304)
                for (auto j = static_cast<std::size_t>(k) + 1;
                     j < words.size() && words[j].url == words[j - 1].url; ++j)
                    events.error(positions[j], code, {}, 0);
        });
        try {
            CollectOnce(collector, threaded);
        } catch (...) {
            earlyEnds.Report(); // its item was over before the run stopped
            throw;
        }
        earlyEnds.Report();
    }
}

} // namespace

std::vector<std::size_t> SelectedItems(const std::vector<std::string>& urls,
                                       const Division& division)
{
    std::vector<ItemRange> runs = SameURLRuns(urls);
    if (division.shardCount > 1)
        runs = ShardRuns(runs, urls, division.shardIndex, division.shardCount);
    std::vector<std::size_t> items;
    for (const ItemRange& run : runs)
        for (std::int32_t i = run.first; i < run.end; ++i)
            items.push_back(static_cast<std::size_t>(i));
    return items;
}

PartsOutcome CollectItems(const Job& job, const std::vector<std::size_t>& items, bool threaded,
                          int jobs, const RunEvents& events)
{
    const std::vector<ItemRange> runs = PassRuns(items, URLs(job));
    if (jobs <= 1) {
        CollectRuns(job, items, runs, threaded, events);
        return {};
    }
    // In each child: the takes the parent hands it, their events written for the parent.
    const auto runPart = [&](std::size_t, PartWriter& writer) {
        int argc = 1;
        char name[] = "skimlet";
        char* argv[] = {name, nullptr};
        // Only a worker's run needs the application object, for its event loop.
        std::optional<Application> app;
        if (threaded)
            app.emplace(argc, argv);
        std::optional<std::string> runError;
        try {
            while (const std::optional<ItemRange> take = writer.NextTake())
                CollectRuns(
                    job, items,
                    std::vector<ItemRange>(runs.begin() + take->first, runs.begin() + take->end),
                    threaded, writer.Events());
        } catch (const std::exception& error) {
            runError = error.what();
        }
        browser::Shutdown(); // before the part's directory, where its profile lies, goes
        return writer.Finish(runError);
    };
    return RunParts(runs, jobs, items, runPart, events);
}

} // namespace cli

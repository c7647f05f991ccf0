// The design window's fetched pages, and the threads that fetch them.
#include "designer/pagecache.h"

#include "designer/pagefetch.h"
#include "designer/pagetext.h"

#include <QMetaObject>

#include <utility>

PageCache::PageCache() = default;

// Stands here, where TPageFetch brings in the whole TThread; the header only declares it, and the
// unique_ptrs have to delete it.
PageCache::~PageCache() = default;

const TFetchedPage* PageCache::Find(const std::string& url) const
{
    const auto page = m_pages.find(url);
    // The pointer survives fetches of other URLs, as map entries do not move, but dangles once
    // Forget or ForgetAll removes this page.
    return page == m_pages.end() ? nullptr : &page->second;
}

void PageCache::Forget(const std::string& url)
{
    m_pages.erase(url);
}

void PageCache::ForgetAll(bool browser)
{
    m_browser = browser;
    m_pages.clear();
    // Running fetches are not stopped. Their URLs are noted instead, and PageFetched throws the
    // page away when each one ends.
    for (const auto& fetch : m_fetches)
        m_stale.insert(fetch.first);
}

void PageCache::Fetch(const std::string& url, const std::string& proxy, const std::string& user,
                      const std::string& password, bool browser, std::vector<std::string> awaited)
{
    // The second request is dropped together with its settings and awaited texts; the fetch
    // already running keeps those it was started with.
    if (m_fetches.contains(url))
        return;
    auto fetch =
        std::make_unique<TPageFetch>(url, proxy, user, password, browser, std::move(awaited));
    // Set before Start, or a quick fetch could end with no handler to report to.
    fetch->SetOnTerminate(TNotifyEvent(this, &PageCache::PageFetched));
    fetch->Start();
    m_fetches[url] = std::move(fetch);
}

void PageCache::PageFetched(TObject* sender)
{
    auto* fetch = static_cast<TPageFetch*>(sender);
    const std::string url = fetch->URL();
    const bool stale = m_stale.erase(url) > 0;
    if (!stale)
        m_pages[url] = std::move(fetch->Result());
    // Its thread ends once this returns; destroyed (joined) a little later.
    m_ended.push_back(std::move(m_fetches.at(url)));
    // Removed before the signal goes out, so a listener can start a new fetch of the same URL at
    // once.
    m_fetches.erase(url);
    QMetaObject::invokeMethod(
        this, [this] { m_ended.clear(); }, Qt::QueuedConnection);
    // Also emitted for a page dropped as stale; Find then gives null, so listeners must check.
    emit Fetched(url);
}

QString PageCache::Failure(const std::string& url, const TFetchedPage& fetched)
{
    // Codes from 300 up are reported as a status, such as 404. Any other code but -1 means an
    // answer came without content.
    if (fetched.ErrorCode == -1 && !fetched.Reason.empty())
        return tr("%1 cannot be opened: %2.").arg(DisplayText(url), DisplayText(fetched.Reason));
    return fetched.ErrorCode == -1 ? tr("%1 cannot be opened.").arg(DisplayText(url))
           : fetched.ErrorCode >= 300
               ? tr("%1 answered with status %2.").arg(DisplayText(url)).arg(fetched.ErrorCode)
               : tr("%1 sent an empty page.").arg(DisplayText(url));
}

// The design window's pages by URL, as last fetched, and the fetches still
// running. Each fetch runs on a thread of its own and hands its page over on
// the UI thread when it ends; all else here runs on the UI thread.
#pragma once

#include "skimlet/fetchpage.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TObject;
class TThread;

class PageCache : public QObject
{
    Q_OBJECT
public:
    PageCache();
    // Joins the fetches that have ended; its owner waits first until no
    // fetch runs (Busy).
    ~PageCache() override;

    // The page as last fetched, or null.
    const TFetchedPage* Find(const std::string& url) const;
    void Forget(const std::string& url);
    bool Fetching(const std::string& url) const { return m_fetches.contains(url); }
    bool Busy() const { return !m_fetches.empty(); }
    // Starts a fetch of url, unless one runs already.
    // With `browser` the page is rendered, waiting for `awaited` (an
    // item's markers).
    void Fetch(const std::string& url, const std::string& proxy, const std::string& user,
               const std::string& password, bool browser, std::vector<std::string> awaited);
    // Whether the pages are rendered.
    bool Browser() const { return m_browser; }
    // Forgets every page, and those of the fetches still running when they
    // end; the pages to come are rendered or not.
    void ForgetAll(bool browser);

    // Why a fetch gave no page.
    static QString Failure(const std::string& url, const TFetchedPage& fetched);

signals:
    // The page of url is in.
    void Fetched(const std::string& url);

private:
    void PageFetched(TObject* sender);

    // Pages by URL, as last fetched; the fetches still running, and those
    // that have handed their page over and are about to end.
    std::map<std::string, TFetchedPage> m_pages;
    std::map<std::string, std::unique_ptr<TThread>> m_fetches;
    std::vector<std::unique_ptr<TThread>> m_ended;
    bool m_browser = false;
    std::set<std::string> m_stale; // fetches that read their page the other way
};

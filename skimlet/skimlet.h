// The collector: an ordered list of items, each naming a web page and three
// markers that cut one piece of text out of it.
//
// Threads: Collect raises OnProgress, OnData and OnCollectError on the thread
// that calls it. ThreadCollect runs Collect on a worker thread of its own and
// raises OnCollectDone on the UI thread once the run has ended. Nothing here is
// locked except the dump file: one run at a time uses it per current
// directory, across threads and processes.
#pragma once

#include "framework/classes.h"
#include "framework/events.h"
#include "framework/threadgroup.h"
#include "inet/wininet.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TSkimlet;

using TSkimletProgressEvent = TEvent<TObject*, std::int32_t>;
using TSkimletDataEvent = TEvent<TObject*, std::int32_t, std::string>;
using TThreadCollectDoneEvent = TEvent<TObject*>;
using TCollectErrorEvent = TEvent<TObject*, std::int32_t, std::int32_t>;

class TSkimletItem : public TCollectionItem
{
    Q_OBJECT
    Q_PROPERTY(std::string URL READ URL WRITE SetURL)
    Q_PROPERTY(std::string ScanFirst READ ScanFirst WRITE SetScanFirst)
    Q_PROPERTY(std::string ScanFrom READ ScanFrom WRITE SetScanFrom)
    Q_PROPERTY(std::string ScanTo READ ScanTo WRITE SetScanTo)
public:
    Q_INVOKABLE explicit TSkimletItem(TCollection* collection);
    ~TSkimletItem() override;

    const std::string& URL() const { return m_url; }
    void SetURL(const std::string& url) { m_url = url; }
    const std::string& ScanFirst() const { return m_scanFirst; }
    void SetScanFirst(const std::string& marker) { m_scanFirst = marker; }
    const std::string& ScanFrom() const { return m_scanFrom; }
    void SetScanFrom(const std::string& marker) { m_scanFrom = marker; }
    const std::string& ScanTo() const { return m_scanTo; }
    void SetScanTo(const std::string& marker) { m_scanTo = marker; }

    // The text the last run cut out for this item; only a run writes it.
    const std::string& Value() const { return m_value; }

    std::string DisplayName() const override { return m_url; }

private:
    friend class TSkimlet;

    std::string m_url;
    std::string m_scanFirst;
    std::string m_scanFrom;
    std::string m_scanTo;
    std::string m_value;
};

class TSkimletCollection : public TCollection
{
    Q_OBJECT
public:
    explicit TSkimletCollection(TSkimlet* collector);

    TSkimlet* Collector() const { return m_collector; }
    TSkimletItem* Add() { return static_cast<TSkimletItem*>(TCollection::Add()); }
    // Raises EListError for an index outside 0 to Count() - 1.
    TSkimletItem* Items(std::int32_t index) const
    {
        return static_cast<TSkimletItem*>(TCollection::Items(index));
    }

    TPersistent* GetOwner() const override;

private:
    TSkimlet* m_collector;
};

class TSkimlet : public TComponent
{
    Q_OBJECT
    Q_PROPERTY(std::string Proxy READ Proxy WRITE SetProxy)
    Q_PROPERTY(std::string ProxyUserID READ ProxyUserID WRITE SetProxyUserID)
    Q_PROPERTY(std::string ProxyPassword READ ProxyPassword WRITE SetProxyPassword STORED false)
    Q_PROPERTY(TSkimletCollection* Data READ Data WRITE SetData)
    Q_PROPERTY(TSkimletProgressEvent OnProgress READ OnProgress WRITE SetOnProgress)
    Q_PROPERTY(TSkimletDataEvent OnData READ OnData WRITE SetOnData)
    Q_PROPERTY(TThreadCollectDoneEvent OnCollectDone READ OnCollectDone WRITE SetOnCollectDone)
    Q_PROPERTY(TCollectErrorEvent OnCollectError READ OnCollectError WRITE SetOnCollectError)
    Q_PROPERTY(bool Collecting READ Collecting STORED false)
    // Pages are read through a real browser that runs their scripts.
    Q_PROPERTY(bool Browser READ Browser WRITE SetBrowser)
    Q_CLASSINFO("default:Browser", "false") // not written into a design when false
public:
    Q_INVOKABLE explicit TSkimlet(TComponent* owner);
    // Waits for this collector's background runs (WaitForCollect), so that no
    // event reaches it once it is gone. Called from its own OnCollectDone
    // handler, it waits for every run but those whose OnCollectDone is running,
    // which touch it no more after their handler; their threads are joined the
    // next time the UI thread processes its events. A host whose handlers use
    // the host itself waits in its own destructor, before its parts go. Not to
    // be destroyed inside a run on the same thread while it has background
    // runs: they would wait for that run, and it for them.
    ~TSkimlet() override;

    const std::string& Proxy() const { return m_proxy; }
    void SetProxy(const std::string& proxy) { m_proxy = proxy; }
    const std::string& ProxyUserID() const { return m_proxyUserID; }
    void SetProxyUserID(const std::string& user) { m_proxyUserID = user; }
    const std::string& ProxyPassword() const { return m_proxyPassword; }
    void SetProxyPassword(const std::string& password) { m_proxyPassword = password; }

    // Called with each internet session a run opens, on the run's thread,
    // before its first request: where a host sets session options of its own
    // (InternetSetOptionA). Not part of a design.
    void SetSessionSetup(std::function<void(HINTERNET)> setup)
    {
        m_sessionSetup = std::move(setup);
    }
    // A session as a run opens it: agent "Skimlet", Proxy or the system's
    // settings, and ProxyUserID with ProxyPassword offered to the proxy; then
    // the session setup. nullptr when it cannot be opened. The caller closes it.
    HINTERNET OpenSession() const;

    // With Browser, each page is loaded by the browser layer (browser/): its
    // scripts run until the markers of the items that share it are in the
    // document, or until the browser time limit, and the document it then
    // holds (UTF-8) is the page the markers cut. Proxy, ProxyUserID and
    // ProxyPassword apply as to a plain fetch.
    bool Browser() const { return m_browser; }
    void SetBrowser(bool browser) { m_browser = browser; }
    // Settings of the browser reads, not part of a design: the time limit of a
    // page from its navigation on, and PEM certificates trusted besides the
    // system's.
    std::chrono::milliseconds BrowserTimeout() const { return m_browserTimeout; }
    void SetBrowserTimeout(std::chrono::milliseconds timeout) { m_browserTimeout = timeout; }
    const std::string& BrowserCAFile() const { return m_browserCAFile; }
    void SetBrowserCAFile(const std::string& caFile) { m_browserCAFile = caFile; }
    // A document larger than this many bytes fails its page; 0 sets no limit.
    void SetBrowserMaxPage(std::uint64_t bytes) { m_browserMaxPage = bytes; }
    // Why the last page that failed with -1 in a browser read failed
    // ("connection refused"); empty after a plain fetch.
    const std::string& LastFailureReason() const { return m_lastFailure; }

    TSkimletCollection* Data() const { return m_data; }
    // The collector uses the given collection from now on. It keeps owning the
    // collection it created itself; one a host gives stays the host's.
    void SetData(TSkimletCollection* data);

    const TSkimletProgressEvent& OnProgress() const { return m_onProgress; }
    void SetOnProgress(const TSkimletProgressEvent& event) { m_onProgress = event; }
    const TSkimletDataEvent& OnData() const { return m_onData; }
    void SetOnData(const TSkimletDataEvent& event) { m_onData = event; }
    const TThreadCollectDoneEvent& OnCollectDone() const { return m_onCollectDone; }
    void SetOnCollectDone(const TThreadCollectDoneEvent& event) { m_onCollectDone = event; }
    const TCollectErrorEvent& OnCollectError() const { return m_onCollectError; }
    void SetOnCollectError(const TCollectErrorEvent& event) { m_onCollectError = event; }

    // Runs over all items on the calling thread and returns when it is done.
    // Waits while a run on another thread uses the dump file; raises
    // EInvalidOperation when called from inside a run on the same thread.
    //
    // What a host may do during a run on the UI thread, from its handlers or
    // from the messages processed while a page is fetched:
    // - Change an item's URL or markers. The run reads the URL once, before
    //   the item's fetch, and the markers after OnProgress.
    // - Add items. The count is read once at the start: they are not visited.
    // - Delete items or clear the list. The run goes by position i, which is
    //   also each event's iItem. The current item, once destroyed, gets no
    //   further write and no further event. Deleting the current item or one
    //   before it moves the later ones up, so the run passes one over; a
    //   position that no longer exists makes Items raise EListError, which
    //   ends the run (dump file removed, session closed) and reaches the
    //   caller. A timer that clears the list during the first fetch thus ends
    //   the run with "List index out of bounds (1)" and no event at all.
    // - Write Data. The next position is taken from the new collection.
    // - Destroy the collector (see the destructor). The run ends there, with
    //   no further event.
    // - Change or remove dump.htm. A step scans the page it loaded before its
    //   OnProgress; an item that shares the URL loads the file as it is then
    //   (a missing one raises EFOpenError).
    // It must not destroy the collection that Data refers to. During a run on
    // a worker thread nothing may change the collector or its items.
    void Collect();
    // Starts Collect on a worker thread and returns at once; OnCollectDone
    // follows on the UI thread. Needs a Qt application object.
    void ThreadCollect();

    // Background runs, as guarantees:
    // - Each ThreadCollect that returns starts one run. Its OnCollectDone comes
    //   exactly once, on the UI thread, after every other event of that run
    //   (also when an exception ended the run: the application's default
    //   handling shows it first). Only an application that is destroyed with
    //   the notification pending drops it.
    // - A run is under way from its ThreadCollect until its worker thread has
    //   ended, which is after its OnCollectDone handler has returned.
    // True while a background run of this collector is under way; any thread
    // may ask.
    bool Collecting() const;
    // Returns once no background run of this collector is under way, runs
    // started while it waits included; their worker threads have ended. On the
    // UI thread it processes pending messages meanwhile, as the runs need the
    // UI thread for their end; elsewhere it blocks. Raises EInvalidOperation
    // inside a run on the same thread or inside this collector's OnCollectDone
    // handler, where it would wait for itself.
    void WaitForCollect();

    // Fetches one page into fileName; true when at least one body byte arrived.
    // The file is written under another name and renamed over fileName once
    // the body has ended, so a link of that name is replaced, never followed.
    bool FetchURL(HINTERNET session, const std::string& url, const std::string& fileName,
                  std::int32_t index);
    // FetchURL through the browser: items first to end - 1 share the URL and
    // the page waits for their markers. Raises EInOutError as FetchURL does.
    // On the UI thread pending messages are processed while the browser works.
    bool RenderURL(const std::string& url, std::int32_t first, std::int32_t end,
                   const std::string& fileName, std::int32_t index);
    // The URL with "user:password@" after a leading "http://" (any letter case)
    // when user is not empty; both are percent-encoded.
    static std::string LoginURL(const std::string& url, const std::string& user,
                                const std::string& password);

    // The end handler of a worker: raises OnCollectDone on the UI thread.
    void ThreadCollectDone(TObject* sender);

private:
    std::string m_proxy;
    std::string m_proxyUserID;
    std::string m_proxyPassword;
    std::function<void(HINTERNET)> m_sessionSetup;
    bool m_browser = false;
    std::chrono::milliseconds m_browserTimeout{std::chrono::seconds(30)};
    std::string m_browserCAFile;
    std::uint64_t m_browserMaxPage = 0;
    std::string m_lastFailure;
    std::unique_ptr<TSkimletCollection> m_ownData; // the collection created here
    TSkimletCollection* m_data;
    TSkimletDataEvent m_onData;
    TSkimletProgressEvent m_onProgress;
    TThreadCollectDoneEvent m_onCollectDone;
    TCollectErrorEvent m_onCollectError;
    TThreadGroup m_workers;          // the worker threads of the background runs
    std::int32_t m_doneHandlers = 0; // OnCollectDone handlers running now, on the UI thread
};

#include "skimlet/skimlet.h"

#include "browser/browser.h"
#include "framework/application.h"
#include "framework/exceptions.h"
#include "framework/memorystream.h"
#include "framework/waitcondition.h"
#include "skimlet/dumpfile.h"
#include "skimlet/inetthread.h"
#include "skimlet/markercut.h"
#include "skimlet/runlock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>

#include <memory>
#include <string_view>

namespace {

constexpr const char* kAgent = "Skimlet";
constexpr const char* kDumpFile = "dump.htm";
constexpr DWORD kReadSize = 4096;

struct InternetCloser
{
    void operator()(InternetHandle* handle) const { InternetCloseHandle(handle); }
};
using InternetHandlePtr = std::unique_ptr<InternetHandle, InternetCloser>;

} // namespace

TSkimletItem::TSkimletItem(TCollection* collection) : TCollectionItem(collection) {}

TSkimletItem::~TSkimletItem() = default;

TSkimletCollection::TSkimletCollection(TSkimlet* collector)
    : TCollection(TSkimletItem::staticMetaObject), m_collector(collector)
{}

TPersistent* TSkimletCollection::GetOwner() const
{
    return m_collector;
}

TSkimlet::TSkimlet(TComponent* owner)
    : TComponent(owner), m_ownData(std::make_unique<TSkimletCollection>(this)),
      m_data(m_ownData.get())
{}

TSkimlet::~TSkimlet()
{
    const std::int32_t notifying = framework::IsUIThread() ? m_doneHandlers : 0;
    m_workers.WaitFor(notifying);
    // Those wait for the handler that destroys this collector to return.
    if (notifying > 0) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [workers = m_workers] { workers.WaitFor(); },
            Qt::QueuedConnection);
    }
}

void TSkimlet::SetData(TSkimletCollection* data)
{
    if (!data)
        throw EInvalidOperation("A collector needs a collection for its Data");
    m_data = data;
}

void TSkimlet::Collect()
{
    if (m_data->Count() == 0)
        return;

    const RunLock runLock;
    const InternetHandlePtr session(OpenSession());
    if (!session)
        return;
    // Declared after the session, so the file goes before the session closes.
    const DumpFileRemover remover(kDumpFile);
    TMemoryStream pageBuffer;

    std::string previousURL;
    bool pageAvailable = false;
    // Host code runs during the fetch (message processing on the UI thread)
    // and in each event, and may destroy the item, whose step then ends there,
    // or this collector, which ends the run.
    const QPointer<TSkimlet> self(this);
    const std::int32_t count = m_data->Count();
    for (std::int32_t i = 0; i < count && self; ++i) {
        const QPointer<TSkimletItem> item = m_data->Items(i);
        const std::string url = item->URL();
        if (url != previousURL && m_browser) {
            std::int32_t end = i + 1;
            while (end < count && m_data->Items(end)->URL() == url)
                ++end;
            pageAvailable = RenderURL(url, i, end, kDumpFile, i);
        } else if (url != previousURL) {
            pageAvailable = FetchURL(session.get(), url, kDumpFile, i);
        }
        previousURL = url;
        if (!self)
            return;
        if (!pageAvailable || !item)
            continue;

        pageBuffer.Clear();
        pageBuffer.LoadFromFile(kDumpFile);
        pageBuffer.SetPosition(0);
        item->m_value.clear();
        if (m_onProgress)
            m_onProgress(this, i);
        if (!self)
            return;
        if (!item)
            continue;

        const std::string_view page(pageBuffer.Memory(),
                                    static_cast<std::size_t>(pageBuffer.Size()));
        if (const auto value =
                CutValue(page, item->ScanFirst(), item->ScanFrom(), item->ScanTo())) {
            item->m_value.assign(*value);
            if (m_onData)
                m_onData(this, i, item->m_value);
        }
    }
}

HINTERNET TSkimlet::OpenSession() const
{
    const bool viaProxy = !m_proxy.empty();
    InternetHandlePtr session(
        InternetOpenA(kAgent, viaProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_PRECONFIG,
                      viaProxy ? m_proxy.c_str() : nullptr, nullptr, 0));
    // The login part of http URLs (LoginURL) goes to origin servers; the proxy
    // that asks for credentials gets the same ones from here.
    if (session && !m_proxyUserID.empty() &&
        (!InternetSetOptionA(session.get(), INTERNET_OPTION_PROXY_USERNAME, m_proxyUserID.data(),
                             static_cast<DWORD>(m_proxyUserID.size())) ||
         !InternetSetOptionA(session.get(), INTERNET_OPTION_PROXY_PASSWORD, m_proxyPassword.data(),
                             static_cast<DWORD>(m_proxyPassword.size()))))
        return nullptr;
    if (session && m_sessionSetup)
        m_sessionSetup(session.get());
    return session.release();
}

void TSkimlet::ThreadCollect()
{
    if (!QCoreApplication::instance())
        throw EInvalidOperation("ThreadCollect needs a Qt application object");
    auto worker = std::make_unique<TSKInetThread>(this);
    worker->SetFreeOnTerminate(true);
    worker->SetOnTerminate(TNotifyEvent(this, &TSkimlet::ThreadCollectDone));
    worker->SetGroup(m_workers);
    worker->Start();
    worker.release(); // its thread's from now on
}

bool TSkimlet::Collecting() const
{
    return m_workers.Count() > 0;
}

void TSkimlet::WaitForCollect()
{
    if (RunLock::HeldOnThisThread())
        throw EInvalidOperation("WaitForCollect cannot wait inside a collection run");
    if (framework::IsUIThread() && m_doneHandlers > 0)
        throw EInvalidOperation("WaitForCollect cannot wait inside OnCollectDone");
    m_workers.WaitFor();
}

bool TSkimlet::FetchURL(HINTERNET session, const std::string& url, const std::string& fileName,
                        std::int32_t index)
{
    bool result = false;
    // Taken before any host code runs: the messages processed below may
    // change or destroy whatever url refers to.
    const std::string requestURL = LoginURL(url, m_proxyUserID, m_proxyPassword);
    const InternetHandlePtr request(
        InternetOpenUrlA(session, requestURL.c_str(), nullptr, 0,
                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0));
    DWORD status = 0;
    DWORD statusLength = sizeof status;
    // A status that cannot be read counts as a URL that cannot be opened.
    if (!request || !HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                                    &status, &statusLength, nullptr)) {
        if (m_onCollectError)
            m_onCollectError(this, index, -1);
        return false;
    }
    if (status >= 300) {
        if (m_onCollectError)
            m_onCollectError(this, index, static_cast<std::int32_t>(status));
        return false;
    }

    DumpFile file(fileName);
    char buffer[kReadSize];
    for (;;) {
        framework::ProcessMessages();
        DWORD delivered = 0;
        if (!InternetReadFile(request.get(), buffer, kReadSize, &delivered))
            break;
        if (delivered > 0) {
            file.Write(buffer, delivered);
            result = true;
        }
        // A short read is the last one: the body has ended.
        if (delivered != kReadSize)
            break;
    }
    file.Close();
    return result;
}

bool TSkimlet::RenderURL(const std::string& url, std::int32_t first, std::int32_t end,
                         const std::string& fileName, std::int32_t index)
{
    browser::Settings settings;
    settings.proxy = m_proxy;
    settings.proxyUser = m_proxyUserID;
    settings.proxyPassword = m_proxyPassword;
    settings.caFile = m_browserCAFile;
    settings.timeout = m_browserTimeout;
    std::vector<browser::Markers> wanted;
    for (std::int32_t k = first; k < end && k < m_data->Count(); ++k) {
        const TSkimletItem* item = m_data->Items(k);
        wanted.push_back({item->ScanFirst(), item->ScanFrom(), item->ScanTo()});
    }
    const std::string requestURL = LoginURL(url, m_proxyUserID, m_proxyPassword);
    // On the UI thread messages are processed while the browser works, as the
    // plain fetch processes them before each read: a handler may then destroy
    // this collector, which ends the step here.
    const QPointer<TSkimlet> self(this);
    browser::Rendered page;
    framework::CallOffUIThread([&] { page = browser::Render(settings, requestURL, wanted); });
    if (!self)
        return false;
    m_lastFailure = page.reason;
    const bool tooLarge = m_browserMaxPage > 0 && page.html.size() > m_browserMaxPage;
    if (tooLarge)
        m_lastFailure = "the page is larger than " + std::to_string(m_browserMaxPage) + " bytes";
    if (!page.ok || tooLarge) {
        if (m_onCollectError)
            m_onCollectError(this, index, page.ok ? -1 : page.code);
        return false;
    }
    // Written as a downloaded body is: an empty document is no page.
    DumpFile file(fileName);
    if (!page.html.empty())
        file.Write(page.html.data(), page.html.size());
    file.Close();
    return !page.html.empty();
}

std::string TSkimlet::LoginURL(const std::string& url, const std::string& user,
                               const std::string& password)
{
    static constexpr std::string_view kPrefix = "http://";
    if (user.empty() || url.size() < kPrefix.size() ||
        qstrnicmp(url.data(), kPrefix.data(), kPrefix.size()) != 0)
        return url;
    // Unescaped, a '/', '@' or ':' in either would move the request, and the
    // credentials, to another host.
    static const QByteArray kSubDelims = "!$&'()*+,;=";
    const QByteArray encodedUser = QByteArray::fromStdString(user).toPercentEncoding(kSubDelims);
    const QByteArray encodedPassword =
        QByteArray::fromStdString(password).toPercentEncoding(kSubDelims);
    return std::string(kPrefix) + encodedUser.toStdString() + ":" + encodedPassword.toStdString() +
           "@" + url.substr(kPrefix.size());
}

void TSkimlet::ThreadCollectDone(TObject* /*sender*/)
{
    if (!m_onCollectDone)
        return;
    // The handler may destroy this collector: it runs from a copy, and the
    // count is only touched while the collector exists.
    const QPointer<TSkimlet> self(this);
    const TThreadCollectDoneEvent handler = m_onCollectDone;
    ++m_doneHandlers;
    const auto leave = qScopeGuard([&] {
        if (self)
            --m_doneHandlers;
    });
    handler(this);
}

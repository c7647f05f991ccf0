#include "skimlet/skimlet.h"

#include "framework/application.h"
#include "framework/exceptions.h"
#include "framework/memorystream.h"
#include "skimlet/dumpfile.h"
#include "skimlet/inetthread.h"
#include "skimlet/markercut.h"
#include "skimlet/runlock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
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

// Deletes the dump file when the run ends, normally or by an exception.
struct DumpFileRemover
{
    ~DumpFileRemover() { std::remove(kDumpFile); }
};

// What follows the first occurrence of marker in text; none when the marker is
// empty or absent.
std::optional<std::string_view> After(std::string_view text, const std::string& marker)
{
    if (marker.empty())
        return std::nullopt;
    const void* found = memmem(text.data(), text.size(), marker.data(), marker.size());
    if (!found)
        return std::nullopt;
    const auto offset = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    return text.substr(offset + marker.size());
}

} // namespace

// The text after first, then after from, up to to; the page is never copied.
std::optional<std::string_view> CutValue(std::string_view page, const TSkimletItem& item)
{
    const auto afterFirst = After(page, item.ScanFirst());
    if (!afterFirst)
        return std::nullopt;
    const auto afterFrom = After(*afterFirst, item.ScanFrom());
    if (!afterFrom || item.ScanTo().empty())
        return std::nullopt;
    const void* end = memmem(afterFrom->data(), afterFrom->size(), item.ScanTo().data(),
                             item.ScanTo().size());
    if (!end)
        return std::nullopt;
    return afterFrom->substr(0, static_cast<std::size_t>(static_cast<const char*>(end) -
                                                         afterFrom->data()));
}

TSkimletItem::TSkimletItem(TCollection* collection) : TCollectionItem(collection) {}

TSkimletItem::~TSkimletItem() = default;

TSkimletCollection::TSkimletCollection(TSkimlet* collector)
    : TCollection(TSkimletItem::staticMetaObject), m_collector(collector)
{
}

TPersistent* TSkimletCollection::GetOwner() const
{
    return m_collector;
}

TSkimlet::TSkimlet(TComponent* owner)
    : TComponent(owner), m_ownData(std::make_unique<TSkimletCollection>(this)),
      m_Data(m_ownData.get())
{
}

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
    m_Data = data;
}

void TSkimlet::Collect()
{
    if (m_Data->Count() == 0)
        return;

    const RunLock runLock;
    const bool viaProxy = !m_Proxy.empty();
    const InternetHandlePtr session(
        InternetOpenA(kAgent, viaProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_PRECONFIG,
                      viaProxy ? m_Proxy.c_str() : nullptr, nullptr, 0));
    if (!session)
        return;
    // Declared after the session, so the file goes before the session closes.
    const DumpFileRemover remover;
    TMemoryStream pageBuffer;

    std::string previousURL;
    bool pageAvailable = false;
    const std::int32_t count = m_Data->Count();
    for (std::int32_t i = 0; i < count; ++i) {
        TSkimletItem* item = m_Data->Items(i);
        const std::string url = item->URL();
        if (url != previousURL)
            pageAvailable = FetchURL(session.get(), url, kDumpFile, i);
        previousURL = url;
        if (!pageAvailable)
            continue;

        pageBuffer.Clear();
        pageBuffer.LoadFromFile(kDumpFile);
        pageBuffer.SetPosition(0);
        item->m_Value.clear();
        if (m_OnProgress)
            m_OnProgress(this, i);

        const std::string_view page(pageBuffer.Memory(),
                                    static_cast<std::size_t>(pageBuffer.Size()));
        if (const auto value = CutValue(page, *item)) {
            item->m_Value.assign(*value);
            if (m_OnData)
                m_OnData(this, i, item->m_Value);
        }
    }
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
    const std::string requestURL = LoginURL(url, m_ProxyUserID, m_ProxyPassword);
    const InternetHandlePtr request(InternetOpenUrlA(session, requestURL.c_str(), nullptr, 0,
                                                     INTERNET_FLAG_RELOAD |
                                                         INTERNET_FLAG_NO_CACHE_WRITE,
                                                     0));
    DWORD status = 0;
    DWORD statusLength = sizeof status;
    // A status that cannot be read counts as a URL that cannot be opened.
    if (!request || !HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                                    &status, &statusLength, nullptr)) {
        if (m_OnCollectError)
            m_OnCollectError(this, index, -1);
        return false;
    }
    if (status >= 300) {
        if (m_OnCollectError)
            m_OnCollectError(this, index, static_cast<std::int32_t>(status));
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
    return std::string(kPrefix) + encodedUser.toStdString() + ":" +
           encodedPassword.toStdString() + "@" + url.substr(kPrefix.size());
}

void TSkimlet::ThreadCollectDone(TObject* /*sender*/)
{
    if (!m_OnCollectDone)
        return;
    // The handler may destroy this collector: it runs from a copy, and the
    // count is only touched while the collector exists.
    const QPointer<TSkimlet> self(this);
    const TThreadCollectDoneEvent handler = m_OnCollectDone;
    ++m_doneHandlers;
    const auto leave = qScopeGuard([&] {
        if (self)
            --m_doneHandlers;
    });
    handler(this);
}

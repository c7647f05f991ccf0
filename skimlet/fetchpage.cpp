/*
 * Fetches one page into memory by way of a temporary file. A short-lived collector does the work:
 * it renders the page in the browser or downloads it over a session opened from the caller's
 * settings. Its error event fills in the result's code, and the file is read back only after
 * success.
 */
#include "skimlet/fetchpage.h"

#include "framework/exceptions.h"
#include "skimlet/skimlet.h"

#include <QTemporaryDir>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

struct InternetCloser
{
    void operator()(InternetHandle* handle) const { InternetCloseHandle(handle); }
};

} // namespace

TFetchedPage FetchPage(const TSkimlet& settings, const std::string& url,
                       const std::vector<std::string>& awaited)
{
    TFetchedPage result;
    const std::unique_ptr<InternetHandle, InternetCloser> session(settings.OpenSession());
    if (!session) {
        result.ErrorCode = -1;
        return result;
    }

    const QTemporaryDir dir; // mode 0700: nobody else can put a link where the page goes
    if (!dir.isValid())
        throw EInOutError("Cannot create a temporary directory: " + dir.errorString().toStdString(),
                          errno);
    const std::string fileName = dir.filePath(QStringLiteral("page.htm")).toStdString();

    TSkimlet fetcher(nullptr);
    // A plain fetch takes its proxy and session setup from the session, so the fetcher needs just
    // the login, which LoginURL puts into the URL.
    fetcher.SetProxyUserID(settings.ProxyUserID());
    fetcher.SetProxyPassword(settings.ProxyPassword());
    // A 404 answer arrives here as 404; an empty body raises no event, leaving 0 with Ok false.
    fetcher.SetOnCollectError(
        [&result](TObject*, std::int32_t, std::int32_t code) { result.ErrorCode = code; });
    if (settings.Browser()) {
        fetcher.SetProxy(settings.Proxy());
        fetcher.SetBrowserTimeout(settings.BrowserTimeout());
        fetcher.SetBrowserCAFile(settings.BrowserCAFile());
        // RenderURL takes its markers from the items in the range 0 to 1, end excluded, so this
        // single item carries the awaited texts.
        TSkimletItem* item = fetcher.Data()->Add();
        item->SetScanFirst(awaited.size() > 0 ? awaited[0] : std::string());
        item->SetScanFrom(awaited.size() > 1 ? awaited[1] : std::string());
        item->SetScanTo(awaited.size() > 2 ? awaited[2] : std::string());
        result.Ok = fetcher.RenderURL(url, 0, 1, fileName, 0);
        if (!result.Ok)
            result.Reason = fetcher.LastFailureReason();
        result.ContentType = "text/html; charset=utf-8";
    } else {
        result.Ok = fetcher.FetchURL(session.get(), url, fileName, 0);
        result.ContentType = InternetGetLastContentType();
    }
    if (result.Ok) {
        std::ifstream in(fileName, std::ios::binary);
        result.Page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail())
            throw EInOutError("Cannot read " + fileName, errno);
    }
    return result;
}

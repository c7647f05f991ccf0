/*
 * Renders pages in one shared browser process, driven by DevTools protocol commands as JSON over a
 * pair of pipes. Render starts the browser and its tab when they are missing, sets up request
 * filtering, navigates, reads the HTTP status and then polls the document for the wanted markers.
 * Call is the one place that reads from the channel: it hands events to OnEvent until the awaited
 * answer comes. A failure of a page is returned as a reason and keeps the browser; a failure of
 * the browser travels as Broken up to Render, which stops it so that the next page gets a new one.
 */
#include "browser/browser.h"

#include "browser/channel.h"
#include "browser/launch.h"
#include "browser/process.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace browser {
namespace {

using namespace std::chrono_literals;

// Limits both the writing of a command and the wait in Command. The message there spells out "10
// s", so the two change together.
constexpr auto kCommandLimit = 10s; // a browser that leaves a command longer is restarted
// The wait script ends by itself at the deadline; the grace leaves time for the document to come
// back. With a timeout of 30 s the answer is awaited for 32 s.
constexpr auto kAnswerGrace = 2s;   // the page's own answer after its time limit
constexpr int kPagesPerBrowser = 100;
// 1,073,741,824; the shift is done in 64 bits.
constexpr std::uint64_t kMemoryLimit = std::uint64_t{1} << 30;
constexpr int kMemoryCheckEvery = 10; // pages

// In the page: waits until every item finds its markers in order in the
// document outside <script> elements (an empty marker is not waited for), or
// until `ms` have passed; then gives the document. Polls, since neither load nor network idle says
// a value is there.
constexpr const char* kWaitScript = R"JS(async (wanted, ms) => {
  const until = Date.now() + ms;
  const scripts = /<script\b[^>]*>[\s\S]*?<\/script\s*>/gi;
  const found = (text, markers) => {
    let at = 0;
    for (const marker of markers) {
      if (marker === '') continue; // the cut finds nothing for it anyway
      const k = text.indexOf(marker, at);
      if (k < 0) return false;
      at = k + marker.length;
    }
    return true;
  };
  for (;;) {
    const root = document.documentElement;
    const text = root ? root.outerHTML.replace(scripts, '') : '';
    if (wanted.every(markers => found(text, markers)) || Date.now() >= until) break;
    await new Promise(resolve => setTimeout(resolve, 25));
  }
  const root = document.documentElement;
  return root ? root.outerHTML : '';
})JS";

// Gives 0 when there is no navigation entry or it holds no status; RenderInTab lets 0 pass as no
// failure.
constexpr const char* kStatusScript =
    "(performance.getEntriesByType('navigation')[0] || {}).responseStatus || 0";

// "net::ERR_CONNECTION_REFUSED" reads "connection refused".
std::string Reason(const QString& errorText)
{
    // A text without the prefix is only lowercased and its underscores turned into spaces.
    QString reason = errorText;
    reason.remove(QStringLiteral("net::ERR_"));
    return reason.toLower().replace('_', ' ').toStdString();
}

// What Call came back with. After a Timeout that stands for a crash, the message is the event last
// handled, not an answer, so look at got first.
struct Reply
{
    Channel::Got got = Channel::Got::Ended;
    QJsonObject message;
    // An answer can arrive and still be a refusal: it then has "error" in place of "result".
    bool Ok() const { return got == Channel::Got::Message && !message.contains("error"); }
    // Empty for an error answer, so values read from it come out as empty strings or 0 instead of
    // failing.
    QJsonObject Result() const { return message.value("result").toObject(); }
    std::string Error() const
    {
        return message.value("error").toObject().value("message").toString().toStdString();
    }
};

// Owns the process, its channel, its one tab and its directory. The public methods take m_mutex
// and the private ones rely on it being held; the mutex is not recursive, so a private method must
// not call a public one.
class Browser
{
public:
    ~Browser() { Stop(); }

    // Holds the lock for the whole page, so callers on several threads take turns. A page that
    // meets a Broken browser is not tried again: it gets code -1 and the reason.
    Rendered Render(const Settings& settings, const std::string& url,
                    const std::vector<Markers>& wanted)
    {
        const std::lock_guard lock(m_mutex);
        Rendered rendered;
        try {
            // The browser keeps what a proxy accepted: other credentials need another.
            if (m_process && (m_proxy != settings.proxy || m_caFile != settings.caFile ||
                              m_user != QString::fromStdString(settings.proxyUser) ||
                              m_password != QString::fromStdString(settings.proxyPassword)))
                Stop();
            if (!m_process)
                Start(settings);
            // Empty after a start, since Stop clears it together with the process. Otherwise the
            // tab of the page before is used again.
            if (m_session.isEmpty())
                OpenTab();
            EnableFetch(settings);
            rendered = RenderInTab(settings, url, wanted);
        } catch (const Broken& broken) {
            // Leaves m_process null, which makes the next Render start afresh. This page is not
            // counted.
            Stop();
            rendered.code = -1;
            rendered.reason = broken.reason;
            return rendered;
        }
        // Pages that failed without breaking the browser count too.
        ++m_pages;
        // Memory is looked at after pages 10, 20 and so on up to 90; at 100 the first test already
        // decides. The result is complete by now, so stopping here costs the page nothing.
        if (m_pages >= kPagesPerBrowser ||
            (m_pages % kMemoryCheckEvery == 0 && SessionMemory(m_process->Id()) > kMemoryLimit))
            Stop();
        return rendered;
    }

    // Waits for a page in progress. A Render afterwards starts a browser again.
    void Shutdown()
    {
        const std::lock_guard lock(m_mutex);
        Stop();
    }

    // The hooks are handed over in Start, so they count from the next launch on.
    void SetHooks(ProcessHooks hooks)
    {
        const std::lock_guard lock(m_mutex);
        m_hooks = std::move(hooks);
    }

private:
    // Keeps the proxy, CA file and credentials it starts with, for Render to compare with the
    // settings of later pages. A Broken thrown by the commands at the end is cleaned up by Stop in
    // Render.
    void Start(const Settings& settings)
    {
        m_dir = MakeBrowserDir();
        m_proxy = settings.proxy;
        m_caFile = settings.caFile;
        m_user = QString::fromStdString(settings.proxyUser);
        m_password = QString::fromStdString(settings.proxyPassword);
        try {
            m_process = Launch(settings, m_dir, m_hooks);
        } catch (const Broken&) {
            RemoveDir();
            throw;
        }
        m_channel =
            std::make_unique<Channel>(m_process->TakeCommandPipe(), m_process->TakeAnswerPipe());
        // Makes the browser report new targets; without it OnEvent would not hear of windows a
        // page opens.
        Command("Target.setDiscoverTargets", {{"discover", true}});
        // Keeps a page from leaving files on the disk; RenderInTab reports the download as a
        // failure.
        Command("Browser.setDownloadBehavior", {{"behavior", "deny"}});
    }

    void OpenTab()
    {
        // The event about the new tab can arrive before the answer that names its id. Without the
        // flag OnEvent would take the tab for an unwanted window and close it.
        m_opening = true;
        const Reply created = Command("Target.createTarget", {{"url", "about:blank"}});
        m_opening = false;
        m_target = created.Result().value("targetId").toString();
        // With flatten, messages of the tab travel on the same pipe and are told apart by their
        // sessionId.
        const Reply attached =
            Command("Target.attachToTarget", {{"targetId", m_target}, {"flatten", true}});
        m_session = attached.Result().value("sessionId").toString();
        // Catches error answers as well, since their Result is empty.
        if (m_target.isEmpty() || m_session.isEmpty())
            throw Broken{"the browser gave no tab"};
        // Needed for the dialog events that OnEvent answers.
        Command("Page.enable", {}, m_session);
        // Request filtering belongs to the session, so the new one has to be given it again.
        m_authEnabled.reset();
    }

    // Used after a timeout, when a script may still hold the page. Page.crash is sent without
    // waiting, because a crashed page may give no answer and Command would then give up the whole
    // browser. Closing the target is asked of the browser itself, not of the hanging tab.
    void ReplaceTab()
    {
        // The renderer may hang in a script: end it from the browser's side.
        Send("Page.crash", {}, m_session);
        Command("Target.closeTarget", {{"targetId", m_target}});
        m_target.clear();
        m_session.clear();
        OpenTab();
    }

    // Images, fonts and media are refused; with proxy credentials every request
    // passes by, so that a proxy's question can be answered.
    void EnableFetch(const Settings& settings)
    {
        // An empty m_authEnabled equals neither true nor false, so the first page of a tab gets
        // past this check, and later pages with the same need send nothing.
        const bool auth = !settings.proxyUser.empty();
        if (m_authEnabled == auth)
            return;
        QJsonArray patterns{QJsonObject{{"resourceType", "Image"}},
                            QJsonObject{{"resourceType", "Font"}},
                            QJsonObject{{"resourceType", "Media"}}};
        // Replaces the three patterns. Images, fonts and media then pause along with the rest,
        // which is why OnEvent looks at the type again.
        if (auth)
            patterns = {QJsonObject{{"urlPattern", "*"}}};
        Command("Fetch.enable", {{"patterns", patterns}, {"handleAuthRequests", auth}}, m_session);
        m_authEnabled = auth;
    }

    // Navigation, status and document share one deadline. The code is -1 with a reason for a
    // failure, the HTTP status from 300 up, or 0 with the document.
    Rendered RenderInTab(const Settings& settings, const std::string& url,
                         const std::vector<Markers>& wanted)
    {
        Rendered rendered;
        rendered.code = -1;
        // Whole seconds for the messages, cut down: 2500 ms reads "2 s".
        const auto seconds = std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(settings.timeout).count());
        const Clock::time_point deadline = Clock::now() + settings.timeout;
        // Forgets a crash flag and proxy answers left from the page before, which would otherwise
        // end this page early or withhold the credentials.
        m_crashed = false;
        m_answered.clear();

        const Reply navigated =
            Call("Page.navigate", {{"url", QString::fromUtf8(url.data(), qsizetype(url.size()))}},
                 m_session, deadline);
        if (!navigated.Ok())
            return Unanswered(navigated, rendered,
                              "the page did not load within " + seconds + " s");
        // A failed connection is a regular answer that carries errorText, so Ok() alone does not
        // show it.
        const QJsonObject navigation = navigated.Result();
        if (navigation.contains("errorText")) {
            rendered.reason = Reason(navigation.value("errorText").toString());
            return rendered;
        }
        if (navigation.value("isDownload").toBool()) {
            rendered.reason = "a download, not a page";
            return rendered;
        }

        const Reply status = Evaluate(kStatusScript, false, deadline + kAnswerGrace);
        if (!status.Ok())
            return Unanswered(status, rendered,
                              "the page's scripts did not end within " + seconds + " s");
        const int code = status.Result().value("result").toObject().value("value").toInt();
        // A 404 is returned as code 404 without waiting for markers; 200 goes on.
        if (code >= 300) {
            rendered.code = code;
            return rendered;
        }

        // One array of three markers per item, in the order the script looks for them. Written as
        // JSON they are also JavaScript literals, with quotes inside a marker escaped.
        QJsonArray items;
        for (const Markers& markers : wanted)
            items.append(QJsonArray{QString::fromStdString(markers.first),
                                    QString::fromStdString(markers.from),
                                    QString::fromStdString(markers.to)});
        // What navigation left of the time: 12 s used of 30 s gives 18000. At 0 the script still
        // looks at the document once before it gives up.
        const auto left = std::max<long long>(
            0,
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        // The arg call with several values fills all places in one pass, so a "%2" inside a marker
        // stays as it is. Chained calls would replace it.
        const QString expression =
            QStringLiteral("(%1)(%2, %3)")
                .arg(QString::fromLatin1(kWaitScript),
                     QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Compact)),
                     QString::number(left));
        // The script is async: without awaiting the promise, the answer would come before the
        // document is ready.
        const Reply document = Evaluate(expression, true, deadline + kAnswerGrace);
        if (!document.Ok())
            return Unanswered(document, rendered,
                              "the page's scripts did not end within " + seconds + " s");
        const QJsonObject result = document.Result();
        // An exception in the script is reported inside a successful answer.
        if (result.contains("exceptionDetails")) {
            rendered.reason =
                "the page could not be read: " +
                result.value("exceptionDetails").toObject().value("text").toString().toStdString();
            return rendered;
        }
        // Also reached when the markers did not turn up in time: the script gives the document as
        // it then stands.
        rendered.ok = true;
        rendered.code = 0;
        rendered.html = result.value("result").toObject().value("value").toString().toStdString();
        return rendered;
    }

    // A command the page did not answer, or answered with an error.
    Rendered& Unanswered(const Reply& reply, Rendered& rendered, const std::string& late)
    {
        // Tested in this order because Call reports a crash as a Timeout: without m_crashed first,
        // a dead renderer would be taken for a slow page.
        if (reply.got == Channel::Got::Ended)
            throw Broken{"the browser ended"};
        if (m_crashed) {
            // Its renderer may have taken others with it: a fresh browser
            // serves the next page.
            throw Broken{"the page's renderer crashed"};
        } else if (reply.got == Channel::Got::Timeout) {
            rendered.reason = late;
            // If this throws Broken, the reason set above is lost and Render reports that of the
            // broken browser.
            ReplaceTab();
        } else {
            rendered.reason = reply.Error();
        }
        return rendered;
    }

    // returnByValue brings the value itself as JSON rather than a handle to an object in the page.
    Reply Evaluate(const QString& expression, bool awaitPromise, Clock::time_point deadline)
    {
        return Call(
            "Runtime.evaluate",
            {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", awaitPromise}},
            m_session, deadline);
    }

    // A command of the browser's own, which it answers within the limit or goes.
    Reply Command(const QString& method, const QJsonObject& params, const QString& session = {})
    {
        // An error answer is returned, not thrown; a caller that depends on the result has to look
        // at it, as OpenTab does.
        const Reply reply = Call(method, params, session, Clock::now() + kCommandLimit);
        if (reply.got == Channel::Got::Timeout)
            throw Broken{"the browser did not answer " + method.toStdString() + " within 10 s"};
        if (reply.got == Channel::Got::Ended)
            throw Broken{"the browser ended"};
        return reply;
    }

    // Does not wait for the answer. Ids go on rising over restarts, so a late answer to an old
    // command cannot match a newer one.
    int Send(const QString& method, const QJsonObject& params, const QString& session)
    {
        const int id = ++m_lastId;
        QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
        if (!session.isEmpty())
            message.insert("sessionId", session);
        if (!m_channel->Send(message, Clock::now() + kCommandLimit))
            throw Broken{"the browser ended"};
        return id;
    }

    // Sends a command and handles events until its answer, a crash of the tab
    // or the deadline.
    Reply Call(const QString& method, const QJsonObject& params, const QString& session,
               Clock::time_point deadline)
    {
        const int id = Send(method, params, session);
        Reply reply;
        for (;;) {
            // The deadline is a point in time, so a stream of events does not prolong the wait.
            reply.got = m_channel->Next(reply.message, deadline);
            if (reply.got != Channel::Got::Message)
                return reply;
            const QJsonValue answered = reply.message.value("id");
            if (answered.isUndefined()) {
                OnEvent(reply.message);
                // A crashed tab will not answer, so a wait for it ends here. Commands to the
                // browser itself go on waiting.
                if (m_crashed && !session.isEmpty() && session == m_session) {
                    reply.got = Channel::Got::Timeout;
                    return reply;
                }
            } else if (answered.toInt() == id) {
                return reply;
            }
        }
    }

    // Runs inside Call, so it uses Send and never waits: a nested Call would swallow the answer
    // the outer one is waiting for. Events that come between two commands are handled during the
    // next one.
    void OnEvent(const QJsonObject& event)
    {
        const QString method = event.value("method").toString();
        const QJsonObject params = event.value("params").toObject();
        const QString session = event.value("sessionId").toString();
        if (method == "Page.javascriptDialogOpening") {
            // An open dialog holds up the page's scripts until it is answered.
            Send("Page.handleJavaScriptDialog", {{"accept", false}}, session);
        } else if (method == "Fetch.requestPaused") {
            // A paused request stays paused until it is failed or continued, so both branches have
            // to send something.
            const QString type = params.value("resourceType").toString();
            const QJsonValue request = params.value("requestId");
            if (type == "Image" || type == "Font" || type == "Media")
                Send("Fetch.failRequest",
                     {{"requestId", request}, {"errorReason", "BlockedByClient"}}, session);
            else
                Send("Fetch.continueRequest", {{"requestId", request}}, session);
        } else if (method == "Fetch.authRequired") {
            const QString request = params.value("requestId").toString();
            // A web server asking for a login is refused; the credentials go to the proxy alone.
            const bool proxy =
                params.value("authChallenge").toObject().value("source").toString() == "Proxy";
            // Asked again for the same request: the credentials were wrong.
            const bool give = proxy && !m_user.isEmpty() && m_answered.insert(request).second;
            QJsonObject response{{"response", give ? "ProvideCredentials" : "CancelAuth"}};
            if (give) {
                response.insert("username", m_user);
                response.insert("password", m_password);
            }
            Send("Fetch.continueWithAuth",
                 {{"requestId", request}, {"authChallengeResponse", response}}, session);
        } else if (method == "Target.targetCrashed") {
            if (params.value("targetId").toString() == m_target)
                m_crashed = true;
        } else if (method == "Target.detachedFromTarget") {
            if (params.value("sessionId").toString() == m_session)
                m_crashed = true;
        } else if (method == "Target.targetCreated") {
            // New windows are refused: any page but the one being opened.
            const QJsonObject info = params.value("targetInfo").toObject();
            const QString target = info.value("targetId").toString();
            // Workers and frames have other types and are left running.
            if (info.value("type").toString() == "page" && !m_opening && target != m_target)
                Send("Target.closeTarget", {{"targetId", target}}, {});
        }
    }

    // Ends the browser before its directory is removed, since a running one could still write
    // there. Does nothing when no browser runs, so it may be called repeatedly.
    void Stop()
    {
        m_channel.reset();
        m_process.reset(); // kills the whole group and reaps the browser
        m_target.clear();
        m_session.clear();
        m_authEnabled.reset();
        m_crashed = false;
        m_pages = 0;
        RemoveDir();
    }

    void RemoveDir()
    {
        // An empty path would mean the working directory to QDir, and the next step would delete
        // that.
        if (m_dir.isEmpty())
            return;
        // Qt's removal: a link inside is removed, never followed.
        QDir(m_dir).removeRecursively();
        m_dir.clear();
    }

    // Guards all the fields below.
    std::mutex m_mutex;
    ProcessHooks m_hooks;
    std::unique_ptr<Process> m_process;
    std::unique_ptr<Channel> m_channel;
    QString m_dir; // HOME and profile of the running browser
    // This and the CA file, user and password are those the running browser was started with.
    std::string m_proxy;
    std::string m_caFile;
    QString m_target;
    QString m_session;
    QString m_user;
    QString m_password;
    // Empty until Fetch.enable was sent in the current tab; then whether it asked for proxy
    // questions.
    std::optional<bool> m_authEnabled;
    std::set<QString> m_answered; // requests whose proxy got the credentials
    int m_lastId = 0;
    int m_pages = 0;
    bool m_opening = false;
    bool m_crashed = false;
};

// Built on first use and destroyed at normal program exit, which ends a browser that is still
// running.
Browser& Shared()
{
    static Browser browser;
    return browser;
}

} // namespace

Rendered Render(const Settings& settings, const std::string& url,
                const std::vector<Markers>& wanted)
{
    return Shared().Render(settings, url, wanted);
}

void Shutdown()
{
    Shared().Shutdown();
}

void SetProcessHooks(ProcessHooks hooks)
{
    Shared().SetHooks(std::move(hooks));
}

} // namespace browser

/*
 * Keeps the JSON line of each accepted record and POSTs them one by one when the run ends. A
 * transient failure is retried after a pause, another failure is final, and neither stops the
 * lines after it; EndRun raises all failures together.
 */
#include "cli/sinks/postsink.h"

#include "cli/lines.h"
#include "inet/post.h"

#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace cli {
namespace {

constexpr std::uint32_t kLongestRetryAfter = 60;

// Code -1 stands for a request that got no HTTP status, where Failure shows the reason instead.
bool IsTransient(std::int32_t code)
{
    return code == -1 || code == 408 || code == 429 || (code >= 500 && code <= 599);
}

std::string Failure(const inet::PostResult& result)
{
    if (result.code == -1)
        return result.reason;
    return "HTTP " + std::to_string(result.code);
}

} // namespace

PostSink::PostSink(inet::PostRequest request, int retries, bool stamped,
                   std::function<bool(unsigned seconds)> pause)
    : m_request(std::move(request)),
      m_shownURL(
          QUrl(QString::fromStdString(m_request.url)).toString(QUrl::RemoveUserInfo).toStdString()),
      m_retries(retries), m_stamped(stamped), m_pause(std::move(pause))
{
    m_request.contentType = "application/json";
    m_request.agent = "skimlet";
}

void PostSink::Accept(const Record& record)
{
    m_lines.emplace_back(record.index, JsonLine(record, m_stamped));
}

void PostSink::EndRun(const RunTally& /*tally*/)
{
    // Taken out before sending, so a line that fails is not posted again with the next run.
    const auto lines = std::move(m_lines);
    m_lines.clear();
    std::string failures;
    for (const auto& [index, line] : lines) {
        inet::PostResult result;
        m_request.body = line + "\n";
        // Attempt 0 is the first try, so m_retries of 3 allows four requests, with pauses of 1, 2
        // and 4 seconds. The shift stops at 6, which caps the pause at 64 seconds.
        for (int attempt = 0;; ++attempt) {
            result = inet::Post(m_request);
            if ((result.code >= 200 && result.code < 300) || !IsTransient(result.code) ||
                attempt == m_retries)
                break;
            // 1, 2, 4... seconds, or what the server asked for when it is a minute at most.
            unsigned delay = 1U << std::min(attempt, 6);
            if (result.retryAfter > 0 && result.retryAfter <= kLongestRetryAfter)
                delay = result.retryAfter;
            if (!m_pause(delay))
                break;
        }
        if (result.code < 200 || result.code >= 300)
            failures += (failures.empty() ? "item " : "; item ") + std::to_string(index) + ": " +
                        Failure(result);
    }
    if (!failures.empty())
        throw std::runtime_error(failures);
}

} // namespace cli

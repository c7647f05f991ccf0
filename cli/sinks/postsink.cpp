#include "cli/sinks/postsink.h"

#include "cli/lines.h"
#include "inet/post.h"

#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace cli {
namespace {

constexpr std::uint32_t kLongestRetryAfter = 60;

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

PostSink::PostSink(std::string url, std::optional<std::string> proxy, int retries, bool stamped,
                   std::function<bool(unsigned seconds)> pause)
    : m_url(std::move(url)),
      m_shownURL(QUrl(QString::fromStdString(m_url)).toString(QUrl::RemoveUserInfo).toStdString()),
      m_proxy(std::move(proxy)), m_retries(retries), m_stamped(stamped), m_pause(std::move(pause))
{}

void PostSink::Accept(const Record& record)
{
    m_lines.emplace_back(record.index, JsonLine(record, m_stamped));
}

void PostSink::EndRun(const RunTally& /*tally*/)
{
    const auto lines = std::move(m_lines);
    m_lines.clear();
    std::string failures;
    for (const auto& [index, line] : lines) {
        inet::PostResult result;
        for (int attempt = 0;; ++attempt) {
            result = inet::Post({m_url, line + "\n", "application/json", m_proxy, "skimlet"});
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

// --post: each reported record's JSON line POSTed to a URL at the end of the
// run, with --retry's rules for failures. A webhook that keeps failing is
// reported and the watch goes on.
#pragma once

#include "cli/record.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

class PostSink : public Sink
{
public:
    // `retries` as --retry; `pause` waits before a retry, false to give up.
    PostSink(std::string url, std::optional<std::string> proxy, int retries, bool stamped,
             std::function<bool(unsigned seconds)> pause);

    // The URL without any user name and password in it.
    std::string Name() const override { return "--post " + m_shownURL; }
    bool Wants(const Record& record) const override { return record.reported; }
    void Accept(const Record& record) override;
    // Raises std::runtime_error naming the lines not delivered.
    void EndRun(const RunTally& tally) override;
    bool Notifies() const override { return true; }
    void Drop() override { m_lines.clear(); }

private:
    std::string m_url;
    std::string m_shownURL;
    std::optional<std::string> m_proxy;
    int m_retries;
    bool m_stamped;
    std::function<bool(unsigned seconds)> m_pause;
    std::vector<std::pair<std::size_t, std::string>> m_lines; // item index, JSON line
};

} // namespace cli

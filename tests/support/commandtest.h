// What the tests of the skimlet command share: quote pages and their markers,
// items and designs, and a gate between threads. How it runs: support/command.h.
#pragma once

#include "support/command.h"
#include "support/router.h"

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

inline const std::string kFirst = "<TD>Last</TD>";
inline const std::string kFrom = "NOWRAP>&nbsp;";
inline const std::string kTo = "</TD>";

inline loopback::HttpResponse Quote(const std::string& value)
{
    return Page("<TR>" + kFirst + "<TD " + kFrom + value + kTo + "</TR>");
}

struct Item
{
    std::string url, first = kFirst, from = kFrom, to = kTo;
};

// Markers and URLs of these tests are plain ASCII without quotes or backslashes.
inline std::string DesignOf(const std::vector<Item>& items)
{
    std::string data;
    for (const Item& item : items)
        data += std::string(data.empty() ? "" : ",") + R"({"URL":")" + item.url +
                R"(","ScanFirst":")" + item.first + R"(","ScanFrom":")" + item.from +
                R"(","ScanTo":")" + item.to + R"("})";
    return R"({"class":"TSkimlet","properties":{"Data":[)" + data + "]}}";
}

// A one-shot signal between threads; a wait gives up after kTimeoutMs.
class Gate
{
public:
    void Open()
    {
        if (!m_open.exchange(true))
            m_promise.set_value();
    }
    bool Wait() const
    {
        return m_future.wait_for(std::chrono::milliseconds(kTimeoutMs)) ==
               std::future_status::ready;
    }

private:
    std::atomic<bool> m_open{false};
    std::promise<void> m_promise;
    std::shared_future<void> m_future = m_promise.get_future().share();
};

// Opens a gate on every way out of a scope, so a server waiting on it can stop.
struct OpenOnExit
{
    Gate& gate;
    ~OpenOnExit() { gate.Open(); }
};

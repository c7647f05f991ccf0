// What the tests of the skimlet command share: quote pages and their markers,
// items and designs, and a gate between threads. How it runs: support/command.h.
#pragma once

#include "support/command.h"
#include "support/router.h"

#include <QStringList>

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

// The item as --item gives it on the command line.
inline QStringList ItemArguments(const Item& item)
{
    return {"--item", QString::fromStdString(item.url), QString::fromStdString(item.first),
            QString::fromStdString(item.from), QString::fromStdString(item.to)};
}

// The lines of an output, each without its newline; a last line without one is left out.
inline std::vector<std::string> OutputLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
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

// The DevTools pipe of one browser: JSON messages, each ended by a NUL byte,
// written to the browser's descriptor 3 and read from its descriptor 4.
// Used by one thread at a time.
#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <chrono>

namespace browser {

using Clock = std::chrono::steady_clock;

class Channel
{
public:
    // Takes both descriptors.
    Channel(int toBrowser, int fromBrowser);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // False when the pipe has ended or the browser took nothing by `deadline`.
    bool Send(const QJsonObject& message, Clock::time_point deadline);

    enum class Got
    {
        Message,
        Timeout,
        Ended
    };
    // The next message, waiting until `deadline`.
    Got Next(QJsonObject& message, Clock::time_point deadline);

private:
    int m_out;
    int m_in;
    QByteArray m_input; // what came after the last whole message
};

} // namespace browser

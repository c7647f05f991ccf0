/*
 * Answers requests for one quote page from an in-memory price table. A request passes from
 * m_server to Answer, which splits off the host, checks host and method, reads the query and then
 * moves the symbol's price before building the HTML. Server threads share the prices and the
 * random generator, so both are touched only under m_lock.
 */
#include "demo/quoteservice.h"

#include <QByteArray>
#include <QList>

#include <cstdio>

namespace demo {
namespace {

constexpr const char* kHost = "quotes.test";
constexpr const char* kPath = "/scripts/webquote.dll";

loopback::HttpResponse Status(int status, const char* reason, const char* text)
{
    loopback::HttpResponse response;
    response.status = status;
    response.reason = reason;
    response.headers = {{"Content-Type", "text/plain"}};
    response.body = std::string(text) + "\n";
    return response;
}

// Cents as dollars with two decimals. The sign is written apart because dividing a small negative
// amount loses it: -7 gives "-", 0 and 07, so "-0.07", and 27960 gives "279.60".
std::string Price(long cents)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%ld.%02ld", cents < 0 ? "-" : "", std::labs(cents) / 100,
                  std::labs(cents) % 100);
    return text;
}

// The host and the path with query of a proxy request ("http://host/path")
// or of a direct one ("/path" with a Host header).
std::pair<std::string, std::string> Split(const loopback::HttpRequest& request)
{
    const QByteArray target = QByteArray::fromStdString(request.target);
    if (target.startsWith('/'))
        return {request.header("Host"), request.target};
    // Only the scheme test ignores case; the parts returned below keep the request's spelling. Any
    // other form of target yields an empty host, which Answer turns into a 403.
    if (!target.toLower().startsWith("http://"))
        return {};
    const qsizetype slash = target.indexOf('/', 7);
    if (slash < 0)
        return {target.mid(7).toStdString(), "/"};
    return {target.mid(7, slash - 7).toStdString(), target.mid(slash).toStdString()};
}

} // namespace

QuoteService::QuoteService()
    : m_random(std::random_device{}()), m_cents{{"INTL", 2345},
                                                {"INPR", 812},
                                                {"MSFT", 27960},
                                                {"DELL", 4718}},
      m_server([this](const loopback::HttpRequest& request) { return Answer(request); })
{}

loopback::HttpResponse QuoteService::Answer(const loopback::HttpRequest& request)
{
    const auto [host, pathAndQuery] = Split(request);
    const QByteArray hostName = QByteArray::fromStdString(host).toLower();
    if (hostName != kHost && hostName != QByteArray(kHost) + ":80")
        return Status(403, "Forbidden", "This proxy serves quotes.test only.");
    if (request.method != "GET")
        return Status(405, "Method Not Allowed", "Quotes are read with GET.");

    // The query stays raw: parameters are compared byte for byte, without percent-decoding, and
    // their order is free. If Symbol is repeated, the last one counts.
    const QByteArray query = QByteArray::fromStdString(pathAndQuery);
    const qsizetype mark = query.indexOf('?');
    std::string symbol;
    bool quotePage = false;
    if (query.left(mark) == kPath && mark >= 0) {
        for (const QByteArray& parameter : query.mid(mark + 1).split('&')) {
            if (parameter == "iPage=lqd")
                quotePage = true;
            else if (parameter.startsWith("Symbol="))
                symbol = parameter.mid(7).toStdString();
        }
    }
    long cents = 0;
    long change = 0;
    {
        // The lock covers the lookup, the generator and the update together; cents and change
        // carry the result out, so the page is built without holding it.
        const std::lock_guard lock(m_lock);
        const auto price = m_cents.find(symbol);
        if (!quotePage || price == m_cents.end())
            return Status(404, "Not Found", "No such quote.");
        // Every request moves the price by 1 to 25 cents, never below a dollar.
        const long step = std::uniform_int_distribution<long>(1, 25)(m_random);
        // A fall that would end below 100 cents becomes a rise: at 110 with step 25, 85 is too
        // low, so the price goes to 135. Otherwise a coin toss decides.
        const bool up = price->second - step < 100 || std::bernoulli_distribution()(m_random);
        change = up ? step : -step;
        price->second += change;
        cents = price->second;
    }

    loopback::HttpResponse response;
    response.headers = {{"Content-Type", "text/html; charset=iso-8859-1"},
                        {"Cache-Control", "no-store"}};
    response.body = "<HTML><HEAD><TITLE>" + symbol +
                    " quote</TITLE></HEAD>\r\n<BODY>\r\n<TABLE BORDER=1 CELLPADDING=2>\r\n"
                    "<TR><TD>Symbol</TD><TD NOWRAP>&nbsp;" +
                    symbol +
                    "</TD></TR>\r\n"
                    "<TR><TD>Last</TD><TD NOWRAP>&nbsp;" +
                    Price(cents) +
                    "</TD></TR>\r\n"
                    "<TR><TD>Change</TD><TD NOWRAP>&nbsp;" +
                    (change > 0 ? "+" : "") + Price(change) +
                    "</TD></TR>\r\n</TABLE>\r\n</BODY></HTML>\r\n";
    return response;
}

} // namespace demo

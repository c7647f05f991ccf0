// The demo's quote service: an HTTP forward proxy on 127.0.0.1 that serves
// host quotes.test only. For the four symbols of the demo's design it answers
// a quote page whose "Last" value moves a little with every request; any other
// host gets 403, an unknown page 404.
#pragma once

#include "loopback/httpserver.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>

namespace demo {

class QuoteService
{
public:
    QuoteService();
    std::uint16_t port() const { return m_server.port(); }
    loopback::HttpServer& server() { return m_server; }

    // The answer to one request; the server's threads call it at any time.
    loopback::HttpResponse Answer(const loopback::HttpRequest& request);

private:
    std::mutex m_lock;
    std::mt19937 m_random;
    std::map<std::string, long> m_cents; // the last price of each symbol
    loopback::HttpServer m_server;       // last: stops before the prices go
};

} // namespace demo

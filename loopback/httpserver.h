// A scripted HTTP/1.1 server on 127.0.0.1 (or another loopback address; port
// chosen by the system) for tests, benchmarks and the demo's quote service.
// Each connection is served on a thread of its own; the destructor closes
// every socket and joins every thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace loopback {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest
{
    std::string method;
    std::string target; // as sent: origin form ("/a?b") or absolute form for proxies
    std::string version;
    Headers headers;
    std::string body;
    int connection = 0; // 1-based number of the connection it came on

    // Value of the first header with this name (case-insensitive), or "".
    std::string header(const std::string& name) const;
};

struct HttpResponse
{
    int status = 200;
    std::string reason = "OK";
    Headers headers; // Content-Length is added unless `chunked` or given here
    std::string body;

    // Delivery script.
    std::size_t pieceSize = 0;               // send the body in pieces of this size (0: at once)
    std::chrono::milliseconds pieceDelay{0}; // pause before each piece
    std::optional<std::size_t> cutAfter;     // close the connection after this many body bytes
    bool chunked = false;                    // Transfer-Encoding: chunked
    bool close = false;                      // Connection: close after this response
};

class HttpServer
{
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // `address` is a dotted IPv4 loopback address, e.g. "127.0.0.2" to play a
    // second host. Throws std::system_error when it cannot listen.
    explicit HttpServer(Handler handler, const std::string& address = "127.0.0.1");
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;
    std::string url(const std::string& pathAndQuery) const; // "http://ADDRESS:PORT" + path

    std::vector<HttpRequest> requests() const; // every request so far, in arrival order
    int connections() const;                   // connections accepted so far

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace loopback

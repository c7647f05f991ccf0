// A loopback server that answers by path, with a counter of requests per path.
#pragma once

#include "loopback/httpserver.h"

#include <map>
#include <mutex>
#include <string>

// Serves canned responses by request path: Route stores them in a map, and Answer, the server's
// handler, looks them up under the same mutex. Routes can therefore be added or replaced while the
// server runs. Hits keeps no counter but scans the server's own list of requests.
inline loopback::HttpResponse Page(std::string body, int status = 200)
{
    loopback::HttpResponse response;
    response.status = status;
    response.reason = status < 300 ? "OK" : "Not OK";
    response.body = std::move(body);
    return response;
}

class Router
{
public:
    // The handler captures this; the mutex member makes Router neither copyable nor movable, so
    // that pointer stays valid.
    explicit Router(const std::string& address = "127.0.0.1")
        : m_server([this](const loopback::HttpRequest& request) { return Answer(request); },
                   address)
    {}

    // Unknown paths answer 404. The server's thread reads the routes.
    void Route(const std::string& path, loopback::HttpResponse response)
    {
        const std::lock_guard lock(m_mutex);
        m_routes[path] = std::move(response);
    }

    std::string url(const std::string& path) const { return m_server.url(path); }
    loopback::HttpServer& server() { return m_server; }

    int Hits(const std::string& path) const
    {
        int hits = 0;
        for (const auto& request : m_server.requests())
            hits += (PathOf(request.target) == path);
        return hits;
    }

private:
    static std::string PathOf(const std::string& target)
    {
        const auto scheme = target.find("://");
        return scheme == std::string::npos ? target : target.substr(target.find('/', scheme + 3));
    }

    loopback::HttpResponse Answer(const loopback::HttpRequest& request) const
    {
        const std::lock_guard lock(m_mutex);
        const auto route = m_routes.find(PathOf(request.target));
        // Returned by value, so a later Route cannot alter a response already handed out.
        return route == m_routes.end() ? Page("no such page", 404) : route->second;
    }

    mutable std::mutex m_mutex;
    std::map<std::string, loopback::HttpResponse> m_routes;
    loopback::HttpServer m_server; // last: stops before the routes go
};

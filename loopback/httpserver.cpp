/*
 * Runs a small HTTP/1.1 server on one accept thread plus a thread per connection. The constructor
 * binds and listens before it starts AcceptLoop, which hands accepted sockets to Serve threads;
 * Serve repeats ReadRequest, the handler and Respond until a read or a send step returns false.
 * The connection list, the request log, the accept count and the stop flag are shared between
 * threads under one mutex. Shutdown needs its order: set the flag, shut the listener down and join
 * the acceptor, then shut the connections down and join their threads.
 */
#include "loopback/httpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace loopback {
namespace {

// Compared with the whole receive buffer while the end of the head is still missing. The check
// comes before each read, so the buffer can pass this by up to one chunk.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kReceiveChunk = 64 * 1024;

// Owns one descriptor, with -1 for none. A move leaves -1 behind, so exactly one object closes the
// number; the declared moves also rule out copies.
class Socket
{
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() { Reset(); }
    Socket(Socket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Socket& operator=(Socket&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    int Get() const { return m_fd; }
    void Reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// Reads errno on entry, so call it straight after the failed call, before anything else can change
// errno.
[[noreturn]] void ThrowErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Folds ASCII letters only, whatever the locale. The four-iterator std::equal also compares
// lengths, so a mere prefix does not match.
bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// True when the comma-separated header value lists `token`.
bool HasToken(std::string_view value, std::string_view token)
{
    // For "keep-alive, Close" and the token "close", the first pass compares "keep-alive", the
    // second the trimmed "Close", which matches. Without a comma, substr takes the whole rest and
    // the loop ends.
    while (!value.empty()) {
        const auto comma = value.find(',');
        if (EqualsIgnoreCase(Trim(value.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

bool HasHeader(const Headers& headers, std::string_view name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return EqualsIgnoreCase(h.first, name); });
}

// Sends every byte of `parts`, as one gather write where the socket allows.
bool SendAll(int fd, std::initializer_list<std::string_view> parts)
{
    // Room for the widest call, a chunk with the head before it: head, size line, data, line end.
    // Empty parts are left out, so each entry has bytes to send.
    std::array<iovec, 4> iov{};
    std::size_t count = 0;
    for (std::string_view p : parts) {
        if (!p.empty() && count < iov.size())
            iov[count++] = {const_cast<char*>(p.data()), p.size()};
    }
    std::size_t first = 0;
    while (first < count) {
        msghdr msg{};
        msg.msg_iov = iov.data() + first;
        msg.msg_iovlen = count - first;
        // MSG_NOSIGNAL turns a write to a connection the client has closed into an error return;
        // otherwise SIGPIPE would by default end the process.
        const ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A short write resumes where it stopped. With parts of 10 and 5 bytes and 12 sent, the
        // first is skipped, leaving 2, and the second goes on at offset 2 with 3 bytes.
        auto left = static_cast<std::size_t>(sent);
        while (first < count && left >= iov[first].iov_len)
            left -= iov[first++].iov_len;
        if (first < count) {
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return true;
}

// Chunk size in lower-case hex without a prefix: 255 gives "ff". Two digits per byte hold the
// largest size_t, so to_chars cannot run out of room.
std::string Hex(std::size_t n)
{
    std::array<char, 2 * sizeof(std::size_t)> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), n, 16).ptr;
    return std::string(digits.data(), end);
}

} // namespace

std::string HttpRequest::header(const std::string& name) const
{
    for (const auto& [key, value] : headers) {
        if (EqualsIgnoreCase(key, name))
            return value;
    }
    return {};
}

struct HttpServer::Private
{
    struct Connection
    {
        std::thread thread;
        Socket socket; // reset under `mutex` so the destructor never shuts a reused number
        // Set under `mutex` as the thread's last use of this element; AcceptLoop joins and drops
        // it when a later connection arrives.
        bool finished = false;
    };

    Handler handler;
    std::string address;
    std::uint16_t port = 0;
    Socket listener;
    std::thread acceptor;

    mutable std::mutex mutex;
    std::condition_variable wake; // cuts piece delays short on shutdown
    // Written and checked under `mutex`, so a Pause about to wait cannot miss it.
    bool stopping = false;
    std::list<Connection> connections; // list: threads refer to their element
    int accepted = 0;
    std::vector<HttpRequest> requests;

    void AcceptLoop();
    void Serve(Connection& connection, int number);
    bool ReadRequest(int fd, std::string& buffer, HttpRequest& request);
    bool Respond(int fd, const HttpRequest& request, const HttpResponse& response,
                 bool clientCloses);
    // Waits without holding the lock. True after the full delay, false as soon as the server is
    // stopping; the predicate also covers spurious wake-ups.
    bool Pause(std::chrono::milliseconds delay)
    {
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, delay, [this] { return stopping; });
    }
};

HttpServer::HttpServer(Handler handler, const std::string& address) : d(std::make_unique<Private>())
{
    d->handler = std::move(handler);
    d->address = address;
    d->listener = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (d->listener.Get() < 0)
        ThrowErrno("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Loopback only: the scripted behaviour is for this machine's eyes.
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
        ntohl(addr.sin_addr.s_addr) >> 24 != 127) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), address);
    }
    if (::bind(d->listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        ThrowErrno("bind");
    if (::listen(d->listener.Get(), SOMAXCONN) != 0)
        ThrowErrno("listen");
    // The port in `addr` was left 0 for bind to choose one; this reads the choice back.
    socklen_t length = sizeof addr;
    if (::getsockname(d->listener.Get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        ThrowErrno("getsockname");
    d->port = ntohs(addr.sin_port);
    // Started last: a throw above leaves no thread to join, and the thread sees every field
    // already set. It holds the Private, whose address stays fixed.
    d->acceptor = std::thread([p = d.get()] { p->AcceptLoop(); });
}

HttpServer::~HttpServer()
{
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->wake.notify_all();
    // Shutting the sockets down wakes threads blocked in accept, recv or send.
    ::shutdown(d->listener.Get(), SHUT_RDWR);
    // Must come before the walk over the connections, as until then the acceptor could still add
    // one that nobody would shut down.
    d->acceptor.join();
    {
        std::lock_guard lock(d->mutex);
        for (auto& c : d->connections) {
            if (c.socket.Get() >= 0)
                ::shutdown(c.socket.Get(), SHUT_RDWR);
        }
    }
    // The acceptor is gone, so the list no longer changes shape.
    for (auto& c : d->connections)
        c.thread.join();
}

// Needs no lock: the port is written before the acceptor starts and never changes.
std::uint16_t HttpServer::port() const
{
    return d->port;
}

std::string HttpServer::url(const std::string& pathAndQuery) const
{
    return "http://" + d->address + ":" + std::to_string(d->port) + pathAndQuery;
}

// Returns a copy, since connection threads may append to the log as soon as the lock is released.
std::vector<HttpRequest> HttpServer::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->requests;
}

int HttpServer::connections() const
{
    std::lock_guard lock(d->mutex);
    return d->accepted;
}

void HttpServer::Private::AcceptLoop()
{
    for (;;) {
        Socket client(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client.Get() < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // shut down, or the listener is unusable
        }
        const int one = 1;
        ::setsockopt(client.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        std::list<Connection> finished;
        {
            // The destructor sets `stopping` under this same lock, so a new connection is either
            // listed in time to be shut down or closed here unserved, when `client` goes out of
            // scope.
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            for (auto it = connections.begin(); it != connections.end();) {
                auto next = std::next(it);
                // splice moves the node without copying it, so the reference its thread holds
                // stays valid. `next` is taken beforehand because `it` then belongs to the other
                // list.
                if (it->finished)
                    finished.splice(finished.end(), connections, it);
                it = next;
            }
            Connection& c = connections.emplace_back();
            c.socket = std::move(client);
            const int number = ++accepted;
            try {
                // The thread may start at once, but its closing step in Serve needs `mutex`, so it
                // cannot mark itself finished before `c.thread` is assigned.
                c.thread = std::thread([this, &c, number] { Serve(c, number); });
            } catch (const std::system_error&) {
                connections.pop_back(); // no thread to spare: drop the connection
            }
        }
        // Joined after the lock is released, so other threads need not wait. The join must precede
        // the end of `finished`, as destroying a joinable std::thread terminates the program.
        for (auto& c : finished)
            c.thread.join();
    }
}

void HttpServer::Private::Serve(Connection& connection, int number)
{
    const int fd = connection.socket.Get();
    std::string buffer;
    for (;;) {
        HttpRequest request;
        if (!ReadRequest(fd, buffer, request))
            break;
        request.connection = number;
        {
            std::lock_guard lock(mutex);
            // Logged before the handler runs, so requests() already includes a request that is
            // still being answered.
            requests.push_back(request);
        }
        HttpResponse response;
        try {
            // Called without the lock and from several connection threads at once, so a handler
            // must guard any state it shares. An exception becomes a 500 and the connection
            // carries on.
            response = handler(request);
        } catch (...) {
            response = HttpResponse{};
            response.status = 500;
            response.reason = "Internal Server Error";
        }
        const std::string connectionHeader = request.header("Connection");
        // HTTP/1.0 closes unless the client asks for keep-alive; other versions stay open unless
        // it asks for close.
        const bool clientCloses =
            HasToken(connectionHeader, "close") ||
            (request.version == "HTTP/1.0" && !HasToken(connectionHeader, "keep-alive"));
        if (!Respond(fd, request, response, clientCloses))
            break;
    }
    std::lock_guard lock(mutex);
    connection.socket.Reset();
    connection.finished = true;
}

// Reads one request (head and Content-Length body) from `fd`; `buffer` keeps
// bytes that arrive early for the next request on the connection.
bool HttpServer::Private::ReadRequest(int fd, std::string& buffer, HttpRequest& request)
{
    // Appends whatever has arrived to `buffer`; false at end of stream or on an error, which
    // includes the destructor's shutdown.
    auto receive = [&] {
        char chunk[kReceiveChunk];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
    };

    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHeaderBytes || !receive())
            return false;
    }

    // A view into `buffer`, so it must not be used after the next receive, which may reallocate.
    // The request line and headers are copied out before the body is read.
    std::string_view head(buffer.data(), headEnd);
    auto lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    // The first and last spaces bound the target: in "GET /a HTTP/1.1" they are at 3 and 6, giving
    // "/a". With a single space both are the same, and the request is refused.
    const auto sp1 = requestLine.find(' ');
    const auto sp2 = requestLine.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1)
        return false;
    request.method = requestLine.substr(0, sp1);
    request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    request.version = requestLine.substr(sp2 + 1);

    while (lineEnd != std::string_view::npos) {
        head.remove_prefix(lineEnd + 2);
        lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        request.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                     std::string(Trim(line.substr(colon + 1))));
    }

    std::size_t length = 0;
    if (const std::string value = request.header("Content-Length"); !value.empty()) {
        // The whole value must be a number that fits: "12x", "-1" or an overflow ends the
        // connection. Without the header the length stays 0 and the body is empty.
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (ec != std::errc() || end != value.data() + value.size())
            return false;
    }
    const std::size_t bodyStart = headEnd + 4;
    // The interim answer goes out only while body bytes are still missing, since a client that
    // sent Expect may hold the body back until it comes.
    if (length > 0 && buffer.size() < bodyStart + length &&
        EqualsIgnoreCase(request.header("Expect"), "100-continue") &&
        !SendAll(fd, {"HTTP/1.1 100 Continue\r\n\r\n"})) {
        return false;
    }
    while (buffer.size() < bodyStart + length) {
        if (!receive())
            return false;
    }
    request.body = buffer.substr(bodyStart, length);
    buffer.erase(0, bodyStart + length);
    return true;
}

// Sends `response` by its delivery script; false when the connection must end.
bool HttpServer::Private::Respond(int fd, const HttpRequest& request, const HttpResponse& response,
                                  bool clientCloses)
{
    const std::string_view body =
        request.method == "HEAD" ? std::string_view() : std::string_view(response.body);
    // A cut at or past the end is no cut: for a 10-byte body, cutAfter 10 sends a complete
    // response, while 0 sends the head alone and closes.
    const bool cut = response.cutAfter && *response.cutAfter < body.size();
    const std::size_t limit = cut ? *response.cutAfter : body.size();
    const bool closing = clientCloses || response.close;

    std::string head =
        "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    if (response.chunked) {
        if (!HasHeader(response.headers, "Transfer-Encoding"))
            head += "Transfer-Encoding: chunked\r\n";
    } else if (!HasHeader(response.headers, "Content-Length")) {
        // Counts the full body even for HEAD or a cut, so HEAD announces the same length as GET
        // and a client can tell that a cut body is short.
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    if (closing)
        head += "Connection: close\r\n";
    head += "\r\n";

    // With a delay the head goes out first, so the client sees it before the body trickles.
    bool headSent = false;
    auto sendHead = [&] {
        headSent = true;
        return SendAll(fd, {head});
    };
    if (response.pieceDelay.count() > 0 && !sendHead())
        return false;

    // A limit of 10 in pieces of 4 sends 4, 4 and 2 bytes. With an empty body `piece` may be 0,
    // but then the loop is never entered.
    const std::size_t piece = response.pieceSize > 0 ? response.pieceSize : limit;
    for (std::size_t offset = 0; offset < limit; offset += piece) {
        const std::size_t n = std::min(piece, limit - offset);
        if (response.pieceDelay.count() > 0 && !Pause(response.pieceDelay))
            return false;
        // Without a delay the head travels in the same gather write as the first piece.
        const std::string_view prefix = headSent ? std::string_view() : std::string_view(head);
        headSent = true;
        const std::string_view data = body.substr(offset, n);
        // One chunk per piece: 26 bytes go out as "1a", a line end, the data and a line end. The
        // temporary size line lives until SendAll returns.
        const bool ok = response.chunked ? SendAll(fd, {prefix, Hex(n) + "\r\n", data, "\r\n"})
                                         : SendAll(fd, {prefix, data});
        if (!ok)
            return false;
    }
    // Still holds the head when the loop sent nothing, as with an empty body or a cut at 0.
    const std::string_view prefix = headSent ? std::string_view() : std::string_view(head);
    if (cut) {
        SendAll(fd, {prefix}); // the connection ends here either way
        return false;
    }
    // Chunked bodies end with the zero-size chunk. When both parts are empty, SendAll sends
    // nothing and returns true.
    if (!SendAll(fd, {prefix, response.chunked ? "0\r\n\r\n" : ""}))
        return false;
    return !closing;
}

} // namespace loopback

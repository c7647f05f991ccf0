/*
 * Exercises a WinINet-style HTTP client against small servers running inside the test process, so
 * status codes, body bytes, redirects, proxies and failures are checked over real loopback
 * sockets. A typical test starts a server with a handler lambda, opens a session, opens a URL on
 * it, drains the body into a transcript, and compares that with what the server sent and which
 * requests it recorded. Locals are declared in dependency order: data used by a handler before its
 * server, and a session before its requests, because destruction runs in reverse. Environment
 * variables and time-outs outlive a single call, so helpers put them back when a test ends.
 */
#include "inet/timeouts.h"
#include "inet/wininet.h"
#include "loopback/httpserver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using loopback::HttpRequest;
using loopback::HttpResponse;
using loopback::HttpServer;

// Lets unique_ptr close handles; the deleter is not run for null, so a failed open needs no
// special care. Closing a session takes its requests along, so a request's Handle must be
// destroyed before its session's.
struct HandleCloser
{
    void operator()(InternetHandle* handle) const { InternetCloseHandle(handle); }
};
using Handle = std::unique_ptr<InternetHandle, HandleCloser>;

constexpr char kAgent[] = "SkimletTest/1.0";
constexpr DWORD kChunk = 4096;
constexpr DWORD kFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
// The number flag makes the query write a DWORD instead of text, which is what StatusOf's buffer
// expects.
constexpr DWORD kStatusQuery = HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER;

Handle OpenSession()
{
    return Handle(InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
}

Handle OpenUrl(const Handle& session, const std::string& url, const char* headers = nullptr,
               DWORD headersLength = 0)
{
    return Handle(InternetOpenUrlA(session.get(), url.c_str(), headers, headersLength, kFlags, 0));
}

// Gives nullopt when the query fails or reports a size other than a DWORD's. An empty optional
// equals no number, so EXPECT_EQ(StatusOf(request), 200u) then fails cleanly instead of comparing
// a stale zero.
std::optional<DWORD> StatusOf(const Handle& request)
{
    DWORD status = 0;
    DWORD length = sizeof status;
    if (!HttpQueryInfoA(request.get(), kStatusQuery, &status, &length, nullptr) ||
        length != sizeof status) {
        return std::nullopt;
    }
    return status;
}

// Every byte value, NUL included, at varying positions.
std::string BinaryBody(std::size_t size)
{
    std::string body(size, '\0');
    // Since 7 is odd, 256 consecutive positions within a block cover the 256 byte values once, and
    // i / 256 shifts the next block by one: index 0 gives 0, index 1 gives 7, index 256 gives 1.
    // Bytes displaced by one whole block therefore still show up as wrong. The pattern repeats
    // after 65,536 bytes.
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 7 + i / 256) % 256);
    return body;
}

// A body that ended properly has 0 as its last size and failed unset. A failed read adds neither a
// size nor bytes, so sizes add up to the length of body.
struct Transcript
{
    std::vector<DWORD> sizes; // of the successful reads, in order
    std::string body;
    bool failed = false;
};

// Reads until the end of the body (a zero-byte read) or a failed read.
Transcript ReadAll(const Handle& request, DWORD chunk = kChunk, int maxReads = 100000)
{
    // maxReads stops a stream that never ends. Hitting it leaves failed unset and no closing 0 in
    // sizes, so callers that must tell this from a real end compare sizes as well.
    Transcript t;
    std::vector<char> buffer(chunk);
    for (int i = 0; i < maxReads; ++i) {
        DWORD n = 0;
        if (!InternetReadFile(request.get(), buffer.data(), chunk, &n)) {
            t.failed = true;
            break;
        }
        // Recorded before the test for zero, so the read that signals the end is part of the
        // transcript.
        t.sizes.push_back(n);
        t.body.append(buffer.data(), n);
        if (n == 0)
            break;
    }
    return t;
}

// Sets an environment variable for the scope's duration.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may not survive a change to the environment.
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        // Unset and set-but-empty are different states: an empty m_old means the variable did not
        // exist and has to be removed again, not set to "".
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // A copy would restore the variable a second time, possibly after someone else had changed it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Just the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

HttpResponse RespondWith(int status, std::string body = {})
{
    HttpResponse r;
    r.status = status;
    // An arbitrary phrase: the tests judge a response by its numeric status.
    r.reason = "Whatever";
    r.body = std::move(body);
    return r;
}

HttpResponse RedirectTo(const std::string& location, int status = 302)
{
    // The redirect has a body of its own, so a client that handed it out in place of the final
    // page would fail the body comparisons.
    HttpResponse r = RespondWith(status, "redirect body");
    r.headers.emplace_back("Location", location);
    return r;
}

class StatusCodes : public ::testing::TestWithParam<int>
{};

TEST_P(StatusCodes, FinalStatusAndBodyAreRead)
{
    // GetParam() is static in gtest, so the handler can call it without capturing the fixture.
    HttpServer server([](const HttpRequest&) {
        return RespondWith(GetParam(), "page " + std::to_string(GetParam()));
    });
    const Handle session = OpenSession();
    const Handle request = OpenUrl(session, server.url("/"));
    ASSERT_TRUE(request);
    // The cast keeps both sides unsigned, as the client reports the status as a DWORD.
    EXPECT_EQ(StatusOf(request), DWORD(GetParam()));
    const Transcript t = ReadAll(request);
    EXPECT_FALSE(t.failed);
    EXPECT_EQ(t.body, "page " + std::to_string(GetParam()));
}

// 300 carries no Location here, so it is final.
INSTANTIATE_TEST_SUITE_P(Wininet, StatusCodes, ::testing::Values(200, 299, 300, 404));

// How the server puts the same body on the wire; the sizes seen by the reader must not depend on
// it.
enum class Delivery
{
    Whole,
    Chunked,
    Pieces
};

// A body size with the exact read sizes expected for kChunk buffers, including the 0 that marks
// the end.
struct SizeCase
{
    std::size_t size;
    std::vector<DWORD> reads;
};

// gtest finds PrintTo through the parameter's own namespace, so it has to stay in this one to give
// readable case names in failure output.
void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.size << " bytes";
}

void PrintTo(Delivery d, std::ostream* os)
{
    *os << (d == Delivery::Whole ? "whole" : d == Delivery::Chunked ? "chunked" : "pieces");
}

class BodySizes : public ::testing::TestWithParam<std::tuple<SizeCase, Delivery>>
{};

// Checks that a read returns short only at the end of the body, however the bytes were split on
// the wire.
TEST_P(BodySizes, ReadsFillTheBufferUntilTheEnd)
{
    // Not a structured binding: clang 14 cannot capture one in the server's lambda.
    const SizeCase& c = std::get<0>(GetParam());
    const Delivery delivery = std::get<1>(GetParam());
    // Must be declared before the server, whose handler refers to it for as long as the server
    // lives.
    const std::string body = BinaryBody(c.size);
    HttpServer server([&](const HttpRequest&) {
        HttpResponse r = RespondWith(200, body);
        r.chunked = delivery == Delivery::Chunked;
        // Pieces of 1,000 bytes do not line up with 4,096-byte reads: the first full read needs
        // four whole pieces and 96 bytes of the fifth, so the client has to join and split them.
        r.pieceSize = delivery == Delivery::Pieces ? 1000 : 0;
        return r;
    });
    const Handle session = OpenSession();
    const Handle request = OpenUrl(session, server.url("/"));
    ASSERT_TRUE(request);
    const Transcript t = ReadAll(request);
    EXPECT_FALSE(t.failed);
    EXPECT_EQ(t.sizes, c.reads);
    EXPECT_EQ(t.body, body);

    // Starts at 1 so that the 0 checked below must have been written by the call.
    DWORD n = 1;
    char byte = 0;
    EXPECT_TRUE(InternetReadFile(request.get(), &byte, 1, &n)) << "the end stays the end";
    EXPECT_EQ(n, 0u);
}

// Four sizes times three deliveries give twelve cases. An exact multiple such as 4,096 still needs
// a separate zero read for the end, and 10,000 splits into 4,096 + 4,096 + 1,808.
INSTANTIATE_TEST_SUITE_P(
    Wininet, BodySizes,
    ::testing::Combine(::testing::Values(SizeCase{0, {0}}, SizeCase{4096, {4096, 0}},
                                         SizeCase{4097, {4096, 1, 0}},
                                         SizeCase{10000, {4096, 4096, 1808, 0}}),
                       ::testing::Values(Delivery::Whole, Delivery::Chunked, Delivery::Pieces)));

// Far more than the client parks before pausing; catches lost, doubled or
// reordered bytes around pause and unpause.
class LargeBody : public ::testing::TestWithParam<DWORD>
{};

TEST_P(LargeBody, ArrivesIntactWhateverTheReadSize)
{
    const DWORD chunk = GetParam();
    // The odd 123 bytes keep the size from being a multiple of the chunks used, so the last read
    // with data is a short one: 3,145,851 bytes leave 123 for 4,096 and 1 MiB reads, and 45,758
    // for 100,003.
    const std::string body = BinaryBody(3 * 1024 * 1024 + 123);
    HttpServer server([&](const HttpRequest&) { return RespondWith(200, body); });
    const Handle session = OpenSession();
    const Handle request = OpenUrl(session, server.url("/"));
    ASSERT_TRUE(request);
    const Transcript t = ReadAll(request, chunk);
    EXPECT_FALSE(t.failed);
    ASSERT_EQ(t.body.size(), body.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both multi-megabyte strings on a
    // mismatch.
    EXPECT_TRUE(t.body == body);
    // Guards the index two from the end below, which would wrap around on a shorter vector.
    ASSERT_GE(t.sizes.size(), 2u);
    EXPECT_EQ(t.sizes.back(), 0u);
    EXPECT_EQ(t.sizes[t.sizes.size() - 2], body.size() % chunk);
    // Written as i + 2 < size, not i < size - 2, so the unsigned arithmetic cannot wrap. It covers
    // the reads before the short one and the closing 0, which must be full.
    for (std::size_t i = 0; i + 2 < t.sizes.size(); ++i)
        ASSERT_EQ(t.sizes[i], chunk) << "read " << i;
}

INSTANTIATE_TEST_SUITE_P(Wininet, LargeBody, ::testing::Values(4096u, 100003u, 1024u * 1024u));

TEST(WininetTest, InterleavedRequestsOnOneSessionKeepTheirBytes)
{
    // The two bodies differ in length and content, so bytes that ended up in the wrong request
    // change the result. Their lengths also make one stream end long before the other.
    const std::string a = BinaryBody(1024 * 1024 + 1);
    const std::string b(700 * 1024 + 3, 'b');
    HttpServer server(
        [&](const HttpRequest& req) { return RespondWith(200, req.target == "/a" ? a : b); });
    const Handle session = OpenSession();
    const Handle first = OpenUrl(session, server.url("/a"));
    const Handle second = OpenUrl(session, server.url("/b"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Holds a reference to the Handle, not a copy, as unique_ptr cannot be copied; the handles
    // outlive the array.
    struct Stream
    {
        const Handle& request;
        std::string got;
        bool ended = false;
    } streams[] = {{first, {}}, {second, {}}};
    std::vector<char> buffer(kChunk);
    // The longer body needs 258 rounds (256 full reads, one byte, then the end), so the cap is
    // reached only if a stream fails to end.
    for (int i = 0; i < 10000 && !(streams[0].ended && streams[1].ended); ++i) {
        for (Stream& s : streams) {
            DWORD n = 0;
            // Once one stream has ended, the other goes on alone, which checks that finishing one
            // request does not disturb its neighbour.
            if (s.ended)
                continue;
            ASSERT_TRUE(InternetReadFile(s.request.get(), buffer.data(), kChunk, &n));
            s.got.append(buffer.data(), n);
            s.ended = n == 0;
        }
    }
    EXPECT_TRUE(streams[0].got == a);
    EXPECT_TRUE(streams[1].got == b);
}

class SlowPieces : public ::testing::TestWithParam<bool>
{};

TEST_P(SlowPieces, AreNotCutShort)
{
    // 300 bytes in pieces of 7 make 43 pieces, the last of 6 bytes. A single 300-byte read is
    // expected, so the read must wait for more data instead of returning after the first piece.
    const std::string body = BinaryBody(300);
    HttpServer server([&](const HttpRequest&) {
        HttpResponse r = RespondWith(200, body);
        r.pieceSize = 7;
        r.pieceDelay = std::chrono::milliseconds(2);
        r.chunked = GetParam();
        return r;
    });
    const Handle session = OpenSession();
    const Handle request = OpenUrl(session, server.url("/"));
    ASSERT_TRUE(request);
    const Transcript t = ReadAll(request);
    EXPECT_FALSE(t.failed);
    EXPECT_EQ(t.sizes, (std::vector<DWORD>{300, 0}));
    EXPECT_EQ(t.body, body);
}

INSTANTIATE_TEST_SUITE_P(Wininet, SlowPieces, ::testing::Bool());

// A response whose connection ends after cutAfter body bytes, with what the reader should see
// before the failure.
struct CutCase
{
    std::size_t cutAfter;
    bool chunked;
    std::vector<DWORD> reads; // the successful ones before the failing read
    std::string reason;       // on record once the last bytes are out; "" for libcurl's own
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << "cut after " << c.cutAfter << (c.chunked ? ", chunked" : "");
}

class CutBody : public ::testing::TestWithParam<CutCase>
{};

// A dropped connection must not look like a normal end: the bytes that came are handed over first,
// possibly as a short read, and the next read fails instead of returning 0.
TEST_P(CutBody, DeliversWhatArrivedThenFails)
{
    const CutCase& c = GetParam();
    const std::string body = BinaryBody(10000);
    HttpServer server([&](const HttpRequest&) {
        HttpResponse r = RespondWith(200, body);
        r.cutAfter = c.cutAfter;
        r.chunked = c.chunked;
        return r;
    });
    const Handle session = OpenSession();
    const Handle request = OpenUrl(session, server.url("/"));
    ASSERT_TRUE(request) << "the headers arrived complete";
    const Transcript t = ReadAll(request);
    EXPECT_TRUE(t.failed);
    EXPECT_EQ(t.sizes, c.reads);
    EXPECT_EQ(t.body, body.substr(0, c.cutAfter));
    // Asked after the failing read and on the same thread, since the reason is kept for the thread
    // that saw the failure.
    DWORD error = 0;
    char reason[256] = {};
    DWORD length = sizeof reason;
    ASSERT_TRUE(InternetGetLastResponseInfoA(&error, reason, &length));
    EXPECT_EQ(error, 18u); // CURLE_PARTIAL_FILE
    // A chunked body announces no total, so there is no "of 10,000" to report; here the test
    // requires just some text and leaves its wording open.
    if (c.reason.empty())
        EXPECT_GT(length, 0u);
    else
        EXPECT_EQ(std::string(reason), c.reason);

    DWORD n = 0;
    char byte = 0;
    EXPECT_FALSE(InternetReadFile(request.get(), &byte, 1, &n)) << "the failure stays";
}

// With 4,096 bytes the cut falls exactly on a read boundary, so the full read succeeds and the
// failure comes alone. With 0 the open still succeeds, because the headers arrived, and the very
// first read fails.
INSTANTIATE_TEST_SUITE_P(
    Wininet, CutBody,
    ::testing::Values(
        CutCase{5000, false, {4096, 904}, "transfer ended early: 5,000 of 10,000 bytes"},
        CutCase{4096, false, {4096}, "transfer ended early: 4,096 of 10,000 bytes"},
        CutCase{0, false, {}, "transfer ended early: 0 of 10,000 bytes"},
        CutCase{5000, true, {4096, 904}, ""}));

class Redirects : public ::testing::TestWithParam<int>
{};

TEST_P(Redirects, AreFollowedToTheFinalResponse)
{
    // The Location is a path without a host, so the client also has to resolve it against the URL
    // it requested.
    HttpServer server([](const HttpRequest& req) {
        return req.target == "/start" ? RedirectTo("/target", GetParam())
                                      : RespondWith(200, "target body");
    });
    const Handle session = OpenSession();
    const Handle request = OpenUrl(session, server.url("/start"));
    ASSERT_TRUE(request);
    EXPECT_EQ(StatusOf(request), 200u);
    EXPECT_EQ(ReadAll(request).body, "target body");
    // Two recorded requests show that the client itself followed the redirect, once.
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/target");
}

INSTANTIATE_TEST_SUITE_P(Wininet, Redirects, ::testing::Values(301, 302, 303, 307, 308));

TEST(WininetTest, RedirectChainsEndAtTheLimit)
{
    // "/hop/N" takes N more redirects to reach the page.
    HttpServer server([](const HttpRequest& req) {
        // Skips the five characters of "/hop/", so "/hop/10" gives 10.
        const int left = std::stoi(req.target.substr(5));
        return left > 0 ? RedirectTo("/hop/" + std::to_string(left - 1)) : RespondWith(200, "end");
    });
    const Handle session = OpenSession();
    {
        // Ten redirects, from /hop/10 down to /hop/0, are still followed. Starting at 11 needs one
        // more and the open fails, which pins the limit from both sides.
        const Handle request = OpenUrl(session, server.url("/hop/10"));
        ASSERT_TRUE(request);
        EXPECT_EQ(ReadAll(request).body, "end");
    }
    EXPECT_FALSE(OpenUrl(session, server.url("/hop/11")));
}

class RedirectToOtherScheme : public ::testing::TestWithParam<const char*>
{};

TEST_P(RedirectToOtherScheme, FailsTheOpen)
{
    HttpServer server([](const HttpRequest&) { return RedirectTo(GetParam()); });
    const Handle session = OpenSession();
    EXPECT_FALSE(OpenUrl(session, server.url("/")));
    // The first request reached the server and nothing followed it there: the open failed at the
    // redirect itself.
    EXPECT_EQ(server.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Wininet, RedirectToOtherScheme,
                         ::testing::Values("ftp://127.0.0.1/x", "file:///etc/passwd",
                                           "gopher://127.0.0.1/"));

TEST(WininetTest, UnopenableUrlsGiveNoHandle)
{
    // Bound but not listening: connecting is refused.
    struct Socket
    {
        // Closes the socket on every way out, including an ASSERT that returns early. Holding it
        // until the end also keeps the port from being given to another program while the test
        // relies on it being refused.
        ~Socket() { ::close(fd); }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    } socket;
    const int fd = socket.fd;
    ASSERT_GE(fd, 0);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then tells which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

    const Handle session = OpenSession();
    for (const std::string& url : {refused, std::string("file:///etc/hostname"),
                                   "ftp://" + refused.substr(7), std::string("no url at all")}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(OpenUrl(session, url));
    }
}

struct LastFailure
{
    DWORD error = 0;
    std::string text;
};

// Uses two calls: the first, without a buffer, is expected to return false and leave the needed
// size in length; the second fills a buffer of that size and leaves the length of the text. Must
// run on the thread whose failure is wanted.
LastFailure ReadLastFailure()
{
    LastFailure failure;
    DWORD length = 0;
    EXPECT_FALSE(InternetGetLastResponseInfoA(&failure.error, nullptr, &length)); // size asked
    // The filler makes characters that the call counted but did not write visible in a comparison.
    std::string buffer(length, '?');
    if (InternetGetLastResponseInfoA(&failure.error, buffer.data(), &length))
        failure.text = buffer.substr(0, length);
    return failure;
}

// Each thread keeps the reason of its own last failure: libcurl's code and message.
TEST(WininetTest, FailuresLeaveTheirReasonOnTheirThread)
{
    HttpServer server([](const HttpRequest& request) {
        if (request.target == "/busy") {
            HttpResponse busy;
            busy.status = 503;
            busy.headers = {{"Retry-After", "5"}};
            return busy;
        }
        return RedirectTo("file:///etc/hostname");
    });
    std::string refused;
    {
        // Lives just long enough to lend its port. The URL is copied out before the block ends,
        // and after that nothing listens there, so connecting is refused.
        HttpServer closed([](const HttpRequest&) { return HttpResponse{}; });
        refused = closed.url("/");
    }
    const Handle session = OpenSession();
    EXPECT_FALSE(OpenUrl(session, refused));
    const LastFailure mine = ReadLastFailure();
    // 7 is libcurl's CURLE_COULDNT_CONNECT.
    EXPECT_EQ(mine.error, 7u);
    // rfind with position 0 tests for a prefix; the rest of the message may vary.
    EXPECT_EQ(mine.text.rfind("Failed to connect to 127.0.0.1", 0), 0u) << mine.text;

    LastFailure theirs;
    // Joined in the same statement, so theirs is complete before it is read below and needs no
    // lock.
    std::thread([&] {
        const Handle other = OpenSession();
        EXPECT_FALSE(OpenUrl(other, server.url("/to-file")));
        theirs = ReadLastFailure();
    }).join();
    // 1 is CURLE_UNSUPPORTED_PROTOCOL, from the redirect to a file URL.
    EXPECT_EQ(theirs.error, 1u);
    EXPECT_NE(theirs.text.find("\"file\""), std::string::npos) << theirs.text;
    // The other thread's failure came later, yet this thread still reads its own.
    EXPECT_EQ(ReadLastFailure().text, mine.text);

    // An open clears the failure, so that what is on record after a fetch is
    // that fetch's, and tells what the response asked for.
    EXPECT_TRUE(OpenUrl(session, server.url("/busy")));
    // A 503 is still an answer, so the open gives a handle and records no error; the wait the
    // server asked for is available separately.
    EXPECT_EQ(InternetGetLastRetryAfter(), 5u);
    EXPECT_EQ(ReadLastFailure().error, 0u);
    EXPECT_EQ(ReadLastFailure().text, "");
}

// Runs the same strings through the check and through a real open, so the two cannot drift apart
// in what they accept.
TEST(WininetTest, ProxyCheckIsTheRuleTheSessionApplies)
{
    for (const char* proxy :
         {"proxy.test", "proxy.test:3128", "http://127.0.0.1:8080", "[::1]:1"}) {
        EXPECT_TRUE(InternetCheckProxyA(proxy)) << proxy;
        EXPECT_TRUE(Handle(InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PROXY, proxy, nullptr, 0)))
            << proxy;
    }
    for (const char* proxy : {"", "proxy.test:99999", "a b:80"}) {
        EXPECT_FALSE(InternetCheckProxyA(proxy)) << proxy;
        // Read before the InternetOpenA below, so the reason is the one left by the check.
        const LastFailure failure = ReadLastFailure();
        EXPECT_NE(failure.error, 0u) << proxy;
        EXPECT_FALSE(failure.text.empty()) << proxy;
        EXPECT_FALSE(Handle(InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PROXY, proxy, nullptr, 0)))
            << proxy;
    }
}

TEST(WininetTest, SequentialRequestsShareOneConnection)
{
    HttpServer server([](const HttpRequest& req) { return RespondWith(200, req.target); });
    const Handle session = OpenSession();
    // Each body is read to its end and its handle closed before the next open, which leaves the
    // connection free for reuse.
    for (const char* path : {"/one", "/two"}) {
        const Handle request = OpenUrl(session, server.url(path));
        ASSERT_TRUE(request);
        EXPECT_EQ(ReadAll(request).body, path);
    }
    EXPECT_EQ(server.connections(), 1);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].connection, 1);
}

TEST(WininetTest, ExplicitProxyGetsTheAbsoluteTarget)
{
    // The 203 and the body mark the answer as the proxy's. The host name need not resolve, because
    // a plain HTTP proxy is sent the whole URL and does the lookup itself.
    HttpServer proxy([](const HttpRequest&) { return RespondWith(203, "via proxy"); });
    const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
    const Handle session(
        InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PROXY, address.c_str(), nullptr, 0));
    ASSERT_TRUE(session);
    const Handle request = OpenUrl(session, "http://example.test/x");
    ASSERT_TRUE(request);
    EXPECT_EQ(StatusOf(request), 203u);
    EXPECT_EQ(ReadAll(request).body, "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "http://example.test/x");
}

// libcurl answers the proxy's first 407 with the credentials; that 407 is
// not the response. The proxy takes its time with the second answer, so an
// open that stopped at the first 407 would return it.
TEST(WininetTest, ProxyCredentialsAnswerTheProxysChallenge)
{
    const std::string good = "Basic YWxpY2U6czNjcmV0"; // alice:s3cret
    HttpServer proxy([&good](const HttpRequest& request) {
        const std::string credentials = request.header("Proxy-Authorization");
        if (credentials.empty() || credentials != good) {
            HttpResponse refusal = RespondWith(407, "log in first");
            refusal.headers.push_back({"Proxy-Authenticate", "Basic realm=\"test\""});
            return refusal;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return RespondWith(200, "via proxy");
    });
    const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
    // The right password ends in the page. The wrong one ends in the 407 itself, which is still
    // handed out as a response with status and body, while the failure is also put on record.
    for (const std::string password : {"s3cret", "wrong"}) {
        const Handle session(
            InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PROXY, address.c_str(), nullptr, 0));
        ASSERT_TRUE(session);
        // The length, 5, counts the characters without the terminating NUL. Both options are set
        // before the URL is opened, since the exchange with the proxy takes place during the open.
        ASSERT_TRUE(InternetSetOptionA(session.get(), INTERNET_OPTION_PROXY_USERNAME, "alice", 5));
        ASSERT_TRUE(InternetSetOptionA(session.get(), INTERNET_OPTION_PROXY_PASSWORD,
                                       password.data(), static_cast<DWORD>(password.size())));
        const Handle request = OpenUrl(session, "http://example.test/x");
        ASSERT_TRUE(request) << password;
        const bool right = password == "s3cret";
        EXPECT_EQ(StatusOf(request), right ? 200u : 407u) << password;
        EXPECT_EQ(ReadAll(request).body, right ? "via proxy" : "log in first") << password;
        if (!right) {
            const auto failure = ReadLastFailure();
            EXPECT_EQ(failure.error, 67u); // CURLE_LOGIN_DENIED
            EXPECT_EQ(failure.text, "proxy authentication failed at " + address);
        }
    }
    for (const HttpRequest& seen : proxy.requests())
        EXPECT_EQ(seen.header("Authorization"), ""); // nothing for the origin server
}

TEST(WininetTest, PreconfiguredAccessHonoursTheProxyEnvironment)
{
    HttpServer proxy([](const HttpRequest&) { return RespondWith(200, "via proxy"); });
    const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
    const ScopedEnv httpProxy("http_proxy", address);
    // Cleared so that an exemption set on the machine running the test cannot send the request
    // around the proxy.
    const ScopedEnv noProxy("no_proxy", "");

    const Handle session = OpenSession();
    const Handle request = OpenUrl(session, "http://example.test/y");
    ASSERT_TRUE(request);
    EXPECT_EQ(ReadAll(request).body, "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "http://example.test/y");
}

TEST(WininetTest, RequestsCarryTheAgentAndNoExtraHeaders)
{
    HttpServer server([](const HttpRequest&) { return RespondWith(200); });
    const Handle session = OpenSession();
    ASSERT_TRUE(OpenUrl(session, server.url("/")));
    // DWORD(-1) is the WinINet way of saying that the headers are NUL-terminated. The open is
    // refused, and the single recorded request below shows that nothing was sent for it.
    EXPECT_FALSE(OpenUrl(session, server.url("/"), "X-One: 1\r\n", DWORD(-1)));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("User-Agent"), kAgent);
}

TEST(WininetTest, UrlCredentialsGoToThatHostOnly)
{
    std::optional<HttpServer> other;
    try {
        other.emplace([](const HttpRequest&) { return RespondWith(200, "other host"); },
                      "127.0.0.2");
    } catch (const std::system_error& e) {
        GTEST_SKIP() << "no second loopback address: " << e.what();
    }
    HttpServer server([&](const HttpRequest& req) {
        return req.target == "/away" ? RedirectTo(other->url("/landing"))
                                     : RespondWith(200, "same host");
    });
    // The escapes stand for a colon in the user name and an at sign in the password. Written
    // plainly they would be taken for separators, so the client must split the URL first and
    // decode afterwards.
    const std::string userinfo = "http://us%3Aer:p%40ss@";
    const std::string hostPort = server.url("").substr(7);
    const Handle session = OpenSession();
    for (const char* path : {"/here", "/away"}) {
        const Handle request = OpenUrl(session, userinfo + hostPort + path);
        ASSERT_TRUE(request) << path;
        ReadAll(request);
    }
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& req : seen)
        EXPECT_EQ(req.header("Authorization"), "Basic dXM6ZXI6cEBzcw==") << req.target;
    // The redirected request did reach the second host, so the missing header means the
    // credentials were withheld, not that nothing was sent.
    ASSERT_EQ(other->requests().size(), 1u);
    EXPECT_EQ(other->requests()[0].header("Authorization"), "");
}

TEST(WininetTest, WrongHandlesAndQueriesAreRefused)
{
    HttpServer server([](const HttpRequest&) { return RespondWith(200, "x"); });
    EXPECT_FALSE(Handle(InternetOpenA(kAgent, 1, nullptr, nullptr, 0))) << "direct access type";
    EXPECT_FALSE(Handle(InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PROXY, nullptr, nullptr, 0)));
    EXPECT_FALSE(InternetCloseHandle(nullptr));

    const Handle session = OpenSession();
    const Handle request = OpenUrl(session, server.url("/"));
    ASSERT_TRUE(request);
    EXPECT_FALSE(OpenUrl(request, server.url("/"))) << "a request is no session";

    char buffer[8];
    DWORD n = 0;
    EXPECT_FALSE(InternetReadFile(session.get(), buffer, sizeof buffer, &n));
    EXPECT_FALSE(InternetReadFile(nullptr, buffer, sizeof buffer, &n));

    DWORD status = 0;
    // Two bytes are too few for a DWORD, so the query must refuse instead of writing past the
    // stated size.
    DWORD length = 2;
    EXPECT_FALSE(HttpQueryInfoA(request.get(), kStatusQuery, &status, &length, nullptr));
    // Set back to a sufficient size so that the next refusal is due to the missing number flag.
    length = sizeof status;
    EXPECT_FALSE(HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE, &status, &length, nullptr));
    EXPECT_FALSE(HttpQueryInfoA(session.get(), kStatusQuery, &status, &length, nullptr));
    // The refused calls must leave the request usable.
    EXPECT_EQ(StatusOf(request), 200u);
}

TEST(WininetTest, ClosingASessionClosesItsRequests)
{
    HttpServer server([](const HttpRequest&) { return RespondWith(200, BinaryBody(1 << 20)); });
    // Raw handles on purpose: a Handle for the request would close it again after the session had
    // already done so.
    HINTERNET session = InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    const std::string url = server.url("/");
    HINTERNET request = InternetOpenUrlA(session, url.c_str(), nullptr, 0, kFlags, 0);
    ASSERT_NE(request, nullptr);
    char buffer[4096];
    DWORD n = 0;
    // Reads 4,096 bytes of a 1 MiB body, so the session is closed while the transfer is
    // unfinished.
    ASSERT_TRUE(InternetReadFile(request, buffer, sizeof buffer, &n));
    EXPECT_TRUE(InternetCloseHandle(session)); // the request goes with it (LeakSanitizer checks)
}

// The time-outs, shortened to 1 s so that a test can wait them out.
class TimeoutTest : public ::testing::Test
{
protected:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kStall{1};
    // libcurl averages the speed over its last 5 s, so a stall after a burst
    // is seen up to 6 s late; still below the 30 s default alone.
    static constexpr std::chrono::seconds kBound{20};

    // Must take effect before a test opens its URL. gtest runs TearDown after a failed assertion
    // too, so the short limits do not leak into later tests.
    void SetUp() override { inet::SetTimeoutsForTesting({std::chrono::seconds(1), kStall}); }
    void TearDown() override { inet::SetTimeoutsForTesting({}); }
};

TEST_F(TimeoutTest, ASilentServerEndsTheOpen)
{
    // Listening but never accepting: the kernel takes the connection and the
    // request, and no answer ever comes.
    struct Socket
    {
        ~Socket() { ::close(fd); }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    } socket;
    ASSERT_GE(socket.fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(socket.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(socket.fd, 1), 0);
    ASSERT_EQ(::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&addr), &length), 0);

    const Handle session = OpenSession();
    const auto start = Clock::now();
    EXPECT_FALSE(OpenUrl(session, "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"))
        << "no handle: the collector reports -1";
    const auto took = Clock::now() - start;
    // The lower bound shows that the open really waited for the stall; the upper one shows that
    // the shortened limit ended it, not the default.
    EXPECT_GE(took, kStall);
    EXPECT_LT(took, kBound);
}

TEST_F(TimeoutTest, ABodyThatStopsEndsWithAShortReadThenAFailure)
{
    const std::string body = BinaryBody(10000);
    HttpServer server([&](const HttpRequest&) {
        // Half the promised body, then silence on an open connection.
        HttpResponse r = RespondWith(200, body.substr(0, 5000));
        // Promises 10,000 bytes while the body holds 5,000, so the client keeps waiting for the
        // rest.
        r.headers.emplace_back("Content-Length", std::to_string(body.size()));
        return r;
    });
    const Handle session = OpenSession();
    const Handle request = OpenUrl(session, server.url("/"));
    ASSERT_TRUE(request);
    const auto start = Clock::now();
    const Transcript t = ReadAll(request);
    const auto took = Clock::now() - start;
    EXPECT_TRUE(t.failed);
    // The 5,000 bytes that came are delivered as 4,096 + 904 before the failure is reported; the
    // stall must not swallow the partial buffer.
    EXPECT_EQ(t.sizes, (std::vector<DWORD>{4096, 904}));
    EXPECT_EQ(t.body, body.substr(0, 5000));
    EXPECT_GE(took, kStall);
    EXPECT_LT(took, kBound);
}

TEST_F(TimeoutTest, ASlowButSteadyServerIsNotCutOff)
{
    // libcurl takes the speed once per second of the monotonic clock and keeps
    // it until the next, so it may count a silence up to a second too long; a
    // 1 s stall would cut this transfer off. The request starts just before a
    // second turns and the answer comes just after it, the worst moment.
    constexpr std::chrono::seconds stall{3};
    // Replaces the limits from SetUp; TearDown resets these as well.
    inet::SetTimeoutsForTesting({std::chrono::seconds(1), stall});
    // A byte every 100 ms for 4 s: longer than the stall, never a second without data.
    const std::string body = BinaryBody(40);
    HttpServer server([&](const HttpRequest&) {
        // The request leaves about 30 ms before the second turns, so a 60 ms pause puts the answer
        // about 30 ms after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        HttpResponse r = RespondWith(200, body);
        r.pieceSize = 1;
        r.pieceDelay = std::chrono::milliseconds(100);
        return r;
    });
    const Handle session = OpenSession();
    const auto lead = std::chrono::milliseconds(30);
    // Rounds up after adding the lead, so the wake-up time is not already past. At 12.500 s the
    // target is 13 and the wake-up 12.970; at 12.980 s, 13 is too close, so the target is 14 and
    // the wake-up 13.970.
    const auto second =
        std::chrono::ceil<std::chrono::seconds>(Clock::now().time_since_epoch() + lead);
    std::this_thread::sleep_until(Clock::time_point(second - lead));
    const auto start = Clock::now();
    const Handle request = OpenUrl(session, server.url("/"));
    ASSERT_TRUE(request);
    const Transcript t = ReadAll(request);
    EXPECT_FALSE(t.failed);
    // One read collects the 40 bytes although they trickle in over about four seconds.
    EXPECT_EQ(t.sizes, (std::vector<DWORD>{40, 0}));
    EXPECT_EQ(t.body, body);
    // Makes sure the transfer outlasted the stall limit; a faster one would prove nothing about
    // it.
    EXPECT_GT(Clock::now() - start, stall);
}

} // namespace

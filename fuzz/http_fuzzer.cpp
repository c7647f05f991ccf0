// Fuzzed responses (status, headers, chunked framing, body, early close, or
// bytes of any shape behind the status line; coded bodies for a session that
// decodes) served by the loopback server to the internet layer. Properties: no crash; the open and
// the reads end within the shortened time-outs; reads keep their contract: a full buffer, a short
// read only at the end, false only on failure and then for good; a well-formed
// response gives back its status and exact body.
//
// Every request, a redirect's included, goes through the loopback server as
// the proxy, so no fuzzed Location can lead anywhere else.
#include "fuzz/check.h"
#include "inet/timeouts.h"
#include "inet/wininet.h"
#include "loopback/httpserver.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kStall{1};
// Generous beyond the time-outs, for the sanitizers on a loaded machine.
constexpr std::chrono::seconds kBound{15};

struct HandleCloser
{
    void operator()(InternetHandle* handle) const { InternetCloseHandle(handle); }
};
using Handle = std::unique_ptr<InternetHandle, HandleCloser>;

// The response the server gives to every request of the current input.
std::mutex g_lock;
loopback::HttpResponse g_response;

loopback::HttpServer& Server()
{
    static loopback::HttpServer server([](const loopback::HttpRequest&) {
        std::lock_guard lock(g_lock);
        return g_response;
    });
    return server;
}

struct Script
{
    loopback::HttpResponse response;
    bool wellFormed = false; // status, headers and framing all of the server's making
    bool decoding = false;   // the session decodes what --compressed asks for
    std::vector<DWORD> readSizes;
};

Script FromInput(FuzzedDataProvider& input)
{
    Script s;
    loopback::HttpResponse& r = s.response;
    r.close = true; // every input ends with the connection: no stall to wait out
    r.status = input.ConsumeIntegralInRange(0, 999);
    const bool raw = input.ConsumeBool();
    if (raw) {
        // Anything behind the status code: headers, framing and body of the input's making.
        r.reason = input.ConsumeRandomLengthString(4096);
    } else {
        r.reason = "R";
        const int headers = input.ConsumeIntegralInRange(0, 3);
        for (int i = 0; i < headers; ++i) {
            std::string name = input.ConsumeRandomLengthString(16);
            std::string value = input.ConsumeRandomLengthString(64);
            r.headers.emplace_back(std::move(name), std::move(value));
        }
        r.chunked = input.ConsumeBool();
        r.pieceSize = input.ConsumeIntegralInRange<std::size_t>(0, 5000);
        if (input.ConsumeBool())
            r.cutAfter = input.ConsumeIntegralInRange<std::size_t>(0, 20000);
        s.decoding = input.ConsumeBool();
        if (s.decoding) {
            // A coded body of the input's making.
            static const char* const codings[] = {"gzip", "deflate", "br", "zstd", "identity"};
            r.headers.emplace_back("Content-Encoding", codings[input.ConsumeIntegralInRange(0, 4)]);
            r.body = input.ConsumeRandomLengthString(4096);
        } else {
            r.body = std::string(input.ConsumeIntegralInRange<std::size_t>(0, 20000), 'b');
            for (std::size_t i = 0; i < r.body.size(); ++i)
                r.body[i] = static_cast<char>(i * 31 + i / 251);
        }
        s.wellFormed =
            headers == 0 && !s.decoding && (r.status == 200 || r.status == 299) && !r.cutAfter;
    }
    const int reads = input.ConsumeIntegralInRange(1, 8);
    for (int i = 0; i < reads; ++i)
        s.readSizes.push_back(input.ConsumeIntegralInRange<DWORD>(1, 9000));
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    inet::SetTimeoutsForTesting({std::chrono::seconds(1), kStall});
    const std::string proxy = "http://127.0.0.1:" + std::to_string(Server().port());
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        setenv(name, proxy.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const Script script = FromInput(input);
    {
        std::lock_guard lock(g_lock);
        g_response = script.response;
    }

    const auto start = Clock::now();
    const Handle session(
        InternetOpenA("SkimletFuzz", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    FUZZ_CHECK(session, "no session");
    if (script.decoding) {
        const DWORD on = 1;
        const std::uint64_t limit = 1 << 20; // a coded body of 4 KiB may unpack far beyond
        InternetSetOptionA(session.get(), INTERNET_OPTION_HTTP_DECODING, &on, sizeof on);
        InternetSetOptionA(session.get(), INTERNET_OPTION_MAX_BODY, &limit, sizeof limit);
    }
    const Handle request(InternetOpenUrlA(session.get(), "http://fuzz.test/page", nullptr, 0,
                                          INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0));
    if (!request) {
        FUZZ_CHECK(!script.wellFormed, "a well-formed response was not opened");
        FUZZ_CHECK(Clock::now() - start < kBound, "the open took too long");
        return 0;
    }
    DWORD status = 0;
    DWORD length = sizeof status;
    const bool hasStatus = HttpQueryInfoA(
        request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr);
    if (script.wellFormed)
        FUZZ_CHECK(hasStatus && status == static_cast<DWORD>(script.response.status), "status %u",
                   status);

    std::string body;
    bool ended = false;
    bool failed = false;
    std::vector<char> buffer;
    // The input's read sizes in turn, until the body ends or fails, and then two more.
    for (std::size_t i = 0, after = 0; after < 2 && i < 100000; ++i) {
        const DWORD asked = script.readSizes[i % script.readSizes.size()];
        buffer.assign(asked, '\0');
        DWORD got = 12345;
        const bool ok = InternetReadFile(request.get(), buffer.data(), asked, &got);
        if (failed) {
            FUZZ_CHECK(!ok && got == 0, "a read after a failure did not fail");
        } else if (ended) {
            FUZZ_CHECK(ok && got == 0, "a read after the end gave bytes or failed");
        } else if (!ok) {
            FUZZ_CHECK(got == 0, "a failed read delivered %u bytes", got);
            failed = true;
        } else {
            FUZZ_CHECK(got <= asked, "%u bytes into a buffer of %u", got, asked);
            body.append(buffer.data(), got);
            // A short read is the end, or hands out what came before a failure.
            if (got < asked) {
                DWORD more = 0;
                char probe[16];
                const bool next = InternetReadFile(request.get(), probe, sizeof probe, &more);
                FUZZ_CHECK(!next || more == 0, "bytes after a short read of %u", got);
                ended = next;
                failed = !next;
            }
        }
        if (ended || failed)
            ++after;
    }
    FUZZ_CHECK(ended || failed, "the body never ended");
    FUZZ_CHECK(Clock::now() - start < kBound, "the fetch took too long");
    if (script.wellFormed) {
        FUZZ_CHECK(ended, "a well-formed body failed");
        FUZZ_CHECK(body == script.response.body, "body of %zu bytes, sent %zu", body.size(),
                   script.response.body.size());
    }
    return 0;
}

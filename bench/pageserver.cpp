// Serves the benchmark pages on 127.0.0.1 (port chosen by the system, printed
// on stdout) until SIGTERM or SIGINT, or for at most SECONDS:
//   /big/64, /big/256   pages of 64 and 256 MiB, markers at the end
//   /small/1 ... /small/1000   pages of 2 KiB whose values are 1 ... 1000
//   /slow/1 ... /slow/100      the same pages, each answered after 50 ms, as a
//                              real quote service takes tens of milliseconds
//   /tenth/1 ... /tenth/100    the same, but every tenth page after 1 s
//   /first/1 ... /first/100    the same, but the first ten pages after 1 s: one
//                              slow site at the head of a list sorted by site
#include "bench/pages.h"
#include "loopback/httpserver.h"

#include <malloc.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <thread>

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr int kSmallPages = 1000;
constexpr int kSlowPages = 100;
constexpr std::chrono::milliseconds kSlowDelay{50};
constexpr std::chrono::milliseconds kSlowerDelay{1000};

// How long a slow page of these paths waits before its answer.
std::chrono::milliseconds DelayOf(const std::string& target)
{
    const auto number = [&](std::size_t prefix) { return std::atoi(target.c_str() + prefix); };
    if (target.starts_with("/tenth/"))
        return number(7) % 10 == 0 ? kSlowerDelay : kSlowDelay;
    if (target.starts_with("/first/"))
        return number(7) <= 10 ? kSlowerDelay : kSlowDelay;
    if (target.starts_with("/slow/"))
        return kSlowDelay;
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    const long seconds = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: pageserver SECONDS\n");
        return 2;
    }
    // Each answer copies its page. Page faults are what a fresh 256 MiB copy
    // costs most, so freed memory is kept in the heap and the next copy reuses
    // it: no mmap per allocation, no trimming, one arena for all threads.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    mallopt(M_ARENA_MAX, 1);

    // Blocked before the server's threads start, so they inherit the mask and
    // only the wait below takes these signals.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::map<std::string, loopback::HttpResponse> pages;
    for (const std::size_t mib : {64, 256})
        pages["/big/" + std::to_string(mib)].body = bench::MakePage(mib * kMiB, "12.5");
    for (int n = 1; n <= kSmallPages; ++n)
        pages["/small/" + std::to_string(n)].body = bench::MakePage(2048, std::to_string(n));
    for (int n = 1; n <= kSlowPages; ++n)
        for (const char* kind : {"/slow/", "/tenth/", "/first/"})
            pages[kind + std::to_string(n)] = pages["/small/" + std::to_string(n)];

    loopback::HttpServer server([&pages](const loopback::HttpRequest& request) {
        const auto page = pages.find(request.target);
        // Each connection has a thread of its own, so slow pages delay only
        // their own connection.
        std::this_thread::sleep_for(DelayOf(request.target));
        if (page != pages.end())
            return page->second;
        loopback::HttpResponse missing;
        missing.status = 404;
        missing.reason = "Not Found";
        return missing;
    });
    std::printf("%u\n", server.port());
    std::fflush(stdout);

    const timespec limit{seconds, 0};
    sigtimedwait(&stop, nullptr, &limit);
    return 0;
}

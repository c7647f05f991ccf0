// Two parts of the collector timed on their own:
//   skimbench fetch URL          one page fetch (TSkimlet::FetchURL) into dump.htm,
//                                which is removed afterwards, as `curl -o` + `rm`
//   skimbench scan MIB ROUNDS    the marker cut of a run against glibc memmem over
//                                the same page in memory; prints medians
//   skimbench search MIB ROUNDS  the cut's search for a 5-byte marker absent from
//                                the page, of each kind this processor runs, and
//                                memmem, against a read of the same bytes (memchr
//                                for a byte that is not there); prints medians
#include "bench/pages.h"
#include "skimlet/markercut.h"
#include "skimlet/skimlet.h"
#include "skimlet/substring.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Fetch(const char* url)
{
    TSkimlet collector(nullptr);
    HINTERNET session = InternetOpenA("Skimlet", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    const bool fetched = session && collector.FetchURL(session, url, "dump.htm", 0);
    InternetCloseHandle(session);
    std::remove("dump.htm");
    return fetched ? 0 : 1;
}

template <typename Work> double MedianSeconds(int rounds, Work work)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int Scan(std::size_t mib, int rounds)
{
    const std::string page = bench::MakePage(mib * 1024 * 1024, "12.5");
    bool right = true;
    const double cut = MedianSeconds(rounds, [&] {
        const auto value = CutValue(page, bench::kFirst, bench::kFrom, bench::kTo);
        right = right && value && *value == "12.5";
    });
    const double search = MedianSeconds(rounds, [&] {
        const void* found =
            memmem(page.data(), page.size(), bench::kFirst.data(), bench::kFirst.size());
        right = right && found;
    });
    if (!right) {
        std::fprintf(stderr, "skimbench: the page did not give its value\n");
        return 1;
    }
    const double gib = static_cast<double>(page.size()) / (1024.0 * 1024 * 1024);
    std::printf("marker cut    %zu MiB: median %7.1f ms  %6.2f GiB/s\n", mib, cut * 1e3, gib / cut);
    std::printf("glibc memmem  %zu MiB: median %7.1f ms  %6.2f GiB/s\n", mib, search * 1e3,
                gib / search);
    std::printf("throughput, marker cut / memmem: %.2fx\n", search / cut);
    return 0;
}

int Search(std::size_t mib, int rounds)
{
    const std::string page = bench::MakePage(mib * 1024 * 1024, "12.5");
    const std::string_view marker = "</TH>"; // '<' every few dozen bytes, '>' too
    const double gib = static_cast<double>(page.size()) / (1024.0 * 1024 * 1024);
    bool right = true;
    const double read = MedianSeconds(
        rounds, [&] { right = right && std::memchr(page.data(), '\x01', page.size()) == nullptr; });
    std::printf("read (memchr)   %zu MiB: median %7.1f ms  %6.2f GiB/s\n", mib, read * 1e3,
                gib / read);
    const auto report = [&](const char* name, double seconds) {
        std::printf("%-15s %zu MiB: median %7.1f ms  %6.2f GiB/s  %.2f of read speed\n", name, mib,
                    seconds * 1e3, gib / seconds, read / seconds);
    };
    report("glibc memmem", MedianSeconds(rounds, [&] {
               right = right && !memmem(page.data(), page.size(), marker.data(), marker.size());
           }));
    const std::pair<SearchKind, const char*> kinds[] = {{SearchKind::Sse2, "search sse2"},
                                                        {SearchKind::Avx2, "search avx2"}};
    for (const auto& [kind, name] : kinds)
        if (SearchKindAvailable(kind))
            report(name, MedianSeconds(rounds, [&, kind = kind] {
                       right = right && FindSubstringWith(kind, page, marker) == std::string::npos;
                   }));
    report("search (cut)", MedianSeconds(rounds, [&] {
               right = right && FindSubstring(page, marker) == std::string::npos;
           }));
    if (!right) {
        std::fprintf(stderr, "skimbench: a search found what is not there\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "fetch") == 0)
        return Fetch(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "scan") == 0)
        return Scan(std::strtoul(argv[2], nullptr, 10), std::max(1, std::atoi(argv[3])));
    if (argc == 4 && std::strcmp(argv[1], "search") == 0)
        return Search(std::strtoul(argv[2], nullptr, 10), std::max(1, std::atoi(argv[3])));
    std::fprintf(stderr,
                 "usage: skimbench fetch URL | skimbench scan MIB ROUNDS | skimbench search MIB "
                 "ROUNDS\n");
    return 2;
}

#include "skimlet/substring.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SKIMLET_X86 1
#endif

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Needles longer than this go to memmem, whose two-way search is linear and
// already near memory speed for them.
constexpr std::size_t kLongestFiltered = 64;

std::size_t Portable(std::string_view text, std::string_view needle)
{
    const void* found = memmem(text.data(), text.size(), needle.data(), needle.size());
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : kNone;
}

// A page made to pass the filter at every byte ("aaaa" for "a..a") would make
// the check quadratic: past a budget of failed checks, memmem takes the rest.
bool OverBudget(std::size_t failed, std::size_t scanned)
{
    return failed > 64 + scanned / 8;
}

// The positions from `at` on that the vector loop left, with memmem.
std::size_t Rest(std::string_view text, std::string_view needle, std::size_t at)
{
    const std::size_t found = Portable(text.substr(at), needle);
    return found == kNone ? kNone : at + found;
}

// How common a byte is in web pages, from 0 (most) up: the filter compares
// the needle's two rarest bytes, so that `</TH>` in lower-case HTML is looked
// for as "TH", not as '<' and '>', which every `</td>` has.
constexpr std::string_view kByCommonness =
    " etaoinsrhldcumfpgwybvk<>/\"=.,-:;_0123456789\n\t\rx#&!?()'jqzETAOINSRHLDCUMFPGWYBVKXJQZ";

int Rarity(char byte)
{
    const std::size_t rank = kByCommonness.find(byte);
    return rank == std::string_view::npos ? static_cast<int>(kByCommonness.size())
                                          : static_cast<int>(rank);
}

// The offsets in the needle of the two bytes the filter compares: the rarest
// byte, and the rarest that differs from it (or another offset when all are
// the same byte).
struct Probe
{
    std::size_t first = 0;
    std::size_t second = 0;
};

Probe ChooseProbe(std::string_view needle)
{
    Probe probe;
    for (std::size_t i = 1; i < needle.size(); ++i)
        if (Rarity(needle[i]) > Rarity(needle[probe.first]))
            probe.first = i;
    probe.second = probe.first == 0 ? needle.size() - 1 : 0;
    int best = -1;
    for (std::size_t i = 0; i < needle.size(); ++i) {
        if (needle[i] != needle[probe.first] && Rarity(needle[i]) > best) {
            probe.second = i;
            best = Rarity(needle[i]);
        }
    }
    return probe;
}

#ifdef SKIMLET_X86

// Candidates in mask (bit b: the needle at `at + b`), checked in order.
bool Check(const char* text, std::string_view needle, std::size_t at, unsigned mask,
           std::size_t& failed, std::size_t& found)
{
    while (mask != 0) {
        const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
        if (std::memcmp(text + at + bit, needle.data(), needle.size()) == 0) {
            found = at + bit;
            return true;
        }
        ++failed;
        mask &= mask - 1;
    }
    return false;
}

// The vector loops stop at the first block with a candidate and make no
// call, so that the needle's bytes stay in registers; `limit`: the first
// block they may not read.

__attribute__((target("sse2"))) std::size_t NextBlock16(const char* data, std::size_t at,
                                                        std::size_t limit, const Probe& probe,
                                                        char a, char b, unsigned& mask)
{
    const __m128i first = _mm_set1_epi8(a);
    const __m128i second = _mm_set1_epi8(b);
    for (; at < limit; at += 16) {
        const __m128i atFirst = _mm_cmpeq_epi8(
            first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + probe.first)));
        const __m128i atSecond = _mm_cmpeq_epi8(
            second, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + probe.second)));
        mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(atFirst, atSecond)));
        if (mask != 0)
            return at;
    }
    return at;
}

__attribute__((target("avx2"))) std::size_t NextBlock32(const char* data, std::size_t at,
                                                        std::size_t limit, const Probe& probe,
                                                        char a, char b, unsigned& mask)
{
    const __m256i first = _mm256_set1_epi8(a);
    const __m256i second = _mm256_set1_epi8(b);
    for (; at < limit; at += 32) {
        const __m256i atFirst = _mm256_cmpeq_epi8(
            first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + probe.first)));
        const __m256i atSecond = _mm256_cmpeq_epi8(
            second, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + probe.second)));
        mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(atFirst, atSecond)));
        if (mask != 0)
            return at;
    }
    return at;
}

template <std::size_t kWidth, typename NextBlock>
std::size_t Filtered(std::string_view text, std::string_view needle, NextBlock nextBlock)
{
    const std::size_t n = needle.size();
    const Probe probe = ChooseProbe(needle);
    // Both loads of a block stay inside the text.
    const std::size_t limit =
        text.size() >= n - 1 + kWidth ? text.size() - (n - 1) - kWidth + 1 : 0;
    std::size_t failed = 0;
    std::size_t at = 0;
    while (at < limit) {
        unsigned mask = 0;
        at = nextBlock(text.data(), at, limit, probe, needle[probe.first], needle[probe.second],
                       mask);
        if (at >= limit)
            break;
        std::size_t found = kNone;
        if (Check(text.data(), needle, at, mask, failed, found))
            return found;
        at += kWidth;
        if (OverBudget(failed, at))
            break;
    }
    return Rest(text, needle, std::min(at, limit));
}

std::size_t Sse2(std::string_view text, std::string_view needle)
{
    return Filtered<16>(text, needle, NextBlock16);
}

std::size_t Avx2(std::string_view text, std::string_view needle)
{
    return Filtered<32>(text, needle, NextBlock32);
}

#endif

} // namespace

bool SearchKindAvailable(SearchKind kind)
{
    switch (kind) {
    case SearchKind::Portable:
        return true;
#ifdef SKIMLET_X86
    case SearchKind::Sse2:
        return __builtin_cpu_supports("sse2");
    case SearchKind::Avx2:
        return __builtin_cpu_supports("avx2");
#else
    case SearchKind::Sse2:
    case SearchKind::Avx2:
        return false;
#endif
    }
    return false;
}

std::size_t FindSubstringWith(SearchKind kind, std::string_view text, std::string_view needle)
{
    if (needle.empty() || needle.size() > text.size())
        return kNone;
    // memchr is a vector search already.
    if (needle.size() == 1) {
        const void* found = std::memchr(text.data(), needle.front(), text.size());
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
                     : kNone;
    }
    if (needle.size() > kLongestFiltered)
        kind = SearchKind::Portable;
    switch (kind) {
#ifdef SKIMLET_X86
    case SearchKind::Sse2:
        return Sse2(text, needle);
    case SearchKind::Avx2:
        return Avx2(text, needle);
#endif
    default:
        return Portable(text, needle);
    }
}

std::size_t FindSubstring(std::string_view text, std::string_view needle)
{
    // Asked once: the processor does not change.
    static const SearchKind best = SearchKindAvailable(SearchKind::Avx2)   ? SearchKind::Avx2
                                   : SearchKindAvailable(SearchKind::Sse2) ? SearchKind::Sse2
                                                                           : SearchKind::Portable;
    return FindSubstringWith(best, text, needle);
}

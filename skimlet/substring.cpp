#include "skimlet/substring.h"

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

#ifdef SKIMLET_X86

// Candidates in mask (bit b: position at + b), checked in order.
template <typename Mask>
bool Check(const char* text, std::string_view needle, std::size_t at, Mask mask,
           std::size_t& failed, std::size_t& found)
{
    while (mask != 0) {
        const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
        // The first and last bytes matched already.
        if (std::memcmp(text + at + bit + 1, needle.data() + 1, needle.size() - 2) == 0) {
            found = at + bit;
            return true;
        }
        ++failed;
        mask &= mask - 1;
    }
    return false;
}

__attribute__((target("sse2"))) std::size_t Sse2(std::string_view text, std::string_view needle)
{
    const std::size_t n = needle.size();
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    const char* data = text.data();
    std::size_t failed = 0;
    std::size_t at = 0;
    for (; at + n - 1 + 16 <= text.size(); at += 16) {
        const __m128i atFirst =
            _mm_cmpeq_epi8(first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)));
        const __m128i atLast = _mm_cmpeq_epi8(
            last, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + n - 1)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(atFirst, atLast)));
        std::size_t found = kNone;
        if (mask != 0 && Check(data, needle, at, mask, failed, found))
            return found;
        if (OverBudget(failed, at))
            break;
    }
    return Rest(text, needle, at);
}

__attribute__((target("avx2"))) std::size_t Avx2(std::string_view text, std::string_view needle)
{
    const std::size_t n = needle.size();
    const __m256i first = _mm256_set1_epi8(needle.front());
    const __m256i last = _mm256_set1_epi8(needle.back());
    const char* data = text.data();
    std::size_t failed = 0;
    std::size_t at = 0;
    for (; at + n - 1 + 32 <= text.size(); at += 32) {
        const __m256i atFirst = _mm256_cmpeq_epi8(
            first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at)));
        const __m256i atLast = _mm256_cmpeq_epi8(
            last, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + n - 1)));
        const auto mask =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(atFirst, atLast)));
        std::size_t found = kNone;
        if (mask != 0 && Check(data, needle, at, mask, failed, found))
            return found;
        if (OverBudget(failed, at))
            break;
    }
    return Rest(text, needle, at);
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

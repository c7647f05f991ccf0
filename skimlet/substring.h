// A substring search for the marker cut that keeps near the speed of memory
// for short needles whose first byte is common in the text: a vector compare
// of two of the needle's bytes (its rarest in web pages) picks the
// candidates, memcmp checks them.
#pragma once

#include <cstddef>
#include <string_view>

// The instruction sets the search can use; the best one this processor has
// is chosen at run time.
enum class SearchKind
{
    Portable, // the C library's memmem
    Sse2,
    Avx2,
};

// Whether this processor (and this build) can run a search of that kind.
bool SearchKindAvailable(SearchKind kind);

// Where needle first occurs in text; std::string_view::npos when it does not,
// or when needle is empty.
std::size_t FindSubstring(std::string_view text, std::string_view needle);

// The same search of a given kind, which must be available: for tests and
// benchmarks.
std::size_t FindSubstringWith(SearchKind kind, std::string_view text, std::string_view needle);

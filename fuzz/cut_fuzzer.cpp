// The marker cut against a plain reference written from the algorithm's words:
// 1-based positions, an empty marker or one longer than the text never found,
// each search starting where the previous cut ended. Any bytes, zero included.
// The reference also judges the substring search under the cut, of every kind
// this processor runs, for each marker and for a piece of the page itself.
#include "fuzz/check.h"
#include "skimlet/markercut.h"
#include "skimlet/skimlet.h"
#include "skimlet/substring.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

// 1-based position of the first occurrence of marker in text; 0 for none.
std::size_t Pos(const std::string& marker, const std::string& text)
{
    if (marker.empty() || marker.size() > text.size())
        return 0;
    for (std::size_t p = 1; p + marker.size() - 1 <= text.size(); ++p) {
        if (text.compare(p - 1, marker.size(), marker) == 0)
            return p;
    }
    return 0;
}

std::optional<std::string> ReferenceCut(std::string text, const std::string& first,
                                        const std::string& from, const std::string& to)
{
    std::size_t p = Pos(first, text);
    if (p == 0)
        return std::nullopt;
    text.erase(0, p + first.size() - 1);
    p = Pos(from, text);
    if (p == 0)
        return std::nullopt;
    text.erase(0, p + from.size() - 1);
    p = Pos(to, text);
    if (p == 0)
        return std::nullopt;
    return text.substr(0, p - 1);
}

// The collector's cut, called in one place.
std::optional<std::string_view> Cut(std::string_view page, const std::string& first,
                                    const std::string& from, const std::string& to)
{
    return CutValue(page, first, from, to);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // Short markers, so that they occur in the page often enough to matter.
    const std::string first = input.ConsumeRandomLengthString(16);
    const std::string from = input.ConsumeRandomLengthString(16);
    const std::string to = input.ConsumeRandomLengthString(16);
    const std::string page = input.ConsumeRemainingBytesAsString();

    const auto expected = ReferenceCut(page, first, from, to);
    const auto got = Cut(page, first, from, to);
    FUZZ_CHECK(got.has_value() == expected.has_value(), "found %d, the reference %d",
               got.has_value(), expected.has_value());
    if (got) {
        FUZZ_CHECK(*got == *expected, "value of %zu bytes, the reference's %zu", got->size(),
                   expected->size());
        FUZZ_CHECK(got->data() >= page.data() &&
                       got->data() + got->size() <= page.data() + page.size(),
                   "the value does not point into the page");
    }
    const std::size_t start = page.empty() ? 0 : first.size() % page.size();
    const std::string piece = page.substr(start, from.size() * 5); // up to 75 bytes
    for (const SearchKind kind : {SearchKind::Portable, SearchKind::Sse2, SearchKind::Avx2}) {
        if (!SearchKindAvailable(kind))
            continue;
        for (const std::string* needle : {&first, &from, &to, &piece}) {
            const std::size_t at = Pos(*needle, page);
            const std::size_t got = FindSubstringWith(kind, page, *needle);
            FUZZ_CHECK(got == (at == 0 ? std::string::npos : at - 1),
                       "search of kind %d for %zu bytes: %zu, the reference %zu",
                       static_cast<int>(kind), needle->size(), got, at);
        }
    }
    return 0;
}

// Markers checked against pages: the collector's cut with them, why it finds
// nothing, and whether it yields every example's value.
#include "skimlet/suggest/verify.h"

#include "skimlet/markercut.h"
#include "skimlet/suggest.h"

#include <string>
#include <utility>

namespace suggest {

bool CutsAll(const std::vector<Placed>& examples, const TMarkers& markers)
{
    for (std::size_t i = 0; i < examples.size(); ++i) {
        const Placed& example = examples[i];
        const auto cut = CutWith(example.page, markers);
        if (!cut || *cut != example.value ||
            (i == 0 && cut->data() != example.page.data() + example.v))
            return false;
    }
    return true;
}

} // namespace suggest

std::optional<std::string_view> CutWith(std::string_view page, const TMarkers& markers)
{
    return CutValue(page, markers.ScanFirst, markers.ScanFrom, markers.ScanTo);
}

std::string WhyNoCut(std::string_view page, const TMarkers& markers)
{
    const std::pair<const char*, const std::string*> steps[] = {
        {"ScanFirst", &markers.ScanFirst},
        {"ScanFrom", &markers.ScanFrom},
        {"ScanTo", &markers.ScanTo},
    };
    const char* previous = nullptr;
    for (const auto& [name, marker] : steps) {
        if (marker->empty())
            return std::string(name) + " is empty";
        const auto at = FindMarker(page, *marker);
        if (!at)
            return std::string(name) + " \"" + *marker + "\" " +
                   (previous ? std::string("is not found after ") + previous
                             : "is not in the page");
        page.remove_prefix(*at + marker->size());
        previous = name;
    }
    return {};
}

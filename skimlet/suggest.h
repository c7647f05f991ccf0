// Markers by example: the three markers that make the collector's cut of a
// page yield exactly a value the user saw in it.
//
// The markers are chosen to outlast a refresh of the page: they hold no digits
// and no zero bytes where the page allows, none is whitespace only, and each is
// as short as it can be while still found at the right place. ScanFirst is a
// label-like anchor before the value, ScanFrom the nearest stable text right
// before the value, ScanTo the text right after it. Every suggestion has been
// checked by running the cut over the page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TMarkers
{
    std::string ScanFirst;
    std::string ScanFrom;
    std::string ScanTo;

    bool operator==(const TMarkers&) const = default;
};

// One place where the value occurs: its byte offset in the page, its line
// (counted from 1) and up to 40 bytes of that line on either side of it.
struct TOccurrence
{
    std::size_t Offset = 0;
    std::size_t Line = 0;
    std::string Context;
};

struct TSuggestion
{
    enum TOutcome
    {
        Found,      // Markers cut the chosen occurrence
        Absent,     // the value is empty or not in the page
        Ambiguous,  // several occurrences and no (valid) choice among them
        Uncuttable, // no three markers can cut this occurrence, e.g. at the page's edge
    };

    TOutcome Outcome = Absent;
    TMarkers Markers;
    // Every occurrence of the value, in page order.
    std::vector<TOccurrence> Occurrences;
    // Why nothing was found; empty when Outcome is Found.
    std::string Reason;
};

// Suggests markers for the nth occurrence of value in page (counted from 1);
// nth 0 means the only one, and several occurrences then make it Ambiguous.
TSuggestion SuggestMarkers(std::string_view page, std::string_view value, std::size_t nth = 0);

// The collector's cut of page with the given markers, as a run makes it; none
// when a marker is empty or not found. The result points into page.
std::optional<std::string_view> CutWith(std::string_view page, const TMarkers& markers);

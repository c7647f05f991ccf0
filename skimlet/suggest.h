// Markers by example: the three markers that make the collector's cut of a
// page yield exactly a value the user saw in it, and, as far as one page can
// tell, the same field on the other pages made from the same template.
//
// The markers are chosen to outlast a refresh and a change of page: markup
// (tags, attribute names, fixed labels) before short fixed text, no text that
// looks like it belongs to this page alone (attribute values such as links and
// descriptions, long texts, identifiers), no digits and no zero bytes where
// the page allows, none whitespace only, and each short. Where ScanFrom is
// first found right before the value and says where it stands (a tag with
// attributes, <title>, a label), ScanFirst is the start of the markup
// (<head>, <html>), which every page of a site has. With several examples,
// text that differs between them is never part of a marker. Every suggestion
// has been checked by running the cut over each example page.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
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
// (counted from 1) and up to 40 bytes of that line on either side of it,
// where in that context the value starts, which occurrence it is (counted
// from 1, as --nth takes it) and whether it stands inside a longer word
// (Assert in AssertionError).
struct TOccurrence
{
    std::size_t Offset = 0;
    std::size_t Line = 0;
    std::string Context;
    std::size_t At = 0;
    std::size_t Nth = 0;
    bool InWord = false;
};

// A page and the value the markers must cut out of it; Nth as for
// SuggestMarkers (for the first example only: on the others, the occurrence
// whose surroundings match the first example's best is taken).
struct TExample
{
    std::string_view Page;
    std::string_view Value;
    std::size_t Nth = 0;
};

// How many occurrences a suggestion lists; the count covers all of them.
constexpr std::size_t kListedOccurrences = 20;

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
    // The first example's value as its page holds it: the bytes of the value
    // given as a browser shows it (129,00&nbsp;&euro; for "129,00 €").
    std::string Value;
    // How often the value (of the first example) occurs in its page, how
    // often inside a longer word, and the first kListedOccurrences of those
    // places: whole words first, then those inside words, each in page order.
    std::size_t Count = 0;
    std::size_t InWords = 0;
    std::vector<TOccurrence> Occurrences;
    // Why nothing was found; empty when Outcome is Found.
    std::string Reason;
};

// Suggests markers for the nth occurrence of value in page (counted from 1);
// nth 0 means the only one, and several occurrences then make it Ambiguous.
// A value whose bytes are not in the page is looked for as the browser shows
// the page: references decoded, white space and no-break spaces as one space.
TSuggestion SuggestMarkers(std::string_view page, std::string_view value, std::size_t nth = 0);

// Markers that cut each example's value out of its page. A failure of any
// example after the first names it ("example 2: ..."). With several examples
// and no Nth, the occurrence whose place in the layout all of them share (or,
// for a value that occurs a few times only, any occurrence) and whose markers
// hold on all of them is taken; Ambiguous when several hold.
TSuggestion SuggestMarkers(std::span<const TExample> examples);

// Calls visit for each occurrence of value in page, in page order, keeping
// none of them: for listing every candidate of a value that is everywhere.
void VisitOccurrences(std::string_view page, std::string_view value,
                      const std::function<void(const TOccurrence&)>& visit);

// The collector's cut of page with the given markers, as a run makes it; none
// when a marker is empty or not found. The result points into page.
std::optional<std::string_view> CutWith(std::string_view page, const TMarkers& markers);

// Why a value that markers cut is unlike the values it should resemble: it
// holds a '<' or a line break where they do not, or is longer than four times
// their longest plus 20 bytes. `like` are the examples' values, or with
// `most` the values cut out of all pages checked, of which most must share a
// trait for its lack to count. Empty when the value is like them.
std::string Doubt(std::string_view value, std::span<const std::string_view> like,
                  bool most = false);

// Why the markers cut nothing out of page, marker by marker, for instance
// 'ScanFrom "<b>" is not found after ScanFirst'; empty when they cut a value.
std::string WhyNoCut(std::string_view page, const TMarkers& markers);

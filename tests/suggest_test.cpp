// Markers by example over real-looking pages: each suggestion must cut exactly
// the value, and keep cutting the new value once the page has refreshed.
#include "skimlet/suggest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

using namespace std::string_literals;

namespace {

// A page in which "@V@" stands for the value and "@T@" for a figure that
// changes with every refresh.
std::string Fill(std::string page, const std::string& value, const std::string& time)
{
    for (const auto& [mark, text] : {std::pair{"@V@"s, value}, std::pair{"@T@"s, time}}) {
        for (auto at = page.find(mark); at != std::string::npos;
             at = page.find(mark, at + text.size()))
            page.replace(at, mark.size(), text);
    }
    return page;
}

const std::string kQuotePage =
    "<HTML><HEAD><TITLE>INTL quote</TITLE></HEAD>\r\n<BODY>\r\n<TABLE BORDER=1>\r\n"
    "<TR><TD>Symbol</TD><TD NOWRAP>&nbsp;INTL</TD></TR>\r\n"
    "<TR><TD>Last</TD><TD NOWRAP>&nbsp;@V@</TD></TR>\r\n"
    "<TR><TD>Change</TD><TD NOWRAP>&nbsp;+0.@T@</TD></TR>\r\n</TABLE>\r\n</BODY></HTML>\r\n";

struct Found
{
    const char* name;
    std::string page;
    std::string value, refreshedValue;
    std::size_t nth;
    std::string firstMarker; // expected ScanFirst, when the rules pin it down
};

std::ostream& operator<<(std::ostream& out, const Found& row)
{
    return out << row.name;
}

class SuggestFound : public testing::TestWithParam<Found>
{};

TEST_P(SuggestFound, CutsTheValueAndKeepsCuttingAfterARefresh)
{
    const Found& row = GetParam();
    const std::string page = Fill(row.page, row.value, "0931");
    const TSuggestion suggestion = SuggestMarkers(page, row.value, row.nth);
    ASSERT_EQ(suggestion.Outcome, TSuggestion::Found) << suggestion.Reason;
    EXPECT_TRUE(suggestion.Reason.empty());
    const TMarkers& markers = suggestion.Markers;

    const std::size_t offset = suggestion.Occurrences.at(row.nth == 0 ? 0 : row.nth - 1).Offset;
    const auto cut = CutWith(page, markers);
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, row.value);
    EXPECT_EQ(cut->data(), page.data() + offset) << "another occurrence was cut";

    for (const std::string& marker : {markers.ScanFirst, markers.ScanFrom, markers.ScanTo}) {
        EXPECT_FALSE(marker.empty());
        EXPECT_FALSE(std::all_of(marker.begin(), marker.end(), isspace)) << "'" << marker << "'";
        EXPECT_EQ(marker.find_first_of("0123456789\0"s), std::string::npos)
            << "'" << marker << "' holds a figure or a zero byte";
    }
    if (!row.firstMarker.empty()) {
        EXPECT_EQ(markers.ScanFirst, row.firstMarker);
    }

    const std::string refreshed = Fill(row.page, row.refreshedValue, "1047");
    EXPECT_EQ(CutWith(refreshed, markers).value_or("(no value)"), row.refreshedValue)
        << markers.ScanFirst << " | " << markers.ScanFrom << " | " << markers.ScanTo;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, SuggestFound,
    testing::Values(
        Found{"QuoteTable", kQuotePage, "23.47", "23.61", 0, "<TD>Last</TD>"},
        Found{"SecondOfTwo",
              "<table><tr><th>Open</th><td>12.5</td></tr>\n"
              "<tr><th>Last</th><td>@V@</td></tr></table>",
              "12.5", "12.75", 2, "<th>Last</th>"},
        Found{"NextToTimestamp",
              "<div class=\"quote\"><span class=\"time\">10:@T@</span> "
              "<span class=\"price\">@V@</span> EUR</div>",
              "12.50", "13.05", 0, ""},
        Found{"TimestampAfterValue", "<p>Price: <b>@V@</b> at @T@ UTC</p>", "7.10", "7.35", 0, ""},
        Found{"EntityBeforeTheValue",
              "<TITLE>@V@ quote</TITLE>\n<TR><TD>Symbol</TD><TD NOWRAP>&nbsp;@V@</TD></TR>", "INTL",
              "INPR", 2, "<TD>Symbol</TD>"},
        Found{"PlainText", "Quotes for today\nPrice: @V@ EUR\nUpdated @T@\n", "12.5", "9.75", 0,
              ""},
        Found{"ValueHoldsTheEndTag", "<td>Note</td><td>@V@</td></tr>", "a</td>b", "c</td>d", 0,
              "<td>Note</td>"},
        Found{"ValueWithZeroBytes", "<td>Raw</td><td>\"@V@\"</td>", "a\0b\0"s, "\0\0c"s, 0,
              "<td>Raw</td>"},
        Found{"NearTheEdges", "A:@V@;", "1", "22", 0, ""}),
    [](const testing::TestParamInfo<Found>& info) { return std::string(info.param.name); });

struct NotFound
{
    const char* name;
    std::string page;
    std::string value;
    std::size_t nth;
    TSuggestion::TOutcome outcome;
    std::string reason; // a part of the reason
    std::size_t occurrences;
};

std::ostream& operator<<(std::ostream& out, const NotFound& row)
{
    return out << row.name;
}

class SuggestNotFound : public testing::TestWithParam<NotFound>
{};

TEST_P(SuggestNotFound, GivesItsReason)
{
    const NotFound& row = GetParam();
    const TSuggestion suggestion = SuggestMarkers(row.page, row.value, row.nth);
    EXPECT_EQ(suggestion.Outcome, row.outcome);
    EXPECT_NE(suggestion.Reason.find(row.reason), std::string::npos) << suggestion.Reason;
    EXPECT_EQ(suggestion.Occurrences.size(), row.occurrences);
    EXPECT_EQ(suggestion.Markers, TMarkers{});
}

INSTANTIATE_TEST_SUITE_P(
    Pages, SuggestNotFound,
    testing::Values(NotFound{"Absent", Fill(kQuotePage, "23.47", "12"), "23.48", 0,
                             TSuggestion::Absent, "does not occur", 0},
                    NotFound{"EmptyValue", "<p>x</p>", "", 0, TSuggestion::Absent, "empty", 0},
                    NotFound{"TwiceWithoutChoice", "<b>Open</b> 12.5\n<b>Last</b> 12.5\n", "12.5",
                             0, TSuggestion::Ambiguous, "2 times", 2},
                    NotFound{"ChoiceBeyondTheLast", "<b>Open</b> 12.5\n<b>Last</b> 12.5\n", "12.5",
                             3, TSuggestion::Ambiguous, "no occurrence 3", 2},
                    NotFound{"StartsThePage", "12.5 EUR</p>", "12.5", 0, TSuggestion::Uncuttable,
                             "starts the page", 1},
                    NotFound{"EndsThePage", "<p>Price: 12.5", "12.5", 0, TSuggestion::Uncuttable,
                             "ends the page", 1}),
    [](const testing::TestParamInfo<NotFound>& info) { return std::string(info.param.name); });

TEST(Suggest, ListsEveryOccurrenceWithItsLine)
{
    const std::string page = "<h1>Quotes</h1>\n<b>Open</b> 12.5\n<b>Last</b> 12.5 EUR\n";
    const TSuggestion suggestion = SuggestMarkers(page, "12.5");
    ASSERT_EQ(suggestion.Occurrences.size(), 2u);
    EXPECT_EQ(suggestion.Occurrences[0].Line, 2u);
    EXPECT_EQ(suggestion.Occurrences[0].Context, "<b>Open</b> 12.5");
    EXPECT_EQ(suggestion.Occurrences[1].Line, 3u);
    EXPECT_EQ(suggestion.Occurrences[1].Offset, page.rfind("12.5"));
    EXPECT_EQ(suggestion.Occurrences[1].Context, "<b>Last</b> 12.5 EUR");
}

} // namespace

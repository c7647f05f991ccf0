// Markers by example over real-looking pages: each suggestion must cut exactly
// the value, and keep cutting the new value once the page has refreshed.
#include "skimlet/suggest.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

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

// A short value inside longer words: whole words are listed first, each with
// its place for --nth and the value's place in its context.
TEST(Suggest, ListsWholeWordsBeforeMatchesInsideWords)
{
    const std::string page = "<p>Raises AssertionError.</p>\n<h3>Assert</h3>\n<p>Asserts</p>\n";
    const TSuggestion suggestion = SuggestMarkers(page, "Assert");
    EXPECT_EQ(suggestion.Count, 3u);
    EXPECT_EQ(suggestion.InWords, 2u);
    ASSERT_EQ(suggestion.Occurrences.size(), 3u);
    const struct
    {
        std::size_t nth;
        bool inWord;
        std::size_t offset;
    } order[] = {{2, false, page.find("Assert</h3>")},
                 {1, true, page.find("AssertionError")},
                 {3, true, page.find("Asserts")}};
    for (std::size_t i = 0; i < std::size(order); ++i) {
        const TOccurrence& occurrence = suggestion.Occurrences[i];
        EXPECT_EQ(occurrence.Nth, order[i].nth);
        EXPECT_EQ(occurrence.InWord, order[i].inWord);
        EXPECT_EQ(occurrence.Offset, order[i].offset);
        EXPECT_EQ(occurrence.Context.substr(occurrence.At, 6), "Assert");
    }
}

// Pages of one template: "@F@" is the field, the other @...@ marks stand for
// what each page has of its own (a name, a description, an identifier, a figure).
struct Template
{
    const char* name;
    std::string page;
    std::map<std::string, std::string> a, b; // the marks of page A and of page B, @F@ included
    std::size_t nth = 0;                     // the field's occurrence in page A
};

std::ostream& operator<<(std::ostream& out, const Template& row)
{
    return out << row.name;
}

std::string Instance(std::string page, const std::map<std::string, std::string>& marks)
{
    for (const auto& [mark, text] : marks)
        for (auto at = page.find(mark); at != std::string::npos;
             at = page.find(mark, at + text.size()))
            page.replace(at, mark.size(), text);
    return page;
}

class SuggestTemplate : public testing::TestWithParam<Template>
{};

TEST_P(SuggestTemplate, MarkersFromOnePageCutTheFieldOnItsSibling)
{
    const Template& row = GetParam();
    const std::string a = Instance(row.page, row.a);
    const std::string b = Instance(row.page, row.b);
    const TSuggestion suggestion = SuggestMarkers(a, row.a.at("@F@"), row.nth);
    ASSERT_EQ(suggestion.Outcome, TSuggestion::Found) << suggestion.Reason;
    const TMarkers& m = suggestion.Markers;
    EXPECT_EQ(CutWith(b, m).value_or("(no value)"), row.b.at("@F@"))
        << m.ScanFirst << " | " << m.ScanFrom << " | " << m.ScanTo;
}

TEST_P(SuggestTemplate, MarkersFromBothPagesHoldNothingThatDiffers)
{
    const Template& row = GetParam();
    const std::string a = Instance(row.page, row.a);
    const std::string b = Instance(row.page, row.b);
    const std::vector<TExample> examples{{a, row.a.at("@F@"), row.nth}, {b, row.b.at("@F@")}};
    const TSuggestion suggestion = SuggestMarkers(examples);
    ASSERT_EQ(suggestion.Outcome, TSuggestion::Found) << suggestion.Reason;
    const TMarkers& m = suggestion.Markers;
    EXPECT_EQ(CutWith(a, m).value_or("(no value)"), row.a.at("@F@"));
    EXPECT_EQ(CutWith(b, m).value_or("(no value)"), row.b.at("@F@"));
    for (const auto* marks : {&row.a, &row.b})
        for (const auto& [mark, text] : *marks)
            for (const std::string* marker : {&m.ScanFirst, &m.ScanFrom, &m.ScanTo})
                EXPECT_EQ(marker->find(text), std::string::npos)
                    << mark << " \"" << text << "\" in the marker \"" << *marker << "\"";
}

const std::string kHead = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";

INSTANTIATE_TEST_SUITE_P(
    Pairs, SuggestTemplate,
    testing::Values(
        // The description of the page stands right before its title.
        Template{"TitleAfterDescription",
                 kHead + "<meta name=\"description\" content=\"@D@\">\n<title>@F@</title>\n"
                         "</head>\n<body><p>@D@</p></body></html>\n",
                 {{"@F@", "Rocket skates"}, {"@D@", "Skates with a rocket on each heel"}},
                 {{"@F@", "Anvil"}, {"@D@", "A classic: drops on anything, every time"}}},
        Template{"PriceCellNextToNameAndStock",
                 kHead + "<title>@N@ | Shop</title></head>\n<body>\n<h1>@N@</h1>\n"
                         "<table class=\"facts\">\n<tr><th>Maker</th><td>@M@</td></tr>\n"
                         "<tr><th>Price</th><td class=\"price\">@F@</td></tr>\n"
                         "<tr><th>In stock</th><td>@S@ pieces</td></tr>\n</table></body></html>\n",
                 {{"@F@", "12.50"}, {"@N@", "Rocket skates"}, {"@M@", "Acme"}, {"@S@", "17"}},
                 {{"@F@", "1,299.00"}, {"@N@", "Anvil"}, {"@M@", "Ajax"}, {"@S@", "3"}}},
        Template{
            "VersionOfAPackage",
            kHead + "<title>Package: @N@ (@F@)</title></head>\n<body>\n"
                    "<div id=\"content\"><h1>Package: @N@ (@F@)</h1>\n"
                    "<p class=\"description\">@D@</p>\n<ul>\n"
                    "<li><a href=\"/@N@/changelog\">changelog of @N@</a></li>\n"
                    "<li>Version: <span class=\"version\">@F@</span></li>\n</ul></div>\n",
            {{"@F@", "2.4.1-3"}, {"@N@", "libfoo"}, {"@D@", "library for foo data"}},
            {{"@F@", "0.9~rc2"}, {"@N@", "barcode-tools"}, {"@D@", "tools that read bar codes"}},
            3},
        // The heading's identifier and its link differ from page to page.
        Template{"HeadingWithItsAnchor",
                 kHead + "<title>@F@ - Manual</title></head>\n<body>\n"
                         "<nav><a href=\"@P@.html\">@P@</a></nav>\n"
                         "<section id=\"@I@\">\n<h2 class=\"title\" id=\"@I@-h\">"
                         "<a class=\"anchor\" href=\"#@I@\"></a>@F@</h2>\n<p>@D@</p>\n",
                 {{"@F@", "Arrays"},
                  {"@I@", "glib-arrays"},
                  {"@P@", "glib-lists"},
                  {"@D@", "Arrays of arbitrary elements which grow automatically."}},
                 {{"@F@", "Hash Tables"},
                  {"@I@", "glib-hash-tables"},
                  {"@P@", "glib-trees"},
                  {"@D@", "Associations between keys and values."}},
                 2}),
    [](const testing::TestParamInfo<Template>& info) { return std::string(info.param.name); });

// Pages of one template again, the first `examples` of them given as examples
// (without --nth) and the rest as siblings: markers may find nothing on a
// sibling, but never cut another value than the sibling's. `shown` is the
// first example's value as a browser shows it, when that differs from its bytes.
// With `everyCut`, every sibling must yield its value; `nth` is the first
// example's occurrence, when it has several.
struct Siblings
{
    const char* name;
    std::string page;
    std::vector<std::map<std::string, std::string>> pages;
    std::size_t examples = 1;
    std::string shown;
    bool everyCut = false;
    std::size_t nth = 0;
};

std::ostream& operator<<(std::ostream& out, const Siblings& row)
{
    return out << row.name;
}

class SuggestSiblings : public testing::TestWithParam<Siblings>
{};

TEST_P(SuggestSiblings, NoSiblingCutsAWrongValue)
{
    const Siblings& row = GetParam();
    std::vector<std::string> pages;
    for (const auto& marks : row.pages)
        pages.push_back(Instance(row.page, marks));
    std::vector<TExample> examples;
    for (std::size_t i = 0; i < row.examples; ++i)
        examples.push_back({pages[i],
                            i == 0 && !row.shown.empty() ? row.shown : row.pages[i].at("@F@"),
                            i == 0 ? row.nth : 0});
    const TSuggestion suggestion = SuggestMarkers(examples);
    ASSERT_EQ(suggestion.Outcome, TSuggestion::Found) << suggestion.Reason;
    const TMarkers& m = suggestion.Markers;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto cut = CutWith(pages[i], m);
        if (i < row.examples || cut || row.everyCut) {
            EXPECT_EQ(cut.value_or("(no value)"), row.pages[i].at("@F@"))
                << "page " << i << " with " << m.ScanFirst << " | " << m.ScanFrom << " | "
                << m.ScanTo;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SuggestSiblings,
    testing::Values(
        // The site's version in the title, after the page's own name.
        Siblings{"TitleWordInFrontOfTheValue",
                 kHead + "<title>@N@ &#8212; Acme @F@ manual</title></head>\n<body>\n"
                         "<h1>@N@</h1>\n<p>@D@</p>\n</body></html>\n",
                 {{{"@F@", "3.11.2"},
                   {"@N@", "os: operating system interfaces"},
                   {"@D@", "Portable use of what the system offers."}},
                  {{"@F@", "3.11.2"},
                   {"@N@", "json: data interchange"},
                   {"@D@", "Unlike most interfaces to Acme 2 manual pages, it reads JSON."}}},
                 1,
                 ""},
        // "Last" stands inside an identifier on the sibling, before its footer.
        Siblings{"LabelInsideALongerIdentifierOnASibling",
                 kHead +
                     "<title>@N@ - Docs</title></head>\n<body>\n<h1>@N@</h1>\n"
                     "<p>@D@</p>\n<div class=\"footer\">\n&copy; Acme.\n<br />\nFree to share.\n"
                     "<br />\nLast updated on @F@.\n</div>\n</body></html>\n",
                 {{{"@F@", "Feb 11, 2023"},
                   {"@N@", "math"},
                   {"@D@", "Mathematical functions defined by the C standard, for real numbers."}},
                  {{"@F@", "Mar 02, 2023"},
                   {"@N@", "collections"},
                   {"@D@", "See LastUpdatedOrderedDict: updated on insertion."}}},
                 1,
                 ""},
        // Copied from the browser: a no-break space and the euro sign.
        Siblings{"ValueAsTheBrowserShowsIt",
                 kHead + "<title>@N@ | Shop</title></head>\n<body>\n<h1>@N@</h1>\n"
                         "<table>\n<tr><th>Price</th><td class=\"price\">@F@</td></tr>\n"
                         "</table>\n</body></html>\n",
                 {{{"@F@", "129,00&nbsp;&euro;"}, {"@N@", "Rocket skates"}},
                  {{"@F@", "9,50&nbsp;&euro;"}, {"@N@", "Anvil"}}},
                 1,
                 "129,00\u00a0\u20ac"},
        // Each example has the value twice, in one shared place of the layout
        // and in one of its own.
        Siblings{"TwoExamplesSettleThePlace",
                 kHead + "<title>@N@</title></head>\n<body>\n<div class=\"notes\">@X@</div>\n"
                         "<table>\n<tr><td>Version</td><td>@F@</td></tr>\n</table>\n"
                         "<ul class=\"deps\">@Y@</ul>\n</body></html>\n",
                 {{{"@F@", "2.4"},
                   {"@N@", "libfoo"},
                   {"@X@", "<p>Since 2.4 it reads bar files.</p>"},
                   {"@Y@", ""}},
                  {{"@F@", "1.0"},
                   {"@N@", "libbar"},
                   {"@X@", ""},
                   {"@Y@", "<li>libbaz (&gt;= 1.0)</li>"}},
                  {{"@F@", "3.1"},
                   {"@N@", "libbaz"},
                   {"@X@", "<p>Older than 2.4: <em>none</em></p>"},
                   {"@Y@", ""}}},
                 2,
                 ""},
        // A one-line paragraph of the page's prose before the footer is no
        // label of the layout.
        Siblings{"ParagraphOfProseBeforeTheFooter",
                 kHead + "<title>@N@(1)</title></head>\n<body>\n<h2>NAME</h2>\n<p>@N@ - @D@</p>\n"
                         "@X@\n<div id=\"footer\">\n<div id=\"footer-text\">\nLast updated\n @F@\n"
                         "</div>\n</div>\n</body></html>\n",
                 {{{"@F@", "2024-05-31 00:35:55 UTC"},
                   {"@N@", "git-bisect"},
                   {"@D@", "Find the change that broke it"},
                   {"@X@", "<p>Start a session with the first command,</p>\n<p>or:</p>\n"}},
                  {{"@F@", "2024-06-02 10:00:01 UTC"},
                   {"@N@", "git-add"},
                   {"@D@", "Add contents to the index"},
                   {"@X@", "<p>Adds what you name.</p>\n"}}},
                 1,
                 "",
                 true},
        // "on <em>" before the value is prose: a sibling has it in its text
        // after the same first marker.
        Siblings{
            "ProseWordBeforeAPhraseOnASibling",
            kHead + "<title>@N@</title></head>\n<body>\n<div class=\"main\"><div>Contents</div>\n"
                    "<p>@X@</p></div>\n<p>Made on <em>@F@</em></p>\n</body></html>\n",
            {{{"@F@", "July, 26 2020"}, {"@N@", "Intro"}, {"@X@", "Reads <em>a</em> on disk."}},
             {{"@F@", "July, 27 2020"}, {"@N@", "Sources"}, {"@X@", "Based on <em>b</em>."}}},
            1,
            ""},
        // Prose that both examples have right before the value is the
        // template's: it holds better than a tag before the page's own text.
        Siblings{"SharedProseBeforeTheValue",
                 kHead + "<title>@N@</title></head>\n<body>\n<h1>@N@</h1>\n<p>@X@</p>\n"
                         "<p><font size=\"-1\">Made by <em>Jo Doe</em> using <em>maker @F@</em>"
                         "</font></p>\n</body></html>\n",
                 {{{"@F@", "1.78a"}, {"@N@", "Introduction"}, {"@X@", "Reads bar files."}},
                  {{"@F@", "1.78b"}, {"@N@", "Sources"}, {"@X@", "Writes baz files."}},
                  {{"@F@", "1.79"}, {"@N@", "Tools"}, {"@X@", "A maker of things."}}},
                 2,
                 "",
                 true},
        // An id that names a part of the layout, unlike those of the page's
        // own sections, which its links point to; one word of the page's
        // title in it does not make it the page's.
        Siblings{"IdOfTheLayoutBeforeTheValue",
                 kHead +
                     "<title>@N@ &#8212; Acme manual</title></head>\n<body>\n<ul class=\"nav\">\n"
                     "<li><a href=\"https://acme.example/\">Acme</a></li>\n"
                     "<li id=\"project-language-version\">\n"
                     "<a href=\"../index.html\">@F@ manual</a></li>\n"
                     "<li><a href=\"#@I@\">@N@</a></li>\n</ul>\n"
                     "<div id=\"@I@\"><h1>@N@</h1>\n<p>@D@</p></div>\n</body></html>\n",
                 {{{"@F@", "3.11.2"},
                   {"@N@", "html: markup language support"},
                   {"@I@", "html-markup"},
                   {"@D@", "Portable use of what the system offers."}},
                  {{"@F@", "3.11.4"},
                   {"@N@", "json: data interchange"},
                   {"@I@", "json-data"},
                   {"@D@", "Reads and writes data."}}},
                 1,
                 "",
                 true},
        // The page's own note comes after a table of changes on the example
        // and before it on the sibling: the element that holds the value
        // says where it stands, the table's label does not.
        Siblings{"LabelOfAnotherPartBeforeTheValue",
                 kHead + "<title>@N@</title></head>\n<body>\n<div class=\"api\">\n<h2>@N@</h2>\n@X@"
                         "<blockquote>\n<p>Stability: @F@</p>\n</blockquote>\n@Y@</div>\n"
                         "</body></html>\n",
                 {{{"@F@", "1 - Experimental"},
                   {"@N@", "Web Streams"},
                   {"@X@", "<table>\n<tr><th>Version</th><th>Changes</th></tr>\n"
                           "<tr><td>v18.0.0</td><td>Added.</td></tr>\n</table>\n"},
                   {"@Y@", ""}},
                  {{"@F@", "2 - Stable"},
                   {"@N@", "Assert"},
                   {"@X@", ""},
                   {"@Y@", "<section><h3>Class: Error</h3>\n<table>\n"
                           "<tr><th>Version</th><th>Changes</th></tr>\n"
                           "<tr><td>v16.0.0</td><td>Added.</td></tr>\n</table>\n<blockquote>\n"
                           "<p>Stability: 1 - Experimental</p>\n</blockquote>\n</section>\n"}}},
                 1,
                 "",
                 true},
        // The last resort likewise: the example has the footer twice, so
        // that no marker near the second is found first.
        Siblings{"ProseWordInTheLastResort",
                 kHead +
                     "<title>@N@</title></head>\n<body>\n<div>Made by <em>Jo Doe</em> on <em>@F@"
                     "</em></div>\n<ul><li>One</li></ul>\n<p>See also:</p>\n@X@\n"
                     "<div>Made by <em>Jo Doe</em> on <em>@F@</em></div>\n</body></html>\n",
                 {{{"@F@", "July, 26 2020"}, {"@N@", "About"}, {"@X@", "<p>Reads 2 files.</p>"}},
                  {{"@F@", "July, 27 2020"},
                   {"@N@", "Sources"},
                   {"@X@", "<p>Based on <em>older</em> work.</p>"}}},
                 1,
                 "",
                 false,
                 2},
        // The page's own part of the title repeats a word of the site's name,
        // which every page has before its version.
        Siblings{"SiteNameWordInThePageTitle",
                 kHead + "<title>@N@ | Node.js @F@ Documentation</title></head>\n<body>\n"
                         "<div class=\"toc\">\n<ul>\n<li class=\"pinned-header\">Node.js @F@</li>\n"
                         "</ul>\n</div>\n<h1>@N@</h1>\n<p>@D@</p>\n</body></html>\n",
                 {{{"@F@", "v18.20.4"}, {"@N@", "Node-API"}, {"@D@", "Native addons in js."}},
                  {{"@F@", "v18.20.5"}, {"@N@", "File system"}, {"@D@", "Files."}}},
                 1,
                 "",
                 true,
                 2},
        // The first example has the value in its text too, and the table in
        // a section on the other: no place of the value is the same chain of
        // elements on both, but the table's cell stands in the same relation.
        Siblings{"TwoExamplesSettleAcrossNesting",
                 kHead +
                     "<title>@N@</title></head>\n<body>\n<div class=\"api\">\n<h2>@N@</h2>\n"
                     "<p>@X@</p>\n@O@<table>\n<tr><th>Version</th><th>Changes</th></tr>\n"
                     "<tr><td>@F@</td><td>Added.</td></tr>\n</table>\n@C@</div>\n</body></html>\n",
                 {{{"@F@", "v18.0.0"},
                   {"@N@", "Streams"},
                   {"@X@", "New in v18.0.0."},
                   {"@O@", ""},
                   {"@C@", ""}},
                  {{"@F@", "v16.5.0"},
                   {"@N@", "Globals"},
                   {"@X@", "Stable."},
                   {"@O@", "<section><h3>Class: Blob</h3>\n"},
                   {"@C@", "</section>\n"}},
                  {{"@F@", "v14.0.0"},
                   {"@N@", "Domain"},
                   {"@X@", "Old."},
                   {"@O@", "<section><h3>Event: error</h3>\n"},
                   {"@C@", "</section>\n"}}},
                 2,
                 "",
                 true},
        // The same note in a section on some pages, in the page itself on others.
        Siblings{
            "SectionsNestToDifferentDepths",
            kHead + "<title>@N@</title></head>\n<body>\n<div id=\"content\">\n<h2>@N@</h2>\n"
                    "@O@<blockquote>\n<p>Stability: @F@</p>\n</blockquote>\n<p>@D@</p>\n@C@"
                    "</div>\n</body></html>\n",
            {{{"@F@", "2 - Stable"}, {"@N@", "DNS"}, {"@O@", ""}, {"@C@", ""}, {"@D@", "Names."}},
             {{"@F@", "1 - Experimental"},
              {"@N@", "Globals"},
              {"@O@", "<section><h3>Class: Blob</h3>\n"},
              {"@C@", "</section>\n"},
              {"@D@", "Objects."}},
             {{"@F@", "3 - Legacy"},
              {"@N@", "Domain"},
              {"@O@", "<section><h3>Event: error</h3>\n"},
              {"@C@", "</section>\n"},
              {"@D@", "Errors."}},
             {{"@F@", "0 - Deprecated"},
              {"@N@", "Punycode"},
              {"@O@", ""},
              {"@C@", ""},
              {"@D@", "Codes."}}},
            2,
            "",
            true}),
    [](const testing::TestParamInfo<Siblings>& info) { return std::string(info.param.name); });

// Several examples: each must hold its value, and the first one's choice of
// occurrence holds.
TEST(Suggest, SeveralExamplesNameTheOneThatFails)
{
    const std::string a = "<b>Last</b> 12.5 <b>Open</b> 12.5\n";
    const std::string b = "<b>Last</b> 13.5 <b>Open</b> 11.0\n";
    const std::vector<TExample> missing{{a, "12.5", 1}, {b, "99.9"}};
    const TSuggestion none = SuggestMarkers(missing);
    EXPECT_EQ(none.Outcome, TSuggestion::Absent);
    EXPECT_EQ(none.Reason, "example 2: the value does not occur in the page");

    const std::vector<TExample> second{{a, "12.5", 2}, {b, "11.0"}};
    const TSuggestion found = SuggestMarkers(second);
    ASSERT_EQ(found.Outcome, TSuggestion::Found) << found.Reason;
    EXPECT_EQ(CutWith(a, found.Markers)->data(), a.data() + a.rfind("12.5"));
    EXPECT_EQ(CutWith(b, found.Markers).value_or(""), "11.0");
}

// A value that is everywhere: the count covers every occurrence, the list
// only the first few, and memory does not grow with the count.
TEST(Suggest, ValueEverywhereKeepsOnlyTheListedOccurrences)
{
    const std::string page(1'000'001, 'a'); // "aa" occurs a million times
    rusage before{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
    const TSuggestion suggestion = SuggestMarkers(page, "aa");
    rusage after{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
    // Kept for each occurrence, a context alone would take over 40 MB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "KiB";
    EXPECT_EQ(suggestion.Outcome, TSuggestion::Ambiguous);
    EXPECT_EQ(suggestion.Count, 1'000'000u);
    EXPECT_NE(suggestion.Reason.find("1000000 times"), std::string::npos) << suggestion.Reason;
    ASSERT_EQ(suggestion.Occurrences.size(), kListedOccurrences);
    EXPECT_EQ(suggestion.Occurrences.back().Offset, kListedOccurrences - 1);

    std::size_t visited = 0;
    VisitOccurrences(page, "aa", [&](const TOccurrence& occurrence) {
        EXPECT_EQ(occurrence.Offset, visited);
        ++visited;
    });
    EXPECT_EQ(visited, 1'000'000u);
}

} // namespace

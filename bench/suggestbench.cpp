// Markers by example on real template pages: how often markers suggested from
// one page (and from two, drawn at random with a fixed seed) cut exactly the
// true value of the same field on the other pages of the site, nothing, or a
// wrong value, and how long a suggestion takes.
//
//   suggestbench ORACLE.json [DRAWS [SEED]]   (bench/templates.sh makes the
//                              file; 10 draws per field, seed 26 by default)
//   suggestbench --speed       the timings alone
#include "skimlet/suggest.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Measures how well markers suggested from one or two example pages find the same field on the
// other pages of a site, and how long a suggestion takes. Accuracy loads each field's pages from
// the oracle, draws the examples and prints a table row per field. Score gets the markers from
// SuggestMarkers, cuts the remaining pages with them and counts the results in a Tally, which
// Accuracy then adds to the totals. Tables go to stdout and details of misses to stderr. Both
// example counts share one random generator, so changing the order of draws changes the figures
// for a given seed.
struct Page
{
    std::string path, bytes;
    std::optional<std::string> value; // the oracle's
    std::size_t offset = 0;
};

// A scored page that has a value adds to exactly one of right, wrong and missed, so WithValue is
// the base of the printed share. A page without the field counts only when something was cut from
// it, in cutWhereNone. The failed count is of suggestions, not pages.
struct Tally
{
    std::size_t right = 0, wrong = 0, missed = 0, cutWhereNone = 0, failed = 0;
    std::size_t WithValue() const { return right + wrong + missed; }
};

// Returns an empty string when the file cannot be opened.
std::string ReadFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// The occurrence of the page's value that starts at its offset, counted from 1.
std::size_t Nth(const Page& page)
{
    // The search moves on by one byte, so overlapping occurrences count too: in "aaa" the value
    // "aa" at offset 1 is the second. With occurrences at 10, 40 and 90, offset 40 gives 2. The
    // page must have a value.
    std::size_t nth = 0;
    for (auto at = page.bytes.find(*page.value); at != std::string::npos && at <= page.offset;
         at = page.bytes.find(*page.value, at + 1))
        ++nth;
    return nth;
}

// The examples are indexes into pages. There must be at least one, and each must name a page that
// has a value, as both are used unchecked.
void Score(const std::vector<Page>& pages, const std::vector<std::size_t>& examples, Tally& tally,
           TMarkers* shown)
{
    std::vector<TExample> given;
    // Only the first example says which occurrence is meant. A second one passes 0, which is no
    // occurrence in Nth's count from 1.
    for (const std::size_t e : examples)
        given.push_back({pages[e].bytes, *pages[e].value, given.empty() ? Nth(pages[e]) : 0});
    const TSuggestion suggestion = SuggestMarkers(given);
    if (suggestion.Outcome != TSuggestion::Found) {
        ++tally.failed;
        std::fprintf(stderr, "  no markers from %s%s%s: %s\n", pages[examples[0]].path.c_str(),
                     examples.size() > 1 ? " and " : "",
                     examples.size() > 1 ? pages[examples[1]].path.c_str() : "",
                     suggestion.Reason.c_str());
    }
    // Later draws leave the markers alone once a set with a non-empty ScanFirst is stored, so the
    // table shows one early draw and not the last.
    if (shown && shown->ScanFirst.empty())
        *shown = suggestion.Markers;
    // The tally runs on over all draws of a field. These two values let the messages below tell
    // what this call added.
    const std::size_t wrongBefore = tally.wrong + tally.cutWhereNone;
    const std::size_t missedBefore = tally.missed;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // An example is not scored, since its value was given to the suggestion.
        if (std::find(examples.begin(), examples.end(), i) != examples.end())
            continue;
        // Without markers no page gives a cut, so every remaining page that has a value counts as
        // missed and the failed draw lowers the share of right ones.
        const auto cut = suggestion.Outcome == TSuggestion::Found
                             ? CutWith(pages[i].bytes, suggestion.Markers)
                             : std::nullopt;
        if (!pages[i].value)
            tally.cutWhereNone += cut ? 1 : 0;
        else if (!cut) {
            // Misses are listed up to two per call, whereas wrong values are listed only for the
            // first three of the whole tally.
            if (++tally.missed - missedBefore <= 2)
                std::fprintf(stderr, "  none on %s\n", pages[i].path.c_str());
        } else if (*cut == *pages[i].value)
            ++tally.right;
        else if (++tally.wrong <= 3)
            std::fprintf(stderr, "  wrong on %s: \"%.60s\" instead of \"%.60s\"\n",
                         pages[i].path.c_str(), std::string(*cut).c_str(), pages[i].value->c_str());
    }
    if (tally.wrong + tally.cutWhereNone > wrongBefore || tally.missed > missedBefore)
        std::fprintf(stderr, "  %zu wrong or where none, %zu none, with [%s] [%s] [%s] from %s\n",
                     tally.wrong + tally.cutWhereNone - wrongBefore, tally.missed - missedBefore,
                     suggestion.Markers.ScanFirst.c_str(), suggestion.Markers.ScanFrom.c_str(),
                     suggestion.Markers.ScanTo.c_str(), pages[examples[0]].path.c_str());
}

// An empty whole gives "0.0 %" instead of a division by zero; 3 of 8 gives "37.5 %".
std::string Share(std::size_t part, std::size_t whole)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", whole ? 100.0 * double(part) / double(whole) : 0.0);
    return text;
}

// Makes a marker fit one cell of a Markdown table: a bare | would end the cell and a line break
// would end the row.
std::string Shown(const std::string& marker)
{
    std::string text;
    for (const char c : marker)
        text += c == '|'    ? std::string("\\|")
                : c == '\n' ? std::string("\\n")
                : c == '\r' ? std::string("\\r")
                            : std::string(1, c);
    return "`" + text + "`";
}

int Accuracy(const char* oracle, std::size_t rounds, unsigned seed)
{
    QFile file(oracle);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "suggestbench: cannot read %s\n", oracle);
        return 2;
    }
    // Content that is not a JSON array yields an empty array here, so the table then has no rows
    // and the shares are zero.
    const QJsonArray fields = QJsonDocument::fromJson(file.readAll()).array();
    Tally one, two;
    std::printf("| site | field | pages | one example: right | none | wrong | two examples: right "
                "| none | wrong | markers from one example | from two |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|\n");
    // The examples are drawn at random, the same on every run.
    std::mt19937 draw(seed);
    for (const QJsonValue& field : fields) {
        std::vector<Page> pages;
        std::vector<std::size_t> withValue;
        for (const QJsonValue& entry : field["pages"].toArray()) {
            Page page;
            page.path = entry["path"].toString().toStdString();
            page.bytes = ReadFile(page.path);
            if (entry["value"].isString()) {
                // The value is turned into one byte per character because it is compared with the
                // raw bytes of the page, and the offset is compared with byte positions as well.
                page.value = entry["value"].toString().toLatin1().toStdString();
                page.offset = static_cast<std::size_t>(entry["offset"].toInteger());
                // Taken before the page is appended, so the size is the index this page is about
                // to get.
                withValue.push_back(pages.size());
            }
            pages.push_back(std::move(page));
        }
        Tally fieldOne, fieldTwo;
        TMarkers shown, shownTwo;
        // Two examples must leave at least one page with a value to score, so a field with fewer
        // than three is not drawn at all and shows 0.0 %. The condition also guarantees that the
        // loop looking for a different second page can end.
        for (std::size_t r = 0; r < rounds && withValue.size() > 2; ++r) {
            std::uniform_int_distribution<std::size_t> any(0, withValue.size() - 1);
            const std::size_t a = any(draw);
            std::size_t b = any(draw);
            while (b == a)
                b = any(draw);
            // Both calls share the first example, so the two columns differ by what the second
            // page adds.
            Score(pages, {withValue[a]}, fieldOne, &shown);
            Score(pages, {withValue[a], withValue[b]}, fieldTwo, &shownTwo);
        }
        std::printf("| %s | %s | %zu | %s | %zu | %zu | %s | %zu | %zu | %s %s %s | %s %s %s |\n",
                    field["site"].toString().toUtf8().constData(),
                    field["field"].toString().toUtf8().constData(), pages.size(),
                    Share(fieldOne.right, fieldOne.WithValue()).c_str(), fieldOne.missed,
                    fieldOne.wrong + fieldOne.cutWhereNone,
                    Share(fieldTwo.right, fieldTwo.WithValue()).c_str(), fieldTwo.missed,
                    fieldTwo.wrong + fieldTwo.cutWhereNone, Shown(shown.ScanFirst).c_str(),
                    Shown(shown.ScanFrom).c_str(), Shown(shown.ScanTo).c_str(),
                    Shown(shownTwo.ScanFirst).c_str(), Shown(shownTwo.ScanFrom).c_str(),
                    Shown(shownTwo.ScanTo).c_str());
        std::fflush(stdout);
        // Counts are summed rather than shares averaged, so a field with more pages weighs more in
        // the totals.
        for (auto [all, part] : {std::pair{&one, &fieldOne}, std::pair{&two, &fieldTwo}}) {
            all->right += part->right;
            all->wrong += part->wrong;
            all->missed += part->missed;
            all->cutWhereNone += part->cutWhereNone;
            all->failed += part->failed;
        }
    }
    std::printf("\nAll fields, %zu random draws each (seed %u): one example %s right (%zu of %zu "
                "sibling pages), %zu none, %zu wrong values, %zu cuts where the page lacks the "
                "field, %zu without markers; two examples %s right (%zu of %zu), %zu none, %zu "
                "wrong, %zu cuts where none, %zu without markers.\n",
                rounds, seed, Share(one.right, one.WithValue()).c_str(), one.right, one.WithValue(),
                one.missed, one.wrong, one.cutWhereNone, one.failed,
                Share(two.right, two.WithValue()).c_str(), two.right, two.WithValue(), two.missed,
                two.wrong, two.cutWhereNone, two.failed);
    return 0;
}

double Milliseconds(const std::chrono::steady_clock::duration& duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Needs at least one run. The odd counts used here give a true middle sample: times[5] of 11,
// times[1] of 3.
template <typename F> double MedianMs(int runs, F&& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(Milliseconds(std::chrono::steady_clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int Speed()
{
    // 1 MB of table rows, the value in 2,000 of them.
    std::string page = "<html><head><title>Quotes</title></head><body><table>\n";
    const std::string value = "12.5";
    // Every fifth row up to row 9,995 holds the value. The others hold numbers such as 12.25,
    // which never contain "12.5", so the count below finds only the intended rows.
    for (std::size_t row = 0; page.size() < 1'000'000; ++row)
        page += "<tr><th>Row</th><td class=\"name\">item " + std::to_string(row) +
                "</td><td class=\"last\">" +
                (row % 5 == 0 && row / 5 < 2000 ? value : std::to_string(row % 97) + ".25") +
                "</td></tr>\n";
    std::size_t count = 0;
    for (auto at = page.find(value); at != std::string::npos; at = page.find(value, at + 1))
        ++count;
    TSuggestion last;
    const double chosen = MedianMs(11, [&] { last = SuggestMarkers(page, value, count / 2); });
    const double listed = MedianMs(11, [&] { last = SuggestMarkers(page, value); });
    std::printf("| 1 MB page (%zu bytes), the value %zu times, --nth %zu | %.1f ms |\n",
                page.size(), count, count / 2, chosen);
    std::printf("| the same without --nth (ambiguous: counted, 20 listed) | %.1f ms |\n", listed);

    // An occurrence of "aa" starts at every byte but the last, which makes this an extreme case
    // for counting.
    const std::string everywhere(10 * 1024 * 1024, 'a');
    // ru_maxrss is a high-water mark that never falls, so the difference shows only growth beyond
    // the earlier peak. The big string exists before the first reading and is not part of it.
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const double many = MedianMs(3, [&] { last = SuggestMarkers(everywhere, "aa"); });
    getrusage(RUSAGE_SELF, &after);
    std::printf(
        "| 10 MiB of `a`, the value `aa` (%zu occurrences) | %.1f ms, peak RSS %+ld KiB |\n",
        last.Count, many, after.ru_maxrss - before.ru_maxrss);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--speed")
        return Speed();
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: suggestbench ORACLE.json [DRAWS [SEED]] | --speed\n");
        return 2;
    }
    // Reads argument i if it was given, so "suggestbench ORACLE.json 20" means 20 draws with seed
    // 26.
    const auto number = [&](int i, unsigned long fallback) {
        return argc > i ? std::stoul(argv[i]) : fallback;
    };
    const std::size_t rounds = number(2, 10);
    const auto seed = static_cast<unsigned>(number(3, 26));
    // Speed prints bare rows, so their header comes from here, and the blank line after them
    // separates this table from the one Accuracy prints.
    std::printf("| suggest | time |\n|---|---|\n");
    Speed();
    std::printf("\n");
    return Accuracy(argv[1], rounds, seed);
}

/*
 * Finds markers that cut a given value out of a page, or with --check tries given markers on
 * several pages. SuggestMain parses the arguments, lets Configure fill in what comes from a design
 * and set up the collector, and then runs Suggest or Check, which share that collector for their
 * fetches. Suggest goes from fetched pages to SuggestMarkers and, if asked, a second fetch, before
 * it prints the item; its failures leave through NotFound or Ambiguous. Results and JSON go to
 * stdout, plain-text failures to stderr, and the functions' return values become the exit status.
 */
#include "cli/commands/suggest.h"

#include "browser/browser.h"
#include "cli/commands/suggestoptions.h"
#include "cli/job.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/parts/workdir.h"
#include "framework/design.h"
#include "skimlet/fetchpage.h"
#include "skimlet/skimlet.h"
#include "skimlet/suggest.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QThread>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cli {
namespace {

constexpr int kFound = 0;
// Covers more than an absent value: failed fetches, doubted values, exceptions during the run and
// output that cannot be written end in this status too.
constexpr int kNotFound = 1;
constexpr int kBadUsage = 2;

// The collector's proxy settings as a run with the same design, --proxy and
// --user would take them and, from a design, the item's URL.
void Configure(SuggestOptions& options, TSkimlet& collector)
{
    // Only these three settings are carried over, so ReadJob resolves the design and proxy by the
    // same path as a run.
    Options run{}; // value-initialised: g++ 12 with TSan warns of the optionals otherwise
    run.design = options.design;
    run.proxy = options.proxy;
    run.user = options.user;
    Job job = ReadJob(run);
    if (options.design) {
        // Items count from 0, so the last valid number is one below the size: a design with 3
        // items rejects --item 3 with "has 3 items, so no item 3".
        const auto item = static_cast<std::size_t>(options.item); // 0 or more, as parsed
        if (item >= job.items.size())
            throw UsageError{options.design->toStdString() + " has " +
                             std::to_string(job.items.size()) + " items, so no item " +
                             std::to_string(item)};
        const ItemWords& words = job.items[item];
        // The item supplies whichever half the command line left out. With --check it gives the
        // markers and the pages come from the arguments; otherwise it gives the URL of the first
        // example, which the parser left empty and which must be filled before Suggest fetches it.
        if (options.check) {
            options.first = words.first;
            options.from = words.from;
            options.to = words.to;
        } else {
            options.examples.front().url = words.url;
        }
    }
    // TakePassword must come before Configure, which passes the job's settings on to the
    // collector.
    job.TakePassword();
    job.Configure(collector, {});
}

// Bytes on a terminal line: controls and backslash as escapes.
std::string Printable(std::string_view bytes)
{
    std::string text;
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the "below 0x20"
        // test; the cast keeps them out of it.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            text += "\\\\";
        } else if (byte < 0x20 || byte == 0x7f) {
            // Exactly enough for the backslash, the x, two hex digits and the terminating zero.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            text += escape;
        } else {
            text += c;
        }
    }
    return text;
}

// The item as a design's "Data" holds it, written by the design writer itself.
QJsonObject ItemJson(const std::string& url, const TMarkers& markers)
{
    TSkimlet collector(nullptr);
    TSkimletItem* item = collector.Data()->Add();
    item->SetURL(url);
    item->SetScanFirst(markers.ScanFirst);
    item->SetScanFrom(markers.ScanFrom);
    item->SetScanTo(markers.ScanTo);
    const QJsonObject design = framework::WriteComponent(&collector);
    return design["properties"]["Data"][0].toObject();
}

// Each part is quoted on its own, so blanks or quotes in a marker cannot split or end the
// argument. The result serves both as the normal output and in the message of a failed recheck.
std::string ItemArguments(const std::string& url, const TMarkers& markers)
{
    return "--item " + ShellQuote(url) + " " + ShellQuote(markers.ScanFirst) + " " +
           ShellQuote(markers.ScanFrom) + " " + ShellQuote(markers.ScanTo);
}

void PrintJson(const QJsonObject& object)
{
    // The byte array is a temporary that lives until the end of this statement, so its constData()
    // pointer is valid for the printf but must not be kept.
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
}

QJsonObject CandidateJson(std::size_t nth, const TOccurrence& occurrence)
{
    // QJsonValue has no constructor for std::size_t, and the conversion would be ambiguous; hence
    // the casts to qint64.
    return {{"nth", static_cast<qint64>(nth)},
            {"line", static_cast<qint64>(occurrence.Line)},
            {"offset", static_cast<qint64>(occurrence.Offset)},
            {"context", JsonValue(occurrence.Context)},
            {"at", static_cast<qint64>(occurrence.At)},
            {"inword", occurrence.InWord}};
}

// The context with the value marked in it: «value».
std::string Marked(const TOccurrence& occurrence, std::size_t length)
{
    const std::string_view context = occurrence.Context;
    return Printable(context.substr(0, occurrence.At)) + "\u00ab" +
           Printable(context.substr(occurrence.At, length)) + "\u00bb" +
           Printable(context.substr(std::min(context.size(), occurrence.At + length)));
}

// A failure with its reason.
int NotFound(const SuggestOptions& options, const char* status, const std::string& reason)
{
    // The JSON object carries an empty candidates array so that a reader finds the same keys as in
    // the ambiguous case. In plain text stdout stays empty, and a script that captures it gets no
    // half result.
    if (options.json)
        PrintJson({{"status", status},
                   {"reason", QString::fromStdString(reason)},
                   {"candidates", QJsonArray()}});
    else
        std::fprintf(stderr, "skimlet suggest: %s\n", reason.c_str());
    return kNotFound;
}

// A value that occurs more than once, with its candidates: all of them in
// JSON, written one by one as the page is searched, so that a value that is
// everywhere costs no memory; the first few on a terminal.
int Ambiguous(const SuggestOptions& options, const TSuggestion& suggestion, std::string_view page)
{
    const std::string reason = suggestion.Reason + " (--nth K)";
    if (options.json) {
        // The object is opened by hand because its array is streamed. Two candidates give
        // {"candidates":[{...},{...}] and the remaining keys are appended afterwards.
        std::fputs("{\"candidates\":[", stdout);
        std::size_t nth = 0;
        VisitOccurrences(page, suggestion.Value, [&](const TOccurrence& occurrence) {
            // Counted up before use, so the first candidate is 1, matching the count of --nth. The
            // same counter decides the comma, which precedes each candidate but the first.
            ++nth;
            std::printf("%s%s", nth == 1 ? "" : ",",
                        QJsonDocument(CandidateJson(nth, occurrence))
                            .toJson(QJsonDocument::Compact)
                            .constData());
        });
        // The rest of the object, as Qt writes it, after its opening brace.
        const QByteArray rest =
            QJsonDocument(
                QJsonObject{{"status", "ambiguous"}, {"reason", QString::fromStdString(reason)}})
                .toJson(QJsonDocument::Compact);
        // The + 1 skips the brace that opens the second object, so {"reason":...,"status":...}
        // continues the first one after "],". Its own closing brace ends the whole.
        std::printf("],%s\n", rest.constData() + 1);
        return kNotFound;
    }
    std::fprintf(stderr, "skimlet suggest: %s\n", reason.c_str());
    const auto& listed = suggestion.Occurrences;
    if (suggestion.InWords > 0)
        std::fprintf(stderr, "  (%zu of them inside longer words, listed last)\n",
                     suggestion.InWords);
    // Prints the stored Nth instead of counting lines, because the listing puts occurrences inside
    // words last and so need not follow the numbering that --nth uses.
    for (const TOccurrence& occurrence : listed)
        std::fprintf(stderr, "  --nth %zu  line %zu%s: %s\n", occurrence.Nth, occurrence.Line,
                     occurrence.InWord ? ", inside a word" : "",
                     Marked(occurrence, suggestion.Value.size()).c_str());
    // Count covers the whole page while the list is cut short: 57 occurrences with 20 listed give
    // "and 37 more".
    if (suggestion.Count > listed.size())
        std::fprintf(stderr, "  and %zu more (all with --json)\n",
                     suggestion.Count - listed.size());
    return kNotFound;
}

// Only meaningful for a page whose Ok is false. The tests go from no answer (-1) to an error or
// redirect status such as 404; a failed page with a code below 300 that is not -1 is reported as
// empty.
std::string FetchFailure(const TFetchedPage& fetched, const std::string& url)
{
    if (fetched.ErrorCode == -1)
        return "cannot open " + url + (fetched.Reason.empty() ? "" : ": " + fetched.Reason);
    if (fetched.ErrorCode >= 300)
        return url + " answered with status " + std::to_string(fetched.ErrorCode);
    return url + " sent an empty page";
}

// Relies on the parser for at least one example and on Configure for the first URL when a design
// is used. Nothing is printed as a result until the markers have passed the optional recheck.
int Suggest(const SuggestOptions& options, const TSkimlet& collector)
{
    const std::string& url = options.examples.front().url;
    std::vector<TFetchedPage> pages;
    for (std::size_t i = 0; i < options.examples.size(); ++i) {
        // The first failure ends the run without fetching the remaining pages. The message counts
        // examples from 1, so i = 1 reads "example 2: ..."; the first page gets no prefix.
        pages.push_back(FetchPage(collector, options.examples[i].url, {options.examples[i].value}));
        if (!pages.back().Ok)
            return NotFound(options, "failed",
                            (i == 0 ? "" : "example " + std::to_string(i + 1) + ": ") +
                                FetchFailure(pages.back(), options.examples[i].url));
    }
    // Filled after the last fetch, when pages no longer grows and its elements stay put. --nth
    // picks an occurrence on the first page only; the others get 0, which stands for no choice.
    std::vector<TExample> examples;
    for (std::size_t i = 0; i < pages.size(); ++i)
        examples.push_back({pages[i].Page, options.examples[i].value, i == 0 ? options.nth : 0});

    const TSuggestion suggestion = SuggestMarkers(examples);
    // Only Found goes on below the switch; the other outcomes return here.
    switch (suggestion.Outcome) {
    case TSuggestion::Found:
        break;
    case TSuggestion::Absent:
        return NotFound(options, "absent", suggestion.Reason);
    case TSuggestion::Ambiguous:
        // Passes the first page, the one --nth applies to, because the JSON form searches the text
        // again instead of using the shortened list.
        return Ambiguous(options, suggestion, pages.front().Page);
    case TSuggestion::Uncuttable:
        return NotFound(options, "uncuttable", suggestion.Reason);
    }

    if (options.recheck > 0) {
        // Blocks the whole command for the given number of seconds; 0, the default, skips the
        // second fetch altogether.
        QThread::sleep(static_cast<unsigned long>(options.recheck));
        const TFetchedPage again = FetchPage(
            collector, url,
            {suggestion.Markers.ScanFirst, suggestion.Markers.ScanFrom, suggestion.Markers.ScanTo});
        if (!again.Ok)
            return NotFound(options, "failed", "on the recheck, " + FetchFailure(again, url));
        // Any cut is enough, and the value is not compared: a price that went from 12 to 13
        // between the fetches still proves the markers. On failure the markers appear only within
        // the reason, not as a result.
        if (!CutWith(again.Page, suggestion.Markers))
            return NotFound(options, "uncuttable",
                            "after " + std::to_string(options.recheck) +
                                " s the markers no longer cut a value: " +
                                ItemArguments(url, suggestion.Markers));
    }

    const std::string arguments = ItemArguments(url, suggestion.Markers);
    const QJsonObject item = ItemJson(url, suggestion.Markers);
    if (options.json) {
        PrintJson({{"status", "found"},
                   {"arguments", QString::fromStdString(arguments)},
                   {"item", item}});
    } else {
        std::printf("%s\n", arguments.c_str());
        PrintJson(item);
    }
    return kFound;
}

// What the markers cut out of each page, or why nothing; a value unlike most
// of the others is doubted, for a wrong value is worse than none.
int Check(const SuggestOptions& options, const TSkimlet& collector)
{
    const TMarkers markers{options.first, options.from, options.to};
    struct Checked
    {
        std::string url;
        TFetchedPage fetched;
        std::optional<std::string_view> cut;
        std::string reason;
    };
    std::vector<Checked> checked;
    // cut and values hold string_views of text that the elements own. Reserving room for every
    // page keeps the vector from reallocating, which would move the strings and could leave those
    // views dangling.
    checked.reserve(options.pages.size());
    std::vector<std::string_view> values;
    for (const std::string& url : options.pages) {
        Checked& page = checked.emplace_back(Checked{
            url,
            FetchPage(collector, url, {markers.ScanFirst, markers.ScanFrom, markers.ScanTo}),
            {},
            {}});
        // A failed fetch is not cut even if it brought some text, so an error page cannot
        // contribute a value to the comparison.
        page.cut = page.fetched.Ok ? CutWith(page.fetched.Page, markers) : std::nullopt;
        // Exactly one source explains a missing value: the fetch if it failed, otherwise WhyNoCut.
        // With a cut the reason stays empty, and a doubt found later takes its place in the
        // output.
        page.reason = !page.fetched.Ok ? FetchFailure(page.fetched, url)
                      : page.cut       ? std::string()
                                       : WhyNoCut(page.fetched.Page, markers);
        if (page.cut)
            values.push_back(*page.cut);
    }
    int status = kFound;
    for (const Checked& page : checked) {
        // values is complete by now and includes this page's own value. Pages without a cut are
        // not in it and go straight to the verdict "none".
        const std::string doubt = page.cut ? Doubt(*page.cut, values, true) : std::string();
        const char* verdict = !page.cut ? "none" : doubt.empty() ? "ok" : "doubt";
        // One bad page decides the exit status: ok, ok, none gives 1, and so does ok, ok, doubt.
        if (!page.cut || !doubt.empty())
            status = kNotFound;
        if (options.json) {
            // A doubted page gets both value and reason, an ok page only the value, and a page
            // without a cut only the reason.
            QJsonObject line{{"url", JsonValue(page.url)}, {"status", verdict}};
            if (page.cut)
                line["value"] = JsonValue(*page.cut);
            if (!page.cut || !doubt.empty())
                line["reason"] = JsonValue(page.cut ? doubt : page.reason);
            PrintJson(line);
        } else if (!doubt.empty()) {
            // A doubt needs a fourth column, because the value and the reason are both shown; the
            // other verdicts share a third column for whichever one they have.
            std::printf("%s\tdoubt\t%s\t%s\n", EscapeText(page.url).c_str(),
                        EscapeText(*page.cut).c_str(), EscapeText(doubt).c_str());
        } else {
            std::printf("%s\t%s\t%s\n", EscapeText(page.url).c_str(), verdict,
                        EscapeText(page.cut ? *page.cut : std::string_view(page.reason)).c_str());
        }
    }
    return status;
}

} // namespace

int SuggestMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::optional<SuggestOptions> options;
    TSkimlet collector(nullptr);
    try {
        options = ParseSuggestCommandLine(argc, argv);
        if (!options)
            return kFound;
        // Needs the parsed options and changes them, so it runs between parsing and the first
        // fetch. Its UsageError, such as an item number past the end of the design, ends in status
        // 2 like a parsing error.
        Configure(*options, collector);
        collector.SetBrowser(options->browser);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "skimlet suggest: %s\n", error.message.c_str());
        // options is still empty only if the parser itself threw. Errors from Configure concern
        // the design or proxy rather than the syntax, so they get no pointer to --help.
        if (!options)
            std::fprintf(stderr, "Try 'skimlet suggest --help' for more information.\n");
        return kBadUsage;
    }

    // The browser's profile goes into a private directory of this command's
    // own, which the command's handlers remove on the signals that end it,
    // after the browser's process group. The pages read go there too.
    std::optional<PrivateWorkDir> workDir;
    if (options->browser) {
        try {
            workDir.emplace(false);
        } catch (const std::runtime_error& error) {
            std::fprintf(stderr, "skimlet suggest: %s\n", error.what());
            return kNotFound;
        }
        // Set once the directory exists; processes started from here on inherit it.
        qputenv("TMPDIR", QByteArray::fromStdString(workDir->Path()));
        TrackBrowsers();
    }
    // Declared after workDir and therefore destroyed before it: on each return below, the browser
    // is shut down while its directory object still exists.
    const auto shutdown = qScopeGuard([] { browser::Shutdown(); });
    int status = kNotFound;
    try {
        status = options->check ? Check(*options, collector) : Suggest(*options, collector);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "skimlet suggest: %s\n", error.what());
        return kNotFound;
    }
    // printf only fills a buffer, so a full disk may show up no earlier than this flush; ferror
    // catches writes that failed before it. Either one turns a successful result into status 1.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // With the directory's handlers SIGPIPE is ignored: end as the command does.
        if (workDir && errno == EPIPE)
            EndOnClosedOutput();
        std::fprintf(stderr, "skimlet suggest: cannot write the output\n");
        return kNotFound;
    }
    return status;
}

} // namespace cli

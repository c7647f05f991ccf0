/*
 * Finds the markers that cut a given value out of a page, and prints them as command-line
 * arguments and as a design item. SuggestMain parses the options, and Configure then prepares the
 * collector and, from a design, fills in the URL, so it must come before Suggest. Suggest fetches
 * the page, asks for markers, optionally tries them on a second fetch, and prints the result.
 * Failures it detects go through NotFound, which picks the output form and gives the exit status.
 */
#include "cli/suggest.h"

#include "cli/job.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/suggestoptions.h"
#include "framework/design.h"
#include "skimlet/fetchpage.h"
#include "skimlet/skimlet.h"
#include "skimlet/suggest.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {
namespace {

constexpr int kFound = 0;
// Also the status when the page cannot be fetched, the recheck fails or the output cannot be
// written.
constexpr int kNotFound = 1;
constexpr int kBadUsage = 2;

// The collector's proxy settings as a run with the same design, --proxy and
// --user would take them and, from a design, the item's URL.
void Configure(SuggestOptions& options, TSkimlet& collector)
{
    // Goes through the same ReadJob as a run, so the settings are read by one piece of code.
    Options run;
    run.design = options.design;
    run.proxy = options.proxy;
    run.user = options.user;
    Job job = ReadJob(run);
    if (options.design) {
        const auto item = static_cast<std::size_t>(options.item); // 0 or more, as parsed
        // Items count from 0: a design with 3 items takes 0 to 2, and 3 is refused.
        if (item >= job.items.size())
            throw UsageError{options.design->toStdString() + " has " +
                             std::to_string(job.items.size()) + " items, so no item " +
                             std::to_string(item)};
        options.url = job.items[item].url;
    }
    job.TakePassword();
    job.Configure(collector, {});
}

// Bytes on a terminal line: controls and backslash as escapes.
std::string Printable(std::string_view bytes)
{
    std::string text;
    for (const char c : bytes) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test for
        // controls; as unsigned it is 195 and is copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        // Doubled so that a backslash in the page cannot be mistaken for the start of an escape
        // made below.
        if (c == '\\') {
            text += "\\\\";
        } else if (byte < 0x20 || byte == 0x7f) {
            // Room for four characters and the terminator: byte 0x1b becomes \x1b.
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
    // A throwaway collector with this one item, so the writer puts it at index 0 of "Data". If
    // that path were absent, the result would be an empty object and not an error.
    TSkimlet collector(nullptr);
    TSkimletItem* item = collector.Data()->Add();
    item->SetURL(url);
    item->SetScanFirst(markers.ScanFirst);
    item->SetScanFrom(markers.ScanFrom);
    item->SetScanTo(markers.ScanTo);
    const QJsonObject design = framework::WriteComponent(&collector);
    return design["properties"]["Data"][0].toObject();
}

std::string ItemArguments(const std::string& url, const TMarkers& markers)
{
    // Each part is quoted by itself, in the order URL, first, from, to, so the line can be pasted
    // into a shell.
    return "--item " + ShellQuote(url) + " " + ShellQuote(markers.ScanFirst) + " " +
           ShellQuote(markers.ScanFrom) + " " + ShellQuote(markers.ScanTo);
}

void PrintJson(const QJsonObject& object)
{
    // The compact form has no line breaks, so an object takes exactly one line.
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
}

// A failure with its reason and, when there are several, the candidates.
int NotFound(const SuggestOptions& options, const char* status, const std::string& reason,
             const std::vector<TOccurrence>& occurrences = {})
{
    // JSON goes to stdout even for a failure, and "candidates" is present but empty when there are
    // none. "nth" counts from 1, like the --nth printed in the text form.
    if (options.json) {
        QJsonArray candidates;
        for (std::size_t i = 0; i < occurrences.size(); ++i)
            candidates.append(QJsonObject{{"nth", static_cast<qint64>(i + 1)},
                                          {"line", static_cast<qint64>(occurrences[i].Line)},
                                          {"offset", static_cast<qint64>(occurrences[i].Offset)},
                                          {"context", JsonValue(occurrences[i].Context)}});
        PrintJson({{"status", status},
                   {"reason", QString::fromStdString(reason)},
                   {"candidates", candidates}});
        return kNotFound;
    }
    std::fprintf(stderr, "skimlet suggest: %s\n", reason.c_str());
    // The context is raw page text, so it passes through Printable before it reaches a terminal.
    if (occurrences.size() > 1)
        for (std::size_t i = 0; i < occurrences.size(); ++i)
            std::fprintf(stderr, "  --nth %zu  line %zu: %s\n", i + 1, occurrences[i].Line,
                         Printable(occurrences[i].Context).c_str());
    return kNotFound;
}

std::string FetchFailure(const TFetchedPage& fetched, const std::string& url)
{
    // Meant for a fetch that was not Ok. The order matters: -1 is no answer, 404 is reported as a
    // status, and anything else below 300, such as 200, leaves the empty page as the reason.
    if (fetched.ErrorCode == -1)
        return "cannot open " + url;
    if (fetched.ErrorCode >= 300)
        return url + " answered with status " + std::to_string(fetched.ErrorCode);
    return url + " sent an empty page";
}

int Suggest(const SuggestOptions& options, const TSkimlet& collector)
{
    const TFetchedPage fetched = FetchPage(collector, options.url);
    if (!fetched.Ok)
        return NotFound(options, "failed", FetchFailure(fetched, options.url));

    const TSuggestion suggestion = SuggestMarkers(fetched.Page, options.value, options.nth);
    // Only Found goes on past the switch, so the markers are used below only when there are some.
    switch (suggestion.Outcome) {
    case TSuggestion::Found:
        break;
    case TSuggestion::Absent:
        return NotFound(options, "absent", suggestion.Reason);
    case TSuggestion::Ambiguous:
        return NotFound(options, "ambiguous", suggestion.Reason + " (--nth K)",
                        suggestion.Occurrences);
    case TSuggestion::Uncuttable:
        return NotFound(options, "uncuttable", suggestion.Reason);
    }

    // Catches markers that fit only one copy of the page. The second cut need not give the same
    // value: a number that went from 12 to 13 still passes if the markers cut it.
    if (options.recheck > 0) {
        QThread::sleep(static_cast<unsigned long>(options.recheck));
        const TFetchedPage again = FetchPage(collector, options.url);
        if (!again.Ok)
            return NotFound(options, "failed",
                            "on the recheck, " + FetchFailure(again, options.url));
        if (!CutWith(again.Page, suggestion.Markers))
            return NotFound(options, "uncuttable",
                            "after " + std::to_string(options.recheck) +
                                " s the markers no longer cut a value: " +
                                ItemArguments(options.url, suggestion.Markers));
    }

    const std::string arguments = ItemArguments(options.url, suggestion.Markers);
    const QJsonObject item = ItemJson(options.url, suggestion.Markers);
    // JSON output is a single object; the text form is two lines, the arguments and then the item.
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

} // namespace

int SuggestMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Declared outside the try so that the handler can tell a parse failure, which gets the help
    // hint, from a failure in Configure, which does not.
    std::optional<SuggestOptions> options;
    TSkimlet collector(nullptr);
    try {
        options = ParseSuggestCommandLine(argc, argv);
        // No options and no error means there is nothing left to do, which counts as success.
        if (!options)
            return kFound;
        Configure(*options, collector);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "skimlet suggest: %s\n", error.message.c_str());
        if (!options)
            std::fprintf(stderr, "Try 'skimlet suggest --help' for more information.\n");
        return kBadUsage;
    }

    int status = kNotFound;
    try {
        status = Suggest(*options, collector);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "skimlet suggest: %s\n", error.what());
        return kNotFound;
    }
    // stdout is buffered, so a full disk may show only at this flush; without it the command could
    // report success for lost output.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "skimlet suggest: cannot write the output\n");
        return kNotFound;
    }
    return status;
}

} // namespace cli

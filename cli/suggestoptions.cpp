/*
 * Turns the words after "skimlet suggest" into a SuggestOptions. The command line is read twice:
 * QCommandLineParser checks the options and holds their values as decoded text, while a second
 * walk over argv picks out the positional words as raw bytes. Both walks must agree on which words
 * are option values. Bad usage leaves as a UsageError, and a request for help prints the text and
 * yields no options.
 */
#include "cli/suggestoptions.h"

#include "cli/options.h"

#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>
#include <string_view>
#include <vector>

namespace cli {
namespace {

// The literal opens with a line break, which sets this text apart from the option table printed
// just before it.
const char* const kEpilogue = R"(
Fetches the page as a collection run does and finds the markers ScanFirst,
ScanFrom and ScanTo that cut exactly VALUE out of it, preferring markers that
outlast a refresh: no figures, no blank markers, a label as the first one.

Output:
  First line, the item as arguments for skimlet:
    --item 'URL' 'FIRST' 'FROM' 'TO'     ($'...' for bytes a plain quote cannot hold)
  Second line, the item as it stands in a design's "Data".
  With --json, one object: {"status":"found","arguments":"...","item":{...}},
  or {"status":"absent"|"ambiguous"|"uncuttable"|"failed","reason":"...",
  "candidates":[{"nth":1,"line":3,"offset":120,"context":"..."}]}.
  When VALUE occurs more than once, the candidates go to stderr, each with
  its line; choose one with --nth.

Environment:
  SKIMLET_PASSWORD  the proxy password for --user or the design's ProxyUserID;
                    when unset it is asked for on the terminal, without echo
  http_proxy, https_proxy, no_proxy  used when no proxy is given

Exit status:
  0  markers found (and, with --recheck, still cutting a value)
  1  the page failed, VALUE is not in it or is ambiguous, or no markers fit
  2  bad usage, or a design or proxy that cannot be used
)";

// Takes the option's value, or its declared default when it was not given. Text, an empty value
// and a number too large for int all clear isNumber, so they raise the same UsageError as a value
// below `least`: "--nth 0" gives "--nth needs a number of 1 or more".
int Number(const QCommandLineParser& parser, const QCommandLineOption& option, int least)
{
    bool isNumber = false;
    const int number = parser.value(option).toInt(&isNumber);
    if (!isNumber || number < least)
        throw UsageError{"--" + option.names().front().toStdString() + " needs a number of " +
                         std::to_string(least) + " or more"};
    return number;
}

// The positional words as the exact bytes given: the parser's own copies are
// decoded text, which a value of other bytes would not survive.
std::vector<std::string> PositionalBytes(int argc, char** argv, const QStringList& valued)
{
    // Starts at 2, past the program and "suggest". For `--nth 2 URL VALUE`, "--nth" is in
    // `valued`, so "2" is skipped and URL and VALUE are kept; `--nth=2` carries its value itself
    // and skips nothing.
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view word = argv[i];
        // A lone "-" and an empty word count as positional. Since "-" is taken here, a word that
        // gets further has at least two characters, which substr(2) below needs.
        if (optionsEnded || word == "-" || !word.starts_with('-')) {
            words.emplace_back(word);
        } else if (word == "--") {
            // From here on a leading dash means nothing, so `-- URL -5` can give "-5" as VALUE.
            optionsEnded = true;
        } else if (word.find('=') == std::string_view::npos &&
                   valued.contains(QString::fromLocal8Bit(word.substr(2).data()))) {
            ++i;
        }
    }
    return words;
}

} // namespace

std::optional<SuggestOptions> ParseSuggestCommandLine(int argc, char** argv)
{
    QStringList arguments{"skimlet suggest"};
    for (int i = 2; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // parse() only reports errors, where process() would end the program itself, so the caller
    // decides how to exit.
    QCommandLineParser parser;
    parser.setApplicationDescription("Suggests the three markers that cut VALUE out of a page.");
    const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    const QCommandLineOption design("design", "Take the page of an item of this design.", "FILE");
    const QCommandLineOption item("item", "The item of --design, counted from 0.", "N");
    const QCommandLineOption nth("nth", "Use the Kth occurrence of VALUE, counted from 1.", "K");
    const QCommandLineOption recheck(
        "recheck", "Fetch again after SECONDS and check the markers still cut a value.", "SECONDS",
        "0");
    const QCommandLineOption proxy("proxy", "Go through this proxy.", "HOST[:PORT]");
    const QCommandLineOption user(
        "user", "Put NAME and the password into http:// URLs; see SKIMLET_PASSWORD.", "NAME");
    const QCommandLineOption json("json", "Print one JSON object.");
    parser.addOptions({help, design, item, nth, recheck, proxy, user, json});
    parser.addPositionalArgument("URL", "The page (not with --design).");
    parser.addPositionalArgument("VALUE", "The text the markers must cut, exactly.");
    if (!parser.parse(arguments))
        throw UsageError{parser.errorText().toStdString()};
    // Comes before the checks on the words, so --help works without URL or VALUE.
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // Replaces whatever program name Qt put before " [options]", so the usage line names the
        // subcommand.
        text.replace(0, text.indexOf(" [options]"), "Usage: skimlet suggest");
        std::printf("%s%s", qPrintable(text), kEpilogue);
        return std::nullopt;
    }

    SuggestOptions options;
    // Must name each option declared with a value; one left out would have its separate value
    // counted as a positional word.
    const std::vector<std::string> words =
        PositionalBytes(argc, argv, {"design", "item", "nth", "recheck", "proxy", "user"});
    if (parser.isSet(design) != parser.isSet(item))
        throw UsageError{"--design and --item go together"};
    if (parser.isSet(design)) {
        if (words.size() != 1)
            throw UsageError{"with --design, give VALUE only"};
        options.design = parser.value(design);
        options.item = Number(parser, item, 0);
        options.value = words[0];
    } else {
        if (words.size() != 2)
            throw UsageError{"give URL and VALUE"};
        options.url = words[0];
        options.value = words[1];
    }
    // A quoted empty argument passes the word counts above, so it is refused here.
    if (options.value.empty())
        throw UsageError{"VALUE is empty"};
    if (parser.isSet(nth))
        options.nth = static_cast<std::size_t>(Number(parser, nth, 1));
    // Needs no isSet check: the declared default "0" parses as a number.
    options.recheck = Number(parser, recheck, 0);
    if (parser.isSet(proxy))
        options.proxy = parser.value(proxy).toLocal8Bit().toStdString();
    if (parser.isSet(user))
        options.user = parser.value(user).toLocal8Bit().toStdString();
    options.json = parser.isSet(json);
    return options;
}

} // namespace cli

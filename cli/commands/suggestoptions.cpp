/*
 * Turns the command line into SuggestOptions or throws UsageError; --help prints the text and
 * yields no options. The arguments are read twice: Qt's parser handles the options and their
 * errors, while PositionalBytes collects the positional words as raw bytes. Which of the four
 * forms applies depends on --check and --design, and that decides how the words divide into
 * markers, pages and examples. With --design the result is incomplete, as the URL or the markers
 * must still be taken from the item.
 */
#include "cli/commands/suggestoptions.h"

#include "cli/options.h"
#include "cli/password.h"

#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>
#include <string_view>
#include <vector>

namespace cli {
namespace {

// Printed through %s after Qt's own help text, so a percent sign in it would be harmless. As a raw
// string it can hold the quotes and the $'...' form without escapes.
const char* const kEpilogue = R"(
Fetches the page as a collection run does and finds the markers ScanFirst,
ScanFrom and ScanTo that cut exactly VALUE out of it, preferring markers that
also hold on the other pages of the same layout: markup and fixed labels, no
text of the page's own, no figures, no blank markers. With several pairs of
URL and VALUE the markers cut each VALUE out of its page, and text that
differs between the pages is never part of a marker.

  skimlet suggest [options] URL VALUE [URL2 VALUE2 ...]
  skimlet suggest [options] --design FILE --item N VALUE [URL2 VALUE2 ...]
  skimlet suggest [options] --check FIRST FROM TO URL...
  skimlet suggest [options] --design FILE --item N --check URL...

Output:
  First line, the item as arguments for skimlet:
    --item 'URL' 'FIRST' 'FROM' 'TO'     ($'...' for bytes a plain quote cannot hold)
  Second line, the item as it stands in a design's "Data".
  With --json, one object: {"status":"found","arguments":"...","item":{...}},
  or {"status":"absent"|"ambiguous"|"uncuttable"|"failed","reason":"...",
  "candidates":[{"nth":1,"line":3,"offset":120,"context":"..."}]}.
  When VALUE occurs more than once, the first 20 candidates go to stderr,
  each with its line, and "and N more"; choose one with --nth. --json lists
  them all.
  With --check, one line per page: URL<TAB>ok<TAB>VALUE, or
  URL<TAB>none<TAB>why (a page that failed, or the first marker not found);
  with --json one object per page: {"url":"...","status":"ok","value":"..."}
  or {"url":"...","status":"none","reason":"..."}.

Environment:
  SKIMLET_PASSWORD  the proxy password for --user or the design's ProxyUserID;
                    when unset it is asked for on the terminal, without echo
  http_proxy, https_proxy, no_proxy  used when no proxy is given

Exit status:
  0  markers found (and, with --recheck, still cutting a value); with
     --check, a value cut out of every page
  1  a page failed, VALUE is not in it or is ambiguous, or no markers fit;
     with --check, a page that gave no value
  2  bad usage, or a design or proxy that cannot be used
)";

// toInt refuses empty text, trailing letters such as "12x" and numbers too large for int, and all
// of these give the same message as a number that is too small: --nth 0 with least 1 says "--nth
// needs a number of 1 or more". The message uses the option's first declared name.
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
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view word = argv[i];
        // A lone "-" counts as a word, and so does everything after "--". A VALUE that begins with
        // a dash therefore needs "--" before it.
        if (optionsEnded || word == "-" || !word.starts_with('-')) {
            words.emplace_back(word);
        } else if (word == "--") {
            optionsEnded = true;
        } else if (word.find('=') == std::string_view::npos &&
                   valued.contains(QString::fromLocal8Bit(word.substr(2).data()))) {
            // Skips the option's value: "--nth 2 URL VALUE" leaves URL and VALUE. "--nth=2"
            // carries its value in the same word, so there is nothing more to skip.
            ++i;
        }
    }
    return words;
}

} // namespace

std::optional<SuggestOptions> ParseSuggestCommandLine(int argc, char** argv)
{
    // Qt takes the first entry for the program name and does not parse it, so one string stands in
    // for both argv[0] and argv[1].
    QStringList arguments{"skimlet suggest"};
    for (int i = 2; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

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
    const QCommandLineOption json("json", "Print one JSON object (with --check, one per page).");
    const QCommandLineOption check(
        "check", "Cut the pages URL... with the markers FIRST FROM TO, or those of --item.");
    parser.addOptions({help, design, item, nth, recheck, proxy, user, json, check});
    parser.addPositionalArgument("URL", "The page (not with --design).");
    parser.addPositionalArgument("VALUE", "The text the markers must cut, exactly.");
    parser.addPositionalArgument("[URL2 VALUE2 ...]",
                                 "More pages of the same layout and their values.");
    // parse() reports errors back, whereas process() would print them and exit by itself. It runs
    // before the help test, so --help beside an unknown option still ends in the error.
    if (!parser.parse(arguments))
        throw UsageError{parser.errorText().toStdString()};
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // Qt's usage line starts with the program's name alone; everything up to " [options]" is
        // replaced so that the subcommand shows as well.
        text.replace(0, text.indexOf(" [options]"), "Usage: skimlet suggest");
        std::printf("%s%s", qPrintable(text), kEpilogue);
        return std::nullopt;
    }

    SuggestOptions options;
    // The list must name every option declared above with a value. If one were left out, its value
    // would be counted among the positional words and shift the pairs below.
    const std::vector<std::string> words =
        PositionalBytes(argc, argv, {"design", "item", "nth", "recheck", "proxy", "user"});
    if (parser.isSet(design) != parser.isSet(item))
        throw UsageError{"--design and --item go together"};
    if (parser.isSet(design)) {
        options.design = parser.value(design);
        options.item = Number(parser, item, 0);
    }
    options.check = parser.isSet(check);
    if (options.check) {
        if (parser.isSet(nth) || parser.isSet(recheck))
            throw UsageError{"--check takes no --nth or --recheck"};
        // The number of leading words that are markers; at least one page must follow. "F S T U1
        // U2" has 5 words, so pages starts at index 3 and holds U1 and U2. With a design all words
        // are pages.
        const std::size_t markers = options.design ? 0 : 3;
        if (words.size() < markers + 1)
            throw UsageError{options.design
                                 ? "with --check, give the pages URL..."
                                 : "with --check, give FIRST FROM TO and the pages URL..."};
        if (!options.design) {
            options.first = words[0];
            options.from = words[1];
            options.to = words[2];
        }
        options.pages.assign(words.begin() + static_cast<std::ptrdiff_t>(markers), words.end());
    } else if (options.design) {
        // The item supplies the first URL, so its VALUE stands alone and the total is odd: "V U2
        // V2" is 3 words. The first example gets an empty URL here, which Configure replaces.
        if (words.size() % 2 != 1)
            throw UsageError{"with --design, give VALUE and then pairs of URL and VALUE"};
        options.examples.push_back({{}, words[0]});
    } else if (words.size() < 2 || words.size() % 2 != 0) {
        throw UsageError{"give URL and VALUE, or several pairs of them"};
    }
    // Takes the words in pairs, starting at 1 with a design because word 0 is already used. The
    // parity checks above guarantee that words[i + 1] exists. With --check the loop does not run
    // and examples stays empty.
    for (std::size_t i = options.design ? 1 : 0; !options.check && i < words.size(); i += 2)
        options.examples.push_back({words[i], words[i + 1]});
    for (const SuggestExample& example : options.examples)
        if (example.value.empty())
            throw UsageError{"VALUE is empty"};
    // At least 1 when given, so it cannot be confused with the 0 that Suggest passes for the later
    // examples.
    if (parser.isSet(nth))
        options.nth = static_cast<std::size_t>(Number(parser, nth, 1));
    // Read even when the option is absent: its declared default "0" then parses as a number and
    // means no second fetch.
    options.recheck = Number(parser, recheck, 0);
    // Converted back from Qt's decoded text to bytes in the local encoding, the reverse of how the
    // arguments were read in.
    if (parser.isSet(proxy))
        options.proxy = parser.value(proxy).toLocal8Bit().toStdString();
    // As for a run: a password here stands in the process list.
    if (options.proxy && UrlHasPassword(*options.proxy))
        throw UsageError{PasswordInUrl("--proxy", kProxyPassword)};
    if (parser.isSet(user))
        options.user = parser.value(user).toLocal8Bit().toStdString();
    options.json = parser.isSet(json);
    return options;
}

} // namespace cli

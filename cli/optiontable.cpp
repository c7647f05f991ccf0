/*
 * Sets up the command's options on a QCommandLineParser and prints its help. A caller passes the
 * parser to DeclareOptions before arguments are parsed, and to PrintHelp when help is wanted.
 * PrintHelp starts from the text Qt builds out of those declarations, then adds the command table
 * and a fixed epilogue. That table is also what Subcommands hands out, so both readers see the
 * same rows. Values and combinations of options are described here, not checked.
 */
#include "cli/optiontable.h"

#include <QCommandLineParser>

#include <cstdio>
#include <string>

namespace cli {
namespace {

// The views point at string literals, so they stay valid for the whole run. Row order is the order
// in the help. Name and arguments are joined to a usage text that PrintHelp pads to 34 characters;
// the longest, chart, comes to 33 with "skimlet " in front.
const Subcommand kSubcommands[] = {
    {"suggest", "URL VALUE...", "find the markers of a value seen on a page"},
    {"history", "DB", "print the runs that --history stored in DB"},
    {"chart", "DB --item N -o FILE", "draw an item's numbers from DB as PNG or SVG"},
    {"report", "DB -o DIR", "write a static web report of DB into DIR"},
};

// A raw string, so \t, \xHH and the like are shown as typed instead of becoming control
// characters. It opens with a line break, which leaves a blank line after the command list, and
// ends with one, so its printf adds none. The escapes listed for VALUE are those of EscapeText in
// output.cpp, and the "bytes" object is the one JsonText writes: a change there has to be repeated
// here.
const char* const kEpilogue = R"(
Output:
  One line per item that reported, in item order:
    INDEX<TAB>ok<TAB>VALUE     the value; tab, CR, LF and backslash are written
                               as \t, \r, \n and \\, every other byte below
                               0x20, 0x7F and the bytes of U+0080 to U+009F as
                               \xHH, other bytes from 0x80 as they are
    INDEX<TAB>error<TAB>CODE   -1 when the URL cannot be opened or its transfer
                               ended early without a value, otherwise the
                               HTTP status (300 or above)
    INDEX<TAB>markers-lost     with --state or --watch: the markers were found
                               in the last page and are not found now
  INDEX counts items from 0. An item that reports nothing prints nothing.
  With --json, one object per line instead:
    {"index":0,"url":"...","status":"ok","value":"..."}
    {"index":1,"url":"...","status":"error","code":-1,"reason":"..."}
    {"index":2,"url":"...","status":"markers-lost","old":"..."}
  A URL or value that is valid UTF-8 is a JSON string; any other is written
  as {"bytes":"BASE64"}, the base64 of its exact bytes. With --state or
  --watch, "old" holds the item's previous value; with --watch each line
  starts with "time" (UTC).
  With --number, value lines get the number as a fourth column and JSON
  lines "number" (no-number when the value holds none); with --when, JSON
  lines name the "condition" reported.

Exit status:
  0  every item has a value (in the last run)
  1  some page failed or some item found no value (a summary goes to stderr),
     or a part of --jobs did not run to its end (named on stderr), or a sink
     such as --history failed (named on stderr)
  2  bad usage, a design, proxy or state file that cannot be used, or a
     --history database that cannot be opened or written; nothing is fetched

Jobs and shards:
  --jobs N runs the items in N child processes at once, each over its own part
  (items in a row with the same URL stay together, so a page is still fetched
  once); the output, summary and exit status are those of a run without it.
  --shard K/N runs only the items whose URL's host falls to shard K of N (by a
  hash that is the same on every machine), so one site stays on one machine.
  INDEX stays the item's place in the whole design: the lines of all N shards,
  ordered by INDEX, are the output of the whole run.

Environment:
  SKIMLET_BROWSER   the browser program of --browser (default
                    /usr/lib/chromium/chromium)
  SKIMLET_PASSWORD  the proxy password for --proxy-user, --user or the design's
                    ProxyUserID; when unset it is asked for on the terminal,
                    without echo
  http_proxy, https_proxy, no_proxy  used when no proxy is given
  CURL_CA_BUNDLE, SSL_CERT_FILE      a CA bundle trusted besides the system's,
                    when --cacert is not given (the first one set)
  SKIMLET_POST_PASSWORD  the password of the user named in --post's URL
  PGPASSWORD        the password of a postgresql:// --history (or ~/.pgpass)
  TMPDIR            where the run's private directory is made (default /tmp)
  No password is taken from the command line, where every user can read it:
  one in the URL of --history, --proxy or --post is refused (status 2).

Files:
  The run keeps each page in a private directory of its own under TMPDIR
  (mode 0700), removed at the end and on SIGINT, SIGTERM, SIGHUP or a closed
  output, which ends the command quietly by SIGPIPE; the children of --jobs
  work in directories of their own inside it. Nothing is written to the
  current directory, and any number of commands may run in one directory at
  once. The --state file is replaced atomically, and keeps its content when
  the new one cannot be written whole.
  --history stores each run in one transaction, after its last item: a run
  is stored whole or not at all; one that cannot be stored is said on stderr
  and, in a watch, stored with the next run. skimlet history DB prints them
  and skimlet chart DB draws them (see skimlet history --help).

See skimlet(1) for more.
)";

} // namespace

// Has to run before the parser sees the arguments, because Qt treats an undeclared option as
// unknown. The options go in as four lists, and the help shows them in the order they were added.
// Each name may occur once across all the lists, since Qt refuses a name already taken.
void DeclareOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        "Runs one collection over a stored collector design (a TSkimlet in JSON)\n"
        "or over the items given with --item, and prints what each item reported.");
    // Not addHelpOption: it offers --help-all for Qt's own options, which this has none of.
    const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    // Help and version are ordinary options here. Qt prints and exits by itself only for the ones
    // made with addHelpOption and addVersionOption, so the caller must test for both.
    const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
    // Without a value name an option is a switch. Adding one as a further argument, as --item
    // does, makes Qt take a value for it.
    const QCommandLineOption json("json", "Print JSON objects, one per line.");
    const QCommandLineOption threaded(
        "threaded", "Collect on a worker thread (ThreadCollect) and wait for its end.");
    // The value name lists four words, but Qt gives an option one value for each time it occurs.
    // This declaration alone therefore consumes only the URL; FIRST, FROM and TO are not taken by
    // it.
    const QCommandLineOption item("item",
                                  "An item: its page and three markers. Repeatable; "
                                  "instead of a design.",
                                  "URL FIRST FROM TO");
    const QCommandLineOption proxy("proxy", "Go through this proxy.", "HOST[:PORT]");
    const QCommandLineOption user(
        "user",
        "Log in to the proxy as NAME, and put NAME and the password into http:// URLs; "
        "see SKIMLET_PASSWORD.",
        "NAME");
    const QCommandLineOption progress(
        "progress", "Show progress on stderr (a bar on a terminal, else a line per item).");
    // The codes named match IsTransient in outcome.h: -1, 408, 429 and 500 to 599, so a 404 is not
    // among them. The default of 0 is only text: no default is passed to Qt, so value() is empty
    // when the option is absent.
    const QCommandLineOption retry("retry",
                                   "Fetch an item again up to N times when its page failed "
                                   "with -1, 408, 429 or 5xx (default 0).",
                                   "N");
    const QCommandLineOption state(
        "state", "Remember each item's outcome in FILE (JSON) from run to run.", "FILE");
    const QCommandLineOption stateWait(
        "state-wait",
        "Wait up to SECONDS (default 60) for another command that uses the same --state.",
        "SECONDS");
    // That this goes with --state is said in words only. Qt knows no dependencies between options
    // and accepts the switch alone.
    const QCommandLineOption changesOnly(
        "changes-only", "Print only the items whose outcome differs from --state.");
    const QCommandLineOption watch(
        "watch", "Run again and again, SECONDS (+-10%) apart, printing changes.", "SECONDS");
    const QCommandLineOption count("count", "End a --watch after N runs.", "N");
    const QCommandLineOption proxyUser(
        "proxy-user",
        "Log in to the proxy as NAME, and to nothing else (recommended over --user); see "
        "SKIMLET_PASSWORD.",
        "NAME");
    // This list, not the order of the declarations above, sets the order in the help: proxyUser is
    // declared last but shown right after user. The parser keeps its own copies, so the locals may
    // go at the end of the function.
    parser.addOptions({help, version, json, threaded, item, proxy, user, proxyUser, progress, retry,
                       state, stateWait, changesOnly, watch, count});
    // Each brace builds an option in place: two strings make a switch, a third names its value, a
    // fourth is a default. Neighbouring literals are joined without a separator, so a piece must
    // carry its own space at the break.
    parser.addOptions({
        {"compressed", "Ask for compressed pages (gzip, deflate, br, zstd) and decode them."},
        {"max-page-size",
         "Fail a page whose (decoded) body grows past SIZE bytes; K, M, G suffixes "
         "(default 1G).",
         "SIZE"},
        {"conditional", "With --state or --watch: fetch a page only when it changed (ETag, "
                        "Last-Modified); the items of an unchanged page keep their last outcome."},
        {"cacert", "Trust the CA certificates in FILE (PEM) besides the system's.", "FILE"},
        {"browser", "Read every page through a real browser (Chromium) that runs its scripts, "
                    "and cut the document once the markers are in it."},
        {"browser-timeout",
         "With --browser or a design's Browser: give a page up to SECONDS from its "
         "navigation for its markers (default 30).",
         "SECONDS"},
    });
    // Only --jobs has a real default: value() gives "1" when it is absent, while isSet() still
    // says false. Shards count from 0, so with N of 4 the valid K are 0 to 3. --shard-index-env
    // and --shards together supply the two halves of K/N.
    parser.addOptions({
        {"jobs", "Fetch with N child processes at once, each over its own part of the items.", "N",
         "1"},
        {"shard", "Run only shard K (from 0) of N: the items whose host falls to it.", "K/N"},
        {"shard-index-env", "Take the K of --shard from this environment variable.", "VAR"},
        {"shards", "The N of --shard, with --shard-index-env.", "N"},
        {"history",
         "Record every outcome of every run in DB: a file (SQLite) or a "
         "postgresql:// URL.",
         "DB"},
        {"keep", "With --history, remove the runs older than DAYS.", "DAYS"},
        {"report",
         "With --history, rewrite a static web report of the whole history in DIR "
         "after every run (as skimlet report does).",
         "DIR"},
    });
    // The percent signs in change% and move% need no doubling, because PrintHelp passes this text
    // as an argument of %s and never as a format.
    parser.addOptions({
        {"text", "Turn each value into the text a browser shows (references decoded, tags "
                 "removed, white space collapsed, UTF-8 from the page's character set)."},
        {"number", "Read the number in each value: \"number\" in JSON, a fourth column in text."},
        {"decimal-comma", "With --number: in \"1,234\" the comma is the decimal mark."},
        {"decimal-point", "With --number: in \"1.234\" the point is the decimal mark (the guess)."},
        {"when",
         "Report an item only when EXPR holds: value, old, change, change%, last, move, "
         "move% compared with a number (< <= > >= == !=), joined by and/or; or changed. "
         "Repeatable.",
         "EXPR"},
        {"every", "With --when and --state or --watch: report on every run while it holds, "
                  "not only when it becomes true."},
        {"exec",
         "Run CMD with /bin/sh -c for each reported line: fields in SKIMLET_* "
         "variables, the JSON line on its standard input.",
         "CMD"},
        {"exec-timeout", "Kill an --exec command after SECONDS (default 30).", "SECONDS"},
        {"post", "POST each reported line's JSON to URL (http or https).", "URL"},
        {"post-timeout", "Give up a --post attempt after SECONDS (default 10).", "SECONDS"},
    });
    // The third argument is what the usage line shows. Its brackets tell the reader that the
    // design may be left out, as with --item; Qt does not enforce the number of positional
    // arguments.
    parser.addPositionalArgument("design", "A stored collector design.", "[DESIGN.json]");
}

// The span refers to the static table, so nothing is copied and it never dangles. Its length comes
// from the array, so a new row needs no count changed.
std::span<const Subcommand> Subcommands()
{
    return kSubcommands;
}

void PrintHelp(const QCommandLineParser& parser)
{
    // Usage names the program, not the path it was started by.
    QString text = parser.helpText();
    // Replaces all that stands before " [options]". For "Usage: /usr/bin/skimlet [options]" the
    // index is 23, and those 23 characters become "Usage: skimlet". Qt writes that marker only
    // when the parser has options, so DeclareOptions must have run.
    text.replace(0, text.indexOf(" [options]"), "Usage: skimlet");
    // The bytes qPrintable points to live until the end of this statement, which is long enough
    // for printf.
    std::printf("%s\nCommands (each with its own --help):\n", qPrintable(text));
    for (const Subcommand& command : kSubcommands) {
        // Joined into one string first, so that the padding below covers name and arguments
        // together and %s finds a terminating zero.
        const std::string usage =
            "skimlet " + std::string(command.name) + " " + std::string(command.arguments);
        // Pads on the right to 34 columns: "skimlet history DB" has 18 characters and gets 16
        // blanks. A longer usage would not be cut but would push its summary out of line. A
        // string_view promises no terminating zero, so the summary is printed by length, which
        // printf wants as an int.
        std::printf("  %-34s %.*s\n", usage.c_str(), static_cast<int>(command.summary.size()),
                    command.summary.data());
    }
    std::printf("%s", kEpilogue);
}

} // namespace cli

#include "cli/options.h"

#include "cli/condition.h"
#include "history/historystore.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace cli {
namespace {

constexpr int kMaxRetries = 10;
constexpr int kMaxJobs = 64;
constexpr int kMaxShards = 1 << 20;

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
  SKIMLET_PASSWORD  the proxy password for --user or the design's ProxyUserID;
                    when unset it is asked for on the terminal, without echo
  http_proxy, https_proxy, no_proxy  used when no proxy is given
  CURL_CA_BUNDLE, SSL_CERT_FILE      a CA bundle trusted besides the system's,
                    when --cacert is not given (the first one set)
  PGPASSWORD        the password of a postgresql:// --history (or ~/.pgpass)
  TMPDIR            where the run's private directory is made (default /tmp)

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

int NumberOption(const QCommandLineParser& parser, const QCommandLineOption& option, int lowest,
                 int highest)
{
    bool isNumber = false;
    const int value = parser.value(option).toInt(&isNumber);
    if (!isNumber || value < lowest || value > highest)
        throw UsageError{"--" + option.names().back().toStdString() + " needs a number from " +
                         std::to_string(lowest) + " to " + std::to_string(highest) + ", got \"" +
                         parser.value(option).toStdString() + "\""};
    return value;
}

// A count or index as the user wrote it: digits only, no sign or blanks.
std::optional<int> Number(const QString& text, int max)
{
    if (text.isEmpty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int value = text.toInt();
    return value <= max ? std::optional(value) : std::nullopt;
}

// "K/N" with 0 <= K < N.
bool ReadFraction(const QString& text, int& index, int& count)
{
    const QStringList words = text.split('/');
    if (words.size() != 2)
        return false;
    const auto k = Number(words[0], kMaxShards);
    const auto n = Number(words[1], kMaxShards);
    if (!k || !n || *n < 1 || *k >= *n)
        return false;
    index = *k;
    count = *n;
    return true;
}

std::string Quoted(const QString& text)
{
    return '"' + text.toStdString() + '"';
}

// --jobs, --shard, --shard-index-env and --shards, after parsing.
Division ReadDivision(const QCommandLineParser& parser)
{
    Division division;
    const QString jobs = parser.value("jobs");
    const auto count = Number(jobs, kMaxJobs);
    if (!count || *count < 1)
        throw UsageError{"--jobs needs a number from 1 to " + std::to_string(kMaxJobs) + ", got " +
                         Quoted(jobs)};
    division.jobs = *count;

    const bool fromEnvironment = parser.isSet("shard-index-env");
    if (parser.isSet("shard") && (fromEnvironment || parser.isSet("shards")))
        throw UsageError{"give --shard K/N or --shard-index-env VAR --shards N, not both"};
    if (fromEnvironment != parser.isSet("shards"))
        throw UsageError{"--shard-index-env and --shards go together"};
    if (parser.isSet("shard") &&
        !ReadFraction(parser.value("shard"), division.shardIndex, division.shardCount))
        throw UsageError{"--shard needs K/N with K from 0 to N - 1, got " +
                         Quoted(parser.value("shard"))};
    if (fromEnvironment) {
        const QString name = parser.value("shard-index-env");
        const auto shards = Number(parser.value("shards"), kMaxShards);
        if (!shards || *shards < 1)
            throw UsageError{"--shards needs a number from 1 to " + std::to_string(kMaxShards) +
                             ", got " + Quoted(parser.value("shards"))};
        const char* value = std::getenv(name.toLocal8Bit().constData());
        if (!value)
            throw UsageError{"--shard-index-env: " + name.toStdString() + " is not set"};
        const auto index = Number(QString::fromLocal8Bit(value), kMaxShards);
        if (!index || *index >= *shards)
            throw UsageError{"--shard-index-env: " + name.toStdString() + " is " + Quoted(value) +
                             ", not a shard from 0 to " + std::to_string(*shards - 1)};
        division.shardIndex = *index;
        division.shardCount = *shards;
    }
    return division;
}

// QCommandLineParser gives an option one value and an item needs four: each
// "--item URL FIRST FROM TO" is taken out here, its words kept as the exact
// bytes given, and only "--item=N" is left for the parser.
QStringList TakeItems(int argc, char** argv, std::vector<ItemWords>& items)
{
    QStringList arguments;
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!optionsEnded && argument == "--item") {
            if (argc - i <= 4)
                throw UsageError{"--item needs four values: URL FIRST FROM TO"};
            items.push_back({argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4]});
            arguments << QStringLiteral("--item=%1").arg(items.size());
            i += 4;
            continue;
        }
        if (!optionsEnded && argument.starts_with("--item="))
            throw UsageError{"--item takes four separate values: URL FIRST FROM TO"};
        optionsEnded = optionsEnded || argument == "--";
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

// A byte count: digits with an optional K, M or G (powers of 1024).
std::optional<std::uint64_t> ByteCount(const QString& text)
{
    static constexpr std::string_view kUnits = "KMG";
    QString digits = text;
    int shift = 0;
    if (!digits.isEmpty()) {
        const auto unit = kUnits.find(digits.back().toUpper().toLatin1());
        if (unit != std::string_view::npos) {
            shift = 10 * static_cast<int>(unit + 1);
            digits.chop(1);
        }
    }
    const auto number = Number(digits, 999'999'999);
    if (!number || *number < 1)
        return std::nullopt;
    return static_cast<std::uint64_t>(*number) << shift;
}

void ReadTransferOptions(const QCommandLineParser& parser, Options& options)
{
    options.compressed = parser.isSet("compressed");
    if (parser.isSet("max-page-size")) {
        const auto size = ByteCount(parser.value("max-page-size"));
        if (!size)
            throw UsageError{"--max-page-size needs a size in bytes, optionally with K, M or G, "
                             "got " +
                             Quoted(parser.value("max-page-size"))};
        options.maxPageSize = *size;
    }
    options.conditional = parser.isSet("conditional");
    if (options.conditional && !options.stateFile && !options.watch)
        throw UsageError{"--conditional needs --state FILE or --watch"};
    // A child's validators would not reach the parent's state.
    if (options.conditional && options.division.jobs > 1)
        throw UsageError{"--conditional does not go with --jobs"};
    if (parser.isSet("cacert")) {
        const QFileInfo file(parser.value("cacert"));
        if (!file.isFile() || !file.isReadable())
            throw UsageError{"--cacert " + Quoted(parser.value("cacert")) +
                             ": not a readable file"};
        options.caFile = QFile::encodeName(file.absoluteFilePath()).toStdString();
    }
}

// --text, --number, --when, --exec, --post and theirs.
Acting ReadActing(const QCommandLineParser& parser)
{
    Acting acting;
    acting.text = parser.isSet("text");
    if (parser.isSet("decimal-comma") && parser.isSet("decimal-point"))
        throw UsageError{"give --decimal-comma or --decimal-point, not both"};
    acting.decimalMark = parser.isSet("decimal-comma")   ? ','
                         : parser.isSet("decimal-point") ? '.'
                                                         : 0;
    for (const QString& expression : parser.values("when")) {
        acting.when.push_back(expression.toStdString());
        Condition::Parse(acting.when.back()); // a bad one is a usage error now
    }
    acting.number = parser.isSet("number") || !acting.when.empty();
    if (acting.decimalMark != 0 && !acting.number)
        throw UsageError{"--decimal-comma and --decimal-point go with --number or --when"};
    acting.every = parser.isSet("every");
    if (acting.every && acting.when.empty())
        throw UsageError{"--every needs --when"};
    if (parser.isSet("exec")) {
        acting.exec = parser.value("exec").toLocal8Bit().toStdString();
        if (acting.exec->empty())
            throw UsageError{"--exec needs a command"};
    }
    if (parser.isSet("exec-timeout")) {
        if (!acting.exec)
            throw UsageError{"--exec-timeout needs --exec"};
        bool isNumber = false;
        acting.execTimeout = parser.value("exec-timeout").toInt(&isNumber);
        if (!isNumber || acting.execTimeout < 1 || acting.execTimeout > 24 * 3600)
            throw UsageError{"--exec-timeout needs a number from 1 to 86400, got " +
                             Quoted(parser.value("exec-timeout"))};
    }
    if (parser.isSet("post")) {
        const QUrl url(parser.value("post"), QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") ||
            url.host().isEmpty())
            throw UsageError{"--post needs an http or https URL, got " +
                             Quoted(parser.value("post"))};
        acting.post = parser.value("post").toStdString();
    }
    acting.directory = QDir::currentPath().toStdString();
    return acting;
}

} // namespace

std::optional<Options> ParseCommandLine(int argc, char** argv)
{
    Options options;
    const QStringList arguments = TakeItems(argc, argv, options.items);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Runs one collection over a stored collector design (a TSkimlet in JSON)\n"
        "or over the items given with --item, and prints what each item reported.");
    // Not addHelpOption: it offers --help-all for Qt's own options, which this has none of.
    const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
    const QCommandLineOption json("json", "Print JSON objects, one per line.");
    const QCommandLineOption threaded(
        "threaded", "Collect on a worker thread (ThreadCollect) and wait for its end.");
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
    const QCommandLineOption retry("retry",
                                   "Fetch an item again up to N times when its page failed "
                                   "with -1, 408, 429 or 5xx (default 0).",
                                   "N");
    const QCommandLineOption state(
        "state", "Remember each item's outcome in FILE (JSON) from run to run.", "FILE");
    const QCommandLineOption changesOnly(
        "changes-only", "Print only the items whose outcome differs from --state.");
    const QCommandLineOption watch(
        "watch", "Run again and again, SECONDS (+-10%) apart, printing changes.", "SECONDS");
    const QCommandLineOption count("count", "End a --watch after N runs.", "N");
    parser.addOptions({help, version, json, threaded, item, proxy, user, progress, retry, state,
                       changesOnly, watch, count});
    parser.addOptions({
        {"compressed", "Ask for compressed pages (gzip, deflate, br, zstd) and decode them."},
        {"max-page-size",
         "Fail a page whose (decoded) body grows past SIZE bytes; K, M, G suffixes "
         "(default 1G).",
         "SIZE"},
        {"conditional", "With --state or --watch: fetch a page only when it changed (ETag, "
                        "Last-Modified); the items of an unchanged page keep their last outcome."},
        {"cacert", "Trust the CA certificates in FILE (PEM) besides the system's.", "FILE"},
    });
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
    });
    parser.addOptions({
        {"text", "Turn each value into the text a browser shows (references decoded, tags "
                 "removed, white space collapsed, UTF-8 from the page's character set)."},
        {"number", "Read the number in each value: \"number\" in JSON, a fourth column in text."},
        {"decimal-comma", "With --number: in \"1,234\" the comma is the decimal mark."},
        {"decimal-point", "With --number: in \"1.234\" the point is the decimal mark (the guess)."},
        {"when",
         "Report an item only when EXPR holds: value, old, change, change% compared "
         "with a number (< <= > >= == !=), joined by and/or; or changed. Repeatable.",
         "EXPR"},
        {"every", "With --when and --state or --watch: report on every run while it holds, "
                  "not only when it becomes true."},
        {"exec",
         "Run CMD with /bin/sh -c for each reported line: fields in SKIMLET_* "
         "variables, the JSON line on its standard input.",
         "CMD"},
        {"exec-timeout", "Kill an --exec command after SECONDS (default 30).", "SECONDS"},
        {"post", "POST each reported line's JSON to URL (http or https).", "URL"},
    });
    parser.addPositionalArgument("design", "A stored collector design.", "[DESIGN.json]");

    if (!parser.parse(arguments))
        throw UsageError{parser.errorText().toStdString()};
    if (parser.isSet(help)) {
        // Usage names the program, not the path it was started by.
        QString text = parser.helpText();
        text.replace(0, text.indexOf(" [options]"), "Usage: skimlet");
        std::printf("%s%s", qPrintable(text), kEpilogue);
        return std::nullopt;
    }
    if (parser.isSet(version)) {
        std::printf("skimlet %s\n", SKIMLET_VERSION);
        return std::nullopt;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        throw UsageError{"one design at most, got " + std::to_string(positional.size())};
    if (positional.size() == 1)
        options.design = positional.front();
    if (options.design && !options.items.empty())
        throw UsageError{"give a design or --item, not both"};
    if (!options.design && options.items.empty())
        throw UsageError{"give a design or at least one --item"};
    // Checked against the internet layer's own rule once the design is read.
    if (parser.isSet(proxy))
        options.proxy = parser.value(proxy).toLocal8Bit().toStdString();
    if (parser.isSet(user))
        options.user = parser.value(user).toLocal8Bit().toStdString();
    if (parser.isSet(retry))
        options.retry = NumberOption(parser, retry, 0, kMaxRetries);
    if (parser.isSet(state))
        options.stateFile = QFileInfo(parser.value(state)).absoluteFilePath();
    options.changesOnly = parser.isSet(changesOnly);
    if (options.changesOnly && !options.stateFile && !parser.isSet(watch))
        throw UsageError{"--changes-only needs --state FILE or --watch"};
    if (parser.isSet(watch))
        options.watch = NumberOption(parser, watch, 1, 7 * 24 * 3600);
    if (parser.isSet(count)) {
        if (!options.watch)
            throw UsageError{"--count needs --watch"};
        options.count = NumberOption(parser, count, 1, 1 << 30);
    }
    options.json = parser.isSet(json);
    options.threaded = parser.isSet(threaded);
    options.progress = parser.isSet(progress);
    options.division = ReadDivision(parser);
    ReadTransferOptions(parser, options);
    if (parser.isSet("history")) {
        const QString history = parser.value("history");
        // A file is named absolutely: the run works in a directory of its own.
        options.history = IsPostgresUrl(history) ? history : QFileInfo(history).absoluteFilePath();
    }
    if (parser.isSet("keep")) {
        if (!options.history)
            throw UsageError{"--keep needs --history DB"};
        options.keepDays = NumberOption(parser, QCommandLineOption("keep"), 1, 100 * 366);
    }
    options.acting = ReadActing(parser);
    if (options.acting.every && !options.stateFile && !options.watch)
        throw UsageError{"--every needs --state FILE or --watch"};
    return options;
}

} // namespace cli

/*
 * Turns the command line into Options, or throws UsageError at the first thing that does not fit.
 * TakeItems first lifts the --item words out of argv, Qt's parser then reads what is left, and
 * ParseCommandLine checks values and combinations option by option. The order of those steps
 * matters: ReadTransferOptions looks at the state file, watch and division already stored in
 * Options, while ReadActing asks the parser itself. Paths are made absolute on the way, because
 * the run later works in another directory.
 */
#include "cli/options.h"

#include "cli/condition.h"
#include "cli/optiontable.h"
#include "cli/password.h"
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
// 1 << 20 is 1048576, seven digits, so it stays within the nine digits that Number accepts.
constexpr int kMaxShards = 1 << 20;

// Looser than Number below, since toInt also takes a sign. A failed conversion gives 0, which is a
// valid --retry or --state-wait, so the flag has to be tested as well as the range.
int NumberOption(const QCommandLineParser& parser, const QString& option, int lowest, int highest)
{
    bool isNumber = false;
    const int value = parser.value(option).toInt(&isNumber);
    if (!isNumber || value < lowest || value > highest)
        throw UsageError{"--" + option.toStdString() + " needs a number from " +
                         std::to_string(lowest) + " to " + std::to_string(highest) + ", got \"" +
                         parser.value(option).toStdString() + "\""};
    return value;
}

// A count or index as the user wrote it: digits only, no sign or blanks.
std::optional<int> Number(const QString& text, int max)
{
    // Nine digits reach 999999999 at most, which fits an int, so the conversion below cannot
    // overflow. The empty text needs its own test because all_of is true for an empty range.
    if (text.isEmpty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int value = text.toInt();
    return value <= max ? std::optional(value) : std::nullopt;
}

// "K/N" with 0 <= K < N.
bool ReadFraction(const QString& text, int& index, int& count)
{
    // split keeps empty parts, so "/4" still gives two words and is refused by Number for the
    // empty one, while "1/2/3" fails on the count of words.
    const QStringList words = text.split('/');
    if (words.size() != 2)
        return false;
    const auto k = Number(words[0], kMaxShards);
    const auto n = Number(words[1], kMaxShards);
    // 3/4 names the last of four shards and 4/4 is refused. Number's own limit is inclusive, so K
    // against N must be compared here.
    if (!k || !n || *n < 1 || *k >= *n)
        return false;
    // Written only once both numbers have passed, so a false return leaves the caller's values as
    // they were.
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
    // Read without isSet, so --jobs must be declared with a default that passes this check: an
    // empty value would be refused on every run that leaves the option out.
    const QString jobs = parser.value("jobs");
    const auto count = Number(jobs, kMaxJobs);
    if (!count || *count < 1)
        throw UsageError{"--jobs needs a number from 1 to " + std::to_string(kMaxJobs) + ", got " +
                         Quoted(jobs)};
    division.jobs = *count;

    const bool fromEnvironment = parser.isSet("shard-index-env");
    if (parser.isSet("shard") && (fromEnvironment || parser.isSet("shards")))
        throw UsageError{"give --shard K/N or --shard-index-env VAR --shards N, not both"};
    // True when exactly one of the two is given. The test above has already dealt with a --shards
    // beside --shard, so that mix gets the message about choosing one form.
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
        // A variable that is set but empty gets past the null test and is refused here, as Number
        // takes no empty text. With --shards 4 the values 0 to 3 pass.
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
    // Starts at 0 because the parser expects the program's name as its first argument and skips
    // it.
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!optionsEnded && argument == "--item") {
            // The option and its four values make five arguments: with --item at index 1, argc
            // must be at least 6, so that argc - i is 5.
            if (argc - i <= 4)
                throw UsageError{"--item needs four values: URL FIRST FROM TO"};
            items.push_back({argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4]});
            // N is the item's position counted from 1. The words themselves stay out of the
            // parser's sight, so one that begins with a dash is not taken for an option.
            arguments << QStringLiteral("--item=%1").arg(items.size());
            // Skips the four values; the loop's own increment then steps over --item.
            i += 4;
            continue;
        }
        // Without this, a typed --item=5 would look to the parser like a placeholder made above,
        // with no words stored for it.
        if (!optionsEnded && argument.starts_with("--item="))
            throw UsageError{"--item takes four separate values: URL FIRST FROM TO"};
        // The "--" is passed on too, so the parser stops reading options at the same place. A
        // later --item is then an ordinary positional argument.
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
            // The unit's place in KMG gives the power: for "2k", K is at 0, the shift is 10 and
            // the result 2048; G is at 2 and shifts by 30. A lone "K" leaves no digits and is
            // refused below.
            shift = 10 * static_cast<int>(unit + 1);
            digits.chop(1);
        }
    }
    const auto number = Number(digits, 999'999'999);
    if (!number || *number < 1)
        return std::nullopt;
    // Widened before the shift: 999999999 is below 2^30, so even with G the result stays below
    // 2^60.
    return static_cast<std::uint64_t>(*number) << shift;
}

// Needs stateFile, watch and division filled in beforehand: the checks on --conditional read them
// from options, not from the parser.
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
    options.browser = parser.isSet("browser");
    // The browser asks for no page by its validators: it would read every one whole.
    if (options.conditional && options.browser)
        throw UsageError{"--conditional does not go with --browser"};
    if (parser.isSet("browser-timeout"))
        options.browserTimeout = NumberOption(parser, "browser-timeout", 1, 3600);
    if (parser.isSet("cacert")) {
        const QFileInfo file(parser.value("cacert"));
        if (!file.isFile() || !file.isReadable())
            throw UsageError{"--cacert " + Quoted(parser.value("cacert")) +
                             ": not a readable file"};
        // Made absolute while the starting directory is still current, and encoded as the file
        // system spells it.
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
        // A bad one is a usage error now; a move needs a report kept from run to run.
        if (Condition::Parse(acting.when.back()).Moves() && !parser.isSet("state") &&
            !parser.isSet("watch"))
            throw UsageError{"--when \"" + acting.when.back() +
                             "\": last, move and move% need --state FILE or --watch"};
    }
    // Settled before the decimal mark is checked, so --decimal-comma with --when alone is
    // accepted.
    acting.number = parser.isSet("number") || !acting.when.empty();
    if (acting.decimalMark != 0 && !acting.number)
        throw UsageError{"--decimal-comma and --decimal-point go with --number or --when"};
    // Only the need for --when is checked here. The need for a state or a watch is checked by
    // ParseCommandLine, which holds those options.
    acting.every = parser.isSet("every");
    if (acting.every && acting.when.empty())
        throw UsageError{"--every needs --when"};
    if (parser.isSet("exec")) {
        acting.exec = parser.value("exec").toLocal8Bit().toStdString();
        if (acting.exec->empty())
            throw UsageError{"--exec needs a command"};
    }
    if (parser.isSet("exec-timeout")) {
        // Relies on --exec having been read just above. Without --exec-timeout the default of
        // Acting stands.
        if (!acting.exec)
            throw UsageError{"--exec-timeout needs --exec"};
        bool isNumber = false;
        acting.execTimeout = parser.value("exec-timeout").toInt(&isNumber);
        if (!isNumber || acting.execTimeout < 1 || acting.execTimeout > 24 * 3600)
            throw UsageError{"--exec-timeout needs a number from 1 to 86400, got " +
                             Quoted(parser.value("exec-timeout"))};
    }
    if (parser.isSet("post")) {
        // Strict mode makes a malformed URL invalid where the tolerant default would try to repair
        // it.
        const QUrl url(parser.value("post"), QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") ||
            url.host().isEmpty())
            throw UsageError{"--post needs an http or https URL, got " +
                             Quoted(parser.value("post"))};
        // Keeps the text as given, not the form QUrl would write it in.
        acting.post = parser.value("post").toStdString();
    }
    if (parser.isSet("post-timeout")) {
        if (!acting.post)
            throw UsageError{"--post-timeout needs --post"};
        bool isNumber = false;
        acting.postTimeout = parser.value("post-timeout").toInt(&isNumber);
        if (!isNumber || acting.postTimeout < 1 || acting.postTimeout > 3600)
            throw UsageError{"--post-timeout needs a number from 1 to 3600, got " +
                             Quoted(parser.value("post-timeout"))};
    }
    // Taken now because main moves on to a private working directory only after parsing.
    acting.directory = QDir::currentPath().toStdString();
    return acting;
}

// A password in an option stands in the process list (ps, /proc/PID/cmdline)
// for every user of the machine: refused before anything is opened.
void RefusePasswordsInUrls(const QCommandLineParser& parser)
{
    const auto holds = [&](const char* option, bool query) {
        return parser.isSet(option) &&
               UrlHasPassword(parser.value(option).toLocal8Bit().toStdString(), query);
    };
    // --history may also name a file, and a file name that merely looks as if it held a password
    // is no reason to stop.
    if (holds("history", true) && IsPostgresUrl(parser.value("history")))
        throw UsageError{PasswordInUrl("--history", kPostgresPasswords)};
    if (holds("proxy", false))
        throw UsageError{PasswordInUrl("--proxy", kProxyPassword)};
    if (holds("post", false))
        throw UsageError{PasswordInUrl("--post", "name only the user (http://USER@HOST/...) and "
                                                 "give the password in " +
                                                     std::string(kPostPasswordVariable))};
}

} // namespace

// Returns none only after printing help or the version, which main ends with status 0. Checks run
// in sequence, so with several mistakes the user hears of the first one reached.
std::optional<Options> ParseCommandLine(int argc, char** argv)
{
    Options options;
    const QStringList arguments = TakeItems(argc, argv, options.items);

    QCommandLineParser parser;
    DeclareOptions(parser);

    // parse only records an error, where process would print it and exit, so a bad option reaches
    // main as a UsageError like the others.
    if (!parser.parse(arguments))
        throw UsageError{parser.errorText().toStdString()};
    // Answered before the checks below, so --help works without a design or an item.
    if (parser.isSet("help")) {
        PrintHelp(parser);
        return std::nullopt;
    }
    if (parser.isSet("version")) {
        std::printf("skimlet %s\n", SKIMLET_VERSION);
        return std::nullopt;
    }

    RefusePasswordsInUrls(parser);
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
    if (parser.isSet("proxy"))
        options.proxy = parser.value("proxy").toLocal8Bit().toStdString();
    if (parser.isSet("user"))
        options.user = parser.value("user").toLocal8Bit().toStdString();
    if (parser.isSet("proxy-user")) {
        if (options.user)
            throw UsageError{"give --user or --proxy-user, not both"};
        options.proxyUser = parser.value("proxy-user").toLocal8Bit().toStdString();
        if (options.proxyUser->empty())
            throw UsageError{"--proxy-user needs a name"};
    }
    if (parser.isSet("retry"))
        options.retry = NumberOption(parser, "retry", 0, kMaxRetries);
    if (parser.isSet("state"))
        options.stateFile = QFileInfo(parser.value("state")).absoluteFilePath();
    if (parser.isSet("state-wait")) {
        if (!options.stateFile)
            throw UsageError{"--state-wait needs --state FILE"};
        options.stateWait = NumberOption(parser, "state-wait", 0, 24 * 3600);
    }
    options.changesOnly = parser.isSet("changes-only");
    // Asks the parser about --watch because options.watch is not filled in until the next step.
    if (options.changesOnly && !options.stateFile && !parser.isSet("watch"))
        throw UsageError{"--changes-only needs --state FILE or --watch"};
    if (parser.isSet("watch"))
        options.watch = NumberOption(parser, "watch", 1, 7 * 24 * 3600);
    if (parser.isSet("count")) {
        if (!options.watch)
            throw UsageError{"--count needs --watch"};
        options.count = NumberOption(parser, "count", 1, 1 << 30);
    }
    options.json = parser.isSet("json");
    options.threaded = parser.isSet("threaded");
    options.progress = parser.isSet("progress");
    // Must come before ReadTransferOptions, which refuses --conditional when division.jobs is
    // above 1.
    options.division = ReadDivision(parser);
    ReadTransferOptions(parser, options);
    if (parser.isSet("history")) {
        // A PostgreSQL URL is kept as it is, since absoluteFilePath would treat it as a relative
        // path and put the current directory in front.
        const QString history = parser.value("history");
        // A file is named absolutely: the run works in a directory of its own.
        options.history = IsPostgresUrl(history) ? history : QFileInfo(history).absoluteFilePath();
    }
    if (parser.isSet("keep")) {
        if (!options.history)
            throw UsageError{"--keep needs --history DB"};
        options.keepDays = NumberOption(parser, "keep", 1, 100 * 366);
    }
    if (parser.isSet("report")) {
        if (!options.history)
            throw UsageError{"--report needs --history DB"};
        options.report = QFileInfo(parser.value("report")).absoluteFilePath();
    }
    options.acting = ReadActing(parser);
    // Either source will do: a state file keeps reports between commands, a watch between its own
    // runs.
    if (options.acting.every && !options.stateFile && !options.watch)
        throw UsageError{"--every needs --state FILE or --watch"};
    return options;
}

} // namespace cli

/*
 * Turns the command lines of history, chart and report into option structures. The three parsers
 * follow the same steps: declare the options, parse, answer --help, then check the database
 * argument and the values one by one. A mistake is thrown as UsageError with its message, and an
 * empty result means that help was printed and nothing is left to do. The small helpers hold the
 * checks the commands share, so that their messages agree.
 */
#include "cli/commands/historyoptions.h"

#include "cli/options.h"
#include "cli/password.h"
#include "history/historystore.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QStringList>

#include <cstdio>

namespace cli {
namespace {

const char* const kHistoryEpilogue = R"(
Prints the outcomes stored by skimlet --history DB, oldest first (runs of
several shards merged by time, then item). DB is a file (SQLite) or a
postgresql://[USER@]HOST[:PORT]/NAME URL; the password comes from PGPASSWORD
or ~/.pgpass.

Output:
  A header row (unless --no-header), then
  TIME<TAB>INDEX<TAB>STATUS[<TAB>VALUE or CODE[<TAB>NUMBER]]
    TIME is the run's start in UTC; STATUS is ok, error, missing (markers not
    found) or nothing (no page); the value is escaped as skimlet prints it.
  --json: one object per line with time, run, shard, index, url, status and
    value, code, reason, text, number where known.
  --csv: a header and one row per outcome, for spreadsheets; a field that a
    spreadsheet would take for a formula starts with a '.
  --summary: a header row (unless --no-header), then one line per item:
    INDEX, URL, first and last time, count, the last value, the least and
    greatest number with their times.
  When no row matched, nothing is printed and stderr says so.

Exit status:
  0  rows printed
  1  no row matched
  2  bad usage, or a database that cannot be read
)";

const char* const kChartEpilogue = R"(
Draws the numbers of each --item over time into FILE (.png or .svg), each
item with a value axis of its own: a line with points, broken where a run had
no number; failed runs and lost markers marked along the bottom and named in
the legend; least and greatest values labelled; time in local time. A value
stored without its number (a history recorded without --number) is read as
--number reads it; --decimal-comma and --decimal-point settle "1,234" there.

Exit status:
  0  the chart was written
  2  bad usage, a database that cannot be read, an item without numbers, or
     a file that cannot be written
)";

const char* const kReportEpilogue = R"(
Writes a static web report of the history into DIR (made when missing):
index.html with a row per item (its URL, last value, number, the change since
the run before, when, status and a sparkline of the last 30 runs), and
item-N.html per item with its chart and its outcomes, newest first. Plain
HTML and SVG, no script: it opens from file:// and from any web server. Each
file is replaced whole, so a browser never reads half a page. Times are UTC.
A value stored without its number is read as --number reads it.

Exit status:
  0  the report was written
  2  bad usage, a database that cannot be read, or a file that cannot be
     written
)";

// QCommandLineParser takes the first entry for the program's name, so the program and command
// words become one: "skimlet history a.db --json" gives "skimlet history", "a.db", "--json".
// Starting at 2 relies on argv[1] being the command; with fewer arguments the list has just the
// name.
QStringList Arguments(const char* name, int argc, char** argv)
{
    QStringList arguments{QString("skimlet ") + name};
    for (int i = 2; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// 0 is a valid index. toInt also reports failure for a number too large for an int, so 99999999999
// is refused like "abc" and -1.
int ItemNumber(const QString& text)
{
    bool ok = false;
    const int item = text.toInt(&ok);
    if (!ok || item < 0)
        throw UsageError{"--item needs an item index (0 or more), got \"" + text.toStdString() +
                         "\""};
    return item;
}

// An option that was not given means no limit; one given with an unreadable time is an error, not
// an unlimited search.
std::optional<qint64> TimeOption(const QCommandLineParser& parser, const QString& name)
{
    if (!parser.isSet(name))
        return std::nullopt;
    const auto time = ParseTime(parser.value(name));
    if (!time)
        throw UsageError{"--" + name.toStdString() +
                         " needs an ISO 8601 date or time (2026-01-31 or 2026-01-31T08:00:00Z), "
                         "got \"" +
                         parser.value(name).toStdString() + "\""};
    return time;
}

// The database argument, the only positional one.
QString Database(const QCommandLineParser& parser)
{
    // Refuses none as well as several, so a stray word is not silently ignored.
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        throw UsageError{"give one history database"};
    // A path to a file is not looked at for a password. For a URL the error names the other ways
    // to give one.
    if (IsPostgresUrl(positional.front()) &&
        UrlHasPassword(positional.front().toLocal8Bit().toStdString(), true))
        throw UsageError{PasswordInUrl("", kPostgresPasswords)};
    return positional.front();
}

// With neither option the mark is Guess, which leaves the choice to the code that reads the value.
DecimalMark Mark(const QCommandLineParser& parser)
{
    if (parser.isSet("decimal-comma") && parser.isSet("decimal-point"))
        throw UsageError{"give --decimal-comma or --decimal-point, not both"};
    if (parser.isSet("decimal-comma"))
        return DecimalMark::Comma;
    return parser.isSet("decimal-point") ? DecimalMark::Point : DecimalMark::Guess;
}

// Returns true when it printed the help, and the caller then stops.
bool Help(const QCommandLineParser& parser, const char* name, const char* epilogue)
{
    if (!parser.isSet("help"))
        return false;
    QString text = parser.helpText();
    // Replaces all that stands before " [options]" by the command as the user types it, since Qt
    // would name the executable there. This relies on the parser having options, without which the
    // text is not in the help.
    text.replace(0, text.indexOf(" [options]"), QString("Usage: skimlet ") + name);
    std::printf("%s%s", qPrintable(text), epilogue);
    return true;
}

} // namespace

// A time ending in Z is UTC, one without a zone is local: 2026-01-31T08:00:00Z gives
// 1769846400000. A date alone stands for the start of that day in local time, also when it is
// given to --until.
std::optional<qint64> ParseTime(const QString& text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (!date.isValid())
            return std::nullopt;
        time = date.startOfDay();
    }
    return time.toMSecsSinceEpoch();
}

// Item, URL and the two times narrow the rows; the rest decides how they are printed.
std::optional<HistoryOptions> ParseHistoryCommandLine(int argc, char** argv)
{
    QCommandLineParser parser;
    parser.setApplicationDescription("Prints the outcomes stored in a history database.");
    parser.addOptions({
        {{"h", "help"}, "Show this help and exit."},
        {"item", "Only the item with this index.", "N"},
        {"url", "Only the items of this URL.", "URL"},
        {"since", "Only runs from this time on.", "TIME"},
        {"until", "Only runs up to this time.", "TIME"},
        {"json", "Print JSON objects, one per line."},
        {"csv", "Print CSV for spreadsheets."},
        {"summary", "Print one line per item: times, count, last value, least and greatest."},
        {"no-header", "Leave out the header row of the plain and --summary forms."},
    });
    parser.addPositionalArgument("DB", "The history: a file or a postgresql:// URL.");
    // parse() reports a mistake back, where process() would print it and end the program itself.
    if (!parser.parse(Arguments("history", argc, argv)))
        throw UsageError{parser.errorText().toStdString()};
    // Comes before the database is asked for, so that --help works alone.
    if (Help(parser, "history", kHistoryEpilogue))
        return std::nullopt;

    HistoryOptions options;
    options.db = Database(parser);
    if (parser.isSet("item"))
        options.filter.item = ItemNumber(parser.value("item"));
    if (parser.isSet("url"))
        options.filter.url = parser.value("url").toStdString();
    options.filter.sinceMs = TimeOption(parser, "since");
    options.filter.untilMs = TimeOption(parser, "until");
    // Refused rather than letting the later test win. Without either, the format stays at its
    // default.
    if (parser.isSet("json") && parser.isSet("csv"))
        throw UsageError{"give --json or --csv, not both"};
    if (parser.isSet("json"))
        options.format = HistoryFormat::Json;
    if (parser.isSet("csv"))
        options.format = HistoryFormat::Csv;
    // Independent of the format, so --summary goes with --json or --csv too.
    options.summary = parser.isSet("summary");
    options.header = !parser.isSet("no-header");
    return options;
}

std::optional<ChartOptions> ParseChartCommandLine(int argc, char** argv)
{
    QCommandLineParser parser;
    parser.setApplicationDescription("Draws the numbers of items over time from a history.");
    parser.addOptions({
        {{"h", "help"}, "Show this help and exit."},
        {"item", "An item's index; repeatable, a line each.", "N"},
        {{"o", "output"}, "The picture: FILE.png or FILE.svg.", "FILE"},
        {"since", "Only runs from this time on.", "TIME"},
        {"until", "Only runs up to this time.", "TIME"},
        {"size", "The picture's size in pixels (default 1000x500).", "WxH"},
        {"decimal-comma", "Read \"1,234\" in stored values as 1.234."},
        {"decimal-point", "Read \"1,234\" in stored values as 1234 (the default)."},
    });
    parser.addPositionalArgument("DB", "The history: a file or a postgresql:// URL.");
    if (!parser.parse(Arguments("chart", argc, argv)))
        throw UsageError{parser.errorText().toStdString()};
    if (Help(parser, "chart", kChartEpilogue))
        return std::nullopt;

    ChartOptions options;
    options.db = Database(parser);
    // values() gives each --item in the order typed, and the chart keeps that order. Repeated
    // indexes are not merged.
    for (const QString& item : parser.values("item"))
        options.items.push_back(ItemNumber(item));
    // Qt does not know of required options, so a missing --item has to be found here.
    if (options.items.empty())
        throw UsageError{"give at least one --item"};
    options.output = parser.value("output");
    // The part after the last dot, in lower case: "a.b.PNG" gives "png". A name without a dot
    // gives itself, so a file called just "png" would pass but for the test for a dot.
    const QString suffix = options.output.section('.', -1).toLower();
    if (options.output.isEmpty() || !options.output.contains('.') ||
        (suffix != "png" && suffix != "svg"))
        throw UsageError{"-o needs a file name ending in .png or .svg"};
    options.sinceMs = TimeOption(parser, "since");
    options.untilMs = TimeOption(parser, "until");
    // Without --size the width and height stay at the defaults of ChartOptions.
    if (parser.isSet("size")) {
        // "800x600" splits into two sides. With any other number of parts both flags stay false
        // and the test below refuses it, as it does a side that is not a number.
        const QStringList sides = parser.value("size").split('x');
        bool wide = false, high = false;
        if (sides.size() == 2) {
            options.width = sides[0].toInt(&wide);
            options.height = sides[1].toInt(&high);
        }
        // Both ends are allowed: 100x10000 passes, 99x500 does not.
        if (!wide || !high || options.width < 100 || options.height < 100 ||
            options.width > 10000 || options.height > 10000)
            throw UsageError{"--size needs WxH, each from 100 to 10000"};
    }
    options.mark = Mark(parser);
    return options;
}

// Takes no item or time limits, as the report covers the whole history.
std::optional<ReportCommandOptions> ParseReportCommandLine(int argc, char** argv)
{
    QCommandLineParser parser;
    parser.setApplicationDescription("Writes a static web report of a history.");
    parser.addOptions({
        {{"h", "help"}, "Show this help and exit."},
        {{"o", "output"}, "The report's directory.", "DIR"},
        {"decimal-comma", "Read \"1,234\" in stored values as 1.234."},
        {"decimal-point", "Read \"1,234\" in stored values as 1234 (the default)."},
    });
    parser.addPositionalArgument("DB", "The history: a file or a postgresql:// URL.");
    if (!parser.parse(Arguments("report", argc, argv)))
        throw UsageError{parser.errorText().toStdString()};
    if (Help(parser, "report", kReportEpilogue))
        return std::nullopt;
    ReportCommandOptions options;
    options.db = Database(parser);
    options.output = parser.value("output");
    // value() is empty when -o is missing, so this catches that and an empty name alike. Whether
    // the directory exists is not looked at here.
    if (options.output.isEmpty())
        throw UsageError{"-o needs the report's directory"};
    options.mark = Mark(parser);
    return options;
}

} // namespace cli

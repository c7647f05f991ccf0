/*
 * Prints stored outcomes row by row or summed up per item, as text, JSON or CSV. HistoryMain
 * parses the options and calls Show, which streams rows from the database through a callback into
 * one of the line builders and counts them. The count decides between status 0 and 1; usage,
 * database and output errors give 2.
 */
#include "cli/commands/historycommand.h"

#include "cli/commands/historyoptions.h"
#include "cli/options.h"
#include "cli/output.h"
#include "history/historydb.h"
#include "history/historyreader.h"
#include "history/historysummary.h"
#include "values/number.h"

#include <QDateTime>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace cli {
namespace {

constexpr int kRows = 0;
constexpr int kNoRows = 1;
constexpr int kBadUsage = 2;

// In UTC with milliseconds: 0 gives 1970-01-01T00:00:00.000Z.
std::string Time(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

std::string Number(double number)
{
    return FormatNumber(number);
}

// JSON has no way to write infinity or NaN.
std::string JsonNumber(double number)
{
    return std::isfinite(number) ? Number(number) : "null";
}

// RFC 4180 quoting; a field a spreadsheet would run as a formula gets a
// leading ', unless it is a plain number such as -1.5.
std::string CsvField(const std::string& field)
{
    std::string text = field;
    // The whole field must parse as a number to stay bare: "-1.5" does, "-1+2" stops at the plus
    // and becomes "'-1+2". "+5" gets the mark too, as from_chars takes no leading plus.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string::npos) {
        double ignored = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ignored);
        if (error != std::errc() || end != text.data() + text.size())
            text.insert(0, "'");
    }
    // Comes after the mark is added, so that it lands inside the quotes. A field such as a"b,c is
    // written "a""b,c".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// The comma is left out while the line is still empty, which relies on a first field with text:
// here a time, an index or a column name.
std::string CsvLine(const std::vector<std::string>& fields)
{
    std::string line;
    for (const std::string& field : fields)
        line += (line.empty() ? "" : ",") + CsvField(field);
    return line;
}

// The columns after the status depend on it: an ok row has its value and perhaps a number, an
// error row its code when known. Other rows end at the status. Tabs separate the columns, so the
// value goes through EscapeText.
std::string TextLine(const HistoryRow& row)
{
    std::string line = Time(row.timeMs) + "\t" + std::to_string(row.item) + "\t" + row.status;
    if (row.status == "ok" && ShownValue(row)) {
        line += "\t" + EscapeText(*ShownValue(row));
        // As a run with --number prints it.
        if (row.number)
            line += "\t" + Number(*row.number);
    } else if (row.status == "error" && row.code)
        line += "\t" + std::to_string(*row.code);
    return line;
}

// What is not known is left out rather than written as null; a null number therefore means one
// that is stored but not finite.
std::string JsonLine(const HistoryRow& row)
{
    std::string line = "{\"time\":\"" + Time(row.timeMs) + "\",\"run\":" + std::to_string(row.run) +
                       ",\"shard\":\"" + std::to_string(row.shard) + "/" +
                       std::to_string(row.shards) + "\",\"index\":" + std::to_string(row.item) +
                       ",\"url\":" + JsonText(row.url) + ",\"status\":\"" + row.status + "\"";
    if (row.value)
        line += ",\"value\":" + JsonText(*row.value);
    if (row.text)
        line += ",\"text\":" + JsonText(*row.text);
    if (row.number)
        line += ",\"number\":" + JsonNumber(*row.number);
    if (row.code)
        line += ",\"code\":" + std::to_string(*row.code);
    if (!row.reason.empty())
        line += ",\"reason\":" + JsonText(row.reason);
    return line + "}";
}

// CsvRow must give its eleven fields in this order. Unknown ones are written empty so that the
// columns keep their places.
const std::vector<std::string> kCsvHeader = {"time", "run",    "shard", "index", "url",   "status",
                                             "code", "reason", "value", "text",  "number"};

std::string CsvRow(const HistoryRow& row)
{
    return CsvLine({Time(row.timeMs), std::to_string(row.run),
                    std::to_string(row.shard) + "/" + std::to_string(row.shards),
                    std::to_string(row.item), row.url, row.status,
                    row.code ? std::to_string(*row.code) : "", row.reason, row.value.value_or(""),
                    row.text.value_or(""), row.number ? Number(*row.number) : ""});
}

std::string Optional(const std::optional<double>& number)
{
    return number ? Number(*number) : "";
}

// The text and CSV forms have the same ten columns, which Show's headers repeat. The times of the
// least and greatest number count only when that number exists; otherwise both columns stay empty.
std::string SummaryLine(const ItemSummary& s, HistoryFormat format)
{
    const std::string least = s.least ? Time(s.leastMs) : "";
    const std::string greatest = s.greatest ? Time(s.greatestMs) : "";
    switch (format) {
    case HistoryFormat::Text:
        return std::to_string(s.item) + "\t" + EscapeText(s.url) + "\t" + Time(s.firstMs) + "\t" +
               Time(s.lastMs) + "\t" + std::to_string(s.count) + "\t" +
               EscapeText(s.lastValue.value_or("")) + "\t" + Optional(s.least) + "\t" + least +
               "\t" + Optional(s.greatest) + "\t" + greatest;
    case HistoryFormat::Csv:
        return CsvLine({std::to_string(s.item), s.url, Time(s.firstMs), Time(s.lastMs),
                        std::to_string(s.count), s.lastValue.value_or(""), Optional(s.least), least,
                        Optional(s.greatest), greatest});
    // Leaves the switch for the code below, which builds the object piece by piece because some
    // keys may be missing.
    case HistoryFormat::Json:
        break;
    }
    std::string line = "{\"index\":" + std::to_string(s.item) + ",\"url\":" + JsonText(s.url) +
                       ",\"first\":\"" + Time(s.firstMs) + "\",\"last\":\"" + Time(s.lastMs) +
                       "\",\"count\":" + std::to_string(s.count);
    if (s.lastValue)
        line += ",\"value\":" + JsonText(*s.lastValue);
    if (s.least)
        line += ",\"least\":" + JsonNumber(*s.least) + ",\"least_time\":\"" + least + "\"";
    if (s.greatest)
        line +=
            ",\"greatest\":" + JsonNumber(*s.greatest) + ",\"greatest_time\":\"" + greatest + "\"";
    return line + "}";
}

// Writes by length, so a zero byte does not cut the line. Failures are not looked at here; stdout
// remembers them for the check in HistoryMain.
void Print(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

const char* const kTextHeader = "time\tindex\tstatus\tvalue or code\tnumber";
const char* const kSummaryHeader =
    "index\turl\tfirst\tlast\tcount\tvalue\tleast\tleast_time\tgreatest\tgreatest_time";

// Rows are printed as they are read, so a long history is not held in memory; a summary is printed
// after the last row. A database error midway can thus follow rows already printed.
int Show(const HistoryOptions& options)
{
    HistoryDb db(options.db, HistoryDb::Access::Read);
    long long rows = 0;
    // Only the text forms can go without a header: JSON has none, and CSV prints its own
    // regardless.
    const bool header = options.header && options.format == HistoryFormat::Text;
    if (options.summary) {
        HistorySummary summary;
        ReadHistory(db, options.filter, HistoryOrder::ByItem, [&](const HistoryRow& row) {
            summary.Add(row);
            ++rows;
        });
        if (options.format == HistoryFormat::Csv)
            Print(CsvLine({"index", "url", "first", "last", "count", "value", "least", "least_time",
                           "greatest", "greatest_time"}));
        // Held back until rows are known to exist; the row form does the same by waiting for its
        // first row.
        if (header && rows > 0)
            Print(kSummaryHeader);
        for (const auto& [item, s] : summary.Items())
            Print(SummaryLine(s, options.format));
    } else {
        if (options.format == HistoryFormat::Csv)
            Print(CsvLine(kCsvHeader));
        ReadHistory(db, options.filter, HistoryOrder::ByTime, [&](const HistoryRow& row) {
            if (header && rows == 0)
                Print(kTextHeader);
            switch (options.format) {
            case HistoryFormat::Text:
                Print(TextLine(row));
                break;
            case HistoryFormat::Json:
                Print(JsonLine(row));
                break;
            case HistoryFormat::Csv:
                Print(CsvRow(row));
                break;
            }
            ++rows;
        });
    }
    // Goes to stderr, so it does not mix with output that is piped on.
    if (rows == 0)
        std::fprintf(stderr, "skimlet history: no row matched\n");
    return rows > 0 ? kRows : kNoRows;
}

} // namespace

int HistoryMain(int argc, char** argv)
{
    std::optional<HistoryOptions> options;
    try {
        options = ParseHistoryCommandLine(argc, argv);
        if (!options)
            return kRows;
    } catch (const UsageError& error) {
        std::fprintf(stderr, "skimlet history: %s\n", error.message.c_str());
        std::fprintf(stderr, "Try 'skimlet history --help' for more information.\n");
        return kBadUsage;
    }
    int status = kRows;
    try {
        status = Show(*options);
    } catch (const HistoryError& error) {
        std::fprintf(stderr, "skimlet history: %s\n", error.what());
        return kBadUsage;
    }
    // Printed lines may still sit in the buffer, so a full disk can show up as late as this flush;
    // ferror recalls an earlier failed write. Either replaces the status, even when rows matched.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "skimlet history: cannot write the output\n");
        return kBadUsage;
    }
    return status;
}

} // namespace cli

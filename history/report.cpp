/*
 * Writes the history as static HTML: a page per item with a chart and a table of runs, and an
 * index with a row and a sparkline per item. WriteReport reads the rows grouped by item and
 * collects one item at a time. WriteItem saves that item's page and returns its index row, and the
 * index is saved at the end. The helpers turn times, values and differences into cell text, and
 * escape what comes from the database. Pages go through Save, which replaces a file by way of a
 * temporary one.
 */
#include "history/report.h"

#include "framework/swapfile.h"
#include "history/chartdata.h"
#include "history/historyreader.h"
#include "history/historysummary.h"
#include "history/svgchart.h"
#include "values/pagetext.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {
namespace {

constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table{border-collapse:collapse}th,td{padding:.3em .6em;border-bottom:1px solid #ddd;"
    "text-align:left;vertical-align:middle}td.n{text-align:right;font-variant-numeric:tabular-nums}"
    ".ok{color:#176317}.missing{color:#b06000}.error,.nothing{color:#c80000}"
    ".value{min-width:8em;max-width:30em;overflow-wrap:anywhere;white-space:pre-wrap}"
    "td.n,time{white-space:nowrap}";

// The time in UTC as "yyyy-MM-dd" + `between` + "HH:mm:ss" + `after`, as
// QDateTime writes it; by hand for the years 1970 to 9999, since a page lists
// up to a thousand times and Qt's calendar code was a fifth of the report's
// time.
std::optional<std::string> FastTime(qint64 ms, char between, std::string_view after)
{
    constexpr qint64 kDayMs = 86'400'000;
    constexpr qint64 kEnd = 2'932'896LL * kDayMs; // 10000-01-01
    // Times outside the range give nothing, and the callers then fall back on QDateTime. It also
    // keeps the divisions below free of negative numbers and the year at four digits.
    if (ms < 0 || ms >= kEnd)
        return std::nullopt;
    const qint64 days = ms / kDayMs;
    const qint64 second = ms % kDayMs / 1000;
    // Days to a civil date (proleptic Gregorian), counted from 0000-03-01.
    const qint64 z = days + 719'468;
    const qint64 era = z / 146'097;
    const qint64 dayOfEra = z - era * 146'097;
    const qint64 yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 shifted = (5 * dayOfYear + 2) / 153;
    const qint64 day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const qint64 month = shifted < 10 ? shifted + 3 : shifted - 9;
    const qint64 year = yearOfEra + era * 400 + (month <= 2);
    char text[20];
    // Fills a field from its last digit backwards, which pads it with zeros: 7 in two digits
    // becomes 07.
    const auto put = [&text](int at, qint64 value, int digits) {
        for (int k = digits - 1; k >= 0; --k, value /= 10)
            text[at + k] = static_cast<char>('0' + value % 10);
    };
    put(0, year, 4);
    text[4] = '-';
    put(5, month, 2);
    text[7] = '-';
    put(8, day, 2);
    text[10] = between;
    put(11, second / 3600, 2);
    text[13] = ':';
    put(14, second / 60 % 60, 2);
    text[16] = ':';
    put(17, second % 60, 2);
    // The text is 19 characters long and has no terminator, so the length is given and the spare
    // last byte left out.
    std::string out(text, sizeof text - 1);
    out += after;
    return out;
}

std::string Time(qint64 ms)
{
    if (auto fast = FastTime(ms, ' ', " UTC"))
        return *std::move(fast);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
        .toString("yyyy-MM-dd HH:mm:ss 'UTC'")
        .toStdString();
}

std::string IsoTime(qint64 ms)
{
    if (auto fast = FastTime(ms, 'T', "Z"))
        return *std::move(fast);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate).toStdString();
}

// Stored bytes as the page's UTF-8: valid UTF-8 stays, else Windows-1252.
std::string Shown(const std::string& bytes)
{
    return EscapeMarkup(ToUtf8(bytes, ""));
}

// What a run came to, as a cell shows it.
std::string Outcome(const HistoryRow& row)
{
    if (row.status == "ok")
        return ShownValue(row) ? Shown(*ShownValue(row)) : "";
    // Status, code and reason are joined as far as they are there: "error" with code 404 and
    // reason "Not Found" reads "error 404: Not Found". The whole is escaped once, at the end.
    std::string what = row.status == "missing" ? "markers not found" : row.status;
    if (row.code)
        what += " " + std::to_string(*row.code);
    if (!row.reason.empty())
        what += ": " + row.reason;
    return Shown(what);
}

std::string NumberCell(const std::optional<double>& number)
{
    return number ? EscapeMarkup(FormatNumber(*number)) : "";
}

// Digits after the point of the shortest form of a number.
int Decimals(double number)
{
    const std::string text = FormatNumber(number);
    const std::size_t exponent = text.find('e');
    const std::size_t point = text.find('.');
    // Counts the digits between the point and the exponent, or the end when there is no exponent,
    // then shifts by the exponent. 1.25e-07 has 2 digits and 7 more from the exponent, so 9;
    // 1.5e+20 would come to -19 and is raised to 0.
    int decimals = point == std::string::npos
                       ? 0
                       : static_cast<int>(std::min(exponent, text.size()) - point - 1);
    if (exponent != std::string::npos)
        decimals -= std::atoi(text.c_str() + exponent + 1);
    return std::max(0, decimals);
}

// The difference of two numbers to as many decimals as they have.
double Difference(double is, double was, int decimals)
{
    const double delta = is - was;
    // Past 15 decimals a double has no digits left to round to, so the plain difference is
    // returned.
    if (decimals > 15)
        return delta;
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(delta * scale) / scale;
    // Scaling a huge difference can overflow to infinity; the unrounded one is then used.
    return std::isfinite(rounded) ? rounded : delta;
}

// A difference written with no more decimals than its numbers have, so that
// 1.0817 after 1.0808 reads 0.0009, not 9e-04 or 0.0009000000000001229.
std::string DifferenceText(double delta, int decimals)
{
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, delta,
                                            std::chars_format::fixed, std::min(decimals, 15));
    // A difference too long for the buffer, such as 1e100 written out in full, makes to_chars fail
    // and falls back to the general form.
    if (decimals > 15 || error != std::errc())
        return FormatNumber(delta);
    std::string text(buffer, end);
    // Zeros are cut only after a point, or 100 would become 1. With two decimals 0.50 becomes 0.5,
    // and 2.00 becomes 2. and then 2.
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

// Compares a row with the one before it, taking the first that applies: no earlier row, two
// numbers, a changed status, then the shown values. `was` and `is` are the numbers already worked
// out for the two rows.
std::string Change(const HistoryRow* before, const HistoryRow& now,
                   const std::optional<double>& was, const std::optional<double>& is)
{
    if (!before)
        return "new";
    if (was && is) {
        const int decimals = std::max(Decimals(*is), Decimals(*was));
        const double delta = Difference(*is, *was, decimals);
        // Can be tested exactly because Difference has rounded away the noise of the subtraction.
        if (delta == 0)
            return "same";
        std::string text =
            (delta > 0 ? "+" : "\xe2\x88\x92") + DifferenceText(std::abs(delta), decimals);
        // There is no percentage from zero. Dividing by the absolute value keeps the sign of the
        // change: from -10 to -8 the delta is 2, which gives 20 %, and from 10 to 8 it gives -20
        // %. Multiplying by 1000 and dividing by 10 leaves one decimal.
        if (*was != 0)
            text += " (" + FormatNumber(std::round(delta / std::abs(*was) * 1000) / 10) + " %)";
        return text;
    }
    if (before->status != now.status)
        return EscapeMarkup(before->status + " \xe2\x86\x92 " + now.status);
    return ShownValue(*before) == ShownValue(now) ? "same" : "changed";
}

// Escapes the title but puts the body in as it is, so callers must have escaped every stored text
// in it.
std::string Page(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width\"><title>" +
           EscapeMarkup(title) + "</title><style>" + kStyle + "</style></head><body>" + body +
           "</body></html>\n";
}

// Written aside and swapped in for the old file: a reader sees the old page
// or the new one, never half of one. No flush to disk: the report is made
// again from the history at any time, and a thousand flushes per run would
// cost seconds.
class Aside
{
public:
    // The temporary file lies in the target's own directory, since a rename does not work across
    // file systems. The process number in its name keeps two reports written at once from sharing
    // it.
    explicit Aside(const QString& path)
        : m_path(QFile::encodeName(path).toStdString()),
          m_temp(QFile::encodeName(QFileInfo(path).dir().filePath("." + QFileInfo(path).fileName() +
                                                                  "." + QString::number(getpid()) +
                                                                  ".tmp"))
                     .toStdString())
    {}
    // Cleans up after a Write that threw: closes the descriptor if it is still open and removes
    // the temporary file. Once m_done is set, the file is left alone.
    ~Aside()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_done)
            ::unlink(m_temp.c_str());
    }
    Aside(const Aside&) = delete;
    Aside& operator=(const Aside&) = delete;

    void Write(const std::string& text)
    {
        m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0)
            Fail();
        // write() may take only part of the text, so each round goes on from what is done. An
        // interrupted call is repeated; a count of zero ends in Fail, as the loop would otherwise
        // not advance.
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail();
            done += static_cast<std::size_t>(n);
        }
        // The descriptor is given up before close(), so that the destructor does not close it
        // again when close() reports an error.
        const int fd = std::exchange(m_fd, -1);
        // The rename is tried only when SwapIn returns false, and Fail is reached when both did
        // not work.
        if (::close(fd) != 0 ||
            (!framework::SwapIn(m_temp, m_path) && ::rename(m_temp.c_str(), m_path.c_str()) != 0))
            Fail();
        m_done = true;
    }

private:
    [[noreturn]] void Fail() const
    {
        // The reason is taken from errno, so nothing that may change it should come between the
        // failing call and this one.
        throw std::runtime_error(m_path + ": " + std::strerror(errno));
    }

    std::string m_path, m_temp;
    int m_fd = -1;
    bool m_done = false;
};

void Save(const QString& path, const std::string& text)
{
    Aside(path).Write(text);
}

// Names the file and also the link to it in the index, so the two cannot drift apart.
std::string ItemFile(int item)
{
    return "item-" + std::to_string(item) + ".html";
}

// One item's rows, oldest first: its page, and its row of the index.
std::string WriteItem(const QString& dir, const std::vector<HistoryRow>& rows,
                      const ReportOptions& options)
{
    // There must be at least one row; flush does not call this for an empty group. The last row is
    // the newest and gives the item's number and URL.
    const HistoryRow& last = rows.back();
    const std::string url = ToUtf8(last.url, "");
    const QString name = QString::fromStdString(url);
    const ChartLine line = LineOf(name, rows, options.mark);

    // Runs parallel to `rows`: numbers[k] belongs to rows[k], so that a change can be worked out
    // from k and k - 1.
    std::vector<std::optional<double>> numbers;
    numbers.reserve(rows.size());
    for (const HistoryRow& row : rows)
        numbers.push_back(RowNumber(row, options.mark));

    std::string body = "<p><a href=\"index.html\">All items</a></p><h1>Item " +
                       std::to_string(last.item) + ": " + EscapeMarkup(url) + "</h1>";
    body += line.segments.empty() && line.failures.empty() && line.lost.empty()
                ? "<p>No numbers.</p>"
                : "<figure>" + SvgChart(line, 900, 360) + "</figure>";
    body += "<table><thead><tr><th>Time</th><th>Status</th><th>Value</th><th>Number</th>"
            "<th>Change</th></tr></thead><tbody>";
    const std::size_t shown = std::min(rows.size(), static_cast<std::size_t>(options.tableRuns));
    // Newest first. With 1500 rows and tableRuns at 1000, k goes from 1499 down to 500. Row 500 is
    // still compared with row 499, which is not listed, so "new" appears only at the item's very
    // first row.
    for (std::size_t k = rows.size(); k-- > rows.size() - shown;) {
        const HistoryRow& row = rows[k];
        body += "<tr><td><time datetime=\"" + IsoTime(row.timeMs) + "\">" + Time(row.timeMs) +
                "</time></td><td class=\"" + EscapeMarkup(row.status) + "\">" +
                EscapeMarkup(row.status) + "</td><td class=\"value\">" + Outcome(row) +
                "</td><td class=\"n\">" + NumberCell(numbers[k]) + "</td><td class=\"n\">" +
                Change(k > 0 ? &rows[k - 1] : nullptr, row, k > 0 ? numbers[k - 1] : std::nullopt,
                       numbers[k]) +
                "</td></tr>";
    }
    body += "</tbody></table>";
    if (shown < rows.size())
        body += "<p>" + std::to_string(rows.size() - shown) + " older runs not listed.</p>";
    Save(dir + "/" + QString::fromStdString(ItemFile(last.item)),
         Page("Item " + std::to_string(last.item) + ": " + url, body));

    // The sparkline shows the last runs alone.
    const std::size_t from = rows.size() - std::min(rows.size(), std::size_t(options.sparkRuns));
    LineBuilder recent(name, options.mark);
    for (std::size_t k = from; k < rows.size(); ++k)
        recent.Add(rows[k]);
    // The index row shows the newest run and its change from the one before; an item with a single
    // run reads "new".
    const std::size_t n = rows.size() - 1;
    return "<tr><td class=\"n\">" + std::to_string(last.item) + "</td><td><a href=\"" +
           ItemFile(last.item) + "\">" + EscapeMarkup(url) + "</a></td><td class=\"value\">" +
           Outcome(last) + "</td><td class=\"n\">" + NumberCell(numbers[n]) +
           "</td><td class=\"n\">" +
           Change(n > 0 ? &rows[n - 1] : nullptr, last, n > 0 ? numbers[n - 1] : std::nullopt,
                  numbers[n]) +
           "</td><td><time datetime=\"" + IsoTime(last.timeMs) + "\">" + Time(last.timeMs) +
           "</time></td><td class=\"" + EscapeMarkup(last.status) + "\">" +
           EscapeMarkup(last.status) + "</td><td>" + SvgSparkline(recent.Line(), 120, 24) +
           "</td></tr>";
}

} // namespace

ReportTally WriteReport(HistoryDb& db, const QString& dir, const ReportOptions& options)
{
    if (!QDir().mkpath(dir))
        throw std::runtime_error(dir.toStdString() + ": cannot make the directory");
    ReportTally tally;
    std::string rowsHtml;
    // Holds the rows of one item at a time, which bounds the memory by the longest item and not by
    // the whole history.
    std::vector<HistoryRow> rows;
    const auto flush = [&] {
        if (rows.empty())
            return;
        // Read in the order runs were stored, which needs no sort in the
        // database; sorted here when a clock went back between two runs.
        const auto byTime = [](const HistoryRow& a, const HistoryRow& b) {
            // Runs with the same time are ordered by their number, so the result does not depend
            // on how the sort treats equals.
            return std::pair(a.timeMs, a.run) < std::pair(b.timeMs, b.run);
        };
        if (!std::is_sorted(rows.begin(), rows.end(), byTime))
            std::sort(rows.begin(), rows.end(), byTime);
        rowsHtml += WriteItem(dir, rows, options);
        ++tally.items;
        rows.clear();
    };
    ReadHistory(db, {}, HistoryOrder::ByRun, [&](const HistoryRow& row) {
        // ByRun sorts by item first, so an item's rows come together and a new item number ends
        // the group.
        if (!rows.empty() && rows.back().item != row.item)
            flush();
        // A copy, since the reader fills the same object again for the next row.
        rows.push_back(row);
        ++tally.rows;
    });
    // The last item has no other after it to set off its flush. With an empty history this does
    // nothing, and the index is written with no rows.
    flush();

    const std::string body =
        "<h1>" + EscapeMarkup(db.Label().toStdString()) + "</h1><p>" + std::to_string(tally.items) +
        " items, " + std::to_string(tally.rows) + " outcomes; written " +
        Time(QDateTime::currentMSecsSinceEpoch()) +
        ".</p><table><thead><tr><th>#</th><th>URL</th><th>Last value</th><th>Number</th>"
        "<th>Change</th><th>When</th><th>Status</th><th>Last runs</th></tr></thead><tbody>" +
        rowsHtml + "</tbody></table>";
    // Saved after the item pages, so its links lead to files already in place. An error on the way
    // there leaves the earlier index as it was.
    Save(dir + "/index.html", Page("skimlet: " + db.Label().toStdString(), body));
    return tally;
}

} // namespace cli

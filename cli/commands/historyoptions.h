// The command lines of skimlet history and skimlet chart.
#pragma once

#include "history/historyreader.h"
#include "values/number.h"

#include <QString>

#include <optional>
#include <vector>

namespace cli {

enum class HistoryFormat
{
    Text,
    Json,
    Csv
};

struct HistoryOptions
{
    QString db;
    HistoryFilter filter;
    HistoryFormat format = HistoryFormat::Text;
    bool summary = false;
    bool header = true; // a header row before the rows of the plain and --summary forms
};

struct ChartOptions
{
    QString db;
    std::vector<int> items;
    std::optional<qint64> sinceMs, untilMs;
    QString output; // .png or .svg
    int width = 1000, height = 500;
    DecimalMark mark = DecimalMark::Guess; // for values stored without their number
};

struct ReportCommandOptions
{
    QString db;
    QString output; // the directory
    DecimalMark mark = DecimalMark::Guess;
};

// argv[1] is "history", "chart" or "report". Returns none when help was printed;
// raises UsageError.
std::optional<HistoryOptions> ParseHistoryCommandLine(int argc, char** argv);
std::optional<ChartOptions> ParseChartCommandLine(int argc, char** argv);
std::optional<ReportCommandOptions> ParseReportCommandLine(int argc, char** argv);

// An ISO 8601 date or date and time; without an offset, local time.
std::optional<qint64> ParseTime(const QString& text);

} // namespace cli

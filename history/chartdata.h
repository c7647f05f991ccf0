// What a chart of an item's numbers shows, apart from how it is drawn: the
// runs with a number as lines broken where a run had none, the runs that
// failed or lost their markers, and a value range from the data. Shared by
// skimlet chart, the design window and the web report.
#pragma once

#include "history/historyrow.h"
#include "values/number.h"

#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli {

struct ChartPoint
{
    qint64 ms = 0; // the run's time
    double number = 0;
};

struct ChartLine
{
    QString name;
    // Runs with a number, oldest first; a run without one ends a segment.
    std::vector<std::vector<ChartPoint>> segments;
    std::vector<qint64> failures; // runs that got no page (error, nothing)
    std::vector<qint64> lost;     // runs whose page lacked the markers
};

// The run's number: the stored one, else the number read from its stored
// text or value as --number reads it. None when there is none, or when it is
// beyond the range of a double.
std::optional<double> RowNumber(const HistoryRow& row, DecimalMark mark);

// The line built row by row, oldest first, so that a long history is never
// held whole.
class LineBuilder
{
public:
    LineBuilder(const QString& name, DecimalMark mark) : m_line{name, {}, {}, {}}, m_mark(mark) {}
    void Add(const HistoryRow& row);
    const ChartLine& Line() const& { return m_line; }
    ChartLine Line() && { return std::move(m_line); }

private:
    ChartLine m_line;
    DecimalMark m_mark;
    bool m_broken = true;
};

// The item's line from its rows, oldest first.
ChartLine LineOf(const QString& name, const std::vector<HistoryRow>& rows,
                 DecimalMark mark = DecimalMark::Guess);

class HistoryDb;
struct HistoryFilter;

struct ItemLine
{
    ChartLine line;  // unnamed
    std::string url; // of its latest run
    long long runs = 0;
};

// The line of the rows `filter` matches (one item's, as a rule), read from
// the database with only what a chart needs. An item's rows are read in the
// order they were stored, which needs no sort, and read again in the order
// of time when a clock went back between them. Raises HistoryError.
ItemLine ReadItemLine(HistoryDb& db, const HistoryFilter& filter, DecimalMark mark);

std::size_t PointCount(const ChartLine& line);

// The points where the least and the greatest number were first reached;
// both null for a line without points.
std::pair<const ChartPoint*, const ChartPoint*> Extremes(const ChartLine& line);

// Above this many points a line is thinned before it is drawn.
constexpr std::size_t kThinAbove = 4000;

// The line as `columns` pixel columns across [firstMs, lastMs] show it: the
// least and greatest point of each column in the order they came; a gap
// narrower than a column is not drawn; one mark per column.
ChartLine Thin(const ChartLine& line, qint64 firstMs, qint64 lastMs, int columns);

// The times the lines span; none when they hold no run.
std::optional<std::pair<qint64, qint64>> TimeSpan(const std::vector<ChartLine>& lines);

struct ValueRange
{
    double bottom = 0, top = 1;
    int ticks = 2; // labelled values, evenly spaced, both ends included
};

// A range around the line's numbers with a margin, its ends on round steps;
// it takes in zero only when the numbers come near it. Finite even for
// numbers near the limits of a double.
ValueRange RangeOf(const ChartLine& line);

} // namespace cli

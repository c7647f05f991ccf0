/*
 * Turns history rows into lines of points and works out what a chart needs from them: extremes,
 * time span, value range and a thinned copy. Rows pass one at a time through LineBuilder, which
 * splits them into segments and marks. The later steps rely on what it leaves behind: segments
 * that are never empty, and times in ascending order as long as the rows came that way.
 */
#include "history/chartdata.h"

#include "history/historyreader.h"
#include "values/pagetext.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cli {
namespace {

constexpr double kMax = std::numeric_limits<double>::max();

// NaN becomes 0 and an infinity the nearest finite limit.
double Finite(double x)
{
    return std::isnan(x) ? 0 : std::clamp(x, -kMax, kMax);
}

// 1, 2, 2.5 or 5 times a power of ten, at least `raw`.
double RoundStep(double raw)
{
    // Written as a negation so that NaN lands here too and gives 1, as zero and negatives do;
    // infinity gives kMax / 10.
    if (!(raw > 0) || !std::isfinite(raw))
        return raw > 0 ? kMax / 10 : 1;
    // For 0.24 the power is 0.1; 0.1 and 0.2 are too small, so the step is 0.25. The tiny
    // tolerance below keeps a rounding error from pushing the step up to the next factor.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 2.5, 5.0})
        if (raw <= factor * power * (1 + 1e-9))
            return factor * power;
    return 10 * power;
}

} // namespace

std::optional<double> RowNumber(const HistoryRow& row, DecimalMark mark)
{
    // A stored number counts whatever the status; text and value are read only for an "ok" run.
    std::optional<double> number = row.number;
    if (!number && row.status == "ok") {
        if (row.text)
            number = ReadNumber(*row.text, mark);
        else if (row.value)
            number = ReadNumber(PageText(*row.value, ""), mark);
    }
    if (number && !std::isfinite(*number))
        return std::nullopt;
    return number;
}

void LineBuilder::Add(const HistoryRow& row)
{
    const std::optional<double> number = RowNumber(row, m_mark);
    if (number) {
        // A new segment opens only when a number arrives, so gaps at either end or several in a
        // row leave no empty one: 3, 4, none, none, 5 gives {3, 4} and {5}.
        if (m_broken)
            m_line.segments.emplace_back();
        m_line.segments.back().push_back({row.timeMs, *number});
        m_broken = false;
        return;
    }
    // An "ok" run without a readable number breaks the line but gets no mark.
    m_broken = true;
    if (row.status == "missing")
        m_line.lost.push_back(row.timeMs);
    else if (row.status != "ok")
        m_line.failures.push_back(row.timeMs);
}

ChartLine LineOf(const QString& name, const std::vector<HistoryRow>& rows, DecimalMark mark)
{
    LineBuilder builder(name, mark);
    for (const HistoryRow& row : rows)
        builder.Add(row);
    return std::move(builder).Line();
}

ItemLine ReadItemLine(HistoryDb& db, const HistoryFilter& filter, DecimalMark mark)
{
    const auto read = [&](HistoryOrder order) {
        // Fresh for each pass, so a pass given up halfway leaves nothing behind for the next.
        LineBuilder builder({}, mark);
        ItemLine item;
        qint64 lastRun = 0, lastMs = 0;
        int lastItem = 0;
        bool inOrder = true;
        ReadHistory(
            db, filter, order,
            [&](const HistoryRow& row) {
                if (!inOrder)
                    return;
                // Rows come in run order within the item; a run of an earlier
                // time than the one before means the order of time differs.
                if (item.runs > 0 && row.timeMs < lastMs) {
                    inOrder = false;
                    return;
                }
                builder.Add(row);
                lastRun = row.run;
                lastItem = row.item;
                lastMs = row.timeMs;
                ++item.runs;
            },
            HistoryColumns::Chart);
        if (!inOrder)
            return std::optional<ItemLine>();
        item.line = std::move(builder).Line();
        if (item.runs > 0)
            item.url = ReadUrl(db, lastRun, filter.item ? *filter.item : lastItem);
        return std::optional(std::move(item));
    };
    // Run order is tried only for a single item; rows of several items go straight to the order of
    // time.
    if (filter.item)
        if (auto item = read(HistoryOrder::ByRun))
            return *std::move(item);
    return *read(HistoryOrder::ByTime);
}

std::size_t PointCount(const ChartLine& line)
{
    std::size_t count = 0;
    for (const auto& segment : line.segments)
        count += segment.size();
    return count;
}

// Strict comparisons keep the first of equal numbers. The pointers lead into `line` and last only
// as long as its points stay in place.
std::pair<const ChartPoint*, const ChartPoint*> Extremes(const ChartLine& line)
{
    const ChartPoint *low = nullptr, *high = nullptr;
    for (const auto& segment : line.segments)
        for (const ChartPoint& point : segment) {
            if (!low || point.number < low->number)
                low = &point;
            if (!high || point.number > high->number)
                high = &point;
        }
    return {low, high};
}

ChartLine Thin(const ChartLine& line, qint64 firstMs, qint64 lastMs, int columns)
{
    // At least 1, so that a single moment does not divide by zero.
    const double span = static_cast<double>(std::max<qint64>(1, lastMs - firstMs));
    const auto column = [&](qint64 ms) {
        // With 10 columns over 1000 ms, 250 falls in column 2; 1000 would give 10 and is clamped
        // to 9. `columns` must be at least 1.
        return std::clamp(static_cast<int>(static_cast<double>(ms - firstMs) / span * columns), 0,
                          columns - 1);
    };
    ChartLine thin{line.name, {}, {}, {}};
    int lastColumn = -2;
    for (const auto& segment : line.segments) {
        // A gap that starts and ends within a column or the next is no
        // wider than a pixel: the segments join.
        if (thin.segments.empty() || column(segment.front().ms) > lastColumn + 1)
            thin.segments.emplace_back();
        // After a segment ending in column 4, one starting in column 5 is joined to it, while one
        // starting in column 6 opens a new segment.
        auto& out = thin.segments.back();
        for (std::size_t i = 0; i < segment.size();) {
            const int c = column(segment[i].ms);
            std::size_t end = i;
            std::size_t low = i, high = i;
            while (end < segment.size() && column(segment[end].ms) == c) {
                if (segment[end].number < segment[low].number)
                    low = end;
                if (segment[end].number > segment[high].number)
                    high = end;
                ++end;
            }
            // The earlier index goes first, which keeps the times ascending: 3, 9, 1, 4 in one
            // column leaves 9, then 1.
            out.push_back(segment[std::min(low, high)]);
            if (low != high)
                out.push_back(segment[std::max(low, high)]);
            lastColumn = c;
            i = end;
        }
    }
    const auto marks = [&](const std::vector<qint64>& times) {
        std::vector<qint64> kept;
        int previous = -1;
        // Only the previous column is compared, so the times must be in order.
        for (const qint64 ms : times)
            if (column(ms) != previous) {
                previous = column(ms);
                kept.push_back(ms);
            }
        return kept;
    };
    thin.failures = marks(line.failures);
    thin.lost = marks(line.lost);
    return thin;
}

std::optional<std::pair<qint64, qint64>> TimeSpan(const std::vector<ChartLine>& lines)
{
    // Starts inverted, so that first stays above last when no run is seen.
    qint64 first = std::numeric_limits<qint64>::max(), last = std::numeric_limits<qint64>::min();
    const auto see = [&](qint64 ms) {
        first = std::min(first, ms);
        last = std::max(last, ms);
    };
    for (const ChartLine& line : lines) {
        for (const auto& segment : line.segments)
            if (!segment.empty()) {
                see(segment.front().ms);
                see(segment.back().ms);
            }
        for (const auto* times : {&line.failures, &line.lost})
            if (!times->empty()) {
                see(times->front());
                see(times->back());
            }
    }
    if (first > last)
        return std::nullopt;
    return std::pair{first, last};
}

ValueRange RangeOf(const ChartLine& line)
{
    double least = kMax, greatest = -kMax;
    for (const auto& segment : line.segments)
        for (const ChartPoint& point : segment) {
            least = std::min(least, point.number);
            greatest = std::max(greatest, point.number);
        }
    if (least > greatest)
        least = greatest = 0;
    // Halved first, so that the span of numbers near the limits stays finite.
    const double span = 2 * (greatest / 2 - least / 2);
    // Equal numbers have no span; their margin is a tenth of their size, at least 1.
    const double margin = span > 0 ? span / 10 : std::max(1.0, std::abs(least) / 10);
    double bottom = Finite(least - margin), top = Finite(greatest + margin);
    // Zero is taken in when the numbers come within a fifth of their span of it.
    if (least >= 0 && (bottom < 0 || least <= span / 5))
        bottom = 0;
    if (greatest <= 0 && (top > 0 || -greatest <= span / 5))
        top = 0;
    // Aims at about five steps. For 100 to 110 the margin gives 99 to 111, and 12 / 5 = 2.4 rounds
    // up to a step of 2.5.
    const double step = RoundStep((top / 2 - bottom / 2) * 2 / 5);
    ValueRange range;
    // Both ends move outward to whole steps, here to 97.5 and 112.5, which makes 6 steps and 7
    // labels.
    range.bottom = Finite(std::floor(bottom / step) * step);
    range.top = Finite(std::ceil(top / step) * step);
    const double steps = std::round((range.top / 2 - range.bottom / 2) * 2 / step);
    range.ticks = static_cast<int>(std::clamp(steps, 1.0, 10.0)) + 1;
    return range;
}

} // namespace cli

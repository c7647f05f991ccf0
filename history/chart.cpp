/*
 * Builds a Qt chart from timed numbers and paints a finished chart into a PNG or SVG file.
 * MakeChart first settles one time span over all given lines, since thinning, the time format and
 * the shared axis depend on it. Then each line gets a value axis, to which its segments, extremes
 * and marks are attached. SaveChart lends the chart to a temporary scene for the painting.
 */
#include "history/chart.h"

#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QImage>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QSaveFile>
#include <QScatterSeries>
#include <QSvgGenerator>
#include <QValueAxis>

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>

namespace cli {
namespace {

// A format for the time axis that fits the span shown.
QString TimeFormat(qint64 spanMs)
{
    constexpr qint64 kDay = 24LL * 3600 * 1000;
    if (spanMs < 120'000)
        return "HH:mm:ss";
    if (spanMs < kDay)
        return "HH:mm";
    // kDay is 64-bit, which the product needs: 60 days are 5,184,000,000 ms, more than a 32-bit
    // int holds.
    if (spanMs < 60 * kDay)
        return "MMM d HH:mm";
    return "yyyy-MM-dd";
}

// The legend has markers for a series only once the chart holds it, so call this after the series
// is attached.
void HideFromLegend(QChart* chart, QAbstractSeries* series)
{
    for (QLegendMarker* marker : chart->legend()->markers(series))
        marker->setVisible(false);
}

// Marks along the bottom of the line's axis, one series per kind.
void AddMarks(const std::vector<qint64>& times, const QString& name,
              QScatterSeries::MarkerShape shape, QColor colour, double floor,
              const std::function<void(QXYSeries*)>& attach)
{
    if (times.empty())
        return;
    auto* marks = new QScatterSeries;
    marks->setName(name);
    marks->setMarkerShape(shape);
    marks->setMarkerSize(9);
    marks->setColor(colour);
    marks->setBorderColor(colour);
    for (const qint64 ms : times)
        marks->append(static_cast<qreal>(ms), floor);
    attach(marks);
}

} // namespace

QChart* MakeChart(const QString& title, const std::vector<ChartLine>& given, int columns)
{
    auto* chart = new QChart;
    chart->setTitle(title);
    chart->setAnimationOptions(QChart::NoAnimation);

    const auto span = TimeSpan(given);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 firstMs = span ? span->first : now, lastMs = span ? span->second : now;
    std::vector<ChartLine> lines;
    // Thinning gets the span of all lines, not the line's own, so that its columns match the width
    // of the shared axis.
    for (const ChartLine& line : given)
        lines.push_back(PointCount(line) > kThinAbove ? Thin(line, firstMs, lastMs, columns)
                                                      : line);
    // A fiftieth of the span on either side, at least a second: an hour gets 72,000 ms, and a
    // single run gets an axis two seconds wide instead of one without width.
    const qint64 padMs = std::max<qint64>(1000, (lastMs - firstMs) / 50);

    auto* timeAxis = new QDateTimeAxis;
    timeAxis->setFormat(TimeFormat(lastMs - firstMs));
    timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(firstMs - padMs),
                       QDateTime::fromMSecsSinceEpoch(lastMs + padMs));
    timeAxis->setTickCount(6);
    timeAxis->setTitleText(QObject::tr("Time (local)"));
    timeAxis->setTruncateLabels(false);
    chart->addAxis(timeAxis, Qt::AlignBottom);

    bool marked = false;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const ChartLine& line = lines[n];
        // Its own axis, so that a line of small numbers is not flattened by
        // one of large numbers.
        const ValueRange range = RangeOf(line);
        auto* valueAxis = new QValueAxis;
        valueAxis->setRange(range.bottom, range.top);
        valueAxis->setTickCount(range.ticks);
        valueAxis->setLabelFormat("%.6g");
        valueAxis->setTitleText(line.name);
        valueAxis->setTruncateLabels(false);
        chart->addAxis(valueAxis, n % 2 ? Qt::AlignRight : Qt::AlignLeft);

        // The order matters: a series can be attached to an axis only when both belong to the same
        // chart. addSeries also makes the chart the owner of the series.
        const auto attach = [&](QXYSeries* series) {
            chart->addSeries(series);
            series->attachAxis(timeAxis);
            series->attachAxis(valueAxis);
        };
        QColor colour;
        for (const auto& segment : line.segments) {
            auto* series = new QLineSeries;
            series->setName(line.name);
            // Visible points also show a segment of a single run, which has no line to draw.
            series->setPointsVisible(segment.size() < 200);
            QList<QPointF> points;
            points.reserve(static_cast<qsizetype>(segment.size()));
            for (const ChartPoint& point : segment)
                points.append({static_cast<qreal>(point.ms), point.number});
            series->replace(points);
            attach(series);
            // Still invalid at the first segment, which keeps the colour the chart gave it and
            // stays in the legend. Later segments copy that colour and are hidden there, so that a
            // broken line is listed once.
            if (colour.isValid()) {
                series->setColor(colour);
                HideFromLegend(chart, series);
            } else
                colour = series->color();
        }
        // Valid only when a segment was drawn. LineBuilder and Thin open a segment only to put
        // points in it, so Extremes then finds both points.
        if (colour.isValid()) {
            valueAxis->setLinePenColor(colour);
            valueAxis->setLabelsColor(colour);
            valueAxis->setTitleBrush(colour);
            // The first time each extreme was reached, as the summary has it.
            const auto [low, high] = Extremes(line);
            auto* extremes = new QScatterSeries;
            extremes->setMarkerSize(9);
            extremes->setColor(colour);
            extremes->append(static_cast<qreal>(low->ms), low->number);
            // Pointers are compared, not numbers: when all numbers are equal, both point to the
            // first one, which is then labelled once.
            if (high != low)
                extremes->append(static_cast<qreal>(high->ms), high->number);
            extremes->setPointLabelsVisible(true);
            extremes->setPointLabelsFormat("@yPoint");
            extremes->setPointLabelsClipping(false);
            attach(extremes);
            HideFromLegend(chart, extremes);
        }
        const QString of = lines.size() > 1 ? ": " + line.name : QString();
        AddMarks(line.failures, QObject::tr("failed") + of, QScatterSeries::MarkerShapeRectangle,
                 QColor(200, 0, 0), range.bottom, attach);
        AddMarks(line.lost, QObject::tr("markers lost") + of, QScatterSeries::MarkerShapeCircle,
                 QColor(230, 140, 0), range.bottom, attach);
        marked = marked || !line.failures.empty() || !line.lost.empty();
    }
    chart->legend()->setVisible(lines.size() > 1 || marked);
    chart->legend()->setAlignment(Qt::AlignBottom);
    return chart;
}

void SaveChart(QChart* chart, const QString& file, QSize size)
{
    QGraphicsScene scene;
    scene.addItem(chart);
    chart->resize(size);
    chart->setPos(0, 0);
    // Lays the chart out for its new size at once; this would otherwise wait for an event, after
    // the rendering below.
    chart->layout()->activate();
    const QRectF area(QPointF(0, 0), QSizeF(size));

    // Writes go to a temporary file that replaces the target only in commit, so a failure before
    // that leaves an existing file as it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error(file.toStdString() + ": " + out.errorString().toStdString());
    if (file.endsWith(".svg", Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setOutputDevice(&out);
        svg.setSize(size);
        svg.setViewBox(area);
        // The generator writes the title as it is given.
        svg.setTitle(chart->title().toHtmlEscaped());
        // Declared after the generator, so it is destroyed first and ends the drawing while the
        // generator still exists, all before commit.
        QPainter painter(&svg);
        scene.render(&painter, area, area);
    } else {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            scene.render(&painter, area, area);
        }
        if (!image.save(&out, "PNG"))
            throw std::runtime_error(file.toStdString() + ": cannot write the PNG");
    }
    // The scene does not own the chart: its caller does.
    scene.removeItem(chart);
    if (!out.commit())
        throw std::runtime_error(file.toStdString() + ": " + out.errorString().toStdString());
}

} // namespace cli

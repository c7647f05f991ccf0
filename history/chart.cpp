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
    if (spanMs < 60 * kDay)
        return "MMM d HH:mm";
    return "yyyy-MM-dd";
}

void HideFromLegend(QChart* chart, QAbstractSeries* series)
{
    for (QLegendMarker* marker : chart->legend()->markers(series))
        marker->setVisible(false);
}

} // namespace

ChartLine LineOf(const QString& name, const std::vector<HistoryRow>& rows)
{
    ChartLine line{name, {}, {}};
    for (const HistoryRow& row : rows) {
        if (row.number)
            line.points.emplace_back(row.timeMs, *row.number);
        else if (row.status != "ok")
            line.failures.push_back(row.timeMs);
    }
    return line;
}

QChart* MakeChart(const QString& title, const std::vector<ChartLine>& lines)
{
    auto* chart = new QChart;
    chart->setTitle(title);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setVisible(lines.size() > 1);

    qint64 firstMs = std::numeric_limits<qint64>::max(),
           lastMs = std::numeric_limits<qint64>::min();
    double least = std::numeric_limits<double>::max(),
           greatest = std::numeric_limits<double>::lowest();
    for (const ChartLine& line : lines) {
        for (const auto& [ms, number] : line.points) {
            firstMs = std::min(firstMs, ms);
            lastMs = std::max(lastMs, ms);
            least = std::min(least, number);
            greatest = std::max(greatest, number);
        }
        for (const qint64 ms : line.failures) {
            firstMs = std::min(firstMs, ms);
            lastMs = std::max(lastMs, ms);
        }
    }
    if (firstMs > lastMs)
        firstMs = lastMs = QDateTime::currentMSecsSinceEpoch();
    if (least > greatest)
        least = greatest = 0;
    // Room above and below, so the labels of the extremes stay inside.
    const double margin =
        least == greatest ? std::max(1.0, std::abs(least) * 0.1) : (greatest - least) * 0.1;
    const double bottom = least - margin;
    const qint64 padMs = std::max<qint64>(1000, (lastMs - firstMs) / 50);

    auto* timeAxis = new QDateTimeAxis;
    timeAxis->setFormat(TimeFormat(lastMs - firstMs));
    timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(firstMs - padMs),
                       QDateTime::fromMSecsSinceEpoch(lastMs + padMs));
    timeAxis->setTickCount(6);
    auto* valueAxis = new QValueAxis;
    valueAxis->setRange(bottom, greatest + margin);
    valueAxis->applyNiceNumbers();
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(valueAxis, Qt::AlignLeft);
    const double axisFloor = valueAxis->min();

    auto attach = [&](QXYSeries* series) {
        chart->addSeries(series);
        series->attachAxis(timeAxis);
        series->attachAxis(valueAxis);
    };
    for (const ChartLine& line : lines) {
        auto* series = new QLineSeries;
        series->setName(line.name);
        series->setPointsVisible(true);
        for (const auto& [ms, number] : line.points)
            series->append(static_cast<qreal>(ms), number);
        attach(series);

        if (!line.points.empty()) {
            // The first time each extreme was reached, as the summary has it.
            const auto byNumber = [](const auto& a, const auto& b) { return a.second < b.second; };
            const auto low = std::min_element(line.points.begin(), line.points.end(), byNumber);
            const auto high = std::max_element(line.points.begin(), line.points.end(), byNumber);
            auto* extremes = new QScatterSeries;
            extremes->setMarkerSize(9);
            extremes->setColor(series->color());
            extremes->append(static_cast<qreal>(low->first), low->second);
            if (high != low)
                extremes->append(static_cast<qreal>(high->first), high->second);
            extremes->setPointLabelsVisible(true);
            extremes->setPointLabelsFormat("@yPoint");
            extremes->setPointLabelsClipping(false);
            attach(extremes);
            HideFromLegend(chart, extremes);
        }
        if (!line.failures.empty()) {
            auto* failed = new QScatterSeries;
            failed->setName(line.name.isEmpty() ? "failed" : "failed: " + line.name);
            failed->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
            failed->setMarkerSize(8);
            failed->setColor(Qt::red);
            for (const qint64 ms : line.failures)
                failed->append(static_cast<qreal>(ms), axisFloor);
            attach(failed);
        }
    }
    return chart;
}

void SaveChart(QChart* chart, const QString& file, QSize size)
{
    QGraphicsScene scene;
    scene.addItem(chart);
    chart->resize(size);
    chart->setPos(0, 0);
    chart->layout()->activate();
    const QRectF area(QPointF(0, 0), QSizeF(size));

    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error(file.toStdString() + ": " + out.errorString().toStdString());
    if (file.endsWith(".svg", Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setOutputDevice(&out);
        svg.setSize(size);
        svg.setViewBox(area);
        svg.setTitle(chart->title());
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

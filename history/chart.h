// An item's numbers over time as a chart (Qt Charts): a line with points per
// item, time on the x axis in local time, failed runs marked on the axis, the
// least and greatest value labelled. Needs a QApplication.
#pragma once

#include "history/historyrow.h"

#include <QSize>
#include <QString>

#include <vector>

QT_BEGIN_NAMESPACE
class QChart;
QT_END_NAMESPACE

namespace cli {

struct ChartLine
{
    QString name;
    std::vector<std::pair<qint64, double>> points; // time (ms) and number
    std::vector<qint64> failures;                  // times of runs without a number
};

// The item's line from its rows, oldest first.
ChartLine LineOf(const QString& name, const std::vector<HistoryRow>& rows);

// A new chart; the caller owns it.
QChart* MakeChart(const QString& title, const std::vector<ChartLine>& lines);

// Draws the chart into `file`, PNG or SVG by its suffix, replacing it whole.
// Raises std::runtime_error.
void SaveChart(QChart* chart, const QString& file, QSize size);

} // namespace cli

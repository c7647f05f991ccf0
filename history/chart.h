// An item's numbers over time as a chart (Qt Charts), from the lines of
// chartdata.h: each line with its own value axis, broken where a run had no
// number, failed runs and lost markers marked along the bottom and named in
// the legend, the least and greatest value labelled, time in local time.
// Needs a QApplication.
#pragma once

#include "history/chartdata.h"

#include <QSize>
#include <QString>

#include <vector>

QT_BEGIN_NAMESPACE
class QChart;
QT_END_NAMESPACE

namespace cli {

// A new chart; the caller owns it. A line of more than kThinAbove points is
// thinned to `columns` columns.
QChart* MakeChart(const QString& title, const std::vector<ChartLine>& lines, int columns = 2000);

// Draws the chart into `file`, PNG or SVG by its suffix, replacing it whole.
// Raises std::runtime_error.
void SaveChart(QChart* chart, const QString& file, QSize size);

} // namespace cli

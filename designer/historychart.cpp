/*
 * Charts the numbers stored for one item of a history database, under a line of status text. The
 * widget starts hidden and appears once Open has a database; before that ShowItem does nothing.
 * ShowItem reads the item's rows, turns them into a line and passes a chart to ShowChart, which
 * swaps it into the view. Database errors end here: Open keeps the text for Error, ShowItem puts
 * it in the status line.
 */
#include "designer/historychart.h"

#include "history/chart.h"
#include "history/historydb.h"
#include "history/historyreader.h"

#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>
#include <vector>

HistoryChart::HistoryChart(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_status = new QLabel(this);
    layout->addWidget(m_status);
    m_view = new QChartView(this);
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setMinimumHeight(160);
    layout->addWidget(m_view, 1);
    setVisible(false);
}

// Defined here because the header only declares HistoryDb, and the unique_ptr needs the whole type
// to delete it.
HistoryChart::~HistoryChart() = default;

bool HistoryChart::Open(const QString& where)
{
    try {
        // Built in a local first: if this throws, a history opened earlier stays in m_db and in
        // use.
        auto db = std::make_unique<cli::HistoryDb>(where, cli::HistoryDb::Access::Read);
        m_db = std::move(db);
        m_error.clear();
        setVisible(true);
        return true;
    } catch (const cli::HistoryError& error) {
        m_error = QString::fromStdString(error.what());
        return false;
    }
}

void HistoryChart::ShowItem(int item)
{
    if (!m_db)
        return;
    std::vector<cli::HistoryRow> rows;
    if (item >= 0) {
        try {
            cli::HistoryFilter filter;
            filter.item = item;
            cli::ReadHistory(*m_db, filter, cli::HistoryOrder::ByTime,
                             [&](const cli::HistoryRow& row) { rows.push_back(row); });
        } catch (const cli::HistoryError& error) {
            // The chart of the item shown before stays in the view.
            m_status->setText(QString::fromStdString(error.what()));
            return;
        }
    }
    // A value stored without its number is read as --number reads it.
    const QString url = rows.empty() ? QString() : QString::fromStdString(rows.back().url);
    cli::ChartLine line = cli::LineOf(url, rows);
    if (line.segments.empty()) {
        m_status->setText(
            item < 0 ? tr("No item selected.")
                     : tr("No numbers stored for item %1 in %2.").arg(item).arg(m_db->Label()));
        // An empty chart takes the place of the last item's, so its line does not stand under this
        // message.
        ShowChart(new QChart);
        return;
    }
    // The count is of the rows read, not of the points drawn.
    m_status->setText(
        tr("Item %1: %2 outcomes in %3").arg(item).arg(rows.size()).arg(m_db->Label()));
    ShowChart(cli::MakeChart(url, {std::move(line)}));
}

void HistoryChart::ShowChart(QChart* chart)
{
    // The view takes the new chart but gives the old one back to us.
    const std::unique_ptr<QChart> old(m_view->chart());
    m_view->setChart(chart);
}

QChart* HistoryChart::Chart() const
{
    return m_view->chart();
}

QString HistoryChart::Status() const
{
    return m_status->text();
}

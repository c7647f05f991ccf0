// The design window's chart of the selected item's numbers, from a history
// database that skimlet --history wrote (opened with the design). Items are
// matched by their index, as the command stores them.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

QT_BEGIN_NAMESPACE
class QChart;
class QChartView;
class QLabel;
QT_END_NAMESPACE

namespace cli {
class HistoryDb;
}

class HistoryChart : public QWidget
{
public:
    explicit HistoryChart(QWidget* parent);
    ~HistoryChart() override;

    // Opens the history for reading; false with Error() when it cannot be.
    bool Open(const QString& where);
    bool IsOpen() const { return m_db != nullptr; }
    const QString& Error() const { return m_error; }

    // Shows the item's numbers, or says why there are none; -1 for no item.
    void ShowItem(int item);
    // The chart shown, or none.
    QChart* Chart() const;
    QString Status() const;

private:
    void ShowChart(QChart* chart);
    std::unique_ptr<cli::HistoryDb> m_db;
    QString m_error;
    QChartView* m_view = nullptr;
    QLabel* m_status = nullptr;
};

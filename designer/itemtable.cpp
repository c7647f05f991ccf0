// The design window's item table: cells as bytes, row moves and the outcomes
// of "Test all".
#include "designer/itemtable.h"

#include "designer/pagetext.h"
#include "skimlet/skimlet.h"
#include "skimlet/suggest.h"
#include "values/number.h"
#include "values/pagetext.h"

#include <QHeaderView>
#include <QSignalBlocker>

#include <algorithm>
#include <optional>

namespace {

// Holds a cell's exact bytes beside the text shown for them. Cell reads only this role, so what is
// saved does not depend on how the bytes were displayed.
constexpr int kBytesRole = Qt::UserRole;

} // namespace

ItemTable::ItemTable(QWidget* parent) : QTableWidget(0, colCount, parent)
{
    setHorizontalHeaderLabels({tr("URL"), tr("ScanFirst"), tr("ScanFrom"), tr("ScanTo"),
                               tr("Last value or error"), tr("Text"), tr("Number")});
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    horizontalHeader()->setStretchLastSection(true);
    setColumnWidth(colURL, 330);
    for (const int column : {colScanFirst, colScanFrom, colScanTo})
        setColumnWidth(column, 120);
    // Wide enough for its header in any font.
    setColumnWidth(colValue, std::max(160, horizontalHeader()->sectionSizeHint(colValue)));
    QObject::connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // The result columns start at colValue and are filled by the table itself; their changes
        // are neither stored as bytes nor reported as edits.
        if (item->column() >= colValue)
            return;
        {
            // What the user typed, back to bytes.
            const QSignalBlocker blocker(this);
            item->setData(kBytesRole, item->text().toUtf8());
        }
        // Emitted outside the block above, because the blocker silences every signal of the table,
        // this one included.
        emit Edited(item->row());
    });
}

void ItemTable::Load(const TSkimlet& design)
{
    // Removes the old rows with their outcomes. The new cells are written with signals blocked, so
    // loading a design emits no Edited.
    setRowCount(0);
    for (std::int32_t i = 0; i < design.Data()->Count(); ++i) {
        const TSkimletItem* item = design.Data()->Items(i);
        AddRow(item->URL(), item->ScanFirst(), item->ScanFrom(), item->ScanTo());
    }
}

void ItemTable::CopyTo(TSkimlet& to) const
{
    // Items are added in row order, so a row's number is also its item's index when the collector
    // starts empty. The outcome columns are not copied.
    for (int row = 0; row < rowCount(); ++row) {
        TSkimletItem* item = to.Data()->Add();
        item->SetURL(Cell(row, colURL));
        item->SetScanFirst(Cell(row, colScanFirst));
        item->SetScanFrom(Cell(row, colScanFrom));
        item->SetScanTo(Cell(row, colScanTo));
    }
}

void ItemTable::AddRow(const std::string& url, const std::string& first, const std::string& from,
                       const std::string& to)
{
    const int row = rowCount();
    insertRow(row);
    SetCell(row, colURL, url);
    SetCell(row, colScanFirst, first);
    SetCell(row, colScanFrom, from);
    SetCell(row, colScanTo, to);
    const QSignalBlocker blocker(this);
    // ShowPending, ShowValue, ShowError and ShowNoValue use these cells without testing for null,
    // so a row must get them when it is added.
    for (const int column : {colValue, colText, colNumber}) {
        auto* shown = new QTableWidgetItem;
        shown->setFlags(shown->flags() & ~Qt::ItemIsEditable);
        setItem(row, column, shown);
    }
}

void ItemTable::SetCell(int row, TColumn column, const std::string& bytes)
{
    // With signals on, the itemChanged handler would replace the bytes by the UTF-8 of the text
    // shown: a lone byte e9 is displayed as é and would be stored as c3 a9. It would also report a
    // user edit that never was.
    const QSignalBlocker blocker(this);
    auto* cell = item(row, column);
    if (!cell) {
        cell = new QTableWidgetItem;
        setItem(row, column, cell);
    }
    cell->setText(DisplayText(bytes));
    cell->setData(kBytesRole, Bytes(bytes));
}

std::string ItemTable::Cell(int row, TColumn column) const
{
    const auto* cell = item(row, column);
    // A cell that was never set reads as empty, the same as one the user cleared.
    return cell ? cell->data(kBytesRole).toByteArray().toStdString() : std::string();
}

TMarkers ItemTable::Markers(int row) const
{
    return {Cell(row, colScanFirst), Cell(row, colScanFrom), Cell(row, colScanTo)};
}

// Leaves the URL alone and emits no Edited, so a caller that shows something derived from the
// markers has to refresh it itself.
void ItemTable::SetMarkers(int row, const TMarkers& markers)
{
    SetCell(row, colScanFirst, markers.ScanFirst);
    SetCell(row, colScanFrom, markers.ScanFrom);
    SetCell(row, colScanTo, markers.ScanTo);
}

bool ItemTable::SwapRows(int from, int to)
{
    if (from < 0 || to < 0 || to >= rowCount())
        return false;
    const QSignalBlocker blocker(this);
    for (int column = 0; column < colCount; ++column) {
        // Both cells are taken out before either is put back: takeItem gives up ownership, whereas
        // setItem over an occupied cell would delete the one there. The outcome columns move too,
        // so a value stays with its item.
        QTableWidgetItem* a = takeItem(from, column);
        QTableWidgetItem* b = takeItem(to, column);
        setItem(from, column, b);
        setItem(to, column, a);
    }
    // The blocker still holds, so listeners to the table's signals do not hear of the new current
    // row; the caller has to update what depends on it.
    setCurrentCell(to, currentColumn());
    return true;
}

void ItemTable::ShowPending()
{
    for (int row = 0; row < rowCount(); ++row) {
        item(row, colValue)->setText(tr("…"));
        item(row, colText)->setText({});
        item(row, colNumber)->setText({});
    }
}

// As the command reads it with --text and --number.
void ItemTable::ShowValue(int row, const std::string& value, const std::string& charset)
{
    item(row, colValue)->setText(ShownValue(value, charset));
    // Both the Text cell and the number come from this text rather than from the raw value; when
    // no number is found in it, the Number cell is emptied.
    const std::string text = cli::PageText(value, charset);
    item(row, colText)->setText(QString::fromStdString(text));
    const std::optional<double> number = cli::ReadNumber(text, cli::DecimalMark::Guess);
    item(row, colNumber)
        ->setText(number ? QString::fromStdString(cli::FormatNumber(*number)) : QString());
}

void ItemTable::ShowError(int row, std::int32_t code)
{
    // Only -1 means that the URL could not be opened; any other code is shown as the status, so
    // 404 gives "Error: status 404".
    item(row, colValue)
        ->setText(code == -1 ? tr("Error: cannot open the URL") : tr("Error: status %1").arg(code));
}

void ItemTable::ShowNoValue(int row, bool scanned)
{
    item(row, colValue)->setText(scanned ? tr("No value: markers not found") : tr("No page"));
}

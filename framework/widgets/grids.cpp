/*
 * Shows a grid of text cells through a QTableWidget. The table holds the texts and the counts,
 * while this class keeps the sizes without grid lines, the headings and the options. Setters store
 * their value and then push it to the table: UpdateSizes recomputes every section, UpdateCells
 * gives every cell an item with the right flags and background. A change of count must run both,
 * because the other methods rely on one width per column and one item per cell.
 */
#include "framework/widgets/grids.h"

#include "framework/exceptions.h"

#include <QHeaderView>
#include <QTableWidget>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

namespace {

constexpr std::int32_t kDefaultCount = 5;
// Every cell has an item of its own: a count past this would take the
// memory of a grid of a million cells and more.
constexpr std::int32_t kMaxCount = 1000;

QTableWidget* Table(const TControl* control)
{
    // The cast holds because the grid's constructor always hands a QTableWidget to its base.
    return static_cast<QTableWidget*>(control->Widget());
}

// Called before anything is changed, so a rejected count leaves the grid as it was. 0 and 1000
// pass, -1 and 1001 throw.
void CheckCount(const char* property, std::int32_t count)
{
    if (count < 0 || count > kMaxCount)
        throw EInvalidOperation(std::string(property) + " must be from 0 to " +
                                std::to_string(kMaxCount));
}

// A Qt section holds its cell and the line after it; a sum past int's range
// stops at its end.
int SectionSize(std::int32_t cell, std::int32_t line)
{
    // The sum is formed in 64 bits, where two 32-bit values cannot overflow. A cell of 64 and a
    // line of 1 give a section of 65.
    return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{cell} + line, INT_MIN, INT_MAX));
}

Qt::ScrollBarPolicy Policy(bool shown)
{
    return shown ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
}

} // namespace

TStringGrid::TStringGrid(TComponent* owner)
    : TWinControl(owner, new QTableWidget(kDefaultCount, kDefaultCount))
{
    QTableWidget* table = Table(this);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    // Qt would otherwise widen narrow columns and rows to the style's minimum size.
    table->horizontalHeader()->setMinimumSectionSize(0);
    table->verticalHeader()->setMinimumSectionSize(0);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideNone);
    table->setTabKeyNavigation(false); // Tab moves to the next control
    // Must come before UpdateSizes, which reads one width for each column of the table.
    m_colWidths.assign(kDefaultCount, m_defaultColWidth);
    // The member defaults have not reached the table yet; running them through the setters applies
    // them and creates the first items.
    SetOptions(m_options);
    SetScrollBars(m_scrollBars);
    UpdateSizes();
    UpdateCells();
    SelectFirstCell();
}

void TStringGrid::CheckCell(std::int32_t col, std::int32_t row) const
{
    if (col < 0 || col >= ColCount() || row < 0 || row >= RowCount())
        throw EInvalidOperation("Grid index out of range");
}

QString TStringGrid::Cells(std::int32_t col, std::int32_t row) const
{
    CheckCell(col, row);
    // Qt takes the row first, this class the column. The item exists for every valid cell, since
    // UpdateCells runs after each change of count.
    return Table(this)->item(row, col)->text();
}

void TStringGrid::SetCells(std::int32_t col, std::int32_t row, const QString& text)
{
    CheckCell(col, row);
    Table(this)->item(row, col)->setText(text);
}

std::int32_t TStringGrid::ColWidths(std::int32_t col) const
{
    CheckCell(col, 0);
    return m_colWidths[static_cast<std::size_t>(col)];
}

void TStringGrid::SetColWidths(std::int32_t col, std::int32_t width)
{
    CheckCell(col, 0);
    m_colWidths[static_cast<std::size_t>(col)] = width;
    UpdateSizes();
}

std::int32_t TStringGrid::RowHeights(std::int32_t row) const
{
    CheckCell(0, row);
    // Read back from the table, whose section includes the line: a section of 25 with a line of 1
    // gives 24.
    return Table(this)->rowHeight(row) - m_gridLineWidth;
}

std::int32_t TStringGrid::ColCount() const
{
    return Table(this)->columnCount();
}

void TStringGrid::SetColCount(std::int32_t count)
{
    CheckCount("ColCount", count);
    // The table and the width list must have the same length before UpdateSizes walks them. Going
    // from 5 to 7 columns keeps the first five widths and gives the two new ones the default;
    // going down drops the last ones.
    Table(this)->setColumnCount(count);
    m_colWidths.resize(static_cast<std::size_t>(count), m_defaultColWidth);
    UpdateSizes();
    UpdateCells();
}

std::int32_t TStringGrid::RowCount() const
{
    return Table(this)->rowCount();
}

void TStringGrid::SetRowCount(std::int32_t count)
{
    CheckCount("RowCount", count);
    Table(this)->setRowCount(count);
    UpdateSizes();
    UpdateCells();
}

QVariantList TStringGrid::ColWidthList() const
{
    return {m_colWidths.begin(), m_colWidths.end()};
}

void TStringGrid::SetColWidthList(const QVariantList& widths)
{
    // A shorter list is accepted: it sets the first columns, and the rest keep their widths.
    if (widths.size() > ColCount())
        throw EInvalidOperation("ColWidths: more widths than columns");
    for (qsizetype col = 0; col < widths.size(); ++col) {
        bool whole = false;
        const int width = widths[col].toInt(&whole);
        if (!whole)
            throw EInvalidOperation("ColWidths: a width is not a whole number");
        m_colWidths[static_cast<std::size_t>(col)] = width;
    }
    UpdateSizes();
}

void TStringGrid::SetDefaultColWidth(std::int32_t width)
{
    m_defaultColWidth = width;
    // Replaces the widths of all columns, those set one by one included.
    m_colWidths.assign(m_colWidths.size(), width);
    UpdateSizes();
}

void TStringGrid::SetDefaultRowHeight(std::int32_t height)
{
    m_defaultRowHeight = height;
    UpdateSizes();
}

void TStringGrid::SetFixedColor(Graphics::TColor color)
{
    m_fixedColor = color;
    UpdateCells();
}

void TStringGrid::SetFixedCols(std::int32_t count)
{
    m_fixedCols = count;
    // The flags are renewed first, so that the cell selected next is no longer marked as a
    // heading.
    UpdateCells();
    SelectFirstCell();
}

void TStringGrid::SetFixedRows(std::int32_t count)
{
    m_fixedRows = count;
    UpdateCells();
    SelectFirstCell();
}

void TStringGrid::SetGridLineWidth(std::int32_t width)
{
    m_gridLineWidth = width;
    UpdateSizes();
}

void TStringGrid::SetOptions(TGridOptions options)
{
    m_options = options;
    QTableWidget* table = Table(this);
    // Qt has a single switch for all lines, so any one of the four line options turns on the whole
    // grid.
    table->setShowGrid(options & (goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine));
    table->setSelectionMode(options.testFlag(goRangeSelect) ? QAbstractItemView::ContiguousSelection
                                                            : QAbstractItemView::SingleSelection);
    // Editing needs both these triggers and the editable flag on each item, which UpdateCells sets
    // below.
    table->setEditTriggers(options.testFlag(goEditing) ? QAbstractItemView::DoubleClicked |
                                                             QAbstractItemView::EditKeyPressed |
                                                             QAbstractItemView::AnyKeyPressed
                                                       : QAbstractItemView::NoEditTriggers);
    UpdateCells();
}

void TStringGrid::SetScrollBars(TScrollStyle scrollBars)
{
    m_scrollBars = scrollBars;
    Table(this)->setHorizontalScrollBarPolicy(
        Policy(scrollBars == ssHorizontal || scrollBars == ssBoth));
    Table(this)->setVerticalScrollBarPolicy(
        Policy(scrollBars == ssVertical || scrollBars == ssBoth));
}

void TStringGrid::ChangeScale(std::int32_t m, std::int32_t d)
{
    using framework::MulDiv;
    // The base scales the outer place and size, the rest scales the cells without their lines. By
    // 16 / 13 a width of 64 becomes 79 and a height of 24 becomes 30; with an unscaled line of 1
    // the sections are 80 and 31.
    TWinControl::ChangeScale(m, d);
    m_defaultColWidth = MulDiv(m_defaultColWidth, m, d);
    m_defaultRowHeight = MulDiv(m_defaultRowHeight, m, d);
    for (std::int32_t& width : m_colWidths)
        width = MulDiv(width, m, d);
    UpdateSizes();
}

void TStringGrid::UpdateSizes()
{
    QTableWidget* table = Table(this);
    for (int col = 0; col < table->columnCount(); ++col)
        table->setColumnWidth(
            col, SectionSize(m_colWidths[static_cast<std::size_t>(col)], m_gridLineWidth));
    const int rowHeight = SectionSize(m_defaultRowHeight, m_gridLineWidth);
    // Rows added later start with this height; the loop sets those already there.
    table->verticalHeader()->setDefaultSectionSize(rowHeight);
    for (int row = 0; row < table->rowCount(); ++row)
        table->setRowHeight(row, rowHeight);
}

void TStringGrid::UpdateCells()
{
    QTableWidget* table = Table(this);
    const QBrush fixedBrush(Graphics::ToQColor(m_fixedColor));
    const Qt::ItemFlags cellFlags =
        Qt::ItemIsEnabled | Qt::ItemIsSelectable |
        (m_options.testFlag(goEditing) ? Qt::ItemIsEditable : Qt::NoItemFlags);
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int col = 0; col < table->columnCount(); ++col) {
            QTableWidgetItem* item = table->item(row, col);
            // Only missing items are created, so existing texts survive. The table takes ownership
            // of the new item.
            if (!item) {
                item = new QTableWidgetItem;
                table->setItem(row, col, item);
            }
            // With one fixed row and one fixed column, cells (0, 3) and (3, 0) are headings and
            // (1, 1) is the first ordinary cell.
            const bool fixed = row < m_fixedRows || col < m_fixedCols;
            // A heading stays enabled, so it is not drawn greyed out, but can be neither selected
            // nor edited.
            item->setFlags(fixed ? Qt::ItemIsEnabled : cellFlags);
            // An empty brush clears the colour of a cell that was a heading before.
            item->setBackground(fixed ? fixedBrush : QBrush());
        }
    }
}

// The selection starts on the first cell that is not a heading.
void TStringGrid::SelectFirstCell()
{
    // A grid made up of headings alone has no such cell, and its current cell stays as it is.
    if (RowCount() > m_fixedRows && ColCount() > m_fixedCols)
        Table(this)->setCurrentCell(m_fixedRows, m_fixedCols);
}

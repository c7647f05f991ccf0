// A grid of text cells. Rows and columns below FixedRows and FixedCols are
// headings: drawn in FixedColor, never selected or edited. Like all places and
// sizes, column widths and row heights leave out the grid lines.
#pragma once

#include "framework/widgets/controls.h"
#include "framework/widgets/graphics.h"

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <vector>

// Stored designs fill the grid through its properties, code through the methods indexed by column
// and row. The cell texts and both counts live in the Qt table and are not repeated here; the
// fields below hold what Qt has no matching place for.
class TStringGrid : public TWinControl
{
    Q_OBJECT
    Q_PROPERTY(std::int32_t ColCount READ ColCount WRITE SetColCount)
    Q_PROPERTY(std::int32_t DefaultColWidth READ DefaultColWidth WRITE SetDefaultColWidth)
    Q_PROPERTY(std::int32_t DefaultRowHeight READ DefaultRowHeight WRITE SetDefaultRowHeight)
    Q_PROPERTY(Graphics::TColor FixedColor READ FixedColor WRITE SetFixedColor)
    Q_PROPERTY(std::int32_t FixedCols READ FixedCols WRITE SetFixedCols)
    Q_PROPERTY(std::int32_t FixedRows READ FixedRows WRITE SetFixedRows)
    Q_PROPERTY(std::int32_t GridLineWidth READ GridLineWidth WRITE SetGridLineWidth)
    Q_PROPERTY(TGridOptions Options READ Options WRITE SetOptions)
    Q_PROPERTY(std::int32_t RowCount READ RowCount WRITE SetRowCount)
    Q_PROPERTY(TScrollStyle ScrollBars READ ScrollBars WRITE SetScrollBars)
    // Last, so a design sets it after ColCount and DefaultColWidth, which reset it.
    Q_PROPERTY(QVariantList ColWidths READ ColWidthList WRITE SetColWidthList)
public:
    // Each option is a bit of its own, so options combine with |.
    enum TGridOption
    {
        goFixedVertLine = 0x01,
        goFixedHorzLine = 0x02,
        goVertLine = 0x04,
        goHorzLine = 0x08,
        goRangeSelect = 0x10,
        // Off by default: the user cannot type into the grid until it is set.
        goEditing = 0x20,
    };
    Q_DECLARE_FLAGS(TGridOptions, TGridOption)
    Q_FLAG(TGridOptions)
    enum TScrollStyle
    {
        // With ssNone neither bar ever appears; the others let the named bars appear when the
        // content does not fit.
        ssNone,
        ssHorizontal,
        ssVertical,
        ssBoth
    };
    Q_ENUM(TScrollStyle)

    Q_INVOKABLE explicit TStringGrid(TComponent* owner);

    // Cell (col, row), both counted from 0; EInvalidOperation outside the grid.
    QString Cells(std::int32_t col, std::int32_t row) const;
    // Also works on headings and without goEditing, since those limit only what the user can do.
    void SetCells(std::int32_t col, std::int32_t row, const QString& text);
    std::int32_t ColWidths(std::int32_t col) const;
    void SetColWidths(std::int32_t col, std::int32_t width);
    // There is no setter for one row: all rows share DefaultRowHeight.
    std::int32_t RowHeights(std::int32_t row) const;

    std::int32_t ColCount() const;
    // Accepts 0 to 1000 and raises EInvalidOperation otherwise. Columns that remain keep their
    // texts and widths.
    void SetColCount(std::int32_t count);
    std::int32_t RowCount() const;
    // Same limits as SetColCount. New rows start with empty cells.
    void SetRowCount(std::int32_t count);
    QVariantList ColWidthList() const;
    // Raises EInvalidOperation for more widths than columns or a value that does not convert to a
    // whole number.
    void SetColWidthList(const QVariantList& widths);
    std::int32_t DefaultColWidth() const { return m_defaultColWidth; }
    void SetDefaultColWidth(std::int32_t width);
    std::int32_t DefaultRowHeight() const { return m_defaultRowHeight; }
    void SetDefaultRowHeight(std::int32_t height);
    Graphics::TColor FixedColor() const { return m_fixedColor; }
    void SetFixedColor(Graphics::TColor color);
    std::int32_t FixedCols() const { return m_fixedCols; }
    // Not limited to ColCount: a larger count makes every cell a heading. Otherwise the selection
    // moves to the first ordinary cell, as it does in SetFixedRows.
    void SetFixedCols(std::int32_t count);
    std::int32_t FixedRows() const { return m_fixedRows; }
    void SetFixedRows(std::int32_t count);
    // Qt draws lines of one pixel; other widths are kept but drawn as one.
    std::int32_t GridLineWidth() const { return m_gridLineWidth; }
    void SetGridLineWidth(std::int32_t width);
    TGridOptions Options() const { return m_options; }
    void SetOptions(TGridOptions options);
    TScrollStyle ScrollBars() const { return m_scrollBars; }
    void SetScrollBars(TScrollStyle scrollBars);

    // Adds the column widths and the row height to what the base scales. TForm calls it through
    // TControl when a design was made for another screen density.
    void ChangeScale(std::int32_t m, std::int32_t d) override;

private:
    void CheckCell(std::int32_t col, std::int32_t row) const;
    // Must run after any change to a width, the row height, the line width or a count.
    void UpdateSizes();
    // Must run after any change to a count, the headings, their colour or the options.
    void UpdateCells();
    void SelectFirstCell();

    // One entry per column of the table, without the grid line; UpdateSizes indexes it by the
    // table's columns.
    std::vector<std::int32_t> m_colWidths;
    std::int32_t m_defaultColWidth = 64;
    std::int32_t m_defaultRowHeight = 24;
    Graphics::TColor m_fixedColor = Graphics::clBtnFace;
    std::int32_t m_fixedCols = 1;
    std::int32_t m_fixedRows = 1;
    // Added to every width and height when they are passed to Qt, and never scaled.
    std::int32_t m_gridLineWidth = 1;
    // The flag operators are declared only after the class, so | yields a plain int here and needs
    // the explicit conversion.
    TGridOptions m_options =
        TGridOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect);
    TScrollStyle m_scrollBars = ssBoth;
};

// Lets code outside the class combine options with | and get TGridOptions; it has to stand at
// global scope, after the class is complete.
Q_DECLARE_OPERATORS_FOR_FLAGS(TStringGrid::TGridOptions)

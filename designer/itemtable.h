// The design window's table of items: URLs and markers as the user edits them,
// kept as bytes, and what the last "Test all" found for each item.
#pragma once

#include <QString>
#include <QTableWidget>

#include <cstdint>
#include <string>

class TSkimlet;
struct TMarkers;

class ItemTable : public QTableWidget
{
    Q_OBJECT
public:
    enum TColumn
    {
        colURL,
        colScanFirst,
        colScanFrom,
        colScanTo,
        colValue,
        colText,   // the value as a browser shows it (skimlet --text)
        colNumber, // the number in that text, where one is (skimlet --number)
        colCount
    };

    explicit ItemTable(QWidget* parent);

    // The design's items, in place of the rows there were.
    void Load(const TSkimlet& design);
    // The rows as items, appended to the collector's.
    void CopyTo(TSkimlet& to) const;
    void AddRow(const std::string& url, const std::string& first, const std::string& from,
                const std::string& to);
    // The bytes of a cell; empty where there is none.
    std::string Cell(int row, TColumn column) const;
    void SetCell(int row, TColumn column, const std::string& bytes);
    TMarkers Markers(int row) const;
    void SetMarkers(int row, const TMarkers& markers);
    // Swaps two rows and makes `to` current, without signals; false when a
    // row is out of range.
    bool SwapRows(int from, int to);

    // A "Test all" run: every row waits for its outcome, a row's value (with
    // its text and number), its error as OnCollectError gave it, or why it
    // has none (its page was read, or not).
    void ShowPending();
    // A value in the character set of its page (PageCharset).
    void ShowValue(int row, const std::string& value, const std::string& charset);
    void ShowError(int row, std::int32_t code);
    void ShowNoValue(int row, bool scanned);

signals:
    // The user changed a URL or a marker; the cell holds its bytes already.
    void Edited(int row);
};

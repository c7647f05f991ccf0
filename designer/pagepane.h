// The design window's view of the selected item's page: its state with "Fetch
// again", the page one character per byte, and the value the markers cut.
#pragma once

#include <QString>
#include <QWidget>

#include "designer/pagetext.h"

#include <cstddef>
#include <string>
#include <utility>

struct TFetchedPage;
struct TMarkers;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

class PagePane : public QWidget
{
    Q_OBJECT
public:
    explicit PagePane(QWidget* parent);

    // The state of the cut: the value, or why there is none.
    QString CutStatus() const;
    QPlainTextEdit* Text() const { return m_page; }
    // Enabled while text is selected in the page.
    QPushButton* UseAsValueButton() const { return m_useAsValue; }

    // A button beside "Use as value", and a panel under the cut's row.
    void AddCutButton(QPushButton* button);
    void AddBelow(QWidget* panel);

    void SetStatus(const QString& text);
    void SetCutStatus(const QString& text);
    // Empties the page and the cut's state.
    void Clear();
    // The page with its size in the state line, or why there is none.
    void ShowPage(const std::string& url, const TFetchedPage& fetched);
    void ClearHighlight();
    // Highlights what the markers cut out of the page shown and scrolls to
    // it, or says why they cut nothing.
    void ShowCut(const std::string& page, const TMarkers& markers);
    // The page's bytes selected in the view: their offset and length.
    std::pair<std::size_t, std::size_t> SelectedBytes() const;

signals:
    void FetchAgain();

private:
    QVBoxLayout* m_layout = nullptr;
    QHBoxLayout* m_cutRow = nullptr;
    QLabel* m_status = nullptr;
    QPlainTextEdit* m_page = nullptr;
    QLabel* m_cutStatus = nullptr;
    QPushButton* m_useAsValue = nullptr;
    std::string m_charset; // of the page shown
    PageText m_shown;
};

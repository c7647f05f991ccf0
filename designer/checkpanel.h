// The design window's examples and checks: the values kept as examples in
// pages of one layout ("Add example" keeps one more), and what the selected
// item's markers cut out of every item's page.
#pragma once

#include <QWidget>

#include <cstddef>
#include <string>
#include <vector>

struct TSuggestion;
class ItemTable;
class PageCache;
class QLabel;
class QListWidget;
class QPushButton;

class CheckPanel : public QWidget
{
    Q_OBJECT
public:
    explicit CheckPanel(QWidget* parent);

    // Starts disabled; the window places it beside "Use as value".
    QPushButton* AddExampleButton() const { return m_addExample; }
    // One line per item's page.
    QListWidget* List() const { return m_list; }

    // Markers that cut these bytes of the page at url, at this place of them;
    // with addExample they cut the kept examples of other pages too. Once
    // found, this selection (and those examples) are the kept examples.
    TSuggestion Suggest(const std::string& url, const std::string& page, std::size_t start,
                        std::size_t length, bool addExample);
    bool IsExample(const std::string& url) const;
    void ForgetExamples();

    // What the current row's markers cut in the page of each URL of the
    // table; pages not fetched yet are asked for with PageWanted.
    void ShowChecks(const ItemTable& table, const PageCache& pages);

signals:
    void PageWanted(const std::string& url);

private:
    // A value chosen so far in a page of one layout, with its page.
    struct TKeptExample
    {
        std::string url, page, value;
        std::size_t nth;
    };

    QPushButton* m_addExample = nullptr;
    QLabel* m_title = nullptr;
    QListWidget* m_list = nullptr;
    std::vector<TKeptExample> m_examples;
};

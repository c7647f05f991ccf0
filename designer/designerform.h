// skdesign's window: a collector design as an editable table of items, the
// page of the selected item with the value its markers cut, markers suggested
// from a value selected in the page (or in the pages of several items of one
// layout), what those markers cut out of every item's page, and a test run of
// the whole design.
//
// Threads: everything here runs on the UI thread except the collector's
// OnProgress, OnData and OnCollectError during "Test all", which queue their
// results to the UI thread, and the page fetches, which run on threads of
// their own and hand their page over on the UI thread when they end. Closing the window waits
// for both.
#pragma once

#include "framework/widgets/forms.h"
#include "skimlet/fetchpage.h"
#include "skimlet/skimlet.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class HistoryChart;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class TThread;

class TDesignerForm : public TForm
{
    Q_OBJECT
    Q_PROPERTY(TSkimlet* Skimlet1 MEMBER Skimlet1 STORED false)
public:
    // Columns of the item table.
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

    explicit TDesignerForm(TComponent* owner);
    ~TDesignerForm() override;

    // The collector that "Test all" runs; its items are copied from the table.
    TSkimlet* Skimlet1 = nullptr;

    // Read or write a design; false after a message box said why not.
    bool OpenFile(const QString& fileName);
    bool SaveFile(const QString& fileName);
    // Shows the selected item's numbers from a history that skimlet
    // --history wrote (a file or a postgresql:// URL); false after a message
    // box said why not.
    bool OpenHistory(const QString& where);
    HistoryChart* History() const { return m_history; }
    const QString& FileName() const { return m_fileName; }
    bool Modified() const { return m_modified; }

    QTableWidget* Items() const { return m_table; }
    QPlainTextEdit* PageView() const { return m_page; }
    QPushButton* UseAsValueButton() const { return m_useAsValue; }
    // Keeps the selection as one more example and suggests markers that cut
    // every example's value; "Use as value" starts the examples anew.
    QPushButton* AddExampleButton() const { return m_addExample; }
    // One line per item's page: what the selected item's markers cut there.
    QListWidget* CheckList() const { return m_checkList; }
    QPushButton* TestAllButton() const { return m_testAll; }
    QProgressBar* Progress() const { return m_progress; }
    // The state of the page view: the cut value, or why there is none.
    QString CutStatus() const;
    bool Testing() const { return m_testing; }

    // Collector events, bound by name in the window's design.
    Q_INVOKABLE void Skimlet1Progress(TObject* sender, std::int32_t iItem);
    Q_INVOKABLE void Skimlet1Data(TObject* sender, std::int32_t iItem, std::string data);
    Q_INVOKABLE void Skimlet1CollectError(TObject* sender, std::int32_t iItem,
                                          std::int32_t errcode);
    Q_INVOKABLE void Skimlet1CollectDone(TObject* sender);

signals:
    // The page of the selected item is shown (or its failure), and its cut.
    void PageShown();
    // A "Test all" run has ended and its results are in the table.
    void TestDone();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TResult
    {
        std::int32_t item;
        enum
        {
            Scanned,
            Value,
            Error
        } kind;
        std::string data;
        std::int32_t code;
    };

    void BuildWidgets();
    void UpdateCaption();
    void SetModified(bool modified);
    bool MaybeSave();
    void ShowError(const QString& text);

    void AddRow(const std::string& url, const std::string& first, const std::string& from,
                const std::string& to);
    void SetCell(int row, TColumn column, const std::string& bytes);
    std::string Cell(int row, TColumn column) const;
    void MoveRow(int from, int to);

    void Open();
    void OpenHistoryFile();
    void Save();
    void SaveAs();
    void AddItem();
    void RemoveItem();
    void UseAsValue(bool addExample);
    void ShowChecks();
    void Fetch(const std::string& url);
    QString PageFailure(const std::string& url, const TFetchedPage& fetched) const;
    void TestAll();
    void ShowSelected();
    void FetchSelected(bool again);
    void PageFetched(TObject* sender);
    void ShowCut();

    void Queue(TResult result);
    Q_INVOKABLE void ShowQueuedResults();
    void ShowText(int row, const std::string& value);

    QTableWidget* m_table = nullptr;
    QPlainTextEdit* m_page = nullptr;
    QLabel* m_pageStatus = nullptr;
    QLabel* m_cutStatus = nullptr;
    QPushButton* m_useAsValue = nullptr;
    QPushButton* m_addExample = nullptr;
    QLabel* m_checkTitle = nullptr;
    QListWidget* m_checkList = nullptr;
    QPushButton* m_testAll = nullptr;
    std::vector<QPushButton*> m_structure; // buttons that change the rows
    QProgressBar* m_progress = nullptr;
    HistoryChart* m_history = nullptr;

    QString m_fileName;
    bool m_modified = false;
    std::string m_designName;
    std::string m_proxy;
    std::string m_proxyUserID;

    // Pages by URL, as last fetched; the fetches still running, and those
    // that have handed their page over and are about to end.
    std::map<std::string, TFetchedPage> m_pages;
    std::map<std::string, std::unique_ptr<TThread>> m_fetches;
    std::vector<std::unique_ptr<TThread>> m_ended;
    std::string m_shownURL;

    // The values chosen so far in pages of one layout, with their pages.
    struct TKeptExample
    {
        std::string url, page, value;
        std::size_t nth;
    };
    std::vector<TKeptExample> m_examples;

    bool m_testing = false;
    std::vector<bool> m_scanned, m_reported;
    std::mutex m_queueLock;
    std::vector<TResult> m_queue; // from the worker, in event order
};

extern TDesignerForm* DesignerForm;

// skdesign's window: a collector design as an editable table of items, the
// page of the selected item with the value its markers cut, markers suggested
// from a value selected in the page (or in the pages of several items of one
// layout), what those markers cut out of every item's page, and a test run of
// the whole design. The window holds the commands and wires its panels.
//
// Threads: everything here runs on the UI thread except the collector's
// OnProgress, OnData and OnCollectError during "Test all", which queue their
// results to the UI thread, and the page fetches (pagecache.h). Closing the
// window waits for both.
#pragma once

#include "designer/itemtable.h"
#include "framework/widgets/forms.h"
#include "skimlet/skimlet.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CheckPanel;
class QCheckBox;
class HistoryChart;
class PageCache;
class PagePane;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QPushButton;
class QTableWidget;

class TDesignerForm : public TForm
{
    Q_OBJECT
    Q_PROPERTY(TSkimlet* Skimlet1 MEMBER Skimlet1 STORED false)
public:
    // Columns of the item table.
    using enum ItemTable::TColumn;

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
    QPlainTextEdit* PageView() const;
    QPushButton* UseAsValueButton() const;
    // Keeps the selection as one more example and suggests markers that cut
    // every example's value; "Use as value" starts the examples anew.
    QPushButton* AddExampleButton() const;
    // One line per item's page: what the selected item's markers cut there.
    QListWidget* CheckList() const;
    QPushButton* TestAllButton() const { return m_testAll; }
    // "Run the page's scripts": the design's Browser, for the page view, the
    // checks and "Test all" alike.
    QCheckBox* BrowserBox() const { return m_browser; }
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
        std::string data; // a value, or the character set of a scanned page
        std::int32_t code;
    };

    void BuildWidgets();
    void ConnectPanels();
    void UpdateCaption();
    void SetModified(bool modified);
    bool MaybeSave();
    void ShowError(const QString& text);

    void Open();
    void OpenHistoryFile();
    void Save();
    void SaveAs();
    void AddItem();
    void RemoveItem();
    void MoveRow(int from, int to);
    void UseAsValue(bool addExample);
    void Fetch(const std::string& url);
    void TestAll();
    void ShowSelected();
    void FetchSelected(bool again);
    void PageFetched(const std::string& url);
    void ShowCut();
    void SetBrowser(bool browser);

    void Queue(TResult result);
    Q_INVOKABLE void ShowQueuedResults();

    ItemTable* m_table = nullptr;
    PagePane* m_pane = nullptr;
    CheckPanel* m_checks = nullptr;
    HistoryChart* m_history = nullptr;
    QPushButton* m_testAll = nullptr;
    QCheckBox* m_browser = nullptr;
    std::vector<QPushButton*> m_structure; // buttons that change the rows
    QProgressBar* m_progress = nullptr;
    QSplitter* m_splitter = nullptr;

    QString m_fileName;
    bool m_modified = false;
    std::string m_designName;
    std::string m_proxy;
    std::string m_proxyUserID;

    std::unique_ptr<PageCache> m_pages;
    std::string m_shownURL;

    bool m_testing = false;
    std::vector<bool> m_scanned, m_reported;
    std::vector<std::string> m_charsets; // of the pages scanned
    std::mutex m_queueLock;
    std::vector<TResult> m_queue; // from the worker, in event order
};

extern TDesignerForm* DesignerForm;

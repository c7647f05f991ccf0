/*
 * Joins the item table, page view, checks and history chart, and runs the collector over the whole
 * table. Selecting or editing a row leads to ShowSelected, which shows a page from the cache or
 * starts a fetch; when the page arrives, PageFetched comes back to ShowSelected, and ShowCut
 * applies the row's markers. m_shownURL links the two halves by naming the page the view shows or
 * waits for. A test run goes another way: worker callbacks put results in a locked queue, the UI
 * thread moves them into the table, and Skimlet1CollectDone settles what is left.
 */
#include "designer/designerform.h"

#include "designer/checkpanel.h"
#include "designer/historychart.h"
#include "designer/pagecache.h"
#include "designer/pagepane.h"
#include "designer/pagetext.h"
#include "inet/wininet.h"
#include "skimlet/suggest.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>

TDesignerForm* DesignerForm = nullptr;

namespace {

// Of the window's height: the table, the page and the chart.
constexpr std::array<int, 3> kShares{2, 3, 2};

} // namespace

TDesignerForm::TDesignerForm(TComponent* owner)
    : TForm(owner), m_pages(std::make_unique<PageCache>())
{
    // Must come before the uses of Skimlet1 below, which is null until the design has been read.
    ReadDesign(QStringLiteral(":/designerform.json"), {&TSkimlet::staticMetaObject});
    BuildWidgets();
    UpdateCaption();
    // A password is never stored in a design; the command takes it from here too.
    if (const char* password = std::getenv("SKIMLET_PASSWORD"))
        Skimlet1->SetProxyPassword(password);
}

// Waits by running the event loop rather than blocking, because m_testing is cleared by
// Skimlet1CollectDone on this very thread; a plain wait would never see it change.
TDesignerForm::~TDesignerForm()
{
    // The worker uses Skimlet1 and reports to this window until its run ends,
    // and each fetch hands its page over here; the internet layer's time-outs
    // bound the wait.
    while (m_testing || m_pages->Busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Done explicitly while the other members still exist. Left to member destruction, the cache
    // would go only after the members declared below it, such as m_shownURL.
    m_pages.reset(); // joins them
}

void TDesignerForm::BuildWidgets()
{
    auto* layout = new QVBoxLayout(Widget());
    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    // Returns the new button so that callers can add a shortcut or keep the pointer for enabling
    // and disabling it later.
    const auto button = [&](const QString& text, std::function<void()> handler) {
        auto* b = new QPushButton(text, Widget());
        buttons->addWidget(b);
        QObject::connect(b, &QPushButton::clicked, this, std::move(handler));
        return b;
    };
    button(tr("Open…"), [this] { Open(); })->setShortcut(QKeySequence::Open);
    button(tr("Save"), [this] { Save(); })->setShortcut(QKeySequence::Save);
    button(tr("Save as…"), [this] { SaveAs(); });
    button(tr("History…"), [this] { OpenHistoryFile(); });
    buttons->addSpacing(12);
    // Kept together so that TestAll can disable them: results arrive by row number, so rows must
    // not be added, removed or swapped during a run.
    m_structure = {
        button(tr("Add"), [this] { AddItem(); }),
        button(tr("Remove"), [this] { RemoveItem(); }),
        button(tr("Up"), [this] { MoveRow(m_table->currentRow(), m_table->currentRow() - 1); }),
        button(tr("Down"), [this] { MoveRow(m_table->currentRow(), m_table->currentRow() + 1); }),
    };
    buttons->addSpacing(12);
    m_testAll = button(tr("Test all"), [this] { TestAll(); });
    m_testAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    m_browser = new QCheckBox(tr("Run the page's scripts"), Widget());
    m_browser->setToolTip(tr("Read each page through the browser, as skimlet --browser does, "
                             "for values that scripts fill in"));
    buttons->addWidget(m_browser);
    m_progress = new QProgressBar(Widget());
    m_progress->setFormat(tr("%v of %m items"));
    m_progress->setVisible(false);
    buttons->addWidget(m_progress, 1);
    buttons->addStretch();

    m_splitter = new QSplitter(Qt::Vertical, Widget());
    layout->addWidget(m_splitter, 1);
    // The three panels enter the splitter in the order they are created, and the indexes of
    // kShares and of the stretch factors below follow that order.
    m_table = new ItemTable(m_splitter);
    m_pane = new PagePane(m_splitter);
    m_history = new HistoryChart(m_splitter);
    // "Add example" stands beside "Use as value", the checks under the cut;
    // made after the chart, so that Tab visits the chart between the two.
    m_checks = new CheckPanel(m_pane);
    m_pane->AddCutButton(m_checks->AddExampleButton());
    m_pane->AddBelow(m_checks);
    for (const int panel : {0, 1, 2})
        m_splitter->setStretchFactor(panel, kShares[panel]);
    // Last, because the connections use the panels and buttons created above.
    ConnectPanels();
}

void TDesignerForm::ConnectPanels()
{
    // Every edit changes the design, but only one in the current row can alter the page or the cut
    // on view.
    QObject::connect(m_table, &ItemTable::Edited, this, [this](int row) {
        SetModified(true);
        if (row == m_table->currentRow())
            ShowSelected();
    });
    // The signal also fires when only the column changes; the row comparison keeps that from
    // redoing the page and the checks.
    QObject::connect(m_table, &QTableWidget::currentCellChanged, this,
                     [this](int row, int, int previous) {
                         if (row != previous)
                             ShowSelected();
                     });
    QObject::connect(m_pane, &PagePane::FetchAgain, this, [this] { FetchSelected(true); });
    QObject::connect(m_pane->UseAsValueButton(), &QPushButton::clicked, this,
                     [this] { UseAsValue(false); });
    QObject::connect(m_checks->AddExampleButton(), &QPushButton::clicked, this,
                     [this] { UseAsValue(true); });
    // The text view reports here whether something is selected, so the button that starts disabled
    // is usable only with a selection.
    QObject::connect(m_pane->Text(), &QPlainTextEdit::copyAvailable, m_checks->AddExampleButton(),
                     &QPushButton::setEnabled);
    QObject::connect(m_checks, &CheckPanel::PageWanted, this,
                     [this](const std::string& url) { Fetch(url); });
    QObject::connect(m_browser, &QCheckBox::toggled, this, [this](bool browser) {
        SetModified(true);
        SetBrowser(browser);
    });
    QObject::connect(m_pages.get(), &PageCache::Fetched, this,
                     [this](const std::string& url) { PageFetched(url); });
}

void TDesignerForm::OpenHistoryFile()
{
    const QString file =
        QFileDialog::getOpenFileName(Widget(), tr("Open a history"), QString(),
                                     tr("History databases (*.db *.sqlite);;All files (*)"));
    if (!file.isEmpty())
        OpenHistory(file);
}

bool TDesignerForm::OpenHistory(const QString& where)
{
    // Asked before Open, which may make the chart appear. Visibility is taken relative to the
    // window, so the answer also holds while the window itself is not on screen.
    const bool shown = m_history->isVisibleTo(Widget());
    if (!m_history->Open(where)) {
        ShowError(m_history->Error());
        return false;
    }
    // A panel that appears in a splitter gets no room of its own: the chart
    // takes its share, and grows with the window from there.
    if (!shown) {
        // The divisor 7 is the sum of kShares and must change with it. A height of 700 gives 200,
        // 300 and 200.
        const int height = m_splitter->height();
        m_splitter->setSizes(
            {height * kShares[0] / 7, height * kShares[1] / 7, height * kShares[2] / 7});
    }
    // The history was just opened, so the chart is told the current row here instead of waiting
    // for the next change of selection.
    m_history->ShowItem(m_table->currentRow());
    return true;
}

QPlainTextEdit* TDesignerForm::PageView() const
{
    return m_pane->Text();
}

QPushButton* TDesignerForm::UseAsValueButton() const
{
    return m_pane->UseAsValueButton();
}

QPushButton* TDesignerForm::AddExampleButton() const
{
    return m_checks->AddExampleButton();
}

QListWidget* TDesignerForm::CheckList() const
{
    return m_checks->List();
}

QString TDesignerForm::CutStatus() const
{
    return m_pane->CutStatus();
}

// The rows are not range-checked here: Up on row 0 passes -1 as the target, and it is for SwapRows
// to refuse. The design counts as modified only after a swap.
void TDesignerForm::MoveRow(int from, int to)
{
    if (m_testing || !m_table->SwapRows(from, to))
        return;
    SetModified(true);
}

void TDesignerForm::AddItem()
{
    if (m_testing)
        return;
    m_table->AddRow("http://", "", "", "");
    // The new row is the last one: with 4 rows before, the count is now 5 and the row is 4. Making
    // it current also runs ShowSelected through the table's signal.
    m_table->setCurrentCell(m_table->rowCount() - 1, colURL);
    m_table->editItem(m_table->item(m_table->rowCount() - 1, colURL));
    SetModified(true);
}

void TDesignerForm::RemoveItem()
{
    const int row = m_table->currentRow();
    if (row < 0 || m_testing)
        return;
    m_table->removeRow(row);
    SetModified(true);
    // Called directly after the removal because the chart goes by row number and the checks by the
    // rows that remain, and both may now differ for the selected item.
    ShowSelected();
}

// Brings chart, page, cut and checks in line with the current row. If the same page is already on
// view, only the cut and the checks are redone, as after an edit of the markers. PageShown is
// emitted only when a page or its failure is on view, not while a fetch is pending.
void TDesignerForm::ShowSelected()
{
    const int row = m_table->currentRow();
    m_history->ShowItem(row);
    const std::string url = row < 0 ? std::string() : m_table->Cell(row, colURL);
    if (url != m_shownURL || !m_pages->Find(url)) {
        // Set before the page is there, so that PageFetched recognises the arriving page as the
        // one the view waits for.
        m_shownURL = url;
        m_pane->Clear();
        if (url.empty()) {
            m_pane->SetStatus(row < 0 ? tr("No item selected.") : tr("The item has no URL."));
            return;
        }
        const TFetchedPage* fetched = m_pages->Find(url);
        if (!fetched) {
            // The rest happens later: PageFetched calls this method again once the page is in the
            // cache.
            FetchSelected(false);
            return;
        }
        m_pane->ShowPage(url, *fetched);
    }
    ShowCut();
    emit PageShown();
}

// Fetches the page named by m_shownURL; with again set, the kept copy is dropped first.
void TDesignerForm::FetchSelected(bool again)
{
    const std::string url = m_shownURL;
    // A fetch already under way, perhaps started for the checks, is enough: PageFetched shows its
    // page because m_shownURL already names it.
    if (url.empty() || m_pages->Fetching(url))
        return;
    if (again) {
        m_pages->Forget(url);
        m_pane->Clear();
    }
    m_pane->SetStatus(tr("Fetching %1 …").arg(DisplayText(url)));
    Fetch(url);
}

void TDesignerForm::Fetch(const std::string& url)
{
    // A rendered page is ready once the selected item's markers are in it,
    // or when its time is up.
    const int row = m_table->currentRow();
    // The selected item's markers are used even when url belongs to another row, since the checks
    // cut every page with them. Without a current row they are empty.
    const TMarkers markers = row < 0 ? TMarkers{} : m_table->Markers(row);
    m_pages->Fetch(url, m_proxy, m_proxyUserID, Skimlet1->ProxyPassword(), m_browser->isChecked(),
                   {markers.ScanFirst, markers.ScanFrom, markers.ScanTo});
}

void TDesignerForm::SetBrowser(bool browser)
{
    // The pages were read the other way: all are read anew.
    if (browser == m_pages->Browser())
        return;
    // Must precede ShowSelected, which would otherwise take the page read the other way from the
    // cache. Clearing m_shownURL makes it treat the page as new even though the URL is the same.
    m_pages->ForgetAll(browser);
    m_shownURL.clear();
    ShowSelected();
}

// Runs for every page that arrives. One fetched only for the checks refreshes their list and
// leaves the view and its selection alone.
void TDesignerForm::PageFetched(const std::string& url)
{
    if (url == m_shownURL) {
        // With the URL unchanged and the page now in the cache, ShowSelected would skip ShowPage
        // and redo only the cut; the empty value forces the full path.
        m_shownURL.clear(); // shown anew
        ShowSelected();
    } else {
        m_checks->ShowChecks(*m_table, *m_pages);
    }
}

void TDesignerForm::ShowCut()
{
    // Comes before the early return because the checks cover the other items' pages too, even when
    // this page failed. It can emit PageWanted and so start fetches, which is why the page is
    // looked up only afterwards.
    m_checks->ShowChecks(*m_table, *m_pages);
    m_pane->ClearHighlight();
    const int row = m_table->currentRow();
    const TFetchedPage* page = m_pages->Find(m_shownURL);
    if (row < 0 || !page || !page->Ok)
        return;
    m_pane->ShowCut(page->Page, m_table->Markers(row));
}

// Turns the selection into markers and writes them to the table. Without addExample the current
// row is the only example; with it, every row whose URL is among the kept examples gets the same
// markers.
void TDesignerForm::UseAsValue(bool addExample)
{
    const int row = m_table->currentRow();
    const TFetchedPage* page = m_pages->Find(m_shownURL);
    if (row < 0 || !page || !m_pane->Text()->textCursor().hasSelection())
        return;
    // The selection is converted to a byte offset and length, because Suggest works on the page's
    // raw bytes and not on the characters displayed.
    const auto [start, length] = m_pane->SelectedBytes();
    const TSuggestion suggestion =
        m_checks->Suggest(m_shownURL, page->Page, start, length, addExample);
    // On failure the table keeps its markers, and the status gives the reason.
    if (suggestion.Outcome != TSuggestion::Found) {
        m_pane->SetCutStatus(
            tr("No markers for the selection: %1.").arg(QString::fromStdString(suggestion.Reason)));
        return;
    }
    // The items whose pages gave the examples share the markers.
    for (int other = 0; other < m_table->rowCount(); ++other)
        if (other == row || m_checks->IsExample(m_table->Cell(other, colURL)))
            m_table->SetMarkers(other, suggestion.Markers);
    SetModified(true);
    // The page itself is unchanged, so only the cut and the checks are redone, now with the new
    // markers.
    ShowCut();
}

// Copies the window's settings and rows to the collector, resets the bookkeeping and starts the
// run. All of this precedes ThreadCollect, as the worker's callbacks read the collector's settings
// and their results rely on the vectors' sizes.
void TDesignerForm::TestAll()
{
    if (m_testing || m_table->rowCount() == 0)
        return;
    Skimlet1->Data()->Clear();
    Skimlet1->SetProxy(m_proxy);
    Skimlet1->SetProxyUserID(m_proxyUserID);
    Skimlet1->SetBrowser(m_browser->isChecked());
    m_table->CopyTo(*Skimlet1);
    m_table->ShowPending();
    const int count = m_table->rowCount();
    // Two flags per row, because a page can be scanned without giving a value: Skimlet1CollectDone
    // passes that difference to ShowNoValue.
    m_scanned.assign(static_cast<std::size_t>(count), false);
    m_reported.assign(static_cast<std::size_t>(count), false);
    m_charsets.assign(static_cast<std::size_t>(count), {});
    m_progress->setRange(0, count);
    m_progress->setValue(0);
    m_progress->setVisible(true);
    m_testAll->setEnabled(false);
    for (QPushButton* button : m_structure)
        button->setEnabled(false);
    Skimlet1->ThreadCollect();
    // Stays set until Skimlet1CollectDone; meanwhile AddItem, RemoveItem, MoveRow and a second
    // TestAll return at once, and the destructor waits.
    m_testing = true;
}

// On the worker, while the collector scans the page: its Content-Type is this
// thread's last, its head in the dump file the collector keeps in the current
// directory. A rendered page is written in UTF-8.
void TDesignerForm::Skimlet1Progress(TObject* /*sender*/, std::int32_t iItem)
{
    std::string charset = "utf-8";
    if (!Skimlet1->Browser()) {
        QFile page(QStringLiteral("dump.htm"));
        // The first 1024 bytes serve as the head. If the file cannot be opened, the head is empty
        // and PageCharset has only the Content-Type to go by.
        const QByteArray head = page.open(QIODevice::ReadOnly) ? page.read(1024) : QByteArray();
        charset =
            PageCharset(InternetGetLastContentType(),
                        std::string_view(head.constData(), static_cast<std::size_t>(head.size())));
    }
    // The character set travels in the data field. It has to be queued ahead of the item's value,
    // which is displayed with it.
    Queue({iItem, TResult::Scanned, std::move(charset), 0});
}

// Runs on the worker, so it leaves the table alone and only queues the bytes; they are converted
// for display in ShowQueuedResults.
void TDesignerForm::Skimlet1Data(TObject* /*sender*/, std::int32_t iItem, std::string data)
{
    Queue({iItem, TResult::Value, std::move(data), 0});
}

void TDesignerForm::Skimlet1CollectError(TObject* /*sender*/, std::int32_t iItem,
                                         std::int32_t errcode)
{
    Queue({iItem, TResult::Error, {}, errcode});
}

// The lock is released before the call is posted. Each result posts its own call, and one that
// finds the queue already emptied by an earlier call simply does nothing.
void TDesignerForm::Queue(TResult result)
{
    {
        const std::lock_guard lock(m_queueLock);
        m_queue.push_back(std::move(result));
    }
    // By name, so that only the lock hands data between the threads.
    QMetaObject::invokeMethod(this, "ShowQueuedResults", Qt::QueuedConnection);
}

void TDesignerForm::ShowQueuedResults()
{
    std::vector<TResult> results;
    {
        const std::lock_guard lock(m_queueLock);
        // Taking the whole queue in one swap keeps the lock short, so the worker is not held up
        // while the table is updated.
        results.swap(m_queue);
    }
    for (const TResult& result : results) {
        const auto index = static_cast<std::size_t>(result.item);
        // Drops an item number with no row in this run, before it can index the vectors, which all
        // have the same size.
        if (result.item < 0 || index >= m_reported.size())
            continue;
        switch (result.kind) {
        case TResult::Scanned:
            m_scanned[index] = true;
            m_charsets[index] = result.data;
            break;
        case TResult::Value:
            m_reported[index] = true;
            m_table->ShowValue(result.item, result.data, m_charsets[index]);
            break;
        case TResult::Error:
            m_reported[index] = true;
            m_table->ShowError(result.item, result.code);
            break;
        }
        // The bar never moves back: results for items 0, 2 and 1 set it to 1, 3 and 3.
        m_progress->setValue(std::max(m_progress->value(), result.item + 1));
    }
}

void TDesignerForm::Skimlet1CollectDone(TObject* /*sender*/)
{
    // Calls posted by Queue may still be waiting. Without draining the queue here, the loop below
    // would mark rows as having no value although theirs had arrived.
    ShowQueuedResults(); // the run's results come before its end
    for (std::size_t i = 0; i < m_reported.size(); ++i) {
        if (!m_reported[i])
            m_table->ShowNoValue(static_cast<int>(i), m_scanned[i]);
    }
    m_progress->setValue(m_progress->maximum());
    m_progress->setVisible(false);
    m_testAll->setEnabled(true);
    for (QPushButton* button : m_structure)
        button->setEnabled(true);
    // Cleared before TestDone is emitted, so that whoever handles the signal finds the run over
    // and can start another.
    m_testing = false;
    emit TestDone();
}

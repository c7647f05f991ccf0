#include "designer/designerform.h"

#include "designer/historychart.h"
#include "values/number.h"
#include "values/pagetext.h"
#include "designer/pagefetch.h"
#include "designer/pagetext.h"
#include "framework/design.h"
#include "framework/exceptions.h"
#include "framework/replacefile.h"
#include "framework/thread.h"
#include "skimlet/suggest.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

TDesignerForm* DesignerForm = nullptr;

namespace {

constexpr int kBytesRole = Qt::UserRole;

} // namespace

TDesignerForm::TDesignerForm(TComponent* owner) : TForm(owner)
{
    ReadDesign(QStringLiteral(":/designerform.json"), {&TSkimlet::staticMetaObject});
    BuildWidgets();
    UpdateCaption();
    // A password is never stored in a design; the command takes it from here too.
    if (const char* password = std::getenv("SKIMLET_PASSWORD"))
        Skimlet1->SetProxyPassword(password);
}

TDesignerForm::~TDesignerForm()
{
    // The worker uses Skimlet1 and reports to this window until its run ends,
    // and each fetch hands its page over here; the internet layer's time-outs
    // bound the wait.
    while (m_testing || !m_fetches.empty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    m_ended.clear(); // joins them
}

void TDesignerForm::BuildWidgets()
{
    auto* layout = new QVBoxLayout(Widget());
    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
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
    m_structure = {
        button(tr("Add"), [this] { AddItem(); }),
        button(tr("Remove"), [this] { RemoveItem(); }),
        button(tr("Up"), [this] { MoveRow(m_table->currentRow(), m_table->currentRow() - 1); }),
        button(tr("Down"), [this] { MoveRow(m_table->currentRow(), m_table->currentRow() + 1); }),
    };
    buttons->addSpacing(12);
    m_testAll = button(tr("Test all"), [this] { TestAll(); });
    m_testAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    m_progress = new QProgressBar(Widget());
    m_progress->setFormat(tr("%v of %m items"));
    m_progress->setVisible(false);
    buttons->addWidget(m_progress, 1);
    buttons->addStretch();

    auto* splitter = new QSplitter(Qt::Vertical, Widget());
    layout->addWidget(splitter, 1);
    m_table = new QTableWidget(0, colCount, splitter);
    m_table->setHorizontalHeaderLabels({tr("URL"), tr("ScanFirst"), tr("ScanFrom"), tr("ScanTo"),
                                        tr("Last value or error"), tr("Text"), tr("Number")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(colURL, 330);
    for (const int column : {colScanFirst, colScanFrom, colScanTo})
        m_table->setColumnWidth(column, 120);
    QObject::connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() >= colValue)
            return;
        // What the user typed, back to bytes.
        const QSignalBlocker blocker(m_table);
        item->setData(kBytesRole, item->text().toUtf8());
        SetModified(true);
        if (item->row() == m_table->currentRow())
            ShowSelected();
    });
    QObject::connect(m_table, &QTableWidget::currentCellChanged, this,
                     [this](int row, int, int previous) {
                         if (row != previous)
                             ShowSelected();
                     });

    auto* pane = new QWidget(splitter);
    auto* paneLayout = new QVBoxLayout(pane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    auto* pageRow = new QHBoxLayout;
    paneLayout->addLayout(pageRow);
    m_pageStatus = new QLabel(pane);
    pageRow->addWidget(m_pageStatus, 1);
    auto* reload = new QPushButton(tr("Fetch again"), pane);
    pageRow->addWidget(reload);
    QObject::connect(reload, &QPushButton::clicked, this, [this] { FetchSelected(true); });
    m_page = new QPlainTextEdit(pane);
    m_page->setReadOnly(true);
    m_page->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_page->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    paneLayout->addWidget(m_page, 1);
    auto* cutRow = new QHBoxLayout;
    paneLayout->addLayout(cutRow);
    m_cutStatus = new QLabel(pane);
    m_cutStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cutRow->addWidget(m_cutStatus, 1);
    m_useAsValue = new QPushButton(tr("Use as value"), pane);
    m_useAsValue->setToolTip(tr("Suggest markers that cut the text selected in the page"));
    m_useAsValue->setEnabled(false);
    cutRow->addWidget(m_useAsValue);
    QObject::connect(m_useAsValue, &QPushButton::clicked, this, [this] { UseAsValue(false); });
    QObject::connect(m_page, &QPlainTextEdit::copyAvailable, m_useAsValue,
                     &QPushButton::setEnabled);
    m_history = new HistoryChart(splitter);
    m_addExample = new QPushButton(tr("Add example"), pane);
    m_addExample->setToolTip(tr("Keep the selected text as one more example of the value, and "
                                "suggest markers that cut it in every example's page"));
    m_addExample->setEnabled(false);
    cutRow->addWidget(m_addExample);
    QObject::connect(m_addExample, &QPushButton::clicked, this, [this] { UseAsValue(true); });
    QObject::connect(m_page, &QPlainTextEdit::copyAvailable, m_addExample,
                     &QPushButton::setEnabled);
    m_checkTitle = new QLabel(pane);
    paneLayout->addWidget(m_checkTitle);
    m_checkList = new QListWidget(pane);
    m_checkList->setMaximumHeight(120);
    paneLayout->addWidget(m_checkList);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    splitter->setStretchFactor(2, 2);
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
    if (!m_history->Open(where)) {
        ShowError(m_history->Error());
        return false;
    }
    m_history->ShowItem(m_table->currentRow());
    return true;
}

QString TDesignerForm::CutStatus() const
{
    return m_cutStatus->text();
}

void TDesignerForm::UpdateCaption()
{
    const QString name = m_fileName.isEmpty() ? tr("Untitled") : QFileInfo(m_fileName).fileName();
    SetCaption(QStringLiteral("%1%2 - Skimlet designer").arg(name, m_modified ? "*" : ""));
}

void TDesignerForm::SetModified(bool modified)
{
    m_modified = modified;
    UpdateCaption();
}

bool TDesignerForm::MaybeSave()
{
    if (!m_modified)
        return true;
    const auto answer = QMessageBox::question(
        Widget(), tr("Skimlet designer"), tr("The design has unsaved changes. Save them?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Cancel)
        return false;
    if (answer == QMessageBox::Discard)
        return true;
    if (m_fileName.isEmpty()) {
        const QString fileName = QFileDialog::getSaveFileName(Widget(), tr("Save design"),
                                                              QString(), tr("Designs (*.json)"));
        return !fileName.isEmpty() && SaveFile(fileName);
    }
    return SaveFile(m_fileName);
}

void TDesignerForm::ShowError(const QString& text)
{
    QMessageBox::critical(Widget(), tr("Skimlet designer"), text);
}

bool TDesignerForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Widget() && event->type() == QEvent::Close && !MaybeSave()) {
        event->ignore();
        return true;
    }
    return TForm::eventFilter(watched, event);
}

bool TDesignerForm::OpenFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowError(tr("Cannot read %1: %2").arg(fileName, file.errorString()));
        return false;
    }
    TSkimlet design(nullptr);
    try {
        framework::ReadComponent(framework::ParseDesign(file.readAll()), &design);
    } catch (const Exception& error) {
        // The message names the property; an unnamed collector's starts with a dot.
        std::string_view what = error.Message();
        if (what.starts_with('.'))
            what.remove_prefix(1);
        ShowError(tr("Cannot read %1: %2")
                      .arg(fileName,
                           QString::fromUtf8(what.data(), static_cast<qsizetype>(what.size()))));
        return false;
    }

    m_examples.clear(); // they were of the other design's pages
    m_designName = design.Name();
    m_proxy = design.Proxy();
    m_proxyUserID = design.ProxyUserID();
    m_table->setRowCount(0);
    for (std::int32_t i = 0; i < design.Data()->Count(); ++i) {
        const TSkimletItem* item = design.Data()->Items(i);
        AddRow(item->URL(), item->ScanFirst(), item->ScanFrom(), item->ScanTo());
    }
    m_fileName = fileName;
    SetModified(false);
    if (m_table->rowCount() > 0)
        m_table->setCurrentCell(0, colURL);
    ShowSelected(); // also when the current row stayed the same
    return true;
}

bool TDesignerForm::SaveFile(const QString& fileName)
{
    TSkimlet design(nullptr);
    design.SetName(m_designName);
    design.SetProxy(m_proxy);
    design.SetProxyUserID(m_proxyUserID);
    for (int row = 0; row < m_table->rowCount(); ++row) {
        TSkimletItem* item = design.Data()->Add();
        item->SetURL(Cell(row, colURL));
        item->SetScanFirst(Cell(row, colScanFirst));
        item->SetScanFrom(Cell(row, colScanFrom));
        item->SetScanTo(Cell(row, colScanTo));
    }
    const QByteArray content = QJsonDocument(framework::WriteComponent(&design)).toJson();
    try {
        framework::ReplaceFile(QFile::encodeName(fileName).toStdString(),
                               {content.constData(), static_cast<std::size_t>(content.size())});
    } catch (const EInOutError& error) {
        // The old design stays as it was.
        ShowError(tr("Cannot write %1: %2")
                      .arg(fileName, QString::fromLocal8Bit(std::strerror(error.ErrorCode()))));
        return false;
    }
    m_fileName = fileName;
    SetModified(false);
    return true;
}

void TDesignerForm::Open()
{
    if (!MaybeSave())
        return;
    const QString fileName = QFileDialog::getOpenFileName(Widget(), tr("Open design"), QString(),
                                                          tr("Designs (*.json)"));
    if (!fileName.isEmpty())
        OpenFile(fileName);
}

void TDesignerForm::Save()
{
    if (m_fileName.isEmpty())
        SaveAs();
    else
        SaveFile(m_fileName);
}

void TDesignerForm::SaveAs()
{
    const QString fileName = QFileDialog::getSaveFileName(Widget(), tr("Save design"), m_fileName,
                                                          tr("Designs (*.json)"));
    if (!fileName.isEmpty())
        SaveFile(fileName);
}

void TDesignerForm::AddRow(const std::string& url, const std::string& first,
                           const std::string& from, const std::string& to)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    SetCell(row, colURL, url);
    SetCell(row, colScanFirst, first);
    SetCell(row, colScanFrom, from);
    SetCell(row, colScanTo, to);
    const QSignalBlocker blocker(m_table);
    for (const int column : {colValue, colText, colNumber}) {
        auto* shown = new QTableWidgetItem;
        shown->setFlags(shown->flags() & ~Qt::ItemIsEditable);
        m_table->setItem(row, column, shown);
    }
}

void TDesignerForm::SetCell(int row, TColumn column, const std::string& bytes)
{
    const QSignalBlocker blocker(m_table);
    auto* item = m_table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        m_table->setItem(row, column, item);
    }
    item->setText(DisplayText(bytes));
    item->setData(kBytesRole, Bytes(bytes));
}

std::string TDesignerForm::Cell(int row, TColumn column) const
{
    const auto* item = m_table->item(row, column);
    return item ? item->data(kBytesRole).toByteArray().toStdString() : std::string();
}

void TDesignerForm::MoveRow(int from, int to)
{
    if (from < 0 || to < 0 || to >= m_table->rowCount() || m_testing)
        return;
    const QSignalBlocker blocker(m_table);
    for (int column = 0; column < colCount; ++column) {
        QTableWidgetItem* a = m_table->takeItem(from, column);
        QTableWidgetItem* b = m_table->takeItem(to, column);
        m_table->setItem(from, column, b);
        m_table->setItem(to, column, a);
    }
    m_table->setCurrentCell(to, m_table->currentColumn());
    SetModified(true);
}

void TDesignerForm::AddItem()
{
    if (m_testing)
        return;
    AddRow("http://", "", "", "");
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
    ShowSelected();
}

void TDesignerForm::ShowSelected()
{
    const int row = m_table->currentRow();
    m_history->ShowItem(row);
    const std::string url = row < 0 ? std::string() : Cell(row, colURL);
    if (url != m_shownURL || !m_pages.contains(url)) {
        m_shownURL = url;
        m_page->clear();
        m_cutStatus->clear();
        if (url.empty()) {
            m_pageStatus->setText(row < 0 ? tr("No item selected.") : tr("The item has no URL."));
            return;
        }
        if (!m_pages.contains(url)) {
            FetchSelected(false);
            return;
        }
        const TFetchedPage& fetched = m_pages.at(url);
        if (fetched.Ok) {
            m_page->setPlainText(PageText(fetched.Page));
            m_pageStatus->setText(tr("%1 (%2 bytes)")
                                      .arg(DisplayText(url))
                                      .arg(static_cast<qint64>(fetched.Page.size())));
        } else {
            m_pageStatus->setText(PageFailure(url, fetched));
        }
    }
    ShowCut();
    emit PageShown();
}

QString TDesignerForm::PageFailure(const std::string& url, const TFetchedPage& fetched) const
{
    return fetched.ErrorCode == -1 ? tr("%1 cannot be opened.").arg(DisplayText(url))
           : fetched.ErrorCode >= 300
               ? tr("%1 answered with status %2.").arg(DisplayText(url)).arg(fetched.ErrorCode)
               : tr("%1 sent an empty page.").arg(DisplayText(url));
}

void TDesignerForm::FetchSelected(bool again)
{
    const std::string url = m_shownURL;
    if (url.empty() || m_fetches.contains(url))
        return;
    if (again) {
        m_pages.erase(url);
        m_page->clear();
        m_cutStatus->clear();
    }
    m_pageStatus->setText(tr("Fetching %1 …").arg(DisplayText(url)));
    Fetch(url);
}

void TDesignerForm::Fetch(const std::string& url)
{
    if (m_fetches.contains(url))
        return;
    auto fetch =
        std::make_unique<TPageFetch>(url, m_proxy, m_proxyUserID, Skimlet1->ProxyPassword());
    fetch->SetOnTerminate(TNotifyEvent(this, &TDesignerForm::PageFetched));
    fetch->Start();
    m_fetches[url] = std::move(fetch);
}

void TDesignerForm::PageFetched(TObject* sender)
{
    auto* fetch = static_cast<TPageFetch*>(sender);
    const std::string url = fetch->URL();
    m_pages[url] = std::move(fetch->Result());
    // Its thread ends once this returns; destroyed (joined) a little later.
    m_ended.push_back(std::move(m_fetches.at(url)));
    m_fetches.erase(url);
    QMetaObject::invokeMethod(
        Widget(), [this] { m_ended.clear(); }, Qt::QueuedConnection);
    if (url == m_shownURL) {
        m_shownURL.clear(); // shown anew
        ShowSelected();
    } else {
        ShowChecks();
    }
}

void TDesignerForm::ShowCut()
{
    ShowChecks();
    m_page->setExtraSelections({});
    const int row = m_table->currentRow();
    const auto page = m_pages.find(m_shownURL);
    if (row < 0 || page == m_pages.end() || !page->second.Ok)
        return;
    const std::string& bytes = page->second.Page;
    const TMarkers markers{Cell(row, colScanFirst), Cell(row, colScanFrom), Cell(row, colScanTo)};
    const auto cut = CutWith(bytes, markers);
    if (!cut) {
        m_cutStatus->setText(NoCutReason(bytes, markers));
        return;
    }
    const auto offset = static_cast<int>(cut->data() - bytes.data());
    QTextEdit::ExtraSelection highlight;
    highlight.cursor = QTextCursor(m_page->document());
    highlight.cursor.setPosition(offset);
    highlight.cursor.setPosition(offset + static_cast<int>(cut->size()), QTextCursor::KeepAnchor);
    highlight.format.setBackground(QColor(255, 221, 87));
    m_page->setExtraSelections({highlight});
    QTextCursor visible(m_page->document());
    visible.setPosition(offset);
    m_page->setTextCursor(visible);
    m_page->centerCursor();
    m_cutStatus->setText(cut->empty() ? tr("Value: (empty)")
                                      : tr("Value: %1").arg(ShownValue(*cut)));
}

void TDesignerForm::UseAsValue(bool addExample)
{
    const int row = m_table->currentRow();
    const auto page = m_pages.find(m_shownURL);
    const QTextCursor selection = m_page->textCursor();
    if (row < 0 || page == m_pages.end() || !selection.hasSelection())
        return;
    const std::string& bytes = page->second.Page;
    const auto start = static_cast<std::size_t>(selection.selectionStart());
    const auto length = static_cast<std::size_t>(selection.selectionEnd()) - start;
    const std::string_view value = std::string_view(bytes).substr(start, length);

    // The selected place is the nth occurrence of its text.
    std::size_t nth = 1;
    for (std::size_t at = bytes.find(value); at < start; at = bytes.find(value, at + 1))
        ++nth;
    // This selection first: its occurrence is the one chosen, the others
    // match it.
    std::vector<TKeptExample> kept{{m_shownURL, bytes, std::string(value), nth}};
    if (addExample)
        for (const TKeptExample& example : m_examples)
            if (example.url != m_shownURL)
                kept.push_back(example);
    std::vector<TExample> examples;
    for (const TKeptExample& example : kept)
        examples.push_back({example.page, example.value, example.nth});
    const TSuggestion suggestion = SuggestMarkers(examples);
    if (suggestion.Outcome != TSuggestion::Found) {
        m_cutStatus->setText(
            tr("No markers for the selection: %1.").arg(QString::fromStdString(suggestion.Reason)));
        return;
    }
    m_examples = std::move(kept);
    // The items whose pages gave the examples share the markers.
    for (int other = 0; other < m_table->rowCount(); ++other) {
        const std::string url = Cell(other, colURL);
        if (other != row &&
            std::none_of(m_examples.begin(), m_examples.end(),
                         [&](const TKeptExample& example) { return example.url == url; }))
            continue;
        SetCell(other, colScanFirst, suggestion.Markers.ScanFirst);
        SetCell(other, colScanFrom, suggestion.Markers.ScanFrom);
        SetCell(other, colScanTo, suggestion.Markers.ScanTo);
    }
    SetModified(true);
    ShowCut();
}

void TDesignerForm::ShowChecks()
{
    m_checkTitle->setText(m_examples.size() < 2
                              ? tr("What the markers cut in each item's page:")
                              : tr("What the markers from %1 examples cut in each item's page:")
                                    .arg(m_examples.size()));
    m_checkList->clear();
    const int row = m_table->currentRow();
    if (row < 0)
        return;
    const TMarkers markers{Cell(row, colScanFirst), Cell(row, colScanFrom), Cell(row, colScanTo)};
    std::vector<std::string> shown;
    for (int other = 0; other < m_table->rowCount(); ++other) {
        const std::string url = Cell(other, colURL);
        if (url.empty() || std::find(shown.begin(), shown.end(), url) != shown.end())
            continue;
        shown.push_back(url);
        const auto page = m_pages.find(url);
        QString line;
        if (page == m_pages.end()) {
            Fetch(url);
            line = tr("%1: fetching …").arg(DisplayText(url));
        } else if (!page->second.Ok) {
            line = PageFailure(url, page->second);
        } else if (const auto cut = CutWith(page->second.Page, markers)) {
            line = tr("%1: Value: %2").arg(DisplayText(url), ShownValue(*cut));
        } else {
            line = tr("%1: %2").arg(DisplayText(url), NoCutReason(page->second.Page, markers));
        }
        m_checkList->addItem(line);
    }
}

void TDesignerForm::TestAll()
{
    if (m_testing || m_table->rowCount() == 0)
        return;
    Skimlet1->Data()->Clear();
    Skimlet1->SetProxy(m_proxy);
    Skimlet1->SetProxyUserID(m_proxyUserID);
    const int count = m_table->rowCount();
    for (int row = 0; row < count; ++row) {
        TSkimletItem* item = Skimlet1->Data()->Add();
        item->SetURL(Cell(row, colURL));
        item->SetScanFirst(Cell(row, colScanFirst));
        item->SetScanFrom(Cell(row, colScanFrom));
        item->SetScanTo(Cell(row, colScanTo));
        m_table->item(row, colValue)->setText(tr("…"));
        m_table->item(row, colText)->setText({});
        m_table->item(row, colNumber)->setText({});
    }
    m_scanned.assign(static_cast<std::size_t>(count), false);
    m_reported.assign(static_cast<std::size_t>(count), false);
    m_progress->setRange(0, count);
    m_progress->setValue(0);
    m_progress->setVisible(true);
    m_testAll->setEnabled(false);
    for (QPushButton* button : m_structure)
        button->setEnabled(false);
    Skimlet1->ThreadCollect();
    m_testing = true;
}

void TDesignerForm::Skimlet1Progress(TObject* /*sender*/, std::int32_t iItem)
{
    Queue({iItem, TResult::Scanned, {}, 0});
}

void TDesignerForm::Skimlet1Data(TObject* /*sender*/, std::int32_t iItem, std::string data)
{
    Queue({iItem, TResult::Value, std::move(data), 0});
}

void TDesignerForm::Skimlet1CollectError(TObject* /*sender*/, std::int32_t iItem,
                                         std::int32_t errcode)
{
    Queue({iItem, TResult::Error, {}, errcode});
}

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
        results.swap(m_queue);
    }
    for (const TResult& result : results) {
        const auto index = static_cast<std::size_t>(result.item);
        if (result.item < 0 || index >= m_reported.size())
            continue;
        QTableWidgetItem* cell = m_table->item(result.item, colValue);
        switch (result.kind) {
        case TResult::Scanned:
            m_scanned[index] = true;
            break;
        case TResult::Value:
            m_reported[index] = true;
            cell->setText(ShownValue(result.data));
            ShowText(result.item, result.data);
            break;
        case TResult::Error:
            m_reported[index] = true;
            cell->setText(result.code == -1 ? tr("Error: cannot open the URL")
                                            : tr("Error: status %1").arg(result.code));
            break;
        }
        m_progress->setValue(std::max(m_progress->value(), result.item + 1));
    }
}

// As the command reads it with --text and --number. The page's declared
// character set is not known here: bytes that are not UTF-8 are read as
// Windows-1252.
void TDesignerForm::ShowText(int row, const std::string& value)
{
    const std::string text = cli::PageText(value, {});
    m_table->item(row, colText)->setText(QString::fromStdString(text));
    const std::optional<double> number = cli::ReadNumber(text, cli::DecimalMark::Guess);
    m_table->item(row, colNumber)
        ->setText(number ? QString::fromStdString(cli::FormatNumber(*number)) : QString());
}

void TDesignerForm::Skimlet1CollectDone(TObject* /*sender*/)
{
    ShowQueuedResults(); // the run's results come before its end
    for (std::size_t i = 0; i < m_reported.size(); ++i) {
        if (!m_reported[i])
            m_table->item(static_cast<int>(i), colValue)
                ->setText(m_scanned[i] ? tr("No value: markers not found") : tr("No page"));
    }
    m_progress->setValue(m_progress->maximum());
    m_progress->setVisible(false);
    m_testAll->setEnabled(true);
    for (QPushButton* button : m_structure)
        button->setEnabled(true);
    m_testing = false;
    emit TestDone();
}

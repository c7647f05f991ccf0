// The demo's quote window, as a user meets it: the real window on Qt's
// offscreen platform, created the way skdemo creates it, collecting through a
// scripted quote server on 127.0.0.1 that serves as its proxy.
#include "demo/Uskdemo.h"
#include "demo/quoteservice.h"
#include "framework/application.h"
#include "framework/design.h"
#include "framework/exceptions.h"
#include "support/router.h"
#include "support/workdir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// Upper bound for each wait in these tests: on a run, on the event loop and on a held-back page. A
// wait ends as soon as its condition holds, so the full 20 seconds pass only when something has
// failed.
constexpr int kLimitMs = 20000;

// Unchecked cast: it holds because main() constructs a TApplication as the one application object
// before any test runs.
TApplication* App()
{
    return static_cast<TApplication*>(QCoreApplication::instance());
}

// Lays out a page that the stored scan markers can cut. "NOWRAP>&nbsp;" stands in the symbol's row
// too, so the value is found only by going past "<TD>Last</TD>" first. With last = "1.25" the text
// between that second "NOWRAP>&nbsp;" and "</TD>" is 1.25. Nothing is escaped, so markup in last
// reaches the collector as given.
std::string QuotePage(const std::string& symbol, const std::string& last)
{
    return "<TABLE><TR><TD>Symbol</TD><TD NOWRAP>&nbsp;" + symbol +
           "</TD></TR>\n<TR><TD>Last</TD><TD NOWRAP>&nbsp;" + last + "</TD></TR></TABLE>";
}

// The collector's proxy: a page per symbol, for any host. The answer for one
// symbol can be held back until Release().
class Quotes
{
public:
    // The handler reaches back into this object through the captured pointer. m_server is declared
    // last and so constructed last: the lock, the pages and the held symbol exist before a request
    // can arrive.
    Quotes() : m_server([this](const loopback::HttpRequest& request) { return Answer(request); }) {}

    // Replaces an earlier page for the same symbol, so a test can script a second run with other
    // answers. The lock keeps the map whole while Answer() may be reading it for a request.
    void Set(const std::string& symbol, loopback::HttpResponse page)
    {
        const std::lock_guard lock(m_lock);
        m_pages[symbol] = std::move(page);
    }
    void SetLast(const std::string& symbol, const std::string& last)
    {
        Set(symbol, Page(QuotePage(symbol, last)));
    }
    // Holds one symbol at a time; a second call replaces the first. It must come before the
    // symbol's request, because Answer() looks at m_held when it is about to reply.
    void HoldBack(const std::string& symbol)
    {
        const std::lock_guard lock(m_lock);
        m_held = symbol;
    }
    // Harmless when nothing is held, so cleanup() can call it after every test. Clearing and
    // notifying under the lock means a request that is just starting to wait cannot miss the
    // change.
    void Release()
    {
        const std::lock_guard lock(m_lock);
        m_held.clear();
        m_released.notify_all();
    }

    // In host:port form, as the collector's proxy setting takes it. The port is asked of the
    // running server, so the text belongs to this object only.
    std::string Proxy() const { return "127.0.0.1:" + std::to_string(m_server.port()); }
    // Counts the requests received since construction, whatever was answered. A run over the four
    // designed items adds 4, so a second, unwanted run would show as 8.
    int Requests() const { return static_cast<int>(m_server.requests().size()); }

private:
    loopback::HttpResponse Answer(const loopback::HttpRequest& request)
    {
        // Takes all that follows the last "Symbol=", whose length is the 7 added here: a target
        // ending in "iPage=lqd&Symbol=INTL" gives INTL. The symbol must therefore come last in the
        // query, as it does in the stored URLs.
        const auto at = request.target.rfind("Symbol=");
        const std::string symbol = at == std::string::npos ? "" : request.target.substr(at + 7);
        // A unique_lock, because the wait has to give up the lock while it sleeps; otherwise
        // Release() and Set() could never get in. The time limit lets the answer go out even if no
        // one calls Release().
        std::unique_lock lock(m_lock);
        m_released.wait_for(lock, std::chrono::milliseconds(kLimitMs),
                            [&] { return m_held != symbol; });
        // Looked up after the wait, so a page set while the answer was held back is the one
        // served. The page is copied under the lock. A symbol without a page gets 404, which the
        // collector treats as a failed item.
        const auto page = m_pages.find(symbol);
        return page == m_pages.end() ? Page("no such quote", 404) : page->second;
    }

    // Guards m_pages and m_held, which the tests write and Answer() reads.
    std::mutex m_lock;
    std::condition_variable m_released;
    std::map<std::string, loopback::HttpResponse> m_pages;
    // The symbol whose answer waits; Release() empties it.
    std::string m_held;
    loopback::HttpServer m_server; // last: stops before the pages go
};

// Answers the next message box that runs modally, as a user would, and keeps
// what it showed.
class MessageBoxWatch
{
public:
    // Copies of what the box showed, since the box itself may be gone once its button has been
    // clicked.
    struct Shown
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };

    // A modal box keeps its caller in a nested event loop, so code after the call cannot answer
    // it, but a timer still fires there. The watch must therefore exist before the action that may
    // open a box.
    MessageBoxWatch()
    {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            // Null both when no modal window is open and when the modal window is not a message
            // box; such a window is left alone and the next tick looks again.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Read before the click, which ends the box.
            shown.push_back({box->windowTitle(), box->text(), box->icon()});
            // The box must have an OK button, since button() returns null for one that is missing.
            box->button(QMessageBox::Ok)->click();
        });
        m_poll.start();
    }

    std::vector<Shown> shown;

private:
    // Declared after shown, so it is destroyed first and no tick can append to a list that is
    // already gone.
    QTimer m_poll;
};

// The cast relies on the grid being built on a QTableWidget. The pointer belongs to the current
// Form1, so it has to be fetched anew for each test.
QTableWidget* GridWidget()
{
    return static_cast<QTableWidget*>(Form1->StringGrid1->Widget());
}

// The value cells (column 1) in the order in which they were changed, and
// whether every change was made on the UI thread.
class ValueLog
{
public:
    ValueLog()
    {
        // The connection is direct, so the lambda runs on whichever thread changed the cell. A
        // queued one would run on the thread of m_context and the check for the UI thread would
        // prove nothing. m_context also ends the connection when the log goes.
        QObject::connect(
            GridWidget()->model(), &QAbstractItemModel::dataChanged, &m_context,
            [this](const QModelIndex& index) {
                // Once false it stays false, so a single change from another thread is remembered
                // to the end. Columns other than the value column count here too.
                onUIThread = onUIThread && framework::IsUIThread();
                // Entries have the form row:text, so DELL's cell set to "vDELL" is logged as
                // "4:vDELL". A cell written twice gives two entries, which ValueColumn() alone
                // could not show.
                if (index.column() == 1)
                    changes << QString("%1:%2").arg(index.row()).arg(index.data().toString());
            },
            Qt::DirectConnection);
    }
    QStringList changes;
    bool onUIThread = true;

private:
    // Declared last and so destroyed first, which cuts the connection before the list it writes to
    // is gone.
    QObject m_context;
};

// Row 0 is the heading, so entry i of the result is the cell of row i + 1. Cells() takes the
// column first.
QStringList ValueColumn()
{
    QStringList values;
    for (std::int32_t row = 1; row < 5; ++row)
        values << Form1->StringGrid1->Cells(1, row);
    return values;
}

// In the order of the collector's items and of the grid's rows: kSymbols[i] belongs to item i and
// row i + 1, so MSFT is item 2 in row 3. The tests use the same order for URLs, pages and expected
// cells.
const char* const kSymbols[] = {"INTL", "INPR", "MSFT", "DELL"};

// A "threaded" column with a row for each way of running.
void AddRunModeRows()
{
    // The name and type must match the QFETCH(bool, threaded) of the tests that use these rows.
    QTest::addColumn<bool>("threaded");
    QTest::newRow("background") << true;
    QTest::newRow("UI thread") << false;
}

} // namespace

// Drives the real window and compares what it shows. Qt Test runs the slots in the order declared,
// with init() and cleanup() around each test and each of its data rows, so every case gets a new
// working directory, proxy and window. A typical case scripts the pages, picks the run mode,
// presses the button, waits until the button is enabled again and then reads the grid. The _data
// slots only supply rows.
class DemoTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void runEndsWhenTheMainWindowCloses();

    void startUpStateIsTheDesign();
    void controlsStandWhereDesigned_data();
    void controlsStandWhereDesigned();
    void gridShowsAllCellsWithoutScrolling();
    void tabMovesThroughTheControlsInTabOrder();
    void iconIsThirtyTwoPixelsInSixteenColours();
    void designScalesToTheScreen_data();
    void designScalesToTheScreen();
    void designWrittenAndReadAgainIsTheSame();
    void designWithSizesAtIntsEndIsRead();
    void designValueThatASetterRefusesIsAReadError_data();
    void designValueThatASetterRefusesIsAReadError();

    void runFillsTheValueColumn_data();
    void runFillsTheValueColumn();
    void failingPageShowsErrorAndTheRunGoesOn_data();
    void failingPageShowsErrorAndTheRunGoesOn();
    void itemThatReportsNothingKeepsItsOldText_data();
    void itemThatReportsNothingKeepsItsOldText();
    void itemsFromIndexFourGoToTheLabel_data();
    void itemsFromIndexFourGoToTheLabel();
    void pressDuringARunStartsNoSecondRun_data();
    void pressDuringARunStartsNoSecondRun();
    void closingDuringABackgroundRunWaitsForItsEnd();
    void closingDuringARunOnTheUIThreadLetsItFinish();
    void exceptionFromARunReachesTheDefaultHandling_data();
    void exceptionFromARunReachesTheDefaultHandling();
    void exceptionLeavingAnyEventHandlerIsShown();
    void exceptionOfAnyTypeFromAHandlerIsShown_data();
    void exceptionOfAnyTypeFromAHandlerIsShown();

    void quoteServiceAnswers_data();
    void quoteServiceAnswers();
    void quoteServiceFillsTheWindowWithMovingPrices();

private:
    void Press();
    void SetThreaded(bool threaded);
    void WaitForTheRunsEnd();
    bool RunUntilTerminated();

    // Created before the window and dropped after it, because a run that ends only while the
    // window is destroyed still works with dump.htm in the current directory.
    std::unique_ptr<ScopedWorkDir> m_dir;
    // The proxy of the current test; a run in progress still fetches from it, so it has to outlive
    // the window.
    std::unique_ptr<Quotes> m_quotes;
};

void DemoTest::init()
{
    m_dir = std::make_unique<ScopedWorkDir>();
    m_quotes = std::make_unique<Quotes>();
    // Sets the global Form1, through which the tests and the helpers above reach the window.
    App()->CreateForm(Form1);
    Form1->Show();
    // Later checks of geometry, visibility and mouse clicks need a window that is really on the
    // screen.
    QVERIFY(QTest::qWaitForWindowExposed(Form1->Widget()));
}

void DemoTest::cleanup()
{
    // First of all, since deleting the window waits for a background run, and a run whose page is
    // held back would keep it waiting until the time limit.
    m_quotes->Release();
    delete Form1; // as at the program's end: waits for a background run
    // The next test starts without a dangling pointer. A test that has deleted the window itself
    // also leaves null here, which makes the delete above do nothing.
    Form1 = nullptr;
    m_quotes.reset();
    m_dir.reset();
}

// Through the proxy, with the stored URLs unchanged.
void DemoTest::Press()
{
    // Set at the press and not in init(), so that the start-up test still finds the empty proxy of
    // the design.
    Form1->Skimlet1->SetProxy(m_quotes->Proxy());
    // A real click on the widget and not a call of the handler, so a disabled button ignores it.
    // With a background run this returns while the run goes on; with a run on the UI thread it
    // returns after the run has ended.
    QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
}

void DemoTest::SetThreaded(bool threaded)
{
    // The box starts checked and a click toggles it, so it is clicked only when its state differs
    // from the one wanted.
    if (Form1->CheckBox1->Checked() != threaded)
        QTest::mouseClick(Form1->CheckBox1->Widget(), Qt::LeftButton);
    // A failed check marks the test as failed but returns only from this helper; the calling test
    // goes on.
    QCOMPARE(Form1->CheckBox1->Checked(), threaded);
}

void DemoTest::WaitForTheRunsEnd()
{
    // The button is disabled for as long as a run lasts, so its return to enabled marks the end.
    // The macro keeps handling events while it waits, which lets a background run's results reach
    // the window. After a run on the UI thread it is satisfied at once.
    QTRY_VERIFY_WITH_TIMEOUT(Form1->Button1->Enabled(), kLimitMs);
}

// Runs the application's event loop as skdemo does; false when only the
// time limit ended it.
bool DemoTest::RunUntilTerminated()
{
    // A single-shot timer is inactive once it has fired. Still being active after Run() returns
    // therefore means that something other than the limit ended the loop.
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, App(), &TApplication::Terminate);
    limit.start(kLimitMs);
    App()->Run();
    return limit.isActive();
}

void DemoTest::runEndsWhenTheMainWindowCloses()
{
    QCOMPARE(App()->MainForm(), Form1);
    // Queued before Run() is entered, so the close is handled inside the loop that it is meant to
    // end.
    QTimer::singleShot(0, Form1->Widget(), [] { Form1->Widget()->close(); });
    QVERIFY(RunUntilTerminated());
    QVERIFY(App()->Terminated());
    // Until the program's end destroys it.
    QVERIFY(Form1->Widget()->isVisible());
}

void DemoTest::startUpStateIsTheDesign()
{
    QCOMPARE(App()->MainForm(), Form1);
    QCOMPARE(Form1->Name(), std::string("Form1"));
    QCOMPARE(Form1->Caption(), QString("Simple Skimlet demo"));
    QCOMPARE(Form1->Widget()->windowTitle(), QString("Simple Skimlet demo"));
    QCOMPARE(QRect(Form1->Left(), Form1->Top(), Form1->Width(), Form1->Height()),
             QRect(189, 106, 351, 212));
    QCOMPARE(Form1->Widget()->frameGeometry(), QRect(189, 106, 351, 212));
    QCOMPARE(Form1->Color(), Graphics::clBtnFace);
    // The system colour for button faces is expected to follow the palette's Button role, and not
    // to be a fixed colour.
    QCOMPARE(Form1->Widget()->palette().color(QPalette::Window),
             QApplication::palette().color(QPalette::Button));
    QCOMPARE(Form1->OldCreateOrder(), false);
    QCOMPARE(Form1->PixelsPerInch(), 96);
    QCOMPARE(Form1->TextHeight(), 13);
    QCOMPARE(Form1->OnCreate().Method().name, QByteArray("FormCreate"));

    const TFont* font = Form1->Font();
    QCOMPARE(font->Charset(), Graphics::DEFAULT_CHARSET);
    QCOMPARE(font->Color(), Graphics::clWindowText);
    // A negative height gives the size of the characters in pixels, so -11 has to arrive as a
    // pixel size of 11 in the widgets below.
    QCOMPARE(font->Height(), -11);
    QCOMPARE(font->Name(), QString("MS Sans Serif"));
    QCOMPARE(font->Style(), Graphics::TFontStyles());
    QCOMPARE(Form1->Widget()->font().pixelSize(), 11);
    QCOMPARE(Form1->Button1->Widget()->font().pixelSize(), 11);   // controls use the window's font
    QCOMPARE(QFontInfo(Form1->Widget()->font()).pixelSize(), 11); // a substitute, at that size

    // Created in stored order, each in its field.
    QStringList names;
    for (const TComponent* component : Form1->Components())
        names << QString::fromStdString(component->Name());
    QCOMPARE(names, QStringList({"Label2", "StringGrid1", "Button1", "CheckBox1", "Skimlet1"}));
    QCOMPARE(Form1->FindComponent("StringGrid1"), Form1->StringGrid1);
    QCOMPARE(Form1->FindComponent("Skimlet1"), Form1->Skimlet1);
    QCOMPARE(Form1->FindComponent("Label2"), Form1->Label2);
    QCOMPARE(Form1->FindComponent("Button1"), Form1->Button1);
    QCOMPARE(Form1->FindComponent("CheckBox1"), Form1->CheckBox1);

    // The six texts of FormCreate, and nothing else.
    const QString expected[5][2] = {
        {"Symbol", "Value"}, {"INTL", ""}, {"INPR", ""}, {"MSFT", ""}, {"DELL", ""}};
    for (std::int32_t row = 0; row < 5; ++row) {
        for (std::int32_t col = 0; col < 2; ++col)
            QCOMPARE(Form1->StringGrid1->Cells(col, row), expected[row][col]);
    }

    const TStringGrid* grid = Form1->StringGrid1;
    QCOMPARE(grid->ColCount(), 2);
    QCOMPARE(grid->RowCount(), 5);
    QCOMPARE(grid->FixedCols(), 0);
    QCOMPARE(grid->FixedRows(), 1);
    QCOMPARE(grid->ColWidths(0), 99);
    QCOMPARE(grid->ColWidths(1), 98);
    QCOMPARE(grid->DefaultColWidth(), 64);
    QCOMPARE(grid->DefaultRowHeight(), 24);
    for (std::int32_t row = 0; row < 5; ++row)
        QCOMPARE(grid->RowHeights(row), 24);
    QCOMPARE(grid->GridLineWidth(), 1);
    // Compared as a whole set, so an additional option fails the test as much as one left out.
    QCOMPARE(grid->Options(), TStringGrid::goFixedVertLine | TStringGrid::goFixedHorzLine |
                                  TStringGrid::goVertLine | TStringGrid::goHorzLine |
                                  TStringGrid::goRangeSelect);
    QCOMPARE(grid->ScrollBars(), TStringGrid::ssBoth);
    QCOMPARE(grid->FixedColor(), Graphics::clBtnFace);
    // The heading row in the button-face colour, never selected; no cell edited.
    QTableWidget* table = GridWidget();
    QCOMPARE(table->item(0, 1)->background().color(),
             QApplication::palette().color(QPalette::Button));
    // The heading is an ordinary row of the table and not a Qt header, so its flags are what keep
    // it from being selected.
    QCOMPARE(table->item(0, 1)->flags(), Qt::ItemIsEnabled);
    QCOMPARE(table->item(1, 0)->flags(), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionMode(), QAbstractItemView::ContiguousSelection);

    QCOMPARE(Form1->Button1->Caption(), QString("Get data"));
    QVERIFY(Form1->Button1->Enabled());
    QCOMPARE(Form1->Button1->OnClick().Method().name, QByteArray("Button1Click"));
    QCOMPARE(Form1->CheckBox1->Caption(), QString("Threaded"));
    QVERIFY(Form1->CheckBox1->Checked());
    QCOMPARE(Form1->CheckBox1->State(), TCheckBox::cbChecked);
    QCOMPARE(Form1->Label2->Caption(), QString());
    QVERIFY(Form1->Label2->AutoSize());

    // The collector has no widget. Its position is only where it stood in the design, kept as
    // DesignLeft and DesignTop.
    const TSkimlet* collector = Form1->Skimlet1;
    QCOMPARE(QPoint(collector->DesignLeft(), collector->DesignTop()), QPoint(240, 128));
    QCOMPARE(collector->Proxy(), std::string());
    QCOMPARE(collector->ProxyUserID(), std::string());
    QCOMPARE(collector->ProxyPassword(), std::string());
    QCOMPARE(collector->OnData().Method().name, QByteArray("Skimlet1Data"));
    QCOMPARE(collector->OnCollectError().Method().name, QByteArray("Skimlet1CollectError"));
    QVERIFY(!collector->OnProgress());
    QCOMPARE(collector->Data()->Count(), 4);
    // Items differ only in the symbol at the end of the URL; the three scan markers are the same
    // for all four. Value is empty until a run has filled it.
    for (std::int32_t i = 0; i < 4; ++i) {
        const TSkimletItem* item = collector->Data()->Items(i);
        QCOMPARE(item->URL(),
                 std::string("http://quotes.test/scripts/webquote.dll?iPage=lqd&Symbol=") +
                     kSymbols[i]);
        QCOMPARE(item->ScanFirst(), std::string("<TD>Last</TD>"));
        QCOMPARE(item->ScanFrom(), std::string("NOWRAP>&nbsp;"));
        QCOMPARE(item->ScanTo(), std::string("</TD>"));
        QCOMPARE(item->Value(), std::string());
    }

    // The stored design of the collector holds exactly its place, items and events.
    QFile resource(":/Uskdemo.json");
    QVERIFY(resource.open(QIODevice::ReadOnly));
    const QJsonArray components =
        QJsonDocument::fromJson(resource.readAll()).object().value("components").toArray();
    // The collector is the last component in stored order, as the list of names above shows.
    // QJsonObject returns its keys sorted, hence the alphabetical list. The proxy settings are
    // absent, since they are empty here.
    const QJsonObject stored = components.last().toObject().value("properties").toObject();
    QCOMPARE(stored.keys(), QStringList({"Data", "Left", "OnCollectError", "OnData", "Top"}));
}

void DemoTest::controlsStandWhereDesigned_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("bounds");
    // A label with an empty caption that is still 3 wide and 13 high: AutoSize must not measure it
    // again while the design is read.
    QTest::newRow("Label2") << "Label2" << QRect(192, 160, 3, 13);
    QTest::newRow("StringGrid1") << "StringGrid1" << QRect(16, 8, 217, 145);
    QTest::newRow("Button1") << "Button1" << QRect(240, 8, 75, 25);
    QTest::newRow("CheckBox1") << "CheckBox1" << QRect(240, 40, 81, 17);
}

void DemoTest::controlsStandWhereDesigned()
{
    QFETCH(QString, name);
    QFETCH(QRect, bounds);
    // The row's name is also the component's name. The cast gives null for an unknown name and for
    // a component that is not a control.
    const auto* control = qobject_cast<TControl*>(Form1->FindComponent(name.toStdString()));
    QVERIFY(control);
    QCOMPARE(QRect(control->Left(), control->Top(), control->Width(), control->Height()), bounds);
    QCOMPARE(control->Widget()->geometry(), bounds);
    QCOMPARE(control->Widget()->parentWidget(), Form1->Widget());
    QVERIFY(control->Widget()->isVisible());

    // Resizing the window leaves the controls where they are.
    Form1->SetWidth(500);
    Form1->SetHeight(400);
    QCOMPARE(control->Widget()->geometry(), bounds);
}

void DemoTest::gridShowsAllCellsWithoutScrolling()
{
    QTableWidget* table = GridWidget();
    QVERIFY(!table->horizontalScrollBar()->isVisible());
    QVERIFY(!table->verticalScrollBar()->isVisible());
    for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 2; ++col) {
            // visualRect() is relative to the viewport, so a cell cut off at an edge fails as
            // well. The columns need 99 + 98 = 197 of the grid's 217 pixels and the rows 5 * 24 =
            // 120 of 145, which leaves some room for lines and border.
            const QRect cell = table->visualRect(table->model()->index(row, col));
            QVERIFY2(table->viewport()->rect().contains(cell),
                     qPrintable(QString("cell %1,%2").arg(col).arg(row)));
        }
    }
}

void DemoTest::tabMovesThroughTheControlsInTabOrder()
{
    Form1->Widget()->activateWindow();
    // Without an active window there is no focus widget, and the key presses below would have no
    // receiver.
    QVERIFY(QTest::qWaitForWindowActive(Form1->Widget()));
    // The grid stands at both ends, so the last press checks that the order wraps round. It also
    // means that Tab in the grid leaves it and does not move on to the next cell.
    QWidget* order[] = {Form1->StringGrid1->Widget(), Form1->Button1->Widget(),
                        Form1->CheckBox1->Widget(), Form1->StringGrid1->Widget()};
    order[0]->setFocus();
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), order[i]);
    }
}

void DemoTest::iconIsThirtyTwoPixelsInSixteenColours()
{
    const QImage icon(":/MAINICON");
    QCOMPARE(icon.size(), QSize(32, 32));
    // colorCount() is 0 for an image without a colour table, so this rules out a true-colour icon,
    // which would pass the next check.
    QVERIFY(icon.colorCount() > 0);
    QVERIFY(icon.colorCount() <= 16);
    QVERIFY(QApplication::windowIcon().availableSizes().contains(QSize(32, 32)));
}

void DemoTest::designScalesToTheScreen_data()
{
    QTest::addColumn<int>("pixelsPerInch");
    QTest::addColumn<int>("textHeight");
    QTest::addColumn<int>("m"); // the expected scale, m / d
    QTest::addColumn<int>("d");
    QTest::addColumn<int>("fontHeight");
    // The offscreen screen has 96 pixels per inch.
    QTest::newRow("made at the screen's density") << 96 << 13 << 1 << 1 << -11;
    // The scale is the screen's density over the design's: 96 / 48 = 2 / 1, so a width of 300
    // becomes 600 and a font height of -11 becomes -22.
    QTest::newRow("made at half of it") << 48 << 13 << 2 << 1 << -22;
    // 96 / 144 = 2 / 3. The lengths in the design are multiples of 3 and scale without remainder,
    // such as 24 to 16; the font height of -11 gives -7.33 and ends as -7.
    QTest::newRow("made at 1.5 times it") << 144 << 18 << 2 << 3 << -7;
}

void DemoTest::designScalesToTheScreen()
{
    QFETCH(int, pixelsPerInch);
    QFETCH(int, textHeight);
    QFETCH(int, m);
    QFETCH(int, d);
    QFETCH(int, fontHeight);
    // The expected scales above hold only for this density, so a different screen should fail here
    // and not in the sizes below.
    QCOMPARE(qRound(Form1->Widget()->screen()->logicalDotsPerInchY()), 96);

    class TScaledForm : public TForm
    {
    public:
        explicit TScaledForm(const QJsonObject& design) : TForm(nullptr) { ReadDesign(design, {}); }
    };
    const QJsonObject design = framework::ParseDesign(QString(R"({
        "class": "TForm", "properties": {"Width": 300, "Height": 240, "PixelsPerInch": %1,
            "TextHeight": %2, "Font": {"Height": -11}},
        "components": [
            {"class": "TButton", "name": "B", "properties": {"Left": 30, "Top": 60, "Width": 90, "Height": 24}},
            {"class": "TStringGrid", "name": "G", "properties": {"Left": 3, "Top": 6, "Width": 150,
                "Height": 120, "ColCount": 2, "ColWidths": [60, 30]}}]})")
                                                          .arg(pixelsPerInch)
                                                          .arg(textHeight)
                                                          .toUtf8());
    TScaledForm form(design);
    // Multiplies before it divides, because m / d alone would be 0 for 2 / 3 in whole numbers: 90
    // * 2 / 3 = 60.
    const auto scaled = [&](int value) { return value * m / d; };
    QCOMPARE(form.Font()->Height(), fontHeight);
    QCOMPARE(form.Widget()->font().pixelSize(), -fontHeight);
    // After reading, the form reports the screen's density, whatever the design was made at.
    QCOMPARE(form.PixelsPerInch(), 96);
    QCOMPARE(QSize(form.ClientWidth(), form.ClientHeight()), QSize(scaled(300), scaled(240)));
    const auto* button = qobject_cast<TButton*>(form.FindComponent("B"));
    QCOMPARE(button->Widget()->geometry(), QRect(scaled(30), scaled(60), scaled(90), scaled(24)));
    const auto* grid = qobject_cast<TStringGrid*>(form.FindComponent("G"));
    QCOMPARE(grid->Widget()->geometry(), QRect(scaled(3), scaled(6), scaled(150), scaled(120)));
    QCOMPARE(grid->ColWidths(0), scaled(60));
    QCOMPARE(grid->ColWidths(1), scaled(30));
    // The design does not store a row height, so this checks that the grid's own default of 24 is
    // scaled along with the stored sizes.
    QCOMPARE(grid->DefaultRowHeight(), scaled(24));
}

void DemoTest::designWrittenAndReadAgainIsTheSame()
{
    // A written design holds every stored property: a grid's DefaultColWidth,
    // which must not undo its ColWidths, and a label's AutoSize, which must not
    // measure the label again in a font its stored size was not made for.
    class TDesignedForm : public TForm
    {
    public:
        explicit TDesignedForm(const QJsonObject& design) : TForm(nullptr)
        {
            ReadDesign(design, {});
        }
    };
    // The font is far larger than the stored label height of 13, so measuring the label again
    // would show as another size. Likewise the default width of 64 differs from both stored
    // widths, so a column reset to it could not go unnoticed.
    const TDesignedForm form(framework::ParseDesign(R"({"class": "TForm",
        "properties": {"Font": {"Height": -37}}, "components": [
        {"class": "TStringGrid", "name": "G",
         "properties": {"ColCount": 2, "ColWidths": [99, 98], "DefaultColWidth": 64}},
        {"class": "TLabel", "name": "L",
         "properties": {"Width": 3, "Height": 13, "AutoSize": true}}]})"));
    const auto widths = [](const TForm& f) {
        const auto* grid = qobject_cast<TStringGrid*>(f.FindComponent("G"));
        return std::pair(grid->ColWidths(0), grid->ColWidths(1));
    };
    const auto labelSize = [](const TForm& f) {
        const auto* label = qobject_cast<TLabel*>(f.FindComponent("L"));
        return QSize(label->Width(), label->Height());
    };
    QCOMPARE(widths(form), std::pair(99, 98));
    QCOMPARE(labelSize(form), QSize(3, 13));

    const QJsonObject written = framework::WriteComponent(&form);
    const TDesignedForm again(written);
    QCOMPARE(widths(again), std::pair(99, 98));
    QCOMPARE(labelSize(again), QSize(3, 13));
    // Comparing the whole design catches any property that changes on the way through, not only
    // the widths and the label size checked above.
    QCOMPARE(framework::WriteComponent(&again), written);
}

// A cell and its line together once went past int's range (UBSan's finding).
void DemoTest::designWithSizesAtIntsEndIsRead()
{
    TForm form(nullptr);
    framework::ReadComponent(framework::ParseDesign(R"({"class": "TForm", "components": [
        {"class": "TStringGrid", "name": "G", "properties": {"DefaultColWidth": 2147483647,
         "DefaultRowHeight": 2147483647, "GridLineWidth": 2147483647}}]})"),
                             &form, {&TStringGrid::staticMetaObject});
    const auto* grid = qobject_cast<TStringGrid*>(form.FindComponent("G"));
    // The extreme value is kept as given, neither clamped nor wrapped. The same number as line
    // width makes the sum of cell and line exceed int.
    QCOMPARE(grid->ColWidths(0), 2147483647);
    QCOMPARE(grid->DefaultRowHeight(), 2147483647);
}

void DemoTest::designValueThatASetterRefusesIsAReadError_data()
{
    QTest::addColumn<QString>("properties");
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("reason");
    // Three widths for two columns: the list's length is checked against the column count of the
    // same design.
    QTest::newRow("widths") << R"("ColCount": 2, "ColWidths": [1, 2, 3])"
                            << "G.ColWidths"
                            << "more widths than columns";
    // A count out of range once ended the program or took all memory.
    QTest::newRow("negative columns") << R"("ColCount": -4)"
                                      << "G.ColCount"
                                      << "ColCount must be from 0 to 1000";
    // The nearest value below the permitted range; 1001 further down is the nearest above it. Both
    // ends, 0 and 1000, are permitted.
    QTest::newRow("negative rows") << R"("RowCount": -1)"
                                   << "G.RowCount"
                                   << "RowCount must be from 0 to 1000";
    QTest::newRow("too many columns") << R"("ColCount": 100000000)"
                                      << "G.ColCount"
                                      << "ColCount must be from 0 to 1000";
    QTest::newRow("too many rows") << R"("RowCount": 1001)"
                                   << "G.RowCount"
                                   << "RowCount must be from 0 to 1000";
}

void DemoTest::designValueThatASetterRefusesIsAReadError()
{
    QFETCH(QString, properties);
    QFETCH(QString, place);
    QFETCH(QString, reason);
    TForm form(nullptr);
    const QJsonObject design =
        framework::ParseDesign(QStringLiteral(R"({"class": "TForm", "components": [
        {"class": "TStringGrid", "name": "G", "properties": {%1}}]})")
                                   .arg(properties)
                                   .toUtf8());
    try {
        framework::ReadComponent(design, &form, {&TStringGrid::staticMetaObject});
        // Reached only when reading did not throw. QFAIL returns from the test, so a design that
        // is accepted cannot pass.
        QFAIL("read");
    } catch (const EReadError& error) {
        // The place, then the setter's own message.
        const std::string message = error.Message();
        // Only the start and the end are compared, as in "G.ColCount: " and "ColCount must be from
        // 0 to 1000", which leaves room for other text between them.
        QVERIFY2(message.starts_with(place.toStdString() + ": ") &&
                     message.ends_with(reason.toStdString()),
                 message.c_str());
    }
}

void DemoTest::runFillsTheValueColumn_data()
{
    AddRunModeRows();
}

void DemoTest::runFillsTheValueColumn()
{
    QFETCH(bool, threaded);
    // Exactly as cut out: spaces kept, no entity or markup decoded, 8-bit text.
    m_quotes->SetLast("INTL", " 21.37 ");
    m_quotes->SetLast("INPR", "8&amp;1/8");
    m_quotes->SetLast("MSFT", "<B>56.25</B>");
    // One byte, 0xA3, which has to arrive as the character U+00A3. The literal is split because a
    // hex escape takes in every hex digit that follows and would swallow the 1.
    m_quotes->SetLast("DELL", "\xa3"
                              "1.5");
    SetThreaded(threaded);
    const ValueLog log;
    Press();
    // A background run has only begun, one on the UI thread has ended.
    QCOMPARE(Form1->Button1->Enabled(), !threaded);
    WaitForTheRunsEnd();

    const QStringList expected = {" 21.37 ", "8&amp;1/8", "<B>56.25</B>",
                                  "\u00a3"
                                  "1.5"};
    QCOMPARE(ValueColumn(), expected);
    // Each cell is changed exactly once and in item order, in both modes.
    QCOMPARE(log.changes, QStringList({"1: 21.37 ", "2:8&amp;1/8", "3:<B>56.25</B>",
                                       "4:\u00a3"
                                       "1.5"}));
    QVERIFY(log.onUIThread);
    QCOMPARE(Form1->Label2->Caption(), QString());
    QCOMPARE(m_quotes->Requests(), 4);
    // The run writes dump.htm in the working directory, as the test with a directory of that name
    // shows, and must leave none behind.
    QVERIFY(!std::filesystem::exists("dump.htm"));
}

void DemoTest::failingPageShowsErrorAndTheRunGoesOn_data()
{
    QTest::addColumn<bool>("threaded");
    QTest::addColumn<bool>("unopenable"); // else the page answers 404
    QTest::newRow("404 in the background") << true << false;
    QTest::newRow("404 on the UI thread") << false << false;
    QTest::newRow("URL that cannot be opened, in the background") << true << true;
    QTest::newRow("URL that cannot be opened, on the UI thread") << false << true;
}

void DemoTest::failingPageShowsErrorAndTheRunGoesOn()
{
    QFETCH(bool, threaded);
    QFETCH(bool, unopenable);
    m_quotes->SetLast("INTL", "1");
    m_quotes->Set("INPR", Page("gone", 404));
    m_quotes->SetLast("MSFT", "3");
    m_quotes->SetLast("DELL", "4");
    // Item 1 is INPR, in row 2. Its URL now has a scheme the collector cannot open, so the 404
    // page set above plays no part and the failure arises before any answer.
    if (unopenable)
        Form1->Skimlet1->Data()->Items(1)->SetURL("gopher://quotes.test/INPR");
    SetThreaded(threaded);
    Press();
    WaitForTheRunsEnd();
    // Only the failing item's row shows the error; the items after it are still collected.
    QCOMPARE(ValueColumn(), QStringList({"1", "Error", "3", "4"}));
}

void DemoTest::itemThatReportsNothingKeepsItsOldText_data()
{
    AddRunModeRows();
}

void DemoTest::itemThatReportsNothingKeepsItsOldText()
{
    QFETCH(bool, threaded);
    SetThreaded(threaded);
    m_quotes->SetLast("INTL", "1.00");
    m_quotes->SetLast("INPR", "2.00");
    m_quotes->SetLast("MSFT", "3.00");
    m_quotes->Set("DELL", Page("gone", 500));
    Press();
    WaitForTheRunsEnd();
    // The first run gives every row a text, so that the second can show which rows are left alone.
    QCOMPARE(ValueColumn(), QStringList({"1.00", "2.00", "3.00", "Error"}));

    m_quotes->SetLast("INTL", "1.25");
    m_quotes->Set("INPR", Page("<TD>Last</TD> moved away")); // markers not found
    m_quotes->Set("MSFT", Page("", 200));                    // empty page
    m_quotes->Set("DELL", Page("gone", 500));
    Press();
    WaitForTheRunsEnd();
    // INPR and MSFT report neither data nor an error, so 2.00 and 3.00 from the first run remain.
    // A run that cleared the column at its start would leave them empty.
    QCOMPARE(ValueColumn(), QStringList({"1.25", "2.00", "3.00", "Error"}));
}

void DemoTest::itemsFromIndexFourGoToTheLabel_data()
{
    QTest::addColumn<bool>("threaded");
    QTest::addColumn<QString>("fifth"); // the page's value for item 5, or "" for none
    QTest::addColumn<QString>("label");
    QTest::newRow("both report, in the background") << true << "six"
                                                    << "six";
    QTest::newRow("both report, on the UI thread") << false << "six"
                                                   << "six";
    // Item 5 finds no markers and reports nothing, so the label keeps what item 4 put there.
    QTest::newRow("only item 4 reports") << true << ""
                                         << "five, longer";
}

void DemoTest::itemsFromIndexFourGoToTheLabel()
{
    QFETCH(bool, threaded);
    QFETCH(QString, fifth);
    QFETCH(QString, label);
    // The design has items 0 to 3, so these two get the indexes 4 and 5, for which the grid has no
    // row.
    for (const char* symbol : {"X4", "X5"}) {
        TSkimletItem* item = Form1->Skimlet1->Data()->Add();
        item->SetURL(std::string("http://quotes.test/scripts/webquote.dll?iPage=lqd&Symbol=") +
                     symbol);
        item->SetScanFirst("<TD>Last</TD>");
        item->SetScanFrom("NOWRAP>&nbsp;");
        item->SetScanTo("</TD>");
    }
    // Each page's value is the symbol itself, so a value that landed in the wrong row would be
    // seen at once.
    for (const char* symbol : kSymbols)
        m_quotes->SetLast(symbol, symbol);
    m_quotes->SetLast("X4", "five, longer");
    if (!fifth.isEmpty())
        m_quotes->SetLast("X5", fifth.toStdString());
    else
        m_quotes->Set("X5", Page("no quote"));
    SetThreaded(threaded);
    Press();
    WaitForTheRunsEnd();

    QCOMPARE(ValueColumn(), QStringList({"INTL", "INPR", "MSFT", "DELL"}));
    QCOMPARE(Form1->Label2->Caption(), label);
    // The label's size follows its text.
    const QFontMetrics metrics(Form1->Widget()->font());
    // AutoSize measures the new caption in the window's font. When "six" replaces "five, longer"
    // the label has to shrink again, so the size must follow each change and not only grow.
    QCOMPARE(Form1->Label2->Width(), metrics.horizontalAdvance(label));
    QCOMPARE(Form1->Label2->Height(), metrics.height());
    // Wider than the designed 3 pixels, which shows that the label really was measured again.
    QVERIFY(Form1->Label2->Width() > 3);
}

void DemoTest::pressDuringARunStartsNoSecondRun_data()
{
    AddRunModeRows();
}

void DemoTest::pressDuringARunStartsNoSecondRun()
{
    QFETCH(bool, threaded);
    for (const char* symbol : kSymbols)
        m_quotes->SetLast(symbol, symbol);
    SetThreaded(threaded);
    // A background run cannot end before the second press; a run on the UI
    // thread handles the press while it fetches its first page.
    if (threaded)
        m_quotes->HoldBack("DELL");
    // Empty until the second press has been handled, which keeps "not yet pressed" apart from
    // "pressed while disabled".
    std::optional<bool> enabledAtSecondPress;
    // Queued before the first press, so it is handled once events are processed after the run has
    // begun: inside Press() for a run on the UI thread, in the wait below for a background run.
    QTimer::singleShot(0, Form1->Button1->Widget(), [&] {
        enabledAtSecondPress = Form1->Button1->Enabled();
        QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
        // Only after the second click, so a background run cannot have ended and enabled the
        // button before it.
        m_quotes->Release();
    });
    Press();
    QTRY_VERIFY_WITH_TIMEOUT(enabledAtSecondPress.has_value(), kLimitMs);
    WaitForTheRunsEnd();
    QCOMPARE(enabledAtSecondPress, std::optional<bool>(false));
    // One request for each item. A second run would have fetched the pages again and made it 8.
    QCOMPARE(m_quotes->Requests(), 4);
    QCOMPARE(ValueColumn(), QStringList({"INTL", "INPR", "MSFT", "DELL"}));
}

void DemoTest::closingDuringABackgroundRunWaitsForItsEnd()
{
    for (const char* symbol : kSymbols)
        m_quotes->SetLast(symbol, std::string("v") + symbol);
    // DELL is the last item, so the run gets through the first three and then stands still with
    // one page to go.
    m_quotes->HoldBack("DELL");
    const ValueLog log;
    Press();
    // Once MSFT's value is shown, only the held-back page is outstanding, so the close below
    // surely falls within the run.
    QTRY_COMPARE_WITH_TIMEOUT(Form1->StringGrid1->Cells(1, 3), QString("vMSFT"), kLimitMs);

    QTimer::singleShot(0, Form1->Widget(), [] { Form1->Widget()->close(); });
    QVERIFY(RunUntilTerminated());
    QCOMPARE(Form1->StringGrid1->Cells(1, 4), QString()); // still held back
    QVERIFY(Form1->Widget()->isVisible());

    // The program's end destroys the window; the run is let go on from there.
    QTimer::singleShot(0, App(), [this] { m_quotes->Release(); });
    // The release queued above is delivered only if the destructor handles events while it waits
    // for the run. The same events carry DELL's value into the grid before the window goes.
    delete Form1;
    Form1 = nullptr;
    // The log keeps copies, so it can be read after the grid is gone. Its last entry shows that
    // the run's final value was still delivered during destruction.
    QCOMPARE(log.changes, QStringList({"1:vINTL", "2:vINPR", "3:vMSFT", "4:vDELL"}));
    QVERIFY(log.onUIThread);
    QVERIFY(!std::filesystem::exists("dump.htm"));
}

void DemoTest::closingDuringARunOnTheUIThreadLetsItFinish()
{
    for (const char* symbol : kSymbols)
        m_quotes->SetLast(symbol, symbol);
    SetThreaded(false);
    // The whole press happens inside the application's event loop, as it does for a user, so the
    // close request arrives while that loop is waiting for the click's handler to return.
    QTimer::singleShot(0, Form1->Widget(), [this] {
        // Handled while the run fetches its first page.
        QTimer::singleShot(0, Form1->Widget(), [] { Form1->Widget()->close(); });
        Press();
        // Press() returns only when the run has ended, so here the close has already been handled
        // and yet the window stands and all rows are filled.
        QVERIFY(Form1->Widget()->isVisible());
        QCOMPARE(ValueColumn(), QStringList({"INTL", "INPR", "MSFT", "DELL"}));
    });
    QVERIFY(RunUntilTerminated());
    // Checked again after the loop, which also fails if the queued press never ran.
    QCOMPARE(ValueColumn(), QStringList({"INTL", "INPR", "MSFT", "DELL"}));
}

void DemoTest::exceptionFromARunReachesTheDefaultHandling_data()
{
    QTest::addColumn<bool>("threaded");
    QTest::newRow("UI thread") << false;
    QTest::newRow("background") << true;
}

void DemoTest::exceptionFromARunReachesTheDefaultHandling()
{
    QFETCH(bool, threaded);
    for (const char* symbol : kSymbols)
        m_quotes->SetLast(symbol, symbol);
    SetThreaded(threaded);
    // The dump file cannot be created where a directory stands.
    std::filesystem::create_directory("dump.htm");
    // Must come before Press(): on the UI thread the box opens while Press() is still running, and
    // without an answer it would never return.
    MessageBoxWatch boxes;
    Press();
    WaitForTheRunsEnd();
    QCOMPARE(boxes.shown.size(), std::size_t(1));
    QCOMPARE(boxes.shown[0].title, App()->Title());
    QCOMPARE(boxes.shown[0].icon, QMessageBox::Critical);
    // Only the beginning is compared, which leaves the rest of the message open.
    QVERIFY2(boxes.shown[0].text.startsWith("Cannot create file dump.htm"),
             qPrintable(boxes.shown[0].text));
    // No row shows "Error": unlike a failing page, this failure belongs to the run and not to an
    // item, and it comes before any item has reported.
    QCOMPARE(ValueColumn(), QStringList({"", "", "", ""}));

    // The program goes on: the next press collects.
    std::filesystem::remove("dump.htm");
    // The directory is empty, so remove() has cleared the name and the run can create its file.
    // The count at the end shows that this second run opened no further box.
    Press();
    WaitForTheRunsEnd();
    QCOMPARE(ValueColumn(), QStringList({"INTL", "INPR", "MSFT", "DELL"}));
    QCOMPARE(boxes.shown.size(), std::size_t(1));
}

void DemoTest::exceptionLeavingAnyEventHandlerIsShown()
{
    MessageBoxWatch boxes;
    // Queued, so the exception is thrown while the event loop delivers an event and not in a call
    // made by this test. It is then the application's own handling that has to catch it.
    QMetaObject::invokeMethod(
        Form1->Widget(), [] { throw EInOutError("Cannot write file x.htm", 28); },
        Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.shown.size(), std::size_t(1), kLimitMs);
    QCOMPARE(boxes.shown[0].text, QString("Cannot write file x.htm"));
    QCOMPARE(boxes.shown[0].title, App()->Title());
}

void DemoTest::exceptionOfAnyTypeFromAHandlerIsShown_data()
{
    AddRunModeRows();
}

void DemoTest::exceptionOfAnyTypeFromAHandlerIsShown()
{
    QFETCH(bool, threaded);
    for (const char* symbol : kSymbols)
        m_quotes->SetLast(symbol, symbol);
    SetThreaded(threaded);
    // An int has no message and no exception class behind it, so the fixed text "unknown
    // exception" is all that can be shown.
    Form1->Skimlet1->SetOnData([](TObject*, std::int32_t, std::string) { throw 42; });
    MessageBoxWatch boxes;
    Press();
    WaitForTheRunsEnd();
    // One box for the whole run, although all four items have a value to hand to the throwing
    // handler.
    QCOMPARE(boxes.shown.size(), std::size_t(1));
    QCOMPARE(boxes.shown[0].text, QString("unknown exception"));
    QCOMPARE(boxes.shown[0].title, App()->Title());

    // The program goes on: with the window's handler back, the next press collects.
    Form1->Skimlet1->SetOnData(TSkimletDataEvent(Form1, &TForm1::Skimlet1Data));
    Press();
    WaitForTheRunsEnd();
    QCOMPARE(ValueColumn(), QStringList({"INTL", "INPR", "MSFT", "DELL"}));
    QCOMPARE(boxes.shown.size(), std::size_t(1));
}

void DemoTest::quoteServiceAnswers_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("status");
    // A proxy request names the full URL as its target, a direct one only the path. The rows use
    // both forms.
    const QString quote = "http://quotes.test/scripts/webquote.dll?iPage=lqd&Symbol=MSFT";
    QTest::newRow("proxy request for a symbol") << "GET" << quote << "quotes.test" << 200;
    // Scheme and host are compared without regard to case, and port 80 is the same as no port for
    // http. The Host header is empty, so the target alone has to be enough.
    QTest::newRow("host in capitals, port 80")
        << "GET"
        << "HTTP://QUOTES.TEST:80/scripts/webquote.dll?iPage=lqd&Symbol=DELL"
        << "" << 200;
    // The target has no host, so here the Host header decides.
    QTest::newRow("direct request") << "GET"
                                    << "/scripts/webquote.dll?iPage=lqd&Symbol=INTL"
                                    << "quotes.test" << 200;
    QTest::newRow("another host") << "GET"
                                  << "http://example.test/"
                                  << "example.test" << 403;
    // What stands before the @ is a user name; the host is example.test. Comparing only the start
    // of the target with the expected host would accept it.
    QTest::newRow("host behind a quotes.test user part") << "GET"
                                                         << "http://quotes.test@example.test/"
                                                         << "example.test" << 403;
    // The same target as the direct request above but with the service's own address as host, so a
    // request is not answered merely because its path fits.
    QTest::newRow("direct request for the service itself")
        << "GET"
        << "/scripts/webquote.dll?iPage=lqd&Symbol=INTL"
        << "127.0.0.1" << 403;
    QTest::newRow("tunnel") << "CONNECT"
                            << "quotes.test:443"
                            << "quotes.test:443" << 403;
    // The host is right but there is no such quote, hence 404 and not the 403 given for other
    // hosts.
    QTest::newRow("unknown symbol")
        << "GET"
        << "http://quotes.test/scripts/webquote.dll?iPage=lqd&Symbol=ACME"
        << "" << 404;
    QTest::newRow("other page") << "GET"
                                << "http://quotes.test/"
                                << "" << 404;
    // The target is one that GET would be answered for, so the method alone is what is refused.
    QTest::newRow("not a read") << "POST" << quote << "" << 405;
}

void DemoTest::quoteServiceAnswers()
{
    QFETCH(QString, method);
    QFETCH(QString, target);
    QFETCH(QString, host);
    QFETCH(int, status);
    // Answer() is called directly, so the request's exact form is under the test's control and no
    // client rewrites the target or the headers.
    demo::QuoteService service;
    loopback::HttpRequest request;
    request.method = method.toStdString();
    request.target = target.toStdString();
    request.headers = {{"Host", host.toStdString()}};
    const loopback::HttpResponse response = service.Answer(request);
    QCOMPARE(response.status, status);
    if (status == 200) {
        const std::string& page = response.body;
        // A served page must contain the collector's markers in the order in which it looks for
        // them; the second search starts at the first one's place.
        const auto last = page.find("<TD>Last</TD>");
        QVERIFY(last != std::string::npos);
        QVERIFY(page.find("NOWRAP>&nbsp;", last) != std::string::npos);
    }
}

void DemoTest::quoteServiceFillsTheWindowWithMovingPrices()
{
    demo::QuoteService service;
    // Set here and not through Press(), which would put the scripted proxy in place of the
    // service's address.
    Form1->Skimlet1->SetProxy("127.0.0.1:" + std::to_string(service.port()));
    QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
    WaitForTheRunsEnd();
    const QStringList first = ValueColumn();
    // Digits, a point and two decimals, as in 21.37. An empty cell or "Error" does not match, so
    // this also shows that all four pages were fetched and cut.
    const QRegularExpression price("^[0-9]+\\.[0-9][0-9]$");
    for (const QString& value : first)
        QVERIFY2(price.match(value).hasMatch(), qPrintable(value));

    QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
    WaitForTheRunsEnd();
    const QStringList second = ValueColumn();
    for (int row = 0; row < 4; ++row) {
        QVERIFY2(price.match(second[row]).hasMatch(), qPrintable(second[row]));
        // Compared as shown, with two decimals, so the price has to move by at least a cent
        // between two requests.
        QVERIFY(second[row] != first[row]); // every request moves the price
    }
}

// Written out because the tests need a TApplication, which App() casts to, and not a plain
// QApplication. The application is constructed first and so outlives the test object. The exit
// code is that of qExec, 0 when every test has passed.
int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    application.Initialize();
    DemoTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "demo_test.moc"

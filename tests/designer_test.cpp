// skdesign's window on Qt's offscreen platform, fetching from a scripted
// server on 127.0.0.1: open a design, pick a value in a page, test, save.
#include "designer/designerform.h"
#include "designer/historychart.h"
#include "framework/design.h"
#include "history/historywriter.h"
#include "support/environment.h"
#include "support/router.h"

#include <QAbstractButton>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineSeries>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <csignal>
#include <memory>

namespace {

// Upper bound in milliseconds for a wait. The waits that use it return as soon as their condition
// holds, so the full 20 seconds pass only when a test fails.
constexpr int kLimitMs = 20000;

// Both rows wrap their value in the same "&nbsp;" and "</TD>", so only the label cell before it
// tells them apart. The tests that expect "<TD>Open</TD>" or "<TD>Last</TD>" as ScanFirst rest on
// that.
std::string Table(const std::string& first, const std::string& second)
{
    return "<HTML><TABLE>\r\n<TR><TD>Open</TD><TD NOWRAP>&nbsp;" + first +
           "</TD></TR>\r\n<TR><TD>Last</TD><TD NOWRAP>&nbsp;" + second +
           "</TD></TR>\r\n</TABLE></HTML>\r\n";
}

// Designs of these tests hold plain ASCII without quotes or backslashes.
std::string ItemText(const std::string& url, const std::string& first, const std::string& from,
                     const std::string& to)
{
    // The four keys are written even for empty arguments, so an item made from a URL alone still
    // carries three empty markers.
    return R"({"URL":")" + url + R"(","ScanFirst":")" + first + R"(","ScanFrom":")" + from +
           R"(","ScanTo":")" + to + R"("})";
}

// `more`: further properties, each ended by a comma.
std::string DesignText(const std::string& items, const std::string& more = "")
{
    // `more` stands directly before "Data", so with its default the object opens with "Data" and
    // stays valid JSON. The name "Quotes" is checked again after a save.
    return R"({"class":"TSkimlet","name":"Quotes","properties":{)" + more + R"("Data":[)" + items +
           "]}}";
}

// The assignment replaces the whole header list, so headers that Page may have set do not survive
// and Content-Type is the one left in it.
loopback::HttpResponse Typed(std::string body, const std::string& contentType)
{
    loopback::HttpResponse response = Page(std::move(body));
    response.headers = {{"Content-Type", contentType}};
    return response;
}

// A page of a package site: its name and description stand around the version.
std::string Package(const std::string& name, const std::string& version,
                    const std::string& description)
{
    // The version occurs twice, first in the title and then in the <dd> cell, and so do name and
    // description. Tests that want the cell must therefore select the second occurrence.
    return "<html><head><meta name=\"description\" content=\"" + description + "\">\n<title>" +
           name + " " + version + "</title></head>\n<body><h1>" + name + "</h1>\n<p>" +
           description + "</p>\n<dl><dt>Version</dt><dd>" + version + "</dd></dl></body></html>\n";
}

// The key differs from ScanFirst by two swapped letters, and readErrorNamesTheFileAndTheProperty
// looks for exactly this spelling in the message. Correcting it would break that test.
const char* const kMisspelt = R"({"URL":"http://127.0.0.1:9/","ScanFirts":"x"})";

} // namespace

// Qt Test runs the private slots in order of declaration, with init before and cleanup after each
// data row. The form is new for each run, while the server and the directory live as long as this
// object. Routes added inside a test and files it writes are thus still there for later tests.
class DesignerTest : public QObject
{
    Q_OBJECT

private:
    Router m_web;
    // File names such as design.json are reused between tests. Opening with WriteOnly truncates
    // the old content, so no test sees a predecessor's design under the name it has just written.
    QTemporaryDir m_dir;
    // Declared after the server and the directory, so it would be destroyed before them even if
    // cleanup had not reset it.
    std::unique_ptr<TDesignerForm> m_form;

    // Returns the full path, or a null string when the file cannot be opened. The QFile is a
    // local, so it is flushed and closed before the caller hands the path to OpenFile.
    QString WriteDesign(const QString& name, const std::string& items, const std::string& more = "")
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(QByteArray::fromStdString(DesignText(items, more)));
        return file.fileName();
    }

    std::string Item(const std::string& path, const std::string& first = "",
                     const std::string& from = "", const std::string& to = "")
    {
        return ItemText(m_web.url(path), first, from, to);
    }

    // item() returns null for a cell that is outside the table or was never filled, and this
    // dereferences it. Ask only for rows the design is known to have.
    QString Cell(int row, int column) const { return m_form->Items()->item(row, column)->text(); }

    // Selects the nth occurrence (from 1) of text in the page view.
    void Select(const QString& text, int nth)
    {
        const QString page = m_form->PageView()->toPlainText();
        qsizetype at = -1;
        // Starting from -1 makes the first search begin at 0, and each further one begins a
        // character after the last hit. In the "/twice" page, nth 2 thus lands on the "12.5" of
        // the Last row.
        for (int i = 0; i < nth; ++i)
            at = page.indexOf(text, at + 1);
        // A failing QVERIFY returns from Select only. The calling test runs on with the failure
        // recorded, so its later messages may just be consequences of this one.
        QVERIFY(at >= 0);
        QTextCursor cursor = m_form->PageView()->textCursor();
        // The plain text has one character for each document position, so the index serves as a
        // cursor position. This call moves the anchor too, and the next one leaves it there and
        // stretches the selection to the end of the text.
        cursor.setPosition(static_cast<int>(at));
        cursor.setPosition(static_cast<int>(at + text.size()), QTextCursor::KeepAnchor);
        m_form->PageView()->setTextCursor(cursor);
        QVERIFY(m_form->UseAsValueButton()->isEnabled());
    }

private slots:
    // Runs before every data row as well, so each one starts with an empty form. The routes are
    // set before the form exists, so they are in place for its first request.
    void init()
    {
        m_web.Route("/quote", Page(Table("23.10", "23.47")));
        m_web.Route("/twice", Page(Table("12.5", "12.5")));
        m_web.Route("/other", Page("<p>Price: <b>7.10</b> EUR</p>"));
        m_web.Route("/gone", Page("gone", 404));
        m_web.Route("/pkg/alpha", Page(Package("alpha", "2.4.1", "library for alpha data")));
        m_web.Route("/pkg/beta", Page(Package("beta-tools", "0.9~rc2", "tools for beta")));
        m_web.Route("/pkg/none", Page("<p>No such package</p>\n"));
        m_form = std::make_unique<TDesignerForm>(nullptr);
        m_form->Show();
    }

    // Runs after a failed test too, so a window left open by an early return does not live on into
    // the next one.
    void cleanup() { m_form.reset(); }

    void openUseAsValueTestAllAndSave()
    {
        // One item for each outcome: item 0 has a page but empty markers, item 1 has markers that
        // fit its page, and item 2 asks for a page answered with status 404.
        const QString design = WriteDesign(
            "design.json", Item("/quote") + "," + Item("/other", "Price:", "<b>", "</b>") + "," +
                               Item("/gone", "a", "b", "c"));
        QVERIFY(m_form->OpenFile(design));
        QCOMPARE(m_form->Items()->rowCount(), 3);
        QCOMPARE(Cell(1, TDesignerForm::colScanFirst), "Price:");
        QVERIFY(!m_form->Modified());

        // The first item's page, which its empty markers cut nothing out of.
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->CutStatus().isEmpty(), kLimitMs);
        // The page arrives while the event loop runs, which QTRY_VERIFY keeps turning. The tests
        // take a non-empty CutStatus as the sign that the first page is in, even when the status
        // is that nothing was cut.
        QCOMPARE(m_form->CutStatus(), "No value: ScanFirst is empty.");
        QVERIFY(m_form->PageView()->toPlainText().contains("23.47"));

        Select("23.47", 1);
        m_form->UseAsValueButton()->click();
        // "&nbsp;" alone would lead to 23.10 in the row above, so the label cell has to come
        // first. After "<TD>Last</TD>" the next "&nbsp;" stands right before 23.47, and the next
        // "</TD>" ends it.
        QCOMPARE(Cell(0, TDesignerForm::colScanFirst), "<TD>Last</TD>");
        QCOMPARE(Cell(0, TDesignerForm::colScanFrom), "&nbsp;");
        QCOMPARE(Cell(0, TDesignerForm::colScanTo), "</TD>");
        QCOMPARE(m_form->CutStatus(), "Value: 23.47");
        const auto highlights = m_form->PageView()->extraSelections();
        QCOMPARE(highlights.size(), 1);
        QCOMPARE(highlights.front().cursor.selectedText(), "23.47");
        QVERIFY(m_form->Modified());

        // The spy must exist before the click, or a signal sent in between would go uncounted.
        QSignalSpy done(m_form.get(), &TDesignerForm::TestDone);
        m_form->TestAllButton()->click();
        // These three checks see the state in mid-test. They have to stand before done.wait, which
        // turns the event loop and lets the results come in.
        QVERIFY(m_form->Testing());
        QVERIFY(!m_form->Progress()->isHidden());
        QVERIFY(!m_form->TestAllButton()->isEnabled());
        QVERIFY(done.wait(kLimitMs));
        QCOMPARE(Cell(0, TDesignerForm::colValue), "23.47");
        QCOMPARE(Cell(1, TDesignerForm::colValue), "7.10");
        // A failed item shows its error in the value column, while its text and number cells stay
        // empty. A good one keeps the cut as it is in the value and gives the number in its
        // shortest form: "7.10" becomes "7.1".
        QCOMPARE(Cell(2, TDesignerForm::colValue), "Error: status 404");
        QCOMPARE(Cell(0, TDesignerForm::colText), "23.47");
        QCOMPARE(Cell(1, TDesignerForm::colNumber), "7.1");
        QCOMPARE(Cell(2, TDesignerForm::colText), "");
        QCOMPARE(Cell(2, TDesignerForm::colNumber), "");
        QVERIFY(m_form->Progress()->isHidden());
        QVERIFY(m_form->TestAllButton()->isEnabled());

        const QString saved = m_dir.filePath("saved.json");
        // Saving under a new name also moves the form over to that file, which the FileName check
        // below confirms.
        QVERIFY(m_form->SaveFile(saved));
        QVERIFY(!m_form->Modified());
        QCOMPARE(m_form->FileName(), saved);

        // The command reads the saved design back to the same items.
        QProcess skimlet;
        skimlet.setWorkingDirectory(m_dir.path());
        skimlet.start(SKIMLET_CLI, {saved});
        // waitForFinished blocks this thread without turning its event loop, so the server has to
        // answer the command from outside that loop.
        QVERIFY(skimlet.waitForFinished(kLimitMs));
        // One line for each item: index, outcome, then value or status, separated by tabs. The
        // failure of item 2 takes nothing from the other two lines.
        QCOMPARE(skimlet.readAllStandardOutput(), "0\tok\t23.47\n1\tok\t7.10\n2\terror\t404\n");
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Reads the file without the form, so the checks show what was stored and not what the
        // window remembers. Item 0 must have its new markers, and item 2 those it was opened with.
        TSkimlet readBack(nullptr);
        framework::ReadComponent(framework::ParseDesign(file.readAll()), &readBack);
        QCOMPARE(readBack.Name(), "Quotes");
        QCOMPARE(readBack.Data()->Count(), 3);
        QCOMPARE(readBack.Data()->Items(0)->URL(), m_web.url("/quote"));
        QCOMPARE(readBack.Data()->Items(0)->ScanFirst(), "<TD>Last</TD>");
        QCOMPARE(readBack.Data()->Items(2)->ScanTo(), "c");
    }

    // Each row runs the test once. The column names and types must match the QFETCH lines there,
    // as a mismatch shows up only at run time.
    void useAsValueTakesTheSelectedOccurrence_data()
    {
        QTest::addColumn<int>("nth");
        QTest::addColumn<QString>("first");
        QTest::newRow("first") << 1 << "<TD>Open</TD>";
        QTest::newRow("second") << 2 << "<TD>Last</TD>";
    }

    void useAsValueTakesTheSelectedOccurrence()
    {
        QFETCH(int, nth);
        QFETCH(QString, first);
        QVERIFY(m_form->OpenFile(WriteDesign("twice.json", Item("/twice"))));
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->CutStatus().isEmpty(), kLimitMs);
        Select("12.5", nth);
        m_form->UseAsValueButton()->click();
        // The selected text is the same in both rows, so the right label can only come from where
        // the selection stands. Markers derived from the first match would fail the "second" row.
        QCOMPARE(Cell(0, TDesignerForm::colScanFirst), first);
        const auto highlights = m_form->PageView()->extraSelections();
        QCOMPARE(highlights.size(), 1);
        // Compares positions because the text of the highlight would be "12.5" for either
        // occurrence.
        QCOMPARE(highlights.front().cursor.selectionStart(),
                 m_form->PageView()->textCursor().selectionStart());
    }

    // "Add example" on a second item's page gives both items markers that
    // hold neither page's own text; the check list shows each item's cut.
    void addExampleOnASecondItemAndTheCheckList()
    {
        QVERIFY(m_form->OpenFile(WriteDesign(
            "pkg.json", Item("/pkg/alpha") + "," + Item("/pkg/beta") + "," + Item("/pkg/none"))));
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->CutStatus().isEmpty(), kLimitMs);
        // The first occurrence is in the title, the second in the <dd> cell.
        Select("2.4.1", 2);
        m_form->UseAsValueButton()->click();
        QCOMPARE(m_form->CutStatus(), "Value: 2.4.1");

        m_form->Items()->setCurrentCell(1, TDesignerForm::colURL);
        // CutStatus still holds the first item's value here, so a wait for non-empty would pass at
        // once. The wait is for text that only the second page has.
        QTRY_VERIFY_WITH_TIMEOUT(m_form->PageView()->toPlainText().contains("beta-tools"),
                                 kLimitMs);
        Select("0.9~rc2", 2);
        QVERIFY(m_form->AddExampleButton()->isEnabled());
        m_form->AddExampleButton()->click();
        QCOMPARE(m_form->CutStatus(), "Value: 0.9~rc2");
        // Row 0 must have taken on the markers of row 1, while row 1 is compared with itself. The
        // fragments are short so that they also catch longer forms: "0.9" finds "0.9~rc2" and
        // "beta" finds "beta-tools".
        for (const int row : {0, 1}) {
            for (const int column : {TDesignerForm::colScanFirst, TDesignerForm::colScanFrom,
                                     TDesignerForm::colScanTo}) {
                const QString marker = Cell(row, column);
                QCOMPARE(marker, Cell(1, column));
                for (const char* own : {"alpha", "beta", "2.4.1", "0.9", "library", "tools"})
                    QVERIFY2(!marker.contains(own), qPrintable(marker));
            }
        }

        // Reads the list afresh at each call, which the polling below needs.
        const auto checks = [this] {
            QStringList lines;
            for (int i = 0; i < m_form->CheckList()->count(); ++i)
                lines << m_form->CheckList()->item(i)->text();
            return lines;
        };
        const QString none = QString::fromStdString(m_web.url("/pkg/none"));
        // The size is tested first, so that index 2 is not read from a shorter list. The word
        // "fetching" marks a line whose page has not come in yet.
        QTRY_VERIFY_WITH_TIMEOUT(checks().size() == 3 && !checks()[2].contains("fetching"),
                                 kLimitMs);
        QCOMPARE(checks()[0], QString::fromStdString(m_web.url("/pkg/alpha")) + ": Value: 2.4.1");
        QCOMPARE(checks()[1], QString::fromStdString(m_web.url("/pkg/beta")) + ": Value: 0.9~rc2");
        // Item 2 was opened with empty markers, yet the expected line quotes the ScanFirst of row
        // 1: the list tries the shared markers on its page.
        QCOMPARE(checks()[2], none + ": No value: ScanFirst \"" +
                                  Cell(1, TDesignerForm::colScanFirst) + "\" is not in the page.");
    }

    // A page whose first "Stability: " stands in running text: its cut runs
    // across tags, unlike the others', and is listed apart as a doubt.
    void checkListShowsDoubtsApart()
    {
        const auto stability = [](const std::string& before, const std::string& figure) {
            return "<html><body>\n" + before + "<div class=\"stability\">Stability: " + figure +
                   "</div>\n</body></html>\n";
        };
        m_web.Route("/api/fs", Page(stability("", "2 - Stable")));
        // After "<body>" the first "Stability: " is the one in the paragraph, and the cut runs
        // from there to the first "</div>". It takes in "0 - Deprecated.</p>", the empty paragraph
        // and the opening div, up to "3 - Legacy". The other two pages give plain text such as "2
        // - Stable".
        m_web.Route("/api/doc",
                    Page(stability("<p>Stability: 0 - Deprecated.</p>\n<p></p>", "3 - Legacy")));
        m_web.Route("/api/vm", Page(stability("", "1 - Experimental")));
        std::string items;
        for (const char* path : {"/api/fs", "/api/doc", "/api/vm"})
            items += (items.empty() ? "" : ",") + Item(path, "<body>", "Stability: ", "</div>");
        QVERIFY(m_form->OpenFile(WriteDesign("api.json", items)));
        const auto checks = [this] {
            QStringList lines;
            for (int i = 0; i < m_form->CheckList()->count(); ++i)
                lines << m_form->CheckList()->item(i)->text();
            return lines;
        };
        // Four lines: two values that agree in kind, the heading, and the doubt. The doubted page
        // is second in the design but last in the list.
        QTRY_VERIFY_WITH_TIMEOUT(checks().size() == 4, kLimitMs);
        const auto url = [this](const char* path) {
            return QString::fromStdString(m_web.url(path));
        };
        QCOMPARE(checks()[0], url("/api/fs") + ": Value: 2 - Stable");
        QCOMPARE(checks()[1], url("/api/vm") + ": Value: 1 - Experimental");
        QCOMPARE(checks()[2], "Doubted values, unlike the others:");
        // Only the start and the end are compared, since the cut between them is long and spans
        // lines.
        QVERIFY2(checks()[3].startsWith(url("/api/doc") + ": Doubt: 0 - Deprecated."),
                 qPrintable(checks()[3]));
        QVERIFY2(checks()[3].endsWith("(it holds '<' and the others do not: the markers cut "
                                      "across tags)"),
                 qPrintable(checks()[3]));
    }

    // The answer travels as an int and is cast back to a StandardButton in the test. Cancel must
    // leave the window visible, Discard must let it close.
    void closingAsksBeforeDroppingChanges_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("staysOpen");
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << true;
        QTest::newRow("discard") << int(QMessageBox::Discard) << false;
    }

    void closingAsksBeforeDroppingChanges()
    {
        QFETCH(int, answer);
        QFETCH(bool, staysOpen);
        QVERIFY(m_form->OpenFile(WriteDesign("design.json", Item("/quote"))));
        // Changing the cell's text in code stands in for typing: the form must notice it and mark
        // itself as modified.
        m_form->Items()->item(0, TDesignerForm::colScanTo)->setText("</TR>");
        QVERIFY(m_form->Modified());
        QVERIFY(m_form->Caption().contains('*'));

        QString question;
        auto* timer = new QTimer(m_form->Widget());
        // The message box runs an event loop of its own inside close(), which does not return
        // until the box is answered. The answer must therefore come from a timer started
        // beforehand. Until the box is up the cast gives null and the next tick tries again; after
        // one answer the timer stops.
        QObject::connect(timer, &QTimer::timeout, timer, [timer, &question, answer] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                question = box->text();
                box->button(QMessageBox::StandardButton(answer))->click();
                timer->stop();
            }
        });
        timer->start(10);
        m_form->Widget()->close();
        // If no box ever appeared, the question is still empty and this check fails.
        QVERIFY2(question.contains("unsaved changes"), qPrintable(question));
        QCOMPARE(m_form->Widget()->isVisible(), staysOpen);
    }

    // A file system that takes no more than 64 bytes of any file (as a full
    // one takes nothing more): the design on disk stays whole, the message
    // names the file, and the window keeps its unsaved changes.
    void saveThatCannotBeWrittenKeepsTheOldDesign()
    {
        const QString design = WriteDesign("kept.json", Item("/quote"));
        QFile file(design);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Taken before the form touches the file, as the measure for the comparison after the
        // failed save.
        const QByteArray before = file.readAll();
        file.close();
        QVERIFY(m_form->OpenFile(design));
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->CutStatus().isEmpty(), kLimitMs); // its page is in
        m_form->Items()->item(0, TDesignerForm::colScanTo)->setText("</TR>");

        QString message;
        auto* timer = new QTimer(m_form->Widget());
        QObject::connect(timer, &QTimer::timeout, timer, [timer, &message] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                message = box->text();
                box->close();
                timer->stop();
            }
        });
        timer->start(10);
        rlimit unlimited{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
        // Only the soft limit is lowered. Keeping rlim_max lets the process raise the limit again
        // afterwards without privileges. A design's opening up to "Data":[ already takes 58 bytes,
        // so one with an item goes beyond 64.
        const rlimit small{64, unlimited.rlim_max};
        // By default SIGXFSZ would end the whole test program. Ignored, it lets the write fail
        // with an error that the form can report as "too large".
        const auto previous = std::signal(SIGXFSZ, SIG_IGN); // EFBIG instead
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is kept and checked only after the limit and the signal handler are back. A
        // failing QVERIFY in between would return early and leave the whole process with the
        // 64-byte limit.
        const bool saved = m_form->SaveFile(design);
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        std::signal(SIGXFSZ, previous);

        QVERIFY(!saved);
        QVERIFY2(message.contains(design) && message.contains("too large"), qPrintable(message));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // The wildcard and QDir::Hidden would also list a temporary file left beside the design,
        // such as kept.json.abc, so this proves that the failed save cleaned up.
        QCOMPARE(QDir(m_dir.path()).entryList({"kept.json*"}, QDir::Files | QDir::Hidden),
                 QStringList{"kept.json"});
        QVERIFY(m_form->Modified());
    }

    void readErrorNamesTheFileAndTheProperty()
    {
        const QString design = WriteDesign("bad.json", kMisspelt);
        QString message;
        auto* timer = new QTimer(m_form->Widget());
        QObject::connect(timer, &QTimer::timeout, timer, [timer, &message] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                message = box->text();
                box->close();
                timer->stop();
            }
        });
        // Must be running before OpenFile, which shows its error in a modal box and returns only
        // once that is closed.
        timer->start(10);
        QVERIFY(!m_form->OpenFile(design));
        QVERIFY2(message.contains(design) && message.contains("ScanFirts"), qPrintable(message));
        // A design with one bad property is refused as a whole, so no half-read rows stay in the
        // table.
        QCOMPARE(m_form->Items()->rowCount(), 0);
    }

    // A history opened with the design charts the selected item's numbers,
    // read from its values when it was recorded without them, and says so
    // for an item without any.
    void historyChartsTheSelectedItem()
    {
        const QString design = WriteDesign(
            "design.json",
            Item("/quote") + "," + Item("/other", "Price:", "<b>", "</b>") + "," + Item("/third"));
        const QString history = m_dir.filePath("history.db");
        {
            // The inner block destroys the writer, and with it its hold on the database, before
            // the form opens the same file.
            cli::HistoryWriter writer(history, std::nullopt);
            for (int run = 0; run < 5; ++run) {
                cli::HistoryRun stored{1'800'000'000'000 + run * 60'000, 0, 1, {}};
                cli::HistoryRow quote;
                quote.item = 0;
                quote.url = m_web.url("/quote");
                quote.status = "ok";
                quote.value = std::to_string(20 + run);
                quote.number = 20 + run;
                // The copies differ from quote in their item index and have no number. Item 1 has
                // the value "none", which is not one either; item 2 keeps "20" to "24", except for
                // "sold out" in run 2.
                cli::HistoryRow other = quote;
                other.item = 1;
                other.number.reset();
                other.value = "none";
                cli::HistoryRow unnumbered = quote;
                unnumbered.item = 2;
                unnumbered.number.reset();
                if (run == 2)
                    unnumbered.value = "sold out";
                stored.outcomes = {quote, other, unnumbered};
                writer.Write(stored);
            }
        }
        QVERIFY(m_form->OpenFile(design));
        QVERIFY(m_form->OpenHistory(history));
        QVERIFY(m_form->History()->isVisibleTo(m_form->Widget()));

        m_form->Items()->setCurrentCell(0, 0);
        QChart* chart = m_form->History()->Chart();
        QVERIFY(chart);
        QCOMPARE(chart->title(), QString::fromStdString(m_web.url("/quote")));
        // value(0) gives null for an empty list, so a chart without series ends in the QVERIFY
        // below and not in a crash.
        auto* line = qobject_cast<QLineSeries*>(chart->series().value(0));
        QVERIFY(line);
        QCOMPARE(line->count(), 5);
        // Run 4 stored 20 + 4.
        QCOMPARE(line->at(4).y(), 24.0);

        m_form->Items()->setCurrentCell(1, 0);
        QVERIFY2(m_form->History()->Status().contains("No numbers stored for item 1"),
                 qPrintable(m_form->History()->Status()));
        QVERIFY(m_form->History()->Chart()->series().isEmpty());

        // Recorded without --number: its values read as numbers, the run
        // without one a gap.
        m_form->Items()->setCurrentCell(2, 0);
        QList<QList<qreal>> drawn;
        for (QAbstractSeries* series : m_form->History()->Chart()->series())
            if (auto* part = qobject_cast<QLineSeries*>(series)) {
                drawn.append(QList<qreal>());
                for (const QPointF& point : part->points())
                    drawn.back().append(point.y());
            }
        // Runs 0 and 1 give 20 and 21, run 2 has no number and ends the line, and runs 3 and 4
        // start a new one with 23 and 24. The parentheses keep the macro from splitting its
        // argument at the commas.
        QCOMPARE(drawn, (QList<QList<qreal>>{{20, 21}, {23, 24}}));

        // At the default size no header is cut short, and the chart takes
        // its share of a taller window.
        const QHeaderView* header = m_form->Items()->horizontalHeader();
        for (int column = 0; column < header->count(); ++column) {
            const QString title = m_form->Items()->horizontalHeaderItem(column)->text();
            QVERIFY2(header->fontMetrics().horizontalAdvance(title) < header->sectionSize(column),
                     qPrintable(title));
        }
        const auto* view = m_form->History()->findChild<QChartView*>();
        QVERIFY(view);
        const HistoryChart* panel = m_form->History();
        // Layouts settle while events are handled, so the heights are polled here and after the
        // resize. Of the 300 pixels added, more than 50 must go to the chart.
        QTRY_VERIFY(panel->height() > view->minimumHeight());
        const int before = panel->height();
        m_form->Widget()->resize(m_form->Widget()->width(), m_form->Widget()->height() + 300);
        QTRY_VERIFY(panel->height() > before + 50);
    }
    // A page's own character set in every view, while the bytes stay what is
    // cut and stored: the selection in the view becomes markers of bytes.
    void pagesShowInTheirCharacterSet_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("value");
        // The euro sign as its three UTF-8 bytes. A hex escape swallows every hex digit after it,
        // so in these literals a character that is no hex digit must follow each one.
        const QByteArray euro = "1.250,00 \xe2\x82\xac";
        QTest::newRow("utf-8 by meta")
            << "text/html"
            << "<html><head><meta charset=\"utf-8\"></head><body><p>Total: <b>" + euro +
                   "</b></p></body></html>"
            << QString::fromUtf8(euro);
        QTest::newRow("latin-1 by header")
            << "text/html; charset=ISO-8859-1" << QByteArray("<p>Dish: <b>caf\xe9</b></p>")
            << "caf\u00e9";
        // Byte 0x80 cannot start a UTF-8 sequence, and in Latin-1 it would be a control character.
        // The expected euro sign is its meaning in Windows-1252, the set used here when nothing is
        // declared.
        QTest::newRow("undeclared, not utf-8")
            << "text/html" << QByteArray("<p>Dish: <b>\x80 5 cr\xe8me</b></p>")
            << "\u20ac 5 cr\u00e8me";
    }

    void pagesShowInTheirCharacterSet()
    {
        QFETCH(QString, contentType);
        QFETCH(QByteArray, page);
        QFETCH(QString, value);
        m_web.Route("/page", Typed(page.toStdString(), contentType.toStdString()));
        QVERIFY(m_form->OpenFile(WriteDesign("design.json", Item("/page"))));
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->CutStatus().isEmpty(), kLimitMs);
        QVERIFY(m_form->PageView()->toPlainText().contains(value));

        // Searches the decoded text, although the markers are made of the page's bytes. Positions
        // in the two can differ: the euro sign is one character in the view and three bytes in the
        // UTF-8 page.
        Select(value, 1);
        m_form->UseAsValueButton()->click();
        QCOMPARE(Cell(0, TDesignerForm::colScanTo), "</b>");
        QCOMPARE(m_form->CutStatus(), "Value: " + value);
        QCOMPARE(m_form->PageView()->extraSelections().value(0).cursor.selectedText(), value);
        QCOMPARE(m_form->CheckList()->item(0)->text(),
                 QString::fromStdString(m_web.url("/page")) + ": Value: " + value);

        QSignalSpy done(m_form.get(), &TDesignerForm::TestDone);
        m_form->TestAllButton()->click();
        QVERIFY(done.wait(kLimitMs));
        QCOMPARE(Cell(0, TDesignerForm::colValue), value);
        QCOMPARE(Cell(0, TDesignerForm::colText), value);

        // The stored marker holds the page's own bytes.
        const QString saved = m_dir.filePath("saved.json");
        QVERIFY(m_form->SaveFile(saved));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        TSkimlet readBack(nullptr);
        framework::ReadComponent(framework::ParseDesign(file.readAll()), &readBack);
        const std::string first = readBack.Data()->Items(0)->ScanFirst();
        QVERIFY2(page.toStdString().find(first) != std::string::npos, first.c_str());
    }

    // The design's Browser through the check box: a value that a script puts
    // in shows in the page view, its cut and "Test all" only with the box
    // checked, and the box is what the design stores.
    void browserBoxRendersThePageAndIsStored()
    {
        // The script builds the text from pieces, so its source holds neither "Total:" nor
        // "<b>42". Without a browser ScanFirst is not found; once the script has run, after 300
        // ms, the cut between "<b>" and "</b>" is 42.
        m_web.Route("/scripted", Page("<html><body><p id=v>pending</p><script>setTimeout(() => { "
                                      "document.getElementById('v').innerHTML = ['Total', ': <b>', "
                                      "40 + 2, '</b>'].join(''); }, "
                                      "300);</script></body></html>"));
        const QString design =
            WriteDesign("design.json", Item("/scripted", "Total:", "<b>", "</b>"));
        QVERIFY(m_form->OpenFile(design));
        QVERIFY(!m_form->BrowserBox()->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->CutStatus().isEmpty(), kLimitMs);
        QVERIFY(!m_form->PageView()->toPlainText().contains("<b>42"));
        QVERIFY(m_form->CutStatus().startsWith("No value"));

        m_form->BrowserBox()->click();
        QVERIFY(m_form->Modified());
        // A page rendered in a browser takes longer than a plain fetch, hence a full minute here
        // and for "Test all" below.
        QTRY_COMPARE_WITH_TIMEOUT(m_form->CutStatus(), "Value: 42", 60000);
        QVERIFY(m_form->PageView()->toPlainText().contains("Total: <b>42</b>"));
        QSignalSpy done(m_form.get(), &TDesignerForm::TestDone);
        m_form->TestAllButton()->click();
        QVERIFY(done.wait(60000));
        QCOMPARE(Cell(0, TDesignerForm::colValue), "42");

        const QString saved = m_dir.filePath("saved.json");
        QVERIFY(m_form->SaveFile(saved));
        QVERIFY(!m_form->Modified());
        // Reads the flag straight from the file. If the file cannot be opened, the answer is the
        // default of a new TSkimlet.
        const auto stored = [](const QString& name) {
            QFile file(name);
            TSkimlet readBack(nullptr);
            if (file.open(QIODevice::ReadOnly))
                framework::ReadComponent(framework::ParseDesign(file.readAll()), &readBack);
            return readBack.Browser();
        };
        QVERIFY(stored(saved));
        // This design has no Browser property, so the box must go back to unchecked and not keep
        // the state of the design before. Setting the box from a file must not count as a change
        // either, as the check after reopening shows.
        QVERIFY(m_form->OpenFile(WriteDesign("other.json", Item("/quote"))));
        QVERIFY(!m_form->BrowserBox()->isChecked());
        QVERIFY(m_form->OpenFile(saved));
        QVERIFY(m_form->BrowserBox()->isChecked());
        QVERIFY(!m_form->Modified());

        // The way back: unchecking must reach the file too, so that true does not stay there.
        m_form->BrowserBox()->click();
        QVERIFY(m_form->SaveFile(saved));
        QVERIFY(!stored(saved));
    }
};

int main(int argc, char** argv)
{
    ClearProxyEnvironment();
    // Qt needs its application object before the first widget, and the test object after it is
    // destroyed first.
    TApplication application(argc, argv);
    application.Initialize();
    DesignerTest test;
    // The result is the number of failed tests, so the program exits with zero only if none
    // failed. The arguments go on to Qt Test, which lets a single test be run by name.
    return QTest::qExec(&test, argc, argv);
}

#include "designer_test.moc"

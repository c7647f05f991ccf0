// skimlet --history, skimlet history and skimlet chart, run as subprocesses
// against real HTTP servers on 127.0.0.1, a real SQLite file and a real
// PostgreSQL server of Debian's.
#include "support/commandtest.h"
#include "support/postgres.h"
#include "support/router.h"
#include "support/unprivileged.h"

#include "history/historyrow.h"
#include "history/historywriter.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

const std::string kHeader = "time\tindex\tstatus\tvalue or code\tnumber";
const std::string kSummaryHeader =
    "index\turl\tfirst\tlast\tcount\tvalue\tleast\tleast_time\tgreatest\tgreatest_time";

// The lines after the header row of skimlet history's plain and --summary forms.
std::vector<std::string> Rows(const std::string& out, const std::string& header = kHeader)
{
    std::vector<std::string> lines = Lines(out);
    if (lines.empty() || lines.front() != header) {
        ADD_FAILURE() << "no header row: " << out;
        return lines;
    }
    lines.erase(lines.begin());
    return lines;
}

// A history line without its time: what the run printed for the item.
std::string WithoutTime(const std::string& line)
{
    return line.substr(line.find('\t') + 1);
}

std::string ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<absent>";
}

// A page whose value steps through `values` one request after another, then
// stays at the last.
class Steps
{
public:
    explicit Steps(std::vector<std::string> values) : m_values(std::move(values)) {}
    loopback::HttpResponse Next()
    {
        const std::lock_guard lock(m_mutex);
        const std::string& value = m_values[std::min(m_next++, m_values.size() - 1)];
        return Quote(value);
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_values;
    std::size_t m_next = 0;
};

// Runs the command as the unprivileged user when the test is root, in a
// directory that user owns, so a read-only file is read-only to it.
class HistoryTest : public testing::Test
{
protected:
    HistoryTest()
    {
        if (!user.CanRun(SKIMLET_CLI))
            user = Unprivileged{getuid(), getgid()};
        user.Own(dir.path());
        user.Own(tmp.path());
    }

    QProcess* Start(const QStringList& arguments,
                    QProcessEnvironment environment = CleanEnvironment())
    {
        environment.insert("TMPDIR", tmp.path());
        auto process = std::make_unique<QProcess>();
        process->setWorkingDirectory(dir.path());
        process->setProcessEnvironment(environment);
        user.Apply(*process);
        process->start(SKIMLET_CLI, arguments);
        EXPECT_TRUE(process->waitForStarted(kTimeoutMs));
        process->closeWriteChannel();
        processes.push_back(std::move(process));
        return processes.back().get();
    }

    static Result Finish(QProcess* process)
    {
        if (!process->waitForFinished(kTimeoutMs)) {
            process->kill();
            process->waitForFinished(kTimeoutMs);
            ADD_FAILURE() << "skimlet did not finish";
        }
        return {process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1,
                process->readAllStandardOutput().toStdString(),
                process->readAllStandardError().toStdString()};
    }

    Result Run(const QStringList& arguments,
               const QProcessEnvironment& environment = CleanEnvironment())
    {
        return Finish(Start(arguments, environment));
    }

    QString Path(const QString& name) const { return dir.filePath(name); }

    static QStringList ItemArguments(const Item& item)
    {
        return {"--item", QString::fromStdString(item.url), QString::fromStdString(item.first),
                QString::fromStdString(item.from), QString::fromStdString(item.to)};
    }

    Unprivileged user = Unprivileged::Find();
    QTemporaryDir dir;
    QTemporaryDir tmp;
    std::vector<std::unique_ptr<QProcess>> processes;
};

// The schema version stored in an SQLite history, read with Qt SQL.
int StoredVersion(const QString& file)
{
    int version = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "version-check");
        db.setDatabaseName(file);
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (db.open()) {
            QSqlQuery query("SELECT version FROM skimlet_schema", db);
            if (query.next())
                version = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase("version-check");
    return version;
}

// Three runs over pages that change, fail and lose their markers: history,
// its CSV and its JSON give back exactly what each run printed, in order;
// the summary counts, and keeps the last value.
TEST_F(HistoryTest, SqliteHistoryGivesBackWhatTheRunsPrinted)
{
    Steps seq({"10.5", "9.25", "11"});
    Steps bytes({"\xff\x01z"s, "a\tb"});
    Router web;
    loopback::HttpServer stepping([&](const loopback::HttpRequest& request) {
        return request.target == "/seq" ? seq.Next() : bytes.Next();
    });
    web.Route("/gone", Page("gone", 404));
    web.Route("/nomarkers", Page("nothing"));
    const QString db = Path("history.db");
    QStringList items = ItemArguments({stepping.url("/seq")}) + ItemArguments({web.url("/gone")}) +
                        ItemArguments({web.url("/nomarkers")}) +
                        ItemArguments({stepping.url("/bytes")});

    std::string printed;
    std::vector<std::string> printedJson;
    for (int run = 0; run < 3; ++run) {
        // The JSON runs show the exact bytes; the text runs what a terminal gets.
        const bool json = run == 1;
        const Result result = Run(items + QStringList{"--history", db} +
                                  (json ? QStringList{"--json"} : QStringList{}));
        EXPECT_EQ(result.status, 1) << result.err;
        if (json) {
            for (const std::string& line : Lines(result.out))
                printedJson.push_back(line);
        }
        printed += json ? "" : result.out;
    }
    EXPECT_EQ(StoredVersion(db), 1);

    const Result history = Run({"history", db});
    ASSERT_EQ(history.status, 0) << history.err;
    std::string shown;
    std::vector<std::string> statuses;
    int line = 0;
    for (const std::string& row : Rows(history.out)) {
        const std::string rest = WithoutTime(row);
        const std::string status = rest.substr(
            rest.find('\t') + 1, rest.find('\t', rest.find('\t') + 1) - rest.find('\t') - 1);
        statuses.push_back(status);
        // The run in --json form (items 4 to 7 of the history) is compared below.
        if ((status == "ok" || status == "error") && (line / 4) != 1)
            shown += rest + "\n";
        ++line;
    }
    EXPECT_EQ(shown, printed);
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"ok", "error", "missing", "ok", "ok", "error", "missing",
                                        "ok", "ok", "error", "missing", "ok"}));

    // The JSON history holds what the --json run printed, field by field.
    const Result json = Run({"history", db, "--json"});
    const std::vector<std::string> stored = Lines(json.out);
    ASSERT_EQ(stored.size(), 12u);
    std::vector<std::string> secondRun;
    for (std::size_t i = 4; i < 8; ++i) {
        QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(stored[i])).object();
        EXPECT_EQ(object.take("shard").toString(), "0/1");
        EXPECT_TRUE(object.take("time").isString());
        EXPECT_TRUE(object.take("run").isDouble());
        object.remove("reason");
        if (object.value("status") == "missing")
            continue;
        secondRun.push_back(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
    }
    std::vector<std::string> expected;
    for (const std::string& l : printedJson)
        expected.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(l))
                               .toJson(QJsonDocument::Compact)
                               .toStdString());
    EXPECT_EQ(secondRun, expected);

    // CSV: a header, then the same rows; --item narrows to one item.
    const Result csv = Run({"history", db, "--csv", "--item", "0"});
    EXPECT_EQ(csv.status, 0);
    const std::vector<std::string> csvLines = Lines(csv.out);
    ASSERT_EQ(csvLines.size(), 4u) << csv.out;
    EXPECT_EQ(csvLines[0], "time,run,shard,index,url,status,code,reason,value,text,number");
    const std::vector<std::string> values = {"10.5", "9.25", "11"};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NE(
            csvLines[i + 1].find(",0/1,0," + stepping.url("/seq") + ",ok,,," + values[i] + ","),
            std::string::npos)
            << csvLines[i + 1];

    const Result summary = Run({"history", db, "--summary"});
    const std::vector<std::string> items4 = Rows(summary.out, kSummaryHeader);
    ASSERT_EQ(items4.size(), 4u) << summary.out;
    EXPECT_NE(items4[0].find("\t3\t11\t"), std::string::npos) << items4[0];
    EXPECT_NE(items4[3].find("\t3\ta\\tb\t"), std::string::npos) << items4[3];
    EXPECT_NE(items4[1].find("\t3\t\t"), std::string::npos) << items4[1];

    const Result none = Run({"history", db, "--item", "9"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "skimlet history: no row matched\n");
}

// Runs with --text and --number store the text and the number: history
// prints the lines the runs printed, the summary finds the least and the
// greatest and when each came, and the chart draws them.
TEST_F(HistoryTest, NumbersFromTheRunsAreStored)
{
    Steps seq({"1&nbsp;010,50", "9,25", "1&nbsp;100"});
    loopback::HttpServer web([&](const loopback::HttpRequest&) { return seq.Next(); });
    const QString db = Path("numbers.db");
    const QStringList run = ItemArguments({web.url("/seq")}) +
                            QStringList{"--text", "--number", "--decimal-comma", "--history", db};
    std::string printed;
    for (int i = 0; i < 3; ++i) {
        const Result result = Run(run);
        ASSERT_EQ(result.status, 0) << result.err;
        printed += result.out;
    }
    EXPECT_EQ(printed,
              "0\tok\t1\u00a0010,50\t1010.5\n0\tok\t9,25\t9.25\n0\tok\t1\u00a0100\t1100\n");

    const Result history = Run({"history", db});
    std::string shown;
    std::vector<std::string> times;
    for (const std::string& line : Rows(history.out)) {
        shown += WithoutTime(line) + "\n";
        times.push_back(line.substr(0, line.find('\t')));
    }
    EXPECT_EQ(shown, printed);
    ASSERT_EQ(times.size(), 3u);

    const Result summary = Run({"history", db, "--summary", "--json"});
    const QJsonObject item =
        QJsonDocument::fromJson(QByteArray::fromStdString(summary.out)).object();
    EXPECT_EQ(item.value("count").toInt(), 3);
    EXPECT_EQ(item.value("value").toString().toStdString(), "1\u00a0100");
    EXPECT_EQ(item.value("least").toDouble(), 9.25);
    EXPECT_EQ(item.value("least_time").toString().toStdString(), times[1]);
    EXPECT_EQ(item.value("greatest").toDouble(), 1100);
    EXPECT_EQ(item.value("greatest_time").toString().toStdString(), times[2]);

    const Result chart = Run({"chart", db, "--item", "0", "-o", "numbers.svg"});
    EXPECT_EQ(chart.status, 0) << chart.err;
    EXPECT_NE(ReadAll(Path("numbers.svg")).find(">9.25<"), std::string::npos);
}

// A history that cannot take the run: exit 2 before anything is fetched, a
// message naming it, and the file as it was.
TEST_F(HistoryTest, UnusableHistoryStopsBeforeFetching)
{
    Router web;
    web.Route("/plain", Quote("1"));
    const QStringList item = ItemArguments({web.url("/plain")});

    // A history of a later version, made with this one and then moved on.
    const QString later = Path("later.db");
    ASSERT_EQ(Run(item + QStringList{"--history", later}).status, 0);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "later");
        db.setDatabaseName(later);
        ASSERT_TRUE(db.open());
        QSqlQuery("UPDATE skimlet_schema SET version = 99", db);
    }
    QSqlDatabase::removeDatabase("later");

    const QString readOnly = Path("readonly.db");
    ASSERT_EQ(Run(item + QStringList{"--history", readOnly}).status, 0);
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup);
    const QString corrupt = Path("corrupt.db");
    {
        QFile file(corrupt);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x').prepend("not a database at all\n"));
    }
    user.Own(corrupt);
    const int hitsBefore = web.Hits("/plain");

    struct Case
    {
        const char* name;
        QString db;
        std::vector<std::string> says;
    } cases[] = {
        {"read-only", readOnly, {"readonly.db: ", "attempt to write a readonly database"}},
        {"corrupt", corrupt, {"corrupt.db: ", "file is not a database"}},
        {"later version", later, {"later.db: written by a newer skimlet (schema 99"}},
        {"no such directory", Path("absent/history.db"), {"history.db: cannot open"}},
    };
    for (const Case& c : cases) {
        if (c.db == readOnly && getuid() == 0 && !user.Dropping())
            continue; // root writes a read-only file
        const std::string before = ReadAll(c.db);
        const Result result = Run(item + QStringList{"--history", c.db});
        EXPECT_EQ(result.status, 2) << c.name;
        for (const std::string& words : c.says)
            EXPECT_NE(result.err.find(words), std::string::npos) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_EQ(ReadAll(c.db), before) << c.name;
        // The reader takes what it can read, and refuses the rest alike.
        EXPECT_EQ(Run({"history", c.db}).status, c.db == readOnly ? 0 : 2) << c.name;
    }
    // A URL that does not parse is named; one with a password is refused
    // before that, without it.
    const Result badUrl = Run(item + QStringList{"--history", "postgresql://me@h:99999/db"});
    EXPECT_EQ(badUrl.status, 2);
    EXPECT_NE(badUrl.err.find("not a valid postgresql:// URL"), std::string::npos) << badUrl.err;
    const Result withPassword =
        Run(item + QStringList{"--history", "postgresql://me:secret@h:99999/db"});
    EXPECT_EQ(withPassword.status, 2);
    EXPECT_NE(withPassword.err.find("give it in PGPASSWORD"), std::string::npos)
        << withPassword.err;
    EXPECT_EQ(withPassword.err.find("secret"), std::string::npos) << withPassword.err;
    EXPECT_EQ(web.Hits("/plain"), hitsBefore);
    EXPECT_FALSE(QFile::exists(Path("absent")));
}

// A run killed while its second item waits for its page leaves nothing of
// itself: the history holds the run before it, whole.
TEST_F(HistoryTest, KilledRunLeavesNoHalfRun)
{
    Gate arrived;
    Gate answer;
    std::atomic<int> slowRequests{0};
    loopback::HttpServer web([&](const loopback::HttpRequest& request) {
        if (request.target == "/slow" && ++slowRequests == 2) {
            arrived.Open();
            answer.Wait();
        }
        return Quote(request.target == "/slow" ? "2" : "1");
    });
    OpenOnExit release{answer};
    const QString db = Path("history.db");
    const QStringList arguments = ItemArguments({web.url("/fast")}) +
                                  ItemArguments({web.url("/slow")}) + QStringList{"--history", db};
    ASSERT_EQ(Run(arguments).status, 0);

    QProcess* killed = Start(arguments);
    ASSERT_TRUE(arrived.Wait());
    ::kill(static_cast<pid_t>(killed->processId()), SIGKILL);
    EXPECT_EQ(Finish(killed).status, -1);
    answer.Open();

    const Result history = Run({"history", db});
    EXPECT_EQ(history.status, 0) << history.err;
    std::vector<std::string> rows;
    for (const std::string& line : Rows(history.out))
        rows.push_back(WithoutTime(line));
    EXPECT_EQ(rows, (std::vector<std::string>{"0\tok\t1", "1\tok\t2"}));
}

// A run that stops on a dump-file error (a file size limit that the page's
// dump passes) is not stored, not even the items it settled before it.
TEST_F(HistoryTest, StoppedRunIsNotStored)
{
    Router web;
    web.Route("/small", Quote("1"));
    web.Route("/large", Page(std::string(4 << 20, 'x')));
    const QString db = Path("history.db");
    const QStringList small = ItemArguments({web.url("/small")});
    ASSERT_EQ(Run(small + QStringList{"--history", db}).status, 0);

    // The limit (512 KiB in dash's blocks, 1 MiB in bash's) leaves the
    // history room; the ignored SIGXFSZ makes the write fail instead.
    QProcess limited;
    QProcessEnvironment environment = CleanEnvironment();
    environment.insert("TMPDIR", tmp.path());
    limited.setWorkingDirectory(dir.path());
    limited.setProcessEnvironment(environment);
    user.Apply(limited);
    limited.start("/bin/sh", QStringList{"-c", "trap '' XFSZ; ulimit -f 1024; exec \"$0\" \"$@\"",
                                         SKIMLET_CLI} +
                                 small + ItemArguments({web.url("/large")}) +
                                 QStringList{"--history", db});
    limited.closeWriteChannel();
    const Result stopped = Finish(&limited);
    EXPECT_EQ(stopped.status, 1);
    EXPECT_NE(stopped.err.find("skimlet: the run stopped: "), std::string::npos) << stopped.err;
    EXPECT_NE(stopped.err.find("the run stopped before its end and is not stored"),
              std::string::npos)
        << stopped.err;

    const Result history = Run({"history", db});
    std::vector<std::string> rows;
    for (const std::string& line : Rows(history.out))
        rows.push_back(WithoutTime(line));
    EXPECT_EQ(rows, (std::vector<std::string>{"0\tok\t1"})) << history.err;
}

// A watch whose history cannot be written for a while says so, goes on,
// and writes the runs it kept at its next run: no run lost, none twice.
TEST_F(HistoryTest, WatchKeepsRunsItCouldNotWrite)
{
    Steps seq({"1", "2", "3", "4"});
    loopback::HttpServer web([&](const loopback::HttpRequest&) { return seq.Next(); });
    const QString db = Path("history.db");

    QProcess* watch = Start(ItemArguments({web.url("/seq")}) +
                            QStringList{"--history", db, "--watch", "1", "--count", "4"});
    std::string out;
    while (out.find("\tok\t1\n") == std::string::npos && watch->waitForReadyRead(kTimeoutMs))
        out += watch->readAllStandardOutput().toStdString();
    // Another writer holds the database: the watch's commits wait out its
    // busy time and fail, whatever files SQLite keeps open.
    std::string err;
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase("QSQLITE", "holder");
        holder.setDatabaseName(db);
        ASSERT_TRUE(holder.open());
        QSqlQuery exclusive(holder);
        ASSERT_TRUE(exclusive.exec("BEGIN EXCLUSIVE"));
        while (err.find("cannot") == std::string::npos && watch->waitForReadyRead(kTimeoutMs)) {
            out += watch->readAllStandardOutput().toStdString();
            err += watch->readAllStandardError().toStdString();
        }
        EXPECT_TRUE(exclusive.exec("ROLLBACK"));
        exclusive.finish();
        holder.close();
    }
    QSqlDatabase::removeDatabase("holder");
    const Result result = Finish(watch);
    err += result.err;
    EXPECT_NE(err.find("skimlet: --history " + db.toStdString()), std::string::npos) << err;

    const Result history = Run({"history", db});
    std::vector<std::string> rows;
    for (const std::string& line : Rows(history.out))
        rows.push_back(WithoutTime(line));
    EXPECT_EQ(rows, (std::vector<std::string>{"0\tok\t1", "0\tok\t2", "0\tok\t3", "0\tok\t4"}))
        << err;
}

// Rows written straight into a history: the chart of an item's numbers, as
// a PNG and as an SVG of the size asked for; an item without numbers is an
// error that names it.
TEST_F(HistoryTest, ChartDrawsAnItemsNumbers)
{
    const QString db = Path("numbers.db");
    {
        cli::HistoryWriter writer(db, std::nullopt);
        const qint64 start = 1'800'000'000'000;
        for (int run = 0; run < 20; ++run) {
            cli::HistoryRun stored{start + run * 60'000, 0, 1, {}};
            cli::HistoryRow priced;
            priced.item = 0;
            priced.url = "http://127.0.0.1/price";
            priced.status = run == 7 ? "error" : "ok";
            if (run == 7)
                priced.code = 503;
            else
                priced.number = 100 + (run % 5) * 2.5;
            cli::HistoryRow words;
            words.item = 1;
            words.url = "http://127.0.0.1/words";
            words.status = "ok";
            words.value = "no figures here";
            stored.outcomes = {priced, words};
            writer.Write(stored);
        }
    }
    user.Own(db);

    const Result png = Run({"chart", db, "--item", "0", "-o", "chart.png", "--size", "800x400"});
    EXPECT_EQ(png.status, 0) << png.err;
    const QByteArray pngBytes = QByteArray::fromStdString(ReadAll(Path("chart.png")));
    EXPECT_TRUE(pngBytes.startsWith("\x89PNG\r\n\x1a\n"));
    const QImage image = QImage::fromData(pngBytes, "PNG");
    EXPECT_EQ(image.size(), QSize(800, 400));
    // Not a blank picture: the line and its labels put many colours on it.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 10u);

    const Result svg = Run({"chart", db, "--item", "0", "-o", "chart.svg"});
    EXPECT_EQ(svg.status, 0) << svg.err;
    const std::string svgText = ReadAll(Path("chart.svg"));
    EXPECT_EQ(svgText.rfind("<?xml", 0), 0u);
    EXPECT_NE(svgText.find("<svg"), std::string::npos);
    EXPECT_NE(svgText.find("viewBox=\"0 0 1000 500\""), std::string::npos);
    // The title is the item's URL; the least and greatest are labelled.
    EXPECT_NE(svgText.find("http://127.0.0.1/price"), std::string::npos);
    EXPECT_NE(svgText.find(">100<"), std::string::npos);
    EXPECT_NE(svgText.find(">110<"), std::string::npos);

    struct Bad
    {
        QStringList arguments;
        std::string message;
    } bads[] = {
        {{"chart", db, "--item", "1", "-o", "words.png"}, "item 1 has no numbers in"},
        {{"chart", db, "--item", "5", "-o", "none.png"}, "item 5 has no numbers in"},
        {{"chart", db, "--item", "0", "-o", "chart.gif"}, "-o needs a file name ending in .png"},
        {{"chart", Path("absent.db"), "--item", "0", "-o", "a.png"}, "no such history file"},
    };
    for (const Bad& bad : bads) {
        const Result result = Run(bad.arguments);
        EXPECT_EQ(result.status, 2) << bad.message;
        EXPECT_NE(result.err.find(bad.message), std::string::npos) << result.err;
        EXPECT_FALSE(QFile::exists(Path(bad.arguments.at(5))));
    }
}

// What the real Chromium makes of a page of the report: its DOM after
// loading, without a sandbox only where the test runs as root, and with
// nothing that calls out.
std::string BrowserDom(const QString& file)
{
    QTemporaryDir profile;
    QStringList arguments{"--headless",
                          "--disable-gpu",
                          "--disable-background-networking",
                          "--disable-component-update",
                          "--disable-sync",
                          "--no-first-run",
                          "--user-data-dir=" + profile.path(),
                          "--dump-dom",
                          QUrl::fromLocalFile(file).toString()};
    if (getuid() == 0)
        arguments.prepend("--no-sandbox");
    QProcess browser;
    browser.start("/usr/bin/chromium", arguments);
    if (!browser.waitForFinished(60'000)) {
        browser.kill();
        browser.waitForFinished();
        return "<chromium did not finish>";
    }
    return browser.readAllStandardOutput().toStdString();
}

// The report of a history recorded without --number, opened in Chromium: the
// values as stored, their numbers, a value holding a script shown as text,
// a sparkline per item, and an item's outcomes newest first by time.
TEST_F(HistoryTest, ReportOpensInTheBrowser)
{
    const QString db = Path("report.db");
    {
        cli::HistoryWriter writer(db, std::nullopt);
        const char* const prices[] = {"1.199,00 \xe2\x82\xac", "sold out", "1.250,00 \xe2\x82\xac"};
        // The last two stored with the clock set back between them: the
        // report still goes by time.
        for (const int run : {0, 2, 1}) {
            cli::HistoryRun stored{1'800'000'000'000 + run * 60'000, 0, 1, {}};
            cli::HistoryRow price;
            price.item = 0;
            price.url = "http://127.0.0.1/price?a=1&b=2";
            price.status = "ok";
            price.value = prices[run];
            cli::HistoryRow hostile;
            hostile.item = 1;
            hostile.url = "http://127.0.0.1/hostile";
            hostile.status = run == 1 ? "error" : "ok";
            if (run == 1)
                hostile.code = 503;
            else
                hostile.value = "<script>document.title='taken'</script><b>bold</b>";
            stored.outcomes = {price, hostile};
            writer.Write(stored);
        }
    }
    user.Own(db);
    const Result report = Run({"report", db, "-o", "site", "--decimal-comma"});
    ASSERT_EQ(report.status, 0) << report.err;

    const std::string index = BrowserDom(Path("site/index.html"));
    EXPECT_NE(index.find("<title>skimlet: " + Path("report.db").toStdString() + "</title>"),
              std::string::npos)
        << index;
    EXPECT_NE(index.find(">1.250,00 \xe2\x82\xac</td><td class=\"n\">1250</td>"), std::string::npos)
        << index;
    EXPECT_NE(index.find("&lt;script&gt;document.title='taken'&lt;/script&gt;&lt;b&gt;bold"),
              std::string::npos);
    EXPECT_EQ(index.find("<script"), std::string::npos);
    EXPECT_EQ(index.find("<b>"), std::string::npos);
    EXPECT_NE(index.find("href=\"item-0.html\">http://127.0.0.1/price?a=1&amp;b=2</a>"),
              std::string::npos);
    std::size_t sparklines = 0;
    for (std::size_t at = 0; (at = index.find("<svg", at)) != std::string::npos; ++at)
        sparklines +=
            index.compare(at, 40, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"spark\"", 0,
                          40) == 0;
    EXPECT_EQ(sparklines, 2u);
    // Runs between gaps are points, not a line across the gap.
    EXPECT_NE(index.find("<circle"), std::string::npos);
    EXPECT_EQ(index.find("<polyline"), std::string::npos);

    const std::string item = BrowserDom(Path("site/item-0.html"));
    EXPECT_NE(item.find("class=\"chart\""), std::string::npos) << item;
    const std::size_t newest = item.find(">1.250,00 \xe2\x82\xac<");
    const std::size_t gap = item.find(">sold out<");
    const std::size_t oldest = item.find(">1.199,00 \xe2\x82\xac<");
    EXPECT_LT(newest, gap);
    EXPECT_LT(gap, oldest);
    EXPECT_NE(oldest, std::string::npos);
}

// --report with a watch of five runs: the page a browser would read when the
// next run starts shows the run before it, and the last run at the end.
TEST_F(HistoryTest, ReportFollowsEachRunOfAWatch)
{
    const QString site = Path("site");
    std::mutex mutex;
    std::vector<std::string> seenAtFetch;
    Steps seq({"10.5", "11.25", "12", "12.1", "12.1009"});
    loopback::HttpServer stepping([&](const loopback::HttpRequest&) {
        {
            // The run before has ended, report and all; this one has not.
            const std::lock_guard lock(mutex);
            seenAtFetch.push_back(ReadAll(site + "/index.html"));
        }
        return seq.Next();
    });
    const Result result = Run(ItemArguments({stepping.url("/seq")}) +
                              QStringList{"--history", Path("watch.db"), "--report", site,
                                          "--watch", "1", "--count", "5"});
    ASSERT_EQ(result.status, 0) << result.err;
    seenAtFetch.push_back(ReadAll(site + "/index.html"));
    ASSERT_EQ(seenAtFetch.size(), 6u);
    EXPECT_EQ(seenAtFetch[0], "<absent>");
    // The change has the decimals of its numbers (12.1 - 12 is 0.0999...96),
    // and no exponent.
    const char* const shown[] = {
        ">10.5</td><td class=\"n\">10.5</td><td class=\"n\">new<",
        ">11.25</td><td class=\"n\">11.25</td><td class=\"n\">+0.75 (7.1 %)<",
        ">12</td><td class=\"n\">12</td><td class=\"n\">+0.75 (6.7 %)<",
        ">12.1</td><td class=\"n\">12.1</td><td class=\"n\">+0.1 (0.8 %)<",
        ">12.1009</td><td class=\"n\">12.1009</td><td class=\"n\">+0.0009 (0 %)<"};
    for (int run = 0; run < 5; ++run)
        EXPECT_NE(seenAtFetch[run + 1].find(shown[run]), std::string::npos)
            << run << ": " << seenAtFetch[run + 1];
    // Every replaced page is gone, and no page written aside is left.
    EXPECT_EQ(QDir(site).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(),
              "index.html item-0.html");
}

// A history damaged in the middle of what a reader needs: report and chart
// fail with SQLite's reason instead of writing what came before the damage
// as if it were all.
TEST_F(HistoryTest, DamagedHistoryFailsTheReader)
{
    const QString db = Path("damaged.db");
    const std::string mark = "damaged page here " + std::string(200, '#');
    {
        // Runs of several pages each; one row of a late run marks its page.
        cli::HistoryWriter writer(db, std::nullopt);
        for (int run = 0; run < 20; ++run) {
            cli::HistoryRun stored{1'800'000'000'000 + run * 60'000, 0, 1, {}};
            for (int item = 0; item < 50; ++item) {
                cli::HistoryRow row;
                row.item = item;
                row.url = "http://127.0.0.1/price";
                row.status = "ok";
                row.value = run == 15 && item == 25 ? mark : std::string(200, 'v');
                row.number = 100 + run;
                stored.outcomes.push_back(row);
            }
            writer.Write(stored);
        }
    }
    {
        QFile file(db);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QByteArray bytes = file.readAll();
        const auto pageSize =
            static_cast<unsigned char>(bytes[16]) << 8 | static_cast<unsigned char>(bytes[17]);
        const qsizetype at = bytes.indexOf(QByteArray::fromStdString(mark));
        ASSERT_GT(at, 0);
        ASSERT_TRUE(file.seek(at / pageSize * pageSize));
        file.write(QByteArray(64, '\xff')); // the page's header
    }
    user.Own(db);

    const QStringList commands[] = {
        {"report", db, "-o", "site"},
        {"chart", db, "--item", "25", "-o", "chart.svg"},
    };
    for (const QStringList& command : commands) {
        const Result result = Run(command);
        EXPECT_EQ(result.status, 2) << command.first().toStdString() << ": " << result.err;
        EXPECT_NE(result.err.find("damaged.db: cannot read the history: database disk image is "
                                  "malformed"),
                  std::string::npos)
            << result.err;
    }
    EXPECT_FALSE(QFile::exists(Path("site/index.html")));
    EXPECT_FALSE(QFile::exists(Path("chart.svg")));
}

// Two shards writing into one PostgreSQL at once, the schema made by
// whichever comes first: history merges their outcomes by time, then item;
// chart and report read it.
TEST_F(HistoryTest, PostgresShardsWriteTogether)
{
    const PostgresServer server;
    ASSERT_TRUE(server.Running()) << server.Error();

    std::vector<std::unique_ptr<Router>> hosts;
    QStringList items;
    for (int h = 1; h <= 4; ++h) {
        hosts.push_back(std::make_unique<Router>("127.0.0." + std::to_string(h)));
        hosts.back()->Route("/a", Quote(std::to_string(h) + ".5"));
        hosts.back()->Route("/b", Quote(std::to_string(h) + ".25"));
        items += ItemArguments({hosts.back()->url("/a")});
        items += ItemArguments({hosts.back()->url("/b")});
    }
    const QProcessEnvironment environment = PostgresServer::WithPassword(CleanEnvironment());
    const QStringList history{"--history", server.Url()};
    // No password on any command line: libpq takes PGPASSWORD.
    EXPECT_EQ(server.Url().indexOf(PostgresServer::kPassword), -1);

    QProcess* first =
        Start(items + history + QStringList{"--shard", "0/2", "--watch", "1", "--count", "2"},
              environment);
    QProcess* second =
        Start(items + history + QStringList{"--shard", "1/2", "--watch", "1", "--count", "2"},
              environment);
    const Result one = Finish(first);
    const Result two = Finish(second);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(two.status, 0) << two.err;

    const Result merged = Run({"history", server.Url(), "--json"}, environment);
    ASSERT_EQ(merged.status, 0) << merged.err;
    std::map<int, int> timesSeen;
    std::map<int, std::string> shardOf;
    std::pair<std::string, int> previous{"", -1};
    for (const std::string& line : Lines(merged.out)) {
        const QJsonObject row = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        const int index = row.value("index").toInt();
        const std::pair<std::string, int> key{row.value("time").toString().toStdString(), index};
        EXPECT_LT(previous, key) << line;
        previous = key;
        ++timesSeen[index];
        shardOf[index] = row.value("shard").toString().toStdString();
        EXPECT_EQ(row.value("value").toString().toStdString(),
                  std::to_string(index / 2 + 1) + (index % 2 ? ".25" : ".5"));
    }
    // Each item twice (two runs), in the shard that printed it.
    ASSERT_EQ(timesSeen.size(), 8u) << merged.out;
    for (const auto& [index, count] : timesSeen)
        EXPECT_EQ(count, 2) << index;
    for (const auto& [shardName, result] : {std::pair{"0/2", &one}, std::pair{"1/2", &two}})
        for (const std::string& line : Lines(result->out)) {
            const int index = std::stoi(line.substr(0, line.find('\t')));
            EXPECT_EQ(shardOf[index], shardName) << line;
        }

    // The chart's and the report's own queries read PostgreSQL as well.
    const Result chart = Run({"chart", server.Url(), "--item", "3", "-o", "pg.svg"}, environment);
    EXPECT_EQ(chart.status, 0) << chart.err;
    EXPECT_NE(ReadAll(Path("pg.svg")).find(hosts[1]->url("/b")), std::string::npos);
    const Result report = Run({"report", server.Url(), "-o", "pgsite"}, environment);
    EXPECT_EQ(report.status, 0) << report.err;
    const std::string index = ReadAll(Path("pgsite/index.html"));
    EXPECT_NE(index.find("8 items, 16 outcomes"), std::string::npos) << index;
    EXPECT_NE(index.find(">2.25</td>"), std::string::npos) << index;
}

// The numbers 1 to `count` as the values of a page, one a request.
std::vector<std::string> Counting(int count)
{
    std::vector<std::string> values;
    for (int i = 1; i <= count; ++i)
        values.push_back(std::to_string(i));
    return values;
}

// The values a history holds, oldest first.
std::vector<std::string> StoredValues(const std::string& historyOut)
{
    std::vector<std::string> values;
    for (const std::string& line : Rows(historyOut))
        values.push_back(line.substr(line.rfind('\t') + 1));
    return values;
}

// PostgreSQL restarted under a watch: the run that meets the dead connection
// and those while the server is down are stored once it is back, every run
// once and in order, and each failure gives the database's own reason.
TEST_F(HistoryTest, PostgresRestartDuringWatchLosesNoRun)
{
    PostgresServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    Steps seq(Counting(100));
    loopback::HttpServer web([&](const loopback::HttpRequest&) { return seq.Next(); });
    const QProcessEnvironment environment = PostgresServer::WithPassword(CleanEnvironment());

    QProcess* watch = Start(ItemArguments({web.url("/seq")}) +
                                QStringList{"--history", server.Url(), "--watch", "1"},
                            environment);
    std::string out;
    const auto linesOut = [&] { return std::count(out.begin(), out.end(), '\n'); };
    while (linesOut() < 2 && watch->waitForReadyRead(kTimeoutMs))
        out += watch->readAllStandardOutput().toStdString();
    server.Stop();
    ASSERT_TRUE(server.Start()) << server.Error();
    // Two runs after it is back: the first may still meet the old connection.
    const auto restartedAt = linesOut();
    while (linesOut() < restartedAt + 2 && watch->waitForReadyRead(kTimeoutMs))
        out += watch->readAllStandardOutput().toStdString();
    ::kill(static_cast<pid_t>(watch->processId()), SIGINT); // ends after its run
    const Result result = Finish(watch);
    out += result.out;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find(": \n"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(":  ("), std::string::npos) << result.err;

    const Result history = Run({"history", server.Url()}, environment);
    ASSERT_EQ(history.status, 0) << history.err;
    std::vector<std::string> printed;
    for (const std::string& line : Lines(out))
        printed.push_back(line.substr(line.rfind('\t') + 1));
    EXPECT_EQ(StoredValues(history.out), printed) << result.err;
}

// A reader whose output is read slowly keeps its query open; a run that
// writes meanwhile is stored all the same, at once.
TEST_F(HistoryTest, SlowReaderDoesNotHoldUpARun)
{
    const QString db = Path("history.db");
    {
        // More rows than a pipe holds, so the reader stops in its query.
        cli::HistoryWriter writer(db, std::nullopt);
        cli::HistoryRun many{1'700'000'000'000, 0, 1, {}}; // before any run of the test
        for (int i = 0; i < 8000; ++i) {
            cli::HistoryRow row;
            row.item = i;
            row.url = "http://127.0.0.1/page";
            row.status = "ok";
            row.value = "value " + std::to_string(i);
            many.outcomes.push_back(row);
        }
        writer.Write(many);
    }
    user.Own(db);
    Router web;
    web.Route("/plain", Quote("new"));

    QProcess* reader = Start({"history", db});
    ASSERT_TRUE(reader->waitForReadyRead(kTimeoutMs));
    const Result run = Run(ItemArguments({web.url("/plain")}) + QStringList{"--history", db});
    EXPECT_EQ(run.status, 0) << run.err;
    const Result read = Finish(reader);
    EXPECT_EQ(read.status, 0) << read.err;

    const Result last = Run({"history", db, "--item", "0"});
    EXPECT_EQ(StoredValues(last.out), (std::vector<std::string>{"value 0", "new"})) << last.err;
}

// Runs from cron while PostgreSQL is away: without --state nothing can keep
// the runs of a watch and they are named as lost; with it, the run waits in
// the spool beside the state and the next command stores it before its own.
TEST_F(HistoryTest, RunWhileDatabaseIsAwayIsStoredByTheNext)
{
    PostgresServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    Steps seq(Counting(10));
    loopback::HttpServer web([&](const loopback::HttpRequest&) { return seq.Next(); });
    const QProcessEnvironment environment = PostgresServer::WithPassword(CleanEnvironment());
    const QStringList item = ItemArguments({web.url("/seq")});
    const QStringList history{"--history", server.Url()};

    // The server goes after the second run printed, so after the first was
    // stored; the second, on a slow machine even the third, may have been
    // stored too, but not the last.
    QProcess* watch =
        Start(item + history + QStringList{"--watch", "1", "--count", "4"}, environment);
    std::string out;
    while (std::count(out.begin(), out.end(), '\n') < 2 && watch->waitForReadyRead(kTimeoutMs))
        out += watch->readAllStandardOutput().toStdString();
    server.Stop();
    const Result watched = Finish(watch);
    EXPECT_EQ(watched.status, 1);
    const std::size_t lost = watched.err.find(" not stored: " + server.Url().toStdString());
    ASSERT_NE(lost, std::string::npos) << watched.err;
    const std::size_t count = watched.err.rfind(": ", lost) + 2;
    const int storedByWatch = 4 - std::stoi(watched.err.substr(count));
    EXPECT_TRUE(storedByWatch >= 1 && storedByWatch <= 3) << watched.err;
    EXPECT_EQ(watched.err.substr(count, lost - count),
              std::to_string(4 - storedByWatch) + (storedByWatch == 3 ? " run" : " runs"));

    const QString state = Path("state.json");
    const Result away = Run(item + history + QStringList{"--state", state}, environment);
    EXPECT_EQ(away.status, 1);
    EXPECT_NE(away.err.find("1 run kept in " + state.toStdString() + ".history-spool"),
              std::string::npos)
        << away.err;
    ASSERT_TRUE(server.Start()) << server.Error();
    const Result back = Run(item + history + QStringList{"--state", state}, environment);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_FALSE(QFile::exists(state + ".history-spool"));

    const Result stored = Run({"history", server.Url()}, environment);
    std::vector<std::string> expected = Counting(storedByWatch);
    expected.insert(expected.end(), {"5", "6"});
    EXPECT_EQ(StoredValues(stored.out), expected) << stored.err;
}

} // namespace

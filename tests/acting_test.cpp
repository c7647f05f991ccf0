// What the skimlet command makes of values and does with them: --text,
// --number, --when, --exec and --post, run as a subprocess against servers on
// 127.0.0.1.
#include "support/commandtest.h"
#include "support/router.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakPercent = 300;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kPeakPercent = 300;
#else
constexpr long kPeakPercent = 150;
#endif
#else
constexpr long kPeakPercent = 150;
#endif

// A page that gives the next of `values` at each request (the last one
// again at the end); a value of "503" is a failing page.
class Steps
{
public:
    explicit Steps(std::vector<std::string> values)
        : m_values(std::move(values)), m_server([this](const loopback::HttpRequest&) {
              const std::size_t at = std::min<std::size_t>(m_next++, m_values.size() - 1);
              return m_values[at] == "503" ? Page("busy", 503) : Quote(m_values[at]);
          })
    {}
    std::string url() const { return m_server.url("/seq"); }

private:
    std::vector<std::string> m_values;
    std::atomic<std::size_t> m_next{0};
    loopback::HttpServer m_server; // last: stops before the values go
};

// Records what is POSTed to it and answers with `status`.
class Receiver
{
public:
    explicit Receiver(int status)
        : m_server([status](const loopback::HttpRequest&) { return Page("", status); })
    {}
    std::string url() const { return m_server.url("/hook"); }
    std::vector<loopback::HttpRequest> requests() const { return m_server.requests(); }

private:
    loopback::HttpServer m_server;
};

// A command's end and its peak memory: its ru_maxrss as GNU time reads it.
// Not the test's own wait4: the kernel adds to it the memory of the process
// the command was started from.
struct Measured
{
    Result result;
    long peakKiB = 0;
};

class ActingTest : public testing::Test
{
protected:
    Result Run(const QStringList& arguments)
    {
        QProcessEnvironment environment = CleanEnvironment();
        environment.insert("TMPDIR", tmp.path());
        return runner.Run(SKIMLET_CLI, arguments, environment);
    }

    QStringList Design(const std::vector<Item>& items)
    {
        QFile file(dir.filePath("design.json"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(DesignOf(items)));
        return {"design.json"};
    }

    std::string ReadFile(const QString& name) const
    {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<absent>";
    }

    Measured RunMeasured(const QStringList& arguments)
    {
        QProcessEnvironment environment = CleanEnvironment();
        environment.insert("TMPDIR", tmp.path());
        const QString peak = logs.filePath("peak");
        Measured measured;
        measured.result =
            runner.Run("/usr/bin/time",
                       QStringList{"-f", "%M", "-o", peak, SKIMLET_CLI} + arguments, environment);
        QFile file(peak);
        if (file.open(QIODevice::ReadOnly))
            measured.peakKiB = file.readAll().trimmed().toLong();
        EXPECT_GT(measured.peakKiB, 0);
        return measured;
    }

    QTemporaryDir dir;
    QTemporaryDir tmp;
    QTemporaryDir logs;
    Command runner{dir.path(), "skimlet"};
};

// Whether a process killed a moment ago is gone (or a zombie) within kTimeoutMs.
bool Ends(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        QFile stat("/proc/" + QString::number(pid) + "/stat");
        if (!stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z "))
            return true;
        std::this_thread::yield();
    }
    return false;
}

QJsonObject Object(const std::string& line)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

// Value bytes as shops and banks serve them, against the text a browser
// shows and the number a person reads.
struct ValueCase
{
    const char* name;
    std::string contentType;
    std::string head; // page bytes before the value's row
    std::string value;
    std::string text;
    const char* number; // JSON, "\"no-number\"" for none
};

const ValueCase kValues[] = {
    {"Entities", "text/html", "", "1&nbsp;234,56&nbsp;&euro;", "1\u00a0234,56\u00a0\u20ac",
     "1234.56"},
    {"NumericReferences", "text/html", "", "&#36;1,299.00 &#x2013; sale", "$1,299.00 \u2013 sale",
     "1299"},
    {"EntityWithoutSemicolon", "text/html", "", "&pound;3.50 &amp; more", "\u00a33.50 & more",
     "3.5"},
    // ISO-8859-1 is read as Windows-1252, as browsers do: 0x80 is the euro sign.
    {"Latin1HeaderCharset", "text/html; charset=ISO-8859-1", "",
     "Pr\xe9"
     "cio 12,50\xa0\x80",
     "Pr\u00e9cio 12,50\u00a0\u20ac", "12.5"},
    {"Latin1MetaCharset", "text/html", "<meta charset=\"iso-8859-1\">", "Caf\xe9 3,20",
     "Caf\u00e9 3,20", "3.2"},
    {"Latin1HttpEquiv", "text/html",
     "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">",
     "\xbd price: 7", "\u00bd price: 7", "7"},
    {"Latin1Undeclared", "text/html", "", "Men\xfc 8,90", "Men\u00fc 8,90", "8.9"},
    {"Windows1252Quotes", "text/html", "", "\x93Sale\x94 99.95", "\u201cSale\u201d 99.95", "99.95"},
    {"Utf8Undeclared", "text/html", "", "\xe2\x82\xac 5", "\u20ac 5", "5"},
    {"HeaderOverMeta", "text/html; charset=utf-8", "<meta charset=\"iso-8859-1\">",
     "\xc3\xa9t\xc3\xa9 2", "\u00e9t\u00e9 2", "2"},
    {"TagsInside", "text/html", "", "<b>42</b> <i>items</i>\n  left<!-- 9 -->", "42 items left",
     "42"},
    {"BreakIsSpace", "text/html", "", "In stock:<br>17", "In stock: 17", "17"},
    {"PriceUS", "text/html", "", "1,234.56", "1,234.56", "1234.56"},
    {"PriceGerman", "text/html", "", "1.234,56 EUR", "1.234,56 EUR", "1234.56"},
    {"PriceFrench", "text/html", "", "1&#8239;234,56 \xe2\x82\xac", "1\u202f234,56 \u20ac",
     "1234.56"},
    {"PriceSwiss", "text/html", "", "CHF 1'234.50", "CHF 1'234.50", "1234.5"},
    {"Millions", "text/html", "", "1.234.567", "1.234.567", "1234567"},
    {"Percent", "text/html", "", "+12.5 %", "+12.5 %", "12.5"},
    {"NegativeSmall", "text/html", "", "-0.01", "-0.01", "-0.01"},
    {"MinusSign", "text/html", "", "&minus;3,5&nbsp;%", "\u22123,5\u00a0%", "-3.5"},
    {"PlusDecimal", "text/html", "", "+0.10", "+0.10", "0.1"},
    {"LeadingZeroComma", "text/html", "", "0,125", "0,125", "0.125"},
    {"FractionOnly", "text/html", "", ".5 kg", ".5 kg", "0.5"},
    {"NegativeFraction", "text/html", "", "-.05", "-.05", "-0.05"},
    {"MinusSignFraction", "text/html", "", "\xe2\x88\x92.25", "\u2212.25", "-0.25"},
    {"AbbreviationBeforeNumber", "text/html", "", "No.5", "No.5", "5"},
    {"IndianGrouping", "text/html", "", "\xe2\x82\xb9 1,23,456", "\u20b9 1,23,456", "123456"},
    {"IndianWithDecimals", "text/html", "", "12,34,567.50", "12,34,567.50", "1234567.5"},
    {"TwoFractions", "text/html", "", ".5.5", ".5.5", "\"no-number\""},
    {"BadGrouping", "text/html", "", "1,23,45", "1,23,45", "\"no-number\""},
    {"NoNumber", "text/html", "", "sold out", "sold out", "\"no-number\""},
    {"Empty", "text/html", "", " &nbsp; ", "\u00a0", "\"no-number\""},
};

TEST_F(ActingTest, ValueBytesBecomeTextAndNumber)
{
    Router web;
    std::vector<Item> items;
    for (const ValueCase& c : kValues) {
        loopback::HttpResponse page = Page("<html><head>" + c.head + "</head><body><TR>" + kFirst +
                                           "<TD " + kFrom + c.value + kTo + "</TR></body></html>");
        page.headers = {{"Content-Type", c.contentType}};
        web.Route("/"s + c.name, page);
        items.push_back({web.url("/"s + c.name)});
    }
    const Result result = Run(Design(items) + QStringList{"--json", "--text", "--number"});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = OutputLines(result.out);
    ASSERT_EQ(lines.size(), std::size(kValues)) << result.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ValueCase& c = kValues[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Object(lines[i]).value("value").toString().toStdString(), c.text);
        // As written: a number, or the word for none.
        const std::size_t at = lines[i].find(",\"number\":");
        ASSERT_NE(at, std::string::npos) << lines[i];
        const std::size_t from = at + std::string(",\"number\":").size();
        EXPECT_EQ(lines[i].substr(from, lines[i].find_first_of(",}", from) - from), c.number);
    }
    // The children of --jobs send each page's character set on to the parent.
    EXPECT_EQ(Run(Design(items) + QStringList{"--json", "--text", "--number", "--jobs", "3"}).out,
              result.out);
}

std::string Repeat(const std::string& unit, std::size_t bytes)
{
    std::string out;
    while (out.size() < bytes)
        out += unit;
    return out;
}

// Values made to eat the parser's time and memory: each is read up to a
// bound, with what comes before it, within the test's time limit and with a
// peak memory near that of a plain value of its size.
TEST_F(ActingTest, HostileValuesAreReadWithinBounds)
{
    constexpr std::size_t k100K = 100 * 1000, k10M = 10 * 1000 * 1000;
    std::string reopened = "<p>";
    for (int i = 0; i < 500; ++i)
        reopened += "<b id=" + std::to_string(i) + ">";
    reopened += "</p>" + Repeat("<p>x</p>", k100K);
    struct Case
    {
        const char* name;
        std::string value;
        QStringList options;
        const char* text; // "value" with --text; none without it
        double number;    // with --number or --when
        bool truncated;   // "text_truncated"
    };
    const Case cases[] = {
        {"DeepNesting",
         "price 7" + Repeat("<div>", k100K),
         {"--text", "--number"},
         "price 7",
         7,
         true},
        {"TagsOf10MB", "12" + Repeat("<p>x", k10M), {"--when", "value == 12"}, nullptr, 12, true},
        {"ReopenedFormatting", "3 " + reopened, {"--text", "--when", "value < 5"}, "3", 3, true},
        {"LongPlainText",
         "<b>4</b> of " + Repeat("x", k100K),
         {"--text", "--number"},
         nullptr,
         4,
         false},
    };
    Router web;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        web.Route("/"s + c.name, Quote(c.value));
        web.Route("/plain", Quote("1 " + std::string(c.value.size() - 2, 'x')));
        const QStringList options = QStringList{"--json"} + c.options;
        const Measured run = RunMeasured(Design({{web.url("/"s + c.name)}}) + options);
        const Measured plain = RunMeasured(Design({{web.url("/plain")}}) + options);
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        const std::vector<std::string> lines = OutputLines(run.result.out);
        ASSERT_EQ(lines.size(), 1U) << run.result.err;
        const QJsonObject line = Object(lines[0]);
        if (c.text) {
            EXPECT_EQ(line.value("value").toString().toStdString(), c.text);
        }
        EXPECT_EQ(line.value("number").toDouble(), c.number);
        EXPECT_EQ(line.value("text_truncated").toBool(), c.truncated);
        // Unbounded, the first three took from 2 s to hours and up to 3 GB. The
        // margin grows with the plain run's peak, as a sanitizer's shadow does;
        // AddressSanitizer also keeps freed memory in quarantine.
        EXPECT_LT(run.peakKiB, plain.peakKiB * kPeakPercent / 100 + 32 * 1024)
            << run.peakKiB << " KiB against " << plain.peakKiB;
    }
}

TEST_F(ActingTest, DecimalMarkDecidesOnlyTheAmbiguousCase)
{
    Router web;
    web.Route("/ambiguous", Quote("1,234"));
    web.Route("/plain", Quote("1,5"));
    const QStringList design =
        Design({{web.url("/ambiguous")}, {web.url("/plain")}, {web.url("/ambiguous")}});
    EXPECT_EQ(Run(design + QStringList{"--number"}).out,
              "0\tok\t1,234\t1234\n1\tok\t1,5\t1.5\n2\tok\t1,234\t1234\n");
    EXPECT_EQ(Run(design + QStringList{"--number", "--decimal-comma"}).out,
              "0\tok\t1,234\t1.234\n1\tok\t1,5\t1.5\n2\tok\t1,234\t1.234\n");
}

// A price steps through the threshold and back, one run per step, with a
// failing page in between that must not count as the condition ending.
TEST_F(ActingTest, ConditionIsReportedOnEachCrossing)
{
    struct Case
    {
        const char* name;
        QStringList options;
        std::vector<int> reportedRuns; // from 0
    };
    const std::vector<std::string> steps = {"90", "95", "503", "96", "120", "99", "101", "80"};
    const Case cases[] = {
        {"Edge", {"--when", "value < 100"}, {0, 5, 7}},
        {"Every", {"--when", "value < 100", "--every"}, {0, 1, 3, 5, 7}},
        // Only a fall of more than 5 %: 95 -> 96 -> 120 -> 99 is one, 101 -> 80 another.
        {"ChangePercent", {"--when", "change% < -5"}, {5, 7}},
        // Either of two conditions, each with its own edge.
        {"TwoConditions", {"--when", "value < 100", "--when", "value >= 120"}, {0, 4, 5, 7}},
        {"AndOr", {"--when", "value > 94 and value < 97 or change <= -20"}, {1, 5, 7}},
        {"Exponent", {"--when", "value < 1e2"}, {0, 5, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Steps page(steps);
        const QStringList design = Design({{page.url()}});
        QFile::remove(dir.filePath("state.json"));
        std::vector<int> reported;
        for (std::size_t run = 0; run < steps.size(); ++run) {
            const Result result =
                Run(design + QStringList{"--json", "--state", "state.json"} + c.options);
            EXPECT_EQ(result.status, steps[run] == "503" ? 1 : 0) << result.err;
            for (const std::string& line : OutputLines(result.out)) {
                const QJsonObject object = Object(line);
                EXPECT_EQ(object.value("value").toString().toStdString(), steps[run]);
                EXPECT_FALSE(object.value("condition").toString().isEmpty()) << line;
                reported.push_back(static_cast<int>(run));
            }
        }
        EXPECT_EQ(reported, c.reportedRuns);
    }
}

// move% is measured from the number last reported, so each 5 % step from what
// was last said is reported; change% from the run before misses 120, as the
// rise still held. A watch keeps the base and hands it on in the state to the
// cron runs after it.
TEST_F(ActingTest, MoveIsMeasuredFromTheLastReport)
{
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"move% >= 5 or move% <= -5", {"110", "120", "111"}},
        {"change% >= 5 or change% <= -5", {"110", "111"}},
    };
    for (const auto& [condition, expected] : cases) {
        SCOPED_TRACE(condition);
        Steps page({"100", "104", "110", "120", "118", "111"});
        QFile::remove(dir.filePath("state.json"));
        const QStringList options =
            Design({{page.url()}}) +
            QStringList{"--json", "--state", "state.json", "--when", condition};
        std::vector<std::string> reported;
        const auto take = [&](const Result& result) {
            EXPECT_EQ(result.status, 0) << result.err;
            for (const std::string& line : OutputLines(result.out))
                reported.push_back(Object(line).value("value").toString().toStdString());
        };
        take(Run(options + QStringList{"--watch", "1", "--count", "3"}));
        for (int run = 0; run < 3; ++run)
            take(Run(options));
        EXPECT_EQ(reported, expected);
    }
}

// A state file as older versions wrote it, without the base of move: read
// with its edges, and the first number becomes the base.
TEST_F(ActingTest, OlderStateFilesStayReadable)
{
    Steps page({"104", "110"});
    const QStringList design = Design({{page.url()}});
    QFile file(dir.filePath("state.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(
        R"({"skimlet-state":1,"items":[{"url":")" + page.url() + R"(","first":")" + kFirst +
        R"(","from":")" + kFrom + R"(","to":")" + kTo +
        R"(","status":"ok","code":0,"missed":0,"value":"100","held":["value < 1000"]}]})"));
    file.close();
    const QStringList options =
        design + QStringList{"--json",       "--state", "state.json", "--when",
                             "value < 1000", "--when",  "move% >= 5"};
    const Result first = Run(options);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "");
    const Result second = Run(options);
    EXPECT_EQ(second.status, 0) << second.err;
    const std::vector<std::string> lines = OutputLines(second.out);
    ASSERT_EQ(lines.size(), 1U) << second.out;
    EXPECT_EQ(Object(lines[0]).value("old").toString(), "104");
    EXPECT_EQ(Object(lines[0]).value("condition").toString(), "move% >= 5");
}

TEST_F(ActingTest, WatchReportsTheConditionWithTheOldValue)
{
    Steps page({"120", "99", "98"});
    const Result result =
        Run(Design({{page.url()}}) +
            QStringList{"--json", "--watch", "1", "--count", "3", "--when", "value < 100"});
    const std::vector<std::string> lines = OutputLines(result.out);
    ASSERT_EQ(lines.size(), 1U) << result.out;
    const QJsonObject line = Object(lines[0]);
    EXPECT_EQ(line.value("value").toString(), "99");
    EXPECT_EQ(line.value("old").toString(), "120");
    EXPECT_EQ(line.value("number").toDouble(), 99);
    EXPECT_EQ(line.value("condition").toString(), "value < 100");
    EXPECT_EQ(result.status, 0);
}

// A bad expression stops the command before anything is fetched and names
// where it goes wrong.
TEST_F(ActingTest, BadConditionIsAUsageError)
{
    Router web;
    web.Route("/plain", Quote("12"));
    const std::pair<const char*, const char*> cases[] = {
        {"value < abc", "at character 9: expected a number, got \"abc\""},
        {"price < 100", "at character 1: expected value, old, change, change%, last, move, "
                        "move% or changed, got \"price\""},
        {"value =< 100", "at character 7: expected a comparison"},
        {"value < 100 andd old > 1", "at character 13: expected \"and\" or \"or\""},
        {"value <", "at character 8: expected a number at the end"},
        {"value < 1.2.3", "at character 9: expected a number, got \"1.2.3\""},
        {"", "at character 1: expected value"},
        {"value < 100;", "at character 12: unexpected \";\""},
        // A character of UTF-8 is counted and quoted whole.
        {"value \u2264 100", "at character 7: unexpected \"\u2264\""},
        {"value < 1e400", "at character 9: expected a number, got \"1e400\""},
    };
    const QStringList design = Design({{web.url("/plain")}});
    for (const auto& [expression, message] : cases) {
        SCOPED_TRACE(expression);
        const Result result = Run(design + QStringList{"--when", expression});
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("skimlet: --when \""s + expression + "\": " + message),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(web.Hits("/plain"), 0);
}

// The value reaches the command as data only: in its environment and on its
// input, never in the command text, so its shell syntax does nothing.
TEST_F(ActingTest, ExecSeesTheValueOnlyAsData)
{
    Router web;
    const std::string value = "$(touch made1)`touch made2`; touch made3 \"'\n&& touch made4 |";
    web.Route("/evil", Quote(value));
    web.Route("/plain", Quote("7"));
    const Result result =
        Run(Design({{web.url("/evil")}, {web.url("/plain")}}) +
            QStringList{"--json", "--exec",
                        "printf '%s|%s|%s|%s' \"$SKIMLET_INDEX\" \"$SKIMLET_STATUS\" "
                        "\"$SKIMLET_NUMBER\" \"$SKIMLET_VALUE\" > env$SKIMLET_INDEX; cat > "
                        "in$SKIMLET_INDEX"});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = OutputLines(result.out);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(ReadFile("env0"), "0|ok||" + value);
    EXPECT_EQ(ReadFile("in0"), lines[0] + "\n");
    EXPECT_EQ(ReadFile("env1"), "1|ok||7");
    EXPECT_EQ(ReadFile("in1"), lines[1] + "\n");
    // Nothing the value holds has run, here or in the command's private directory.
    for (const char* made : {"made1", "made2", "made3", "made4"})
        EXPECT_FALSE(QFile::exists(dir.filePath(made))) << made;
    EXPECT_TRUE(QDir(tmp.path()).isEmpty());
}

// The command runs whatever the value's length: a variable the system would
// refuse is cut at a whole character and says so, and the JSON line keeps the
// value whole. The passwords skimlet reads stay with skimlet.
TEST_F(ActingTest, ExecGetsLongValuesCutAndNoSecrets)
{
    Router web;
    const std::string value = Repeat("\u00e9", 200 * 1024);
    web.Route("/long", Quote(value));
    QProcessEnvironment environment = CleanEnvironment();
    environment.insert("TMPDIR", tmp.path());
    environment.insert("SKIMLET_PASSWORD", "proxy-secret");
    environment.insert("PGPASSWORD", "db-secret");
    const Result result =
        runner.Run(SKIMLET_CLI,
                   Design({{web.url("/long")}}) +
                       QStringList{"--json", "--exec",
                                   "printf %s \"$SKIMLET_VALUE\" > value; echo "
                                   "\"$SKIMLET_VALUE_TRUNCATED\" > flag; env > env; cat > in"},
                   environment);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string cut = ReadFile("value");
    EXPECT_EQ(ReadFile("flag"), "1\n");
    EXPECT_GT(cut.size(), 127U * 1024);
    EXPECT_LT(cut.size(), 128U * 1024);
    EXPECT_EQ(cut.size() % 2, 0U) << "half a character";
    EXPECT_EQ(cut, value.substr(0, cut.size()));
    EXPECT_EQ(Object(ReadFile("in")).value("value").toString().toStdString(), value);
    const std::string seen = ReadFile("env");
    EXPECT_NE(seen.find("SKIMLET_INDEX=0"), std::string::npos);
    EXPECT_EQ(seen.find("secret"), std::string::npos) << seen.substr(0, 2000);
}

// A command that hangs is killed at its limit with whatever it started; one
// that fails is named on stderr and in the exit status, and the other
// items' commands still run.
TEST_F(ActingTest, ExecFailuresAreReported)
{
    Router web;
    web.Route("/a", Quote("1"));
    web.Route("/b", Quote("2"));
    const QStringList design = Design({{web.url("/a")}, {web.url("/b")}});

    const Result hung = Run(design + QStringList{"--exec-timeout", "1", "--exec",
                                                 "sleep 300 & echo $! > sleeper$SKIMLET_INDEX; "
                                                 "wait"});
    EXPECT_EQ(hung.status, 1);
    EXPECT_EQ(hung.out, "0\tok\t1\n1\tok\t2\n");
    EXPECT_NE(hung.err.find("skimlet: --exec: item 0: killed after 1 s; item 1: killed after 1 s"),
              std::string::npos)
        << hung.err;
    for (const char* name : {"sleeper0", "sleeper1"})
        EXPECT_TRUE(Ends(static_cast<pid_t>(std::stol(ReadFile(name))))) << name;

    const Result failed =
        Run(design + QStringList{"--exec", "test \"$SKIMLET_VALUE\" = 2 && touch ran2"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("skimlet: --exec: item 0: exit status 1\n"), std::string::npos)
        << failed.err;
    EXPECT_TRUE(QFile::exists(dir.filePath("ran2")));
}

// A signal that ends the command ends the --exec command with whatever it
// started, although that runs in a process group of its own.
TEST_F(ActingTest, ExecCommandEndsWithTheCommand)
{
    Router web;
    web.Route("/a", Quote("1"));
    QProcessEnvironment environment = CleanEnvironment();
    environment.insert("TMPDIR", tmp.path());
    QProcess* command = runner.Start(
        SKIMLET_CLI,
        Design({{web.url("/a")}}) +
            QStringList{"--exec", "sleep 300 & echo $! > sleeper.new && mv sleeper.new sleeper; "
                                  "wait"},
        environment);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (!QFile::exists(dir.filePath("sleeper")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const std::string sleeper = ReadFile("sleeper");
    ASSERT_NE(sleeper, "<absent>");
    const auto pid = static_cast<pid_t>(std::stol(sleeper));
    ASSERT_EQ(::kill(static_cast<pid_t>(command->processId()), SIGTERM), 0);
    EXPECT_TRUE(command->waitForFinished(kTimeoutMs));
    EXPECT_TRUE(Ends(pid));
    ::kill(pid, SIGKILL); // never left behind by the test, whatever the outcome
}

TEST_F(ActingTest, PostSendsTheExactJsonLines)
{
    Router web;
    web.Route("/a", Quote("1&nbsp;234,50"));
    web.Route("/gone", Page("gone", 404));
    Receiver hook(204);
    const Result result =
        Run(Design({{web.url("/a")}, {web.url("/gone")}}) +
            QStringList{"--text", "--number", "--post", QString::fromStdString(hook.url())});
    EXPECT_EQ(result.status, 1); // the 404
    EXPECT_EQ(result.out, "0\tok\t1\u00a0234,50\t1234.5\n1\terror\t404\n");
    const std::vector<loopback::HttpRequest> posts = hook.requests();
    ASSERT_EQ(posts.size(), 2U);
    EXPECT_EQ(posts[0].body, R"({"index":0,"url":")" + web.url("/a") +
                                 R"(","status":"ok","value":"1)" + "\u00a0" +
                                 R"(234,50","number":1234.5})" + "\n");
    EXPECT_EQ(posts[1].body, R"({"index":1,"url":")" + web.url("/gone") +
                                 R"(","status":"error","code":404})" + "\n");
    for (const loopback::HttpRequest& post : posts) {
        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(post.header("Content-Type"), "application/json");
    }
}

// A webhook that keeps failing is retried by --retry's rules, named on
// stderr without its login, and the watch goes on with its runs. The user
// named in its URL logs in with SKIMLET_POST_PASSWORD.
TEST_F(ActingTest, FailingWebhookIsRetriedAndTheWatchGoesOn)
{
    Steps page({"10", "11"});
    Receiver hook(503);
    std::string withLogin = hook.url();
    withLogin.insert(std::string("http://").size(), "me@");
    QProcessEnvironment environment = CleanEnvironment();
    environment.insert("TMPDIR", tmp.path());
    environment.insert("SKIMLET_POST_PASSWORD", "secret");
    const Result result = runner.Run(SKIMLET_CLI,
                                     Design({{page.url()}}) +
                                         QStringList{"--watch", "1", "--count", "2", "--retry", "1",
                                                     "--post", QString::fromStdString(withLogin)},
                                     environment);
    EXPECT_EQ(result.out, "0\tok\t10\n0\tok\t11\n");
    EXPECT_EQ(result.status, 1);
    const std::vector<loopback::HttpRequest> posts = hook.requests();
    ASSERT_EQ(posts.size(), 4U); // each line, and once more
    EXPECT_EQ(posts[0].header("Authorization"),
              "Basic " + QByteArray("me:secret").toBase64().toStdString());
    const std::string complaint = "skimlet: --post " + hook.url() + ": item 0: HTTP 503\n";
    EXPECT_NE(result.err.find(complaint), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
}

// A receiver that never answers costs --post-timeout for each attempt, not
// the time a silent connection takes to count as stalled.
TEST_F(ActingTest, SilentWebhookIsGivenUpAtPostTimeout)
{
    Router web;
    web.Route("/a", Quote("1"));
    Gate answer;
    loopback::HttpServer silent([&answer](const loopback::HttpRequest&) {
        answer.Wait();
        return Page("", 204);
    });
    const OpenOnExit letServerStop{answer};
    const Result result =
        Run(Design({{web.url("/a")}}) + QStringList{"--post-timeout", "1", "--post",
                                                    QString::fromStdString(silent.url("/hook"))});
    EXPECT_EQ(result.out, "0\tok\t1\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("skimlet: --post " + silent.url("/hook") + ": item 0: "),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("timed out"), std::string::npos) << result.err;
}

TEST_F(ActingTest, BadActingOptionsAreUsageErrors)
{
    const std::pair<QStringList, const char*> cases[] = {
        {{"--every", "--when", "value < 1"}, "--every needs --state FILE or --watch"},
        {{"--state", "s.json", "--every"}, "--every needs --when"},
        {{"--exec-timeout", "5"}, "--exec-timeout needs --exec"},
        {{"--exec", "true", "--exec-timeout", "0"}, "--exec-timeout needs a number from 1"},
        {{"--post", "ftp://127.0.0.1/x"}, "--post needs an http or https URL"},
        {{"--post-timeout", "5"}, "--post-timeout needs --post"},
        {{"--post", "http://127.0.0.1:1/", "--post-timeout", "0"},
         "--post-timeout needs a number from 1"},
        {{"--decimal-comma"}, "--decimal-comma and --decimal-point go with --number"},
        {{"--number", "--decimal-comma", "--decimal-point"}, "not both"},
        {{"--when", "value > 1 or move% > 5"}, "last, move and move% need --state FILE or --watch"},
    };
    for (const auto& [options, message] : cases) {
        SCOPED_TRACE(options.join(' ').toStdString());
        const Result result =
            Run(QStringList{"--item", "http://127.0.0.1:1/", "a", "b", "c"} + options);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
}

} // namespace

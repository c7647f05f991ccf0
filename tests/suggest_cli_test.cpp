// skimlet suggest, run as a subprocess against real HTTP servers on 127.0.0.1:
// the markers it prints must work when given back to skimlet.
#include "support/command.h"
#include "support/router.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <atomic>
#include <string>

using namespace std::string_literals;

namespace {

// "<TR><TD>Open</TD><TD>12.5</TD></TR>..." for a page of labelled figures.
std::string Table(std::initializer_list<std::pair<std::string, std::string>> rows)
{
    std::string page = "<HTML><BODY><TABLE>\r\n";
    for (const auto& [label, figure] : rows)
        page += "<TR><TD>" + label + "</TD><TD NOWRAP>&nbsp;" + figure + "</TD></TR>\r\n";
    return page + "</TABLE></BODY></HTML>\r\n";
}

// A page of a package site: its name and description stand around the version.
std::string Package(const std::string& name, const std::string& version,
                    const std::string& description)
{
    return "<html><head><meta name=\"description\" content=\"" + description + "\">\n<title>" +
           name + " " + version + "</title></head>\n<body><h1>" + name + "</h1>\n<p>" +
           description + "</p>\n<dl><dt>Version</dt><dd>" + version + "</dd></dl></body></html>\n";
}

class SuggestCliTest : public testing::Test
{
protected:
    SuggestCliTest()
    {
        web.Route("/quote", Page(Table({{"Last", "23.47"}, {"Change", "+0.12"}})));
        web.Route("/twice", Page(Table({{"Open", "12.5"}, {"Last", "12.5"}})));
        web.Route("/quotes", Page("<th>Last price</th><td>\t'12.5'\t</td>\n"));
        web.Route("/gone", Page("gone", 404));
        web.Route("/pkg/alpha", Page(Package("alpha", "2.4.1", "library for alpha data")));
        web.Route("/pkg/beta", Page(Package("beta-tools", "0.9~rc2", "tools for beta")));
        web.Route("/pkg/gamma", Page(Package("gamma", "7.0", "gamma rays, counted")));
        web.Route("/pkg/none", Page("<p>No such package</p>\n"));
    }

    Result Run(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment = CleanEnvironment())
    {
        return Command(dir.path(), program.toStdString()).Run(program, arguments, environment);
    }

    Result Suggest(const QStringList& arguments,
                   const QProcessEnvironment& environment = CleanEnvironment())
    {
        return Run(SKIMLET_CLI, QStringList{"suggest"} + arguments, environment);
    }

    // The first output line pasted after "skimlet" in a shell.
    Result RunPasted(const std::string& itemLine)
    {
        return Run("bash",
                   {"-c", QString::fromStdString("exec '"s + SKIMLET_CLI + "' " + itemLine)});
    }

    QString Url(const std::string& path) const { return QString::fromStdString(web.url(path)); }

    QTemporaryDir dir;
    Router web;
};

std::pair<std::string, std::string> Lines(const std::string& out)
{
    const auto first = out.find('\n');
    const auto second = out.find('\n', first + 1);
    return {out.substr(0, first), out.substr(first + 1, second - first - 1)};
}

TEST_F(SuggestCliTest, FoundMarkersGivenBackToSkimletPrintTheValue)
{
    for (const char* path : {"/quote", "/quotes"}) {
        SCOPED_TRACE(path);
        const std::string value = path == "/quote"s ? "23.47" : "12.5";
        const Result result = Suggest({Url(path), QString::fromStdString(value)});
        ASSERT_EQ(result.status, 0) << result.err;
        const auto [itemLine, json] = Lines(result.out);
        EXPECT_TRUE(itemLine.starts_with("--item '" + web.url(path) + "' ")) << itemLine;

        const Result pasted = RunPasted(itemLine);
        EXPECT_EQ(pasted.status, 0) << itemLine << "\n" << pasted.err;
        EXPECT_EQ(pasted.out, "0\tok\t" + value + "\n") << itemLine;

        // The second line is an item of a design the command reads.
        QFile design(dir.filePath("design.json"));
        ASSERT_TRUE(design.open(QIODevice::WriteOnly));
        design.write(R"({"class":"TSkimlet","properties":{"Data":[)" +
                     QByteArray::fromStdString(json) + "]}}");
        design.close();
        const Result fromDesign = Run(SKIMLET_CLI, {"design.json"});
        EXPECT_EQ(fromDesign.out, "0\tok\t" + value + "\n") << json << "\n" << fromDesign.err;
    }
}

TEST_F(SuggestCliTest, QuotesMarkersThatHoldQuotesAndTabsForTheShell)
{
    const Result result = Suggest({Url("/quotes"), "12.5"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string itemLine = Lines(result.out).first;
    EXPECT_NE(itemLine.find("$'"), std::string::npos) << itemLine;
    EXPECT_EQ(RunPasted(itemLine).out, "0\tok\t12.5\n") << itemLine;
}

TEST_F(SuggestCliTest, AmbiguousValueListsItsCandidatesUntilOneIsChosen)
{
    const Result ambiguous = Suggest({Url("/twice"), "12.5"});
    EXPECT_EQ(ambiguous.status, 1);
    EXPECT_EQ(ambiguous.out, "");
    EXPECT_NE(ambiguous.err.find("occurs 2 times"), std::string::npos) << ambiguous.err;
    EXPECT_NE(ambiguous.err.find("--nth 1  line 2: <TR><TD>Open</TD>"), std::string::npos)
        << ambiguous.err;
    EXPECT_NE(
        ambiguous.err.find("--nth 2  line 3: <TR><TD>Last</TD><TD NOWRAP>&nbsp;\u00ab12.5\u00bb"
                           "</TD></TR>\\x0d"),
        std::string::npos)
        << ambiguous.err;

    const Result json = Suggest({"--json", Url("/twice"), "12.5"});
    EXPECT_EQ(json.status, 1);
    const QJsonObject object =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
    EXPECT_EQ(object["status"].toString(), "ambiguous");
    EXPECT_EQ(object["candidates"][1]["line"].toInt(), 3);

    const Result second = Suggest({"--nth", "2", Url("/twice"), "12.5"});
    ASSERT_EQ(second.status, 0) << second.err;
    const QJsonObject item =
        QJsonDocument::fromJson(QByteArray::fromStdString(Lines(second.out).second)).object();
    EXPECT_EQ(item["ScanFirst"].toString(), "<TD>Last</TD>");
}

TEST_F(SuggestCliTest, ChoosesThePageOfADesignItem)
{
    QFile design(dir.filePath("design.json"));
    ASSERT_TRUE(design.open(QIODevice::WriteOnly));
    design.write(R"({"class":"TSkimlet","properties":{"Data":[{"URL":"http://127.0.0.1:9/"},)"
                 R"({"URL":")" +
                 QByteArray::fromStdString(web.url("/quote")) + R"("}]}})");
    design.close();
    const Result result = Suggest({"--design", "design.json", "--item", "1", "+0.12"});
    ASSERT_EQ(result.status, 0) << result.err;
    const QJsonObject item =
        QJsonDocument::fromJson(QByteArray::fromStdString(Lines(result.out).second)).object();
    EXPECT_EQ(item["URL"].toString(), Url("/quote"));
    EXPECT_EQ(item["ScanFirst"].toString(), "<TD>Change</TD>");
    EXPECT_EQ(web.Hits("/quote"), 1);
}

// Each failure names its cause on stderr and prints nothing on stdout.
TEST_F(SuggestCliTest, NotFoundAndBadUsage)
{
    struct Case
    {
        QStringList arguments;
        int status;
        std::string reason;
    };
    QFile bad(dir.filePath("bad.json"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(R"({"class":"TSkimlet","properties":{"Data":[{"ScanFirts":"x"}]}})");
    bad.close();
    const Case cases[] = {
        {{Url("/quote"), "23.48"}, 1, "does not occur"},
        {{Url("/gone"), "23.47"}, 1, "status 404"},
        {{Url("/quote")}, 2, "give URL and VALUE"},
        {{"--nth", "0", Url("/quote"), "23.47"}, 2, "--nth needs a number"},
        {{"--design", "missing.json", "--item", "0", "x"}, 2, "missing.json: cannot read"},
        {{"--design", "bad.json", "--item", "0", "x"}, 2, "bad.json: Data[0].ScanFirts: unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Result result = Suggest(c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    }
}

// As for a run: a proxy the internet layer refuses would fail the fetch and
// read as a page that cannot be opened.
TEST_F(SuggestCliTest, DesignProxyTheInternetLayerRefusesIsBadUsage)
{
    QFile design(dir.filePath("design.json"));
    ASSERT_TRUE(design.open(QIODevice::WriteOnly));
    design.write(R"({"class":"TSkimlet","properties":{"Proxy":"http://[::1","Data":[{"URL":")" +
                 QByteArray::fromStdString(web.url("/quote")) + R"("}]}})");
    design.close();
    const Result result = Suggest({"--design", "design.json", "--item", "0", "23.47"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("design.json: Proxy \"http://[::1\": "), std::string::npos)
        << result.err;
}

// The page comes as a run with the same --proxy and --user would fetch it.
TEST_F(SuggestCliTest, ProxyAndUserOptionsReachTheFetch)
{
    QProcessEnvironment environment = CleanEnvironment();
    environment.insert("SKIMLET_PASSWORD", "s:cret");
    const Result result = Suggest(
        {"--proxy", QString::fromStdString("127.0.0.1:" + std::to_string(web.server().port())),
         "--user", "alice", "http://quotes.invalid/quote", "23.47"},
        environment);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Lines(result.out).first.starts_with("--item 'http://quotes.invalid/quote' "))
        << result.out;
    ASSERT_EQ(web.server().requests().size(), 1u);
    EXPECT_EQ(web.server().requests()[0].target, "http://quotes.invalid/quote");
    EXPECT_EQ(web.server().requests()[0].header("Authorization"),
              "Basic " + QByteArray("alice:s:cret").toBase64().toStdString());
}

// A recheck fetches again; a page that no longer holds the markers fails it.
TEST_F(SuggestCliTest, RecheckFailsWhenTheMarkersStopCutting)
{
    std::atomic<int> requests = 0;
    loopback::HttpServer changing([&](const loopback::HttpRequest&) {
        return Page(requests++ == 0 ? Table({{"Last", "23.47"}}) : "<p>Closed</p>");
    });
    const Result result =
        Suggest({"--recheck", "1", QString::fromStdString(changing.url("/")), "23.47"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("no longer cut a value"), std::string::npos) << result.err;
    EXPECT_EQ(requests, 2);
}

// Two examples give markers free of either page's own text; --check reports
// each page, and a page without the field fails the command with its reason.
TEST_F(SuggestCliTest, SeveralExamplesAndACheckOfOtherPages)
{
    const Result result =
        Suggest({"--json", "--nth", "2", Url("/pkg/alpha"), "2.4.1", Url("/pkg/beta"), "0.9~rc2"});
    ASSERT_EQ(result.status, 0) << result.err;
    const QJsonObject item =
        QJsonDocument::fromJson(QByteArray::fromStdString(result.out)).object()["item"].toObject();
    EXPECT_EQ(item["URL"].toString(), Url("/pkg/alpha"));
    const QStringList markers{item["ScanFirst"].toString(), item["ScanFrom"].toString(),
                              item["ScanTo"].toString()};
    for (const QString& marker : markers)
        for (const char* own : {"alpha", "beta", "2.4.1", "0.9", "library", "tools"})
            EXPECT_FALSE(marker.contains(own)) << marker.toStdString() << " holds " << own;

    const Result check =
        Suggest(QStringList{"--check"} + markers +
                QStringList{Url("/pkg/gamma"), Url("/pkg/none"), Url("/pkg/beta")});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, web.url("/pkg/gamma") + "\tok\t7.0\n" + web.url("/pkg/none") +
                             "\tnone\tScanFirst \"" + markers[0].toStdString() +
                             "\" is not in the page\n" + web.url("/pkg/beta") + "\tok\t0.9~rc2\n")
        << markers.join(" | ").toStdString();

    // The same from a design's item, and every page giving a value.
    QFile design(dir.filePath("design.json"));
    ASSERT_TRUE(design.open(QIODevice::WriteOnly));
    design.write(R"({"class":"TSkimlet","properties":{"Data":[)" +
                 QJsonDocument(item).toJson(QJsonDocument::Compact) + "]}}");
    design.close();
    const Result fromDesign =
        Suggest({"--json", "--design", "design.json", "--item", "0", "--check", Url("/pkg/gamma")});
    EXPECT_EQ(fromDesign.status, 0) << fromDesign.err;
    EXPECT_EQ(fromDesign.out, R"({"status":"ok","url":")" + web.url("/pkg/gamma") +
                                  R"(","value":"7.0"})"
                                  "\n");
}

// A sibling whose first "Stability: " stands in running text: its cut runs
// across tags and lines, unlike the others', and is doubted rather than taken.
TEST_F(SuggestCliTest, CheckDoubtsACutAcrossTags)
{
    const auto stability = [](const std::string& before, const std::string& figure) {
        return "<html><body>\n" + before + "<div class=\"stability\">Stability: " + figure +
               "</div>\n</body></html>\n";
    };
    web.Route("/api/fs", Page(stability("", "2 - Stable")));
    web.Route("/api/vm", Page(stability("", "1 - Experimental")));
    web.Route("/api/doc", Page(stability("<p>Stability: 0 - Deprecated. Avoid it.</p>\n<p></p>",
                                         "3 - Legacy")));
    const QStringList check{"--check",      "<body>",        "Stability: ", "</div>",
                            Url("/api/fs"), Url("/api/doc"), Url("/api/vm")};
    const Result text = Suggest(check);
    EXPECT_EQ(text.status, 1) << text.err;
    const std::string reason = "it holds '<' and the others do not: the markers cut across tags";
    EXPECT_EQ(text.out, web.url("/api/fs") + "\tok\t2 - Stable\n" + web.url("/api/doc") +
                            "\tdoubt\t0 - Deprecated. Avoid it.</p>\\n<p></p><div "
                            "class=\"stability\">Stability: 3 - Legacy\t" +
                            reason + "\n" + web.url("/api/vm") + "\tok\t1 - Experimental\n");

    const Result json = Suggest(QStringList{"--json"} + check);
    EXPECT_EQ(json.status, 1);
    const QJsonObject doubted =
        QJsonDocument::fromJson(QByteArray::fromStdString(Lines(json.out).second)).object();
    EXPECT_EQ(doubted["status"].toString(), "doubt");
    EXPECT_EQ(doubted["reason"].toString().toStdString(), reason);
    EXPECT_TRUE(doubted["value"].toString().startsWith("0 - Deprecated."));
}

// A value that is everywhere lists its first 20 candidates and a count of
// the rest; --json lists them all.
TEST_F(SuggestCliTest, ValueEverywhereListsTwentyAndCountsTheRest)
{
    web.Route("/many", Page(std::string(5000, 'a')));
    const Result text = Suggest({Url("/many"), "aa"});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.err.find("occurs 4999 times"), std::string::npos) << text.err.substr(0, 300);
    EXPECT_NE(text.err.find("--nth 20  line 1, inside a word: "), std::string::npos);
    EXPECT_EQ(text.err.find("--nth 21 "), std::string::npos);
    EXPECT_NE(text.err.find("  and 4979 more (all with --json)\n"), std::string::npos);

    const Result json = Suggest({"--json", Url("/many"), "aa"});
    EXPECT_EQ(json.status, 1);
    const QJsonObject object =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
    EXPECT_EQ(object["status"].toString(), "ambiguous");
    EXPECT_EQ(object["candidates"].toArray().size(), 4999);
    EXPECT_EQ(object["candidates"][4998]["offset"].toInt(), 4998);
}

} // namespace

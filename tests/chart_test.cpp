// The charts of a history, checked through the chart objects: the lines, the
// breaks, the marks and the axes drawn for a few stored runs, and what the
// SVG holds.
#include "history/chart.h"
#include "history/chartdata.h"
#include "history/historyreader.h"
#include "history/historywriter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QFile>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QXmlStreamReader>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr qint64 kStart = 1'800'000'000'000;

cli::HistoryRow Row(int run, const std::string& status, std::optional<double> number,
                    std::optional<std::string> value = std::nullopt)
{
    cli::HistoryRow row;
    row.timeMs = kStart + run * 60'000;
    row.status = status;
    row.number = number;
    row.value = std::move(value);
    return row;
}

std::vector<std::vector<double>> NumbersOf(const cli::ChartLine& line)
{
    std::vector<std::vector<double>> numbers;
    for (const auto& segment : line.segments) {
        numbers.emplace_back();
        for (const cli::ChartPoint& point : segment)
            numbers.back().push_back(point.number);
    }
    return numbers;
}

// A price with a run that found no number, a failed run and one that lost
// its markers, beside a rate a thousand times smaller.
TEST(Chart, GapsMarksAndAnAxisPerItem)
{
    const std::vector<cli::HistoryRow> price = {
        Row(0, "ok", 1199),
        Row(1, "ok", 1210),
        Row(2, "ok", std::nullopt, "sold out"),
        Row(3, "ok", 1250),
        Row(4, "error", std::nullopt),
        Row(5, "missing", std::nullopt),
        Row(6, "ok", 1240),
    };
    const std::vector<cli::HistoryRow> rate = {Row(0, "ok", 0.5), Row(3, "ok", 0.61),
                                               Row(6, "ok", 0.55)};
    const cli::ChartLine priceLine = cli::LineOf("0: http://127.0.0.1/price", price);
    const cli::ChartLine rateLine = cli::LineOf("1: http://127.0.0.1/rate", rate);
    EXPECT_EQ(NumbersOf(priceLine),
              (std::vector<std::vector<double>>{{1199, 1210}, {1250}, {1240}}));
    EXPECT_EQ(priceLine.failures, std::vector<qint64>{kStart + 4 * 60'000});
    EXPECT_EQ(priceLine.lost, std::vector<qint64>{kStart + 5 * 60'000});

    // Shown, as the legend has its markers only on a shown chart.
    QChartView view(cli::MakeChart("prices", {priceLine, rateLine}));
    view.resize(1000, 500);
    view.show();
    QApplication::processEvents();
    QChart* chart = view.chart();
    std::map<QString, std::vector<std::vector<double>>> drawn; // line series by name
    std::map<QString, int> marks;                              // marks by legend name
    for (QAbstractSeries* series : chart->series()) {
        if (series->type() == QAbstractSeries::SeriesTypeLine) {
            std::vector<double> ys;
            for (const QPointF& point : static_cast<QXYSeries*>(series)->points())
                ys.push_back(point.y());
            drawn[series->name()].push_back(ys);
        } else if (!series->name().isEmpty())
            marks[series->name()] = static_cast<QXYSeries*>(series)->count();
    }
    // Broken where a run had no number: no line from 1210 to 1250.
    EXPECT_EQ(drawn["0: http://127.0.0.1/price"],
              (std::vector<std::vector<double>>{{1199, 1210}, {1250}, {1240}}));
    EXPECT_EQ(drawn["1: http://127.0.0.1/rate"],
              (std::vector<std::vector<double>>{{0.5, 0.61, 0.55}}));
    EXPECT_EQ(marks, (std::map<QString, int>{{"failed: 0: http://127.0.0.1/price", 1},
                                             {"markers lost: 0: http://127.0.0.1/price", 1}}));
    EXPECT_TRUE(chart->legend()->isVisible());
    QStringList legend;
    for (QLegendMarker* marker : chart->legend()->markers())
        if (marker->isVisible())
            legend << marker->label();
    EXPECT_TRUE(legend.contains("failed: 0: http://127.0.0.1/price"))
        << legend.join('|').toStdString();
    EXPECT_TRUE(legend.contains("markers lost: 0: http://127.0.0.1/price"));
    EXPECT_EQ(legend.count("0: http://127.0.0.1/price"), 1);

    // Each item its own value axis, titled, its range around its own numbers.
    const auto axes = chart->axes(Qt::Vertical);
    ASSERT_EQ(axes.size(), 2);
    struct Expected
    {
        QString title;
        double least, greatest;
    };
    const Expected expected[] = {{"0: http://127.0.0.1/price", 1199, 1250},
                                 {"1: http://127.0.0.1/rate", 0.5, 0.61}};
    for (int n = 0; n < 2; ++n) {
        const auto* axis = qobject_cast<QValueAxis*>(axes[n]);
        ASSERT_NE(axis, nullptr);
        EXPECT_EQ(axis->titleText(), expected[n].title);
        EXPECT_LT(axis->min(), expected[n].least);
        EXPECT_GT(axis->max(), expected[n].greatest);
        // A margin, not a range that flattens the line.
        EXPECT_GT(expected[n].greatest - expected[n].least, (axis->max() - axis->min()) / 4)
            << axis->min() << " " << axis->max();
        EXPECT_GE(axis->min(), 0);
    }
    const auto time = chart->axes(Qt::Horizontal);
    ASSERT_EQ(time.size(), 1);
    EXPECT_FALSE(time[0]->titleText().isEmpty());
}

// The value axis starts at zero only when the numbers come near it, and its
// ends stay finite beside the greatest doubles.
TEST(Chart, RangeFromTheData)
{
    struct Case
    {
        std::vector<double> numbers;
        double bottomAtLeast, bottomAtMost, topAtLeast;
    } cases[] = {
        {{1199, 1250}, 1150, 1199, 1250},
        {{3, 40}, 0, 0, 40},
        {{-5, -2}, -10, -5, -2},
        {{7}, 5, 7, 7},
        {{1e308, 1.7e308}, 0, 1e308, 1.7e308},
    };
    for (const Case& c : cases) {
        cli::ChartLine line;
        line.segments.emplace_back();
        for (const double n : c.numbers)
            line.segments.back().push_back({0, n});
        const cli::ValueRange range = cli::RangeOf(line);
        EXPECT_TRUE(std::isfinite(range.bottom) && std::isfinite(range.top)) << c.numbers[0];
        EXPECT_GE(range.bottom, c.bottomAtLeast) << c.numbers[0];
        EXPECT_LE(range.bottom, c.bottomAtMost) << c.numbers[0];
        EXPECT_GE(range.top, c.topAtLeast) << c.numbers[0];
        EXPECT_GE(range.ticks, 2);
    }
}

// A history recorded without --number is charted from its stored values; a
// value beyond the range of a double is no number.
TEST(Chart, NumbersReadFromStoredValues)
{
    struct Case
    {
        std::string value;
        cli::DecimalMark mark;
        std::optional<double> number;
    } cases[] = {
        {"<b>1.250,00&nbsp;&euro;</b>", cli::DecimalMark::Guess, 1250},
        {"1,234", cli::DecimalMark::Comma, 1.234},
        {"1,234", cli::DecimalMark::Point, 1234},
        {"sold out", cli::DecimalMark::Guess, std::nullopt},
        {std::string(309, '9'), cli::DecimalMark::Guess, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cli::RowNumber(Row(0, "ok", std::nullopt, c.value), c.mark), c.number) << c.value;
    cli::HistoryRow texted = Row(0, "ok", std::nullopt, "<i>x</i>");
    texted.text = "12.5 %";
    EXPECT_EQ(cli::RowNumber(texted, cli::DecimalMark::Guess), 12.5);
    // A failed run's reason is no value.
    cli::HistoryRow failed = Row(0, "error", std::nullopt, "503");
    EXPECT_EQ(cli::RowNumber(failed, cli::DecimalMark::Guess), std::nullopt);
}

// Many points are drawn as the least and greatest of each pixel column: a
// lone spike stays, a gap wider than a column stays, a narrower one goes.
TEST(Chart, ThinnedToColumns)
{
    cli::ChartLine line{"many", {{}, {}, {}}, {}, {}};
    for (int i = 0; i < 100'000; ++i)
        line.segments[0].push_back({i, i == 4321 ? 1e6 : std::sin(i / 500.0)});
    line.segments[1].push_back({100'003, 2}); // a gap of three runs: narrower than a column
    for (int i = 150'000; i < 200'000; ++i)   // a gap of 50,000 runs
        line.segments[2].push_back({i, -1});
    for (int i = 0; i < 1000; ++i)
        line.failures.push_back(100'000 + i);

    const cli::ChartLine thin = cli::Thin(line, 0, 199'999, 1000);
    ASSERT_EQ(thin.segments.size(), 2u);
    EXPECT_LE(cli::PointCount(thin), 2000u);
    double greatest = 0;
    for (const cli::ChartPoint& point : thin.segments[0])
        greatest = std::max(greatest, point.number);
    EXPECT_EQ(greatest, 1e6);
    EXPECT_EQ(thin.segments[0].back().number, 2);
    EXPECT_EQ(thin.segments[1].front().ms, 150'000);
    EXPECT_LE(thin.failures.size(), 6u);
    EXPECT_FALSE(thin.failures.empty());
}

std::vector<std::vector<std::pair<qint64, double>>> PointsOf(const cli::ChartLine& line)
{
    std::vector<std::vector<std::pair<qint64, double>>> points;
    for (const auto& segment : line.segments) {
        points.emplace_back();
        for (const cli::ChartPoint& point : segment)
            points.back().emplace_back(point.ms, point.number);
    }
    return points;
}

// An item's line read from a stored history has its runs in the order of
// time, also when runs were stored out of it (a clock set back), and the URL
// of its latest run; every kind of outcome reaches the line as stored.
TEST(Chart, ReadFromTheHistoryInTimeOrder)
{
    struct Stored
    {
        int minute;
        std::string status;
        std::optional<double> number;
        std::optional<std::string> value, text;
    };
    const std::vector<Stored> outcomes = {
        {0, "ok", 1199, "1.199,00", std::nullopt},
        {1, "ok", std::nullopt, "<b>1.210,00</b>", std::nullopt},
        {2, "ok", std::nullopt, "<i>x</i>", "sold out"},
        {3, "nothing", std::nullopt, std::nullopt, std::nullopt},
        {4, "missing", std::nullopt, std::nullopt, std::nullopt},
        {5, "ok", std::nullopt, "x", "1.250,00"},
        {6, "ok", 1260, "1.260,00", std::nullopt},
    };
    const struct
    {
        const char* name;
        std::vector<int> order; // the outcomes in the order their runs were stored
    } cases[] = {{"in order", {0, 1, 2, 3, 4, 5, 6}}, {"clock set back", {0, 5, 6, 1, 2, 3, 4}}};
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString db = dir.filePath("history.db");
        std::vector<cli::HistoryRow> inTime(outcomes.size());
        {
            cli::HistoryWriter writer(db, std::nullopt);
            for (const int k : c.order) {
                const Stored& o = outcomes[static_cast<std::size_t>(k)];
                cli::HistoryRow row = Row(o.minute, o.status, o.number, o.value);
                row.text = o.text;
                row.url = "http://127.0.0.1/" + std::to_string(k);
                cli::HistoryRow other = row;
                other.item = 1;
                other.number = 5;
                writer.Write({row.timeMs, 0, 1, {row, other}});
                inTime[static_cast<std::size_t>(k)] = row;
            }
        }
        cli::HistoryDb reader(db, cli::HistoryDb::Access::Read);
        cli::HistoryFilter filter;
        filter.item = 0;
        const cli::ItemLine read = cli::ReadItemLine(reader, filter, cli::DecimalMark::Comma);
        const cli::ChartLine expected = cli::LineOf({}, inTime, cli::DecimalMark::Comma);
        ASSERT_EQ(PointsOf(expected).size(), 2u) << c.name;
        EXPECT_EQ(PointsOf(read.line), PointsOf(expected)) << c.name;
        EXPECT_EQ(read.line.failures, expected.failures) << c.name;
        EXPECT_EQ(read.line.lost, expected.lost) << c.name;
        EXPECT_EQ(read.url, "http://127.0.0.1/6") << c.name;
        EXPECT_EQ(read.runs, 7) << c.name;
    }
}

// Every text of the SVG is escaped: a title with & and < parses.
TEST(Chart, SvgTextIsEscaped)
{
    const QString url = "http://127.0.0.1/?a=1&b=<2>";
    const std::vector<cli::HistoryRow> rows = {Row(0, "ok", 1), Row(1, "error", std::nullopt),
                                               Row(2, "ok", 2)};
    const std::unique_ptr<QChart> chart(cli::MakeChart(url, {cli::LineOf("0: " + url, rows)}));
    QTemporaryDir dir;
    const QString file = dir.filePath("chart.svg");
    cli::SaveChart(chart.get(), file, {800, 400});
    QFile svg(file);
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    QXmlStreamReader reader(&svg);
    QStringList texts;
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::Characters)
            texts << reader.text().toString();
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_TRUE(texts.contains(url)) << texts.join('|').toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

// The history database under load: 1,000 items x 1,000 runs into SQLite
// (time per run's transaction, size per outcome, skimlet history --item and
// skimlet chart over one item's 1,000 rows), then 4 shards writing into one
// PostgreSQL server at once (time per run, no outcome lost or doubled).
//
//   historybench SKIMLET [ITEMS RUNS]
#include "history/historydb.h"
#include "history/historyreader.h"
#include "history/historywriter.h"
#include "tests/support/postgres.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Times history writes and reads on SQLite, then writes on PostgreSQL, and prints a line per
// figure. Both parts build a run with MakeRun before the timer starts, so a sample covers only
// HistoryWriter::Write, and Of reduces the samples to what is printed. The SQLite part ends its
// writer before it measures the file, reads it in process and hands it to the skimlet commands.
// The PostgreSQL part gives each thread its own writer and sample vector, then counts the stored
// rows with one query after the join.
struct Figures
{
    double mean = 0, median = 0, p95 = 0, max = 0;
};

// Works on a copy, since sorting reorders the samples, and needs at least one of them. Indexes
// round down: 1,000 samples give ms[500] and ms[950], while 11 samples give ms[5] and ms[10], so
// there p95 equals the maximum.
Figures Of(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    Figures f;
    for (const double m : ms)
        f.mean += m;
    f.mean /= static_cast<double>(ms.size());
    f.median = ms[ms.size() / 2];
    f.p95 = ms[ms.size() * 95 / 100];
    f.max = ms.back();
    return f;
}

void Print(const char* what, const Figures& f)
{
    std::printf("%-44s mean %7.2f ms  median %7.2f  p95 %7.2f  max %7.2f\n", what, f.mean, f.median,
                f.p95, f.max);
}

// One run's outcomes: numbers that wander, one item in a hundred failing.
cli::HistoryRun MakeRun(int run, int firstItem, int items, int shard, int shards, qint64 startMs)
{
    // Runs start 60,000 ms apart. Shards that pass the same run number and startMs get the same
    // start time.
    cli::HistoryRun stored{startMs + run * 60'000LL, shard, shards, {}};
    stored.outcomes.reserve(static_cast<std::size_t>(items));
    for (int i = firstItem; i < firstItem + items; ++i) {
        cli::HistoryRow row;
        row.item = i;
        row.url = "http://127.0.0.1:8080/quote/" + std::to_string(i);
        // The failing items move down by one with each run: items 0, 100, 200 in run 0, then 99,
        // 199, 299 in run 1. Over 100 consecutive runs each item fails exactly once.
        if ((i + run) % 100 == 0) {
            row.status = "error";
            row.code = 503;
        } else {
            // Item 5 in run 3 gives 100 + 5 + 26 / 10.0 = 107.6, stored as the text "107.60" and
            // as the number. The range is 100 to 140.9, so the text fits its buffer easily.
            const double number = 100 + (i % 37) + ((run * 7 + i) % 50) / 10.0;
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", number);
            row.status = "ok";
            row.value = text;
            row.number = number;
        }
        stored.outcomes.push_back(std::move(row));
    }
    return stored;
}

// Median wall time of the whole process, start and exit included. A run that does not start, takes
// over 60 seconds or exits with a code other than 0 ends the benchmark, so no failed run enters
// the median.
double TimeCommand(const QString& program, const QStringList& arguments, int times)
{
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            std::fprintf(stderr, "failed: %s %s: %s\n", qPrintable(program),
                         qPrintable(arguments.join(' ')), process.readAllStandardError().data());
            std::exit(1);
        }
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return Of(ms).median;
}

void Sqlite(const QString& skimlet, const QString& dir, int items, int runs)
{
    std::printf("== SQLite: %d items x %d runs\n", items, runs);
    const QString db = dir + "/history.db";
    std::vector<double> ms;
    {
        // The writer lives only in this block, so it is gone before the file size is taken and the
        // database is opened for reading.
        cli::HistoryWriter writer(db, std::nullopt);
        for (int run = 0; run < runs; ++run) {
            const cli::HistoryRun stored = MakeRun(run, 0, items, 0, 1, 1'800'000'000'000);
            QElapsedTimer timer;
            timer.start();
            writer.Write(stored);
            ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
    }
    Print("a run's transaction (goal <= 20 ms)", Of(ms));
    const double bytes = static_cast<double>(QFileInfo(db).size());
    std::printf("%-44s %.1f MiB, %.1f bytes per outcome\n", "database size", bytes / 1048576,
                bytes / (static_cast<double>(items) * runs));

    // The middle item, 500 of 1,000, serves both the in-process read and the commands, so their
    // times concern the same rows.
    const QString item = QString::number(items / 2);
    {
        cli::HistoryDb reader(db, cli::HistoryDb::Access::Read);
        std::vector<double> read;
        std::size_t rows = 0;
        for (int i = 0; i < 11; ++i) {
            // Reset in each round, so that the printed count is that of one pass and not of all
            // eleven.
            rows = 0;
            QElapsedTimer timer;
            timer.start();
            cli::HistoryFilter filter;
            filter.item = items / 2;
            cli::ReadHistory(reader, filter, cli::HistoryOrder::ByTime,
                             [&](const cli::HistoryRow&) { ++rows; });
            read.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("%-44s median %7.2f ms (%zu rows)\n", "one item's rows read, in process",
                    Of(read).median, rows);
    }
    std::printf("%-44s median %7.2f ms (goal <= 20 ms)\n", "skimlet history --item, whole command",
                TimeCommand(skimlet, {"history", db, "--item", item}, 11));
    std::printf("%-44s median %7.2f ms\n", "skimlet --version, for its start-up",
                TimeCommand(skimlet, {"--version"}, 11));
    std::printf("%-44s median %7.2f ms (goal <= 300 ms)\n", "skimlet chart --item -o PNG",
                TimeCommand(skimlet, {"chart", db, "--item", item, "-o", dir + "/chart.png"}, 5));
    std::printf("%-44s median %7.2f ms\n", "skimlet chart --item -o SVG",
                TimeCommand(skimlet, {"chart", db, "--item", item, "-o", dir + "/chart.svg"}, 5));
}

void Postgres(int shards, int itemsPerShard, int runs)
{
    std::printf("== PostgreSQL: %d shards at once, %d items each, %d runs\n", shards, itemsPerShard,
                runs);
    // Declared before the writers and the reader, so it is destroyed after them and the server
    // outlasts every connection made here.
    const PostgresServer server;
    if (!server.Running()) {
        std::printf("no server: %s\n", server.Error().c_str());
        return;
    }
    // libpq takes the password from this variable. It is set before the threads start, because
    // changing the environment while another thread reads it is a data race.
    qputenv("PGPASSWORD", PostgresServer::kPassword);
    // Sized in advance: each thread appends only to its own inner vector and the outer one never
    // moves, so no lock is needed.
    std::vector<std::vector<double>> ms(static_cast<std::size_t>(shards));
    std::vector<std::thread> threads;
    QElapsedTimer whole;
    whole.start();
    for (int k = 0; k < shards; ++k)
        threads.emplace_back([&, k] {
            // A connection per shard, made and used on its thread.
            cli::HistoryWriter writer(server.Url(), std::nullopt);
            for (int run = 0; run < runs; ++run) {
                // Shards get disjoint item ranges: with 250 items each, shard 2 writes items 500
                // to 749. That lets the check below expect every item exactly once per run.
                const cli::HistoryRun stored =
                    MakeRun(run, k * itemsPerShard, itemsPerShard, k, shards, 1'800'000'000'000);
                QElapsedTimer timer;
                timer.start();
                writer.Write(stored);
                ms[static_cast<std::size_t>(k)].push_back(
                    static_cast<double>(timer.nsecsElapsed()) / 1e6);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const double wall = static_cast<double>(whole.elapsed());
    std::vector<double> all;
    for (const auto& shard : ms)
        all.insert(all.end(), shard.begin(), shard.end());
    Print("a shard's run transaction", Of(all));
    std::printf("%-44s %.0f ms for %d runs of %d outcomes\n", "all shards, wall time", wall,
                shards * runs, itemsPerShard);

    cli::HistoryDb db(server.Url(), cli::HistoryDb::Access::Read);
    // The inner query counts the rows of each item. A lost outcome lowers the minimum, a doubled
    // one raises the maximum, and an item never stored lowers the item count. With 4 shards of 250
    // items and 100 runs, "none" needs 1,000 items with both bounds at 100.
    QSqlQuery count = db.Prepare("SELECT count(*), count(DISTINCT item), min(n), max(n) FROM "
                                 "(SELECT item, count(*) AS n FROM skimlet_outcomes GROUP BY item) "
                                 "AS per_item");
    db.Exec(count, "count");
    count.next();
    const qint64 expected = static_cast<qint64>(shards) * itemsPerShard;
    std::printf("%-44s %lld items, each stored %lld to %lld times (expected %lld items, %d each): "
                "%s\n",
                "outcomes lost or doubled", count.value(1).toLongLong(),
                count.value(2).toLongLong(), count.value(3).toLongLong(),
                static_cast<long long>(expected), runs,
                count.value(1).toLongLong() == expected && count.value(2).toInt() == runs &&
                        count.value(3).toInt() == runs
                    ? "none"
                    : "SOME");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: historybench SKIMLET [ITEMS RUNS]\n");
        return 2;
    }
    // The sizes count only as a pair: ITEMS without RUNS leaves both at 1,000. They apply to the
    // SQLite part alone.
    const int items = argc > 3 ? std::atoi(argv[2]) : 1000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 1000;
    QTemporaryDir dir;
    try {
        Sqlite(argv[1], dir.path(), items, runs);
        Postgres(4, 250, 100);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "historybench: %s\n", error.what());
        return 1;
    }
    return 0;
}

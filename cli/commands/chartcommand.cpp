/*
 * Draws the numbers of stored items into a picture file. ChartMain reads the command line,
 * prepares Qt for running without a display and calls Draw, which reads one line per item from the
 * history and saves them as a single chart. Problems below it arrive as exceptions and end as a
 * message on stderr with status 2.
 */
#include "cli/commands/chartcommand.h"

#include "cli/commands/historyoptions.h"
#include "cli/options.h"
#include "history/chart.h"
#include "history/historydb.h"
#include "history/historyreader.h"

#include <QApplication>
#include <QChart>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace cli {
namespace {

constexpr int kWritten = 0;
constexpr int kFailed = 2;

void Draw(const ChartOptions& options)
{
    HistoryDb db(options.db, HistoryDb::Access::Read);
    std::vector<ChartLine> lines;
    QString title;
    for (const int item : options.items) {
        HistoryFilter filter;
        filter.item = item;
        filter.sinceMs = options.sinceMs;
        filter.untilMs = options.untilMs;
        ItemLine read = ReadItemLine(db, filter, options.mark);
        // Tested before the URL is used, as no run means there is none to show.
        if (read.runs == 0)
            throw std::runtime_error("item " + std::to_string(item) + " has no numbers in " +
                                     db.Label().toStdString() + " (no runs stored)");
        const QString url = QString::fromStdString(read.url);
        // One item is titled by its URL, several by the database they share.
        title = options.items.size() == 1 ? url : db.Label();
        lines.push_back(std::move(read.line));
        lines.back().name = QString("%1: %2").arg(item).arg(url);
        // Runs exist, but none gave a number to draw. One such item fails the whole chart, before
        // a file is written.
        if (lines.back().segments.empty())
            throw std::runtime_error("item " + std::to_string(item) + " has no numbers in " +
                                     db.Label().toStdString());
    }
    // The chart stays owned here; SaveChart borrows it.
    const std::unique_ptr<QChart> chart(MakeChart(title, lines, options.width));
    SaveChart(chart.get(), options.output, {options.width, options.height});
}

// Qt's notes about the platform (no runtime directory, say) are not the
// command's to print; its own errors go to stderr.
void QuietQt(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "skimlet chart: %s\n", qPrintable(message));
}

} // namespace

int ChartMain(int argc, char** argv)
{
    std::optional<ChartOptions> options;
    try {
        // Nothing is returned after --help, which counts as success.
        options = ParseChartCommandLine(argc, argv);
        if (!options)
            return kWritten;
    } catch (const UsageError& error) {
        std::fprintf(stderr, "skimlet chart: %s\n", error.message.c_str());
        std::fprintf(stderr, "Try 'skimlet chart --help' for more information.\n");
        return kFailed;
    }
    // The chart is drawn into a file, never shown: no display needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Set, like the platform above, before QApplication is built, since its constructor reads the
    // platform and may already print notes.
    qInstallMessageHandler(QuietQt);
    QApplication app(argc, argv);
    try {
        Draw(*options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "skimlet chart: %s\n", error.what());
        return kFailed;
    }
    return kWritten;
}

} // namespace cli

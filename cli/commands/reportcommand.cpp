/*
 * Turns the arguments into options, opens the database for reading and hands it to WriteReport
 * with the output directory and the decimal mark. Parsing has its own try block because only a
 * usage error should point to --help; failures in either block end in status 2.
 */
#include "cli/commands/reportcommand.h"

#include "cli/commands/historyoptions.h"
#include "cli/options.h"
#include "history/historydb.h"
#include "history/report.h"

#include <cstdio>
#include <stdexcept>

namespace cli {

int ReportMain(int argc, char** argv)
{
    constexpr int kWritten = 0;
    constexpr int kFailed = 2;
    std::optional<ReportCommandOptions> options;
    try {
        options = ParseReportCommandLine(argc, argv);
        // Empty options mean that help was printed, which counts as success.
        if (!options)
            return kWritten;
    } catch (const UsageError& error) {
        std::fprintf(stderr, "skimlet report: %s\n", error.message.c_str());
        std::fprintf(stderr, "Try 'skimlet report --help' for more information.\n");
        return kFailed;
    }
    try {
        HistoryDb db(options->db, HistoryDb::Access::Read);
        ReportOptions report;
        report.mark = options->mark;
        WriteReport(db, options->output, report);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "skimlet report: %s\n", error.what());
        return kFailed;
    }
    return kWritten;
}

} // namespace cli

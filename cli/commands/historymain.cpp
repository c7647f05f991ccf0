// skimlet-history: what skimlet history runs, so that only it and the runs
// with --history load Qt SQL. skimlet report runs it too.
#include "cli/commands/historycommand.h"
#include "cli/commands/reportcommand.h"

#include <string_view>

int main(int argc, char** argv)
{
    if (argc > 1 && std::string_view(argv[1]) == "report")
        return cli::ReportMain(argc, argv);
    return cli::HistoryMain(argc, argv);
}

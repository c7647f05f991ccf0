// skimlet-history: what skimlet history runs, so that only it and the runs
// with --history load Qt SQL.
#include "cli/commands/historycommand.h"

int main(int argc, char** argv)
{
    return cli::HistoryMain(argc, argv);
}

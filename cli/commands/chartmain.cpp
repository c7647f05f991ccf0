// skimlet-chart: what skimlet chart runs, so that only charts load Qt's
// widgets and charts.
#include "cli/commands/chartcommand.h"

int main(int argc, char** argv)
{
    return cli::ChartMain(argc, argv);
}

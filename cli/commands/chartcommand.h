// skimlet chart DB --item N -o FILE.png|.svg: an item's numbers over time.
#pragma once

namespace cli {

// Runs "skimlet chart ..." (argv[1] is "chart") and returns the exit status:
// 0 written, 2 usage, database, an item without numbers, or the file.
int ChartMain(int argc, char** argv);

} // namespace cli

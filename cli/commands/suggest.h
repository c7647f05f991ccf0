// skimlet suggest: the three markers for a value seen in a page.
#pragma once

namespace cli {

// Runs "skimlet suggest ..." (argv[1] is "suggest") and returns the exit
// status: 0 markers found, 1 none (absent, ambiguous, page failed), 2 usage.
int SuggestMain(int argc, char** argv);

} // namespace cli

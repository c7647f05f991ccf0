// The options skimlet takes and its help text; options.cpp reads and checks
// what was given.
#pragma once

class QCommandLineParser;

namespace cli {

void DeclareOptions(QCommandLineParser& parser);

// --help: the options, then what the output, exit status and environment are.
void PrintHelp(const QCommandLineParser& parser);

} // namespace cli

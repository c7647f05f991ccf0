// The options skimlet takes and its help text; options.cpp reads and checks
// what was given.
#pragma once

#include <span>
#include <string_view>

class QCommandLineParser;

namespace cli {

// The commands of skimlet NAME, which main.cpp dispatches and --help lists.
struct Subcommand
{
    std::string_view name;
    std::string_view arguments;
    std::string_view summary;
};

std::span<const Subcommand> Subcommands();

void DeclareOptions(QCommandLineParser& parser);

// --help: the options, then what the output, exit status and environment are.
void PrintHelp(const QCommandLineParser& parser);

} // namespace cli

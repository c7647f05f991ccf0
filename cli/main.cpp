// skimlet: a collection run over a stored collector design, or over items
// given on the command line, printing what each item reported.
#include "browser/browser.h"
#include "cli/application.h"
#include "cli/commands/suggest.h"
#include "cli/extras.h"
#include "cli/job.h"
#include "cli/options.h"
#include "cli/optiontable.h"
#include "cli/parts/workdir.h"
#include "cli/state.h"
#include "cli/statelock.h"
#include "cli/watch.h"

#include <QScopeGuard>

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

constexpr int kAllValues = 0;
constexpr int kSomeWithout = 1;
constexpr int kBadUsage = 2;

// skimlet chart is skimlet-chart beside this binary, which alone loads Qt's
// widgets and charts, and skimlet history is skimlet-history, which alone
// loads Qt SQL (as does skimlet report): every other run starts without them.
int RunBeside(const char* binary, char** argv)
{
    const char* command = argv[1];
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string path = (self.parent_path() / ("skimlet-" + std::string(binary))).string();
    if (!error)
        execv(path.c_str(), argv);
    std::fprintf(stderr, "skimlet %s: cannot run %s: %s\n", command, path.c_str(),
                 std::strerror(error ? error.value() : errno));
    return kBadUsage;
}

// The option a run loads the command's module for, to name when it cannot.
const char* ExtrasOption(const cli::Options& options)
{
    if (options.history)
        return "--history";
    if (options.acting.text)
        return "--text";
    return options.acting.when.empty() ? "--number" : "--when";
}

} // namespace

int main(int argc, char** argv)
{
    // Other commands (skimlet NAME ...) are dispatched here, before the
    // collector's own application object and options; the table that --help
    // lists names them all. suggest runs in this process, the others beside it
    // (report in skimlet-history, which has the database).
    for (const cli::Subcommand& command : cli::Subcommands())
        if (argc > 1 && argv[1] == command.name)
            return command.name == "suggest"
                       ? cli::SuggestMain(argc, argv)
                       : RunBeside(command.name == "report" ? "history"
                                                            : std::string(command.name).c_str(),
                                   argv);

    // As a Qt application object would, and as curl does: the user's locale,
    // which libcurl needs to convert international host names.
    std::setlocale(LC_ALL, "");
    cli::Application::setApplicationName("skimlet");
    cli::Application::setApplicationVersion(SKIMLET_VERSION);

    std::optional<cli::Options> options;
    cli::Job job;
    // Held until the command ends: its state is its alone meanwhile.
    std::optional<cli::StateLock> stateLock;
    std::optional<cli::State> state;
    std::unique_ptr<cli::HistoryStore> history;
    try {
        options = cli::ParseCommandLine(argc, argv);
        if (!options)
            return kAllValues;
        job = cli::ReadJob(*options);
        for (const std::string& warning : cli::EmptyMarkerWarnings(*options, job))
            std::fprintf(stderr, "skimlet: %s\n", warning.c_str());
        job.TakePassword();
        if (options->stateFile) {
            const QString& file = *options->stateFile;
            stateLock.emplace(file, options->stateWait, [&file](pid_t holder) {
                std::fprintf(
                    stderr, "skimlet: waiting for --state %s, in use by %s\n", qPrintable(file),
                    holder > 0 ? ("process " + std::to_string(holder)).c_str() : "another process");
            });
            state = cli::State::Load(file);
        }
        const bool reading = options->acting.text || options->acting.number;
        if (options->history || reading) {
            const cli::Extras* extras = nullptr;
            try {
                extras = &cli::LoadExtras();
            } catch (const std::runtime_error& error) {
                std::fprintf(stderr, "skimlet: %s: %s\n", ExtrasOption(*options), error.what());
                return kBadUsage;
            }
            if (reading)
                job.pages = &extras->pages;
            // Opened, and checked to take a write, before anything is fetched;
            // with a --state, a server that is away gets the run later (the
            // spool beside the state keeps it).
            if (options->history)
                history = extras->openHistory(*options->history, options->keepDays,
                                              options->stateFile.has_value());
        }
    } catch (const cli::HistoryError& error) {
        std::fprintf(stderr, "skimlet: --history %s\n", error.what());
        return kBadUsage;
    } catch (const cli::UsageError& error) {
        std::fprintf(stderr, "skimlet: %s\n", error.message.c_str());
        if (!options)
            std::fprintf(stderr, "Try 'skimlet --help' for more information.\n");
        return kBadUsage;
    }

    // Only a worker's run needs the application object, for its event loop; a
    // run on this thread starts faster without it. The children of --jobs
    // make their own, so that this process forks them with one thread.
    std::optional<cli::Application> app;
    if (options->threaded && options->division.jobs == 1)
        app.emplace(argc, argv);
    try {
        const cli::PrivateWorkDir workDir(options->watch.has_value());
        // A signal that ends the command ends the browser's process group
        // first; the browser goes before the directory that holds its profile.
        cli::TrackBrowsers();
        const auto shutdown = qScopeGuard([] { browser::Shutdown(); });
        return cli::CollectAndReport(*options, job, std::move(state), std::move(history));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "skimlet: %s\n", error.what());
        return kSomeWithout;
    }
}

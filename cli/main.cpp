// skimlet: one collection run over a stored collector design, or over items
// given on the command line, printing what each item reported.
#include "cli/jobs.h"
#include "cli/password.h"
#include "cli/report.h"
#include "cli/selection.h"
#include "framework/application.h"
#include "framework/design.h"
#include "framework/exceptions.h"
#include "skimlet/skimlet.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kAllValues = 0;
constexpr int kSomeWithout = 1;
constexpr int kBadUsage = 2;

const char* const kEpilogue = R"(
Output:
  One line per item that reported, in the order of the events:
    INDEX<TAB>ok<TAB>VALUE     the value; tab, CR, LF and backslash are written
                               as \t, \r, \n and \\, every other byte as it is
    INDEX<TAB>error<TAB>CODE   -1 when the URL cannot be opened, otherwise the
                               HTTP status (300 or above)
  INDEX counts items from 0. An item that reports nothing prints nothing.
  With --json, one object per line instead:
    {"index":0,"url":"...","status":"ok","value":"..."}
    {"index":1,"url":"...","status":"error","code":404}
  A URL or value that is valid UTF-8 is a JSON string; any other is written
  as {"bytes":"BASE64"}, the base64 of its exact bytes (the form a stored
  design uses).

Exit status:
  0  every item has a value
  1  some page failed or some item found no value (a summary goes to stderr),
     or a part of --jobs did not run to its end (named on stderr)
  2  bad usage, or a design that cannot be read; nothing is fetched

Jobs and shards:
  --jobs N runs the items in N child processes at once, each over its own part
  (items in a row with the same URL stay together, so a page is still fetched
  once); the output, summary and exit status are those of a run without it.
  --shard K/N runs only the items whose URL's host falls to shard K of N (by a
  hash that is the same on every machine), so one site stays on one machine.
  INDEX stays the item's place in the whole design: the lines of all N shards,
  ordered by INDEX, are the output of the whole run.

Environment:
  SKIMLET_PASSWORD  the proxy password for --user or the design's ProxyUserID;
                    when unset it is asked for on the terminal, without echo
  http_proxy, https_proxy, no_proxy  used when no proxy is given

Files:
  dump.htm  in the current directory holds each page during the run; a file
            of that name is replaced, and removed at the end.
)";

// A reason to stop before anything is fetched.
struct UsageError
{
    std::string message;
};

struct ItemWords
{
    std::string url, first, from, to;
};

struct Options
{
    std::optional<QString> design;
    std::vector<ItemWords> items;
    std::optional<std::string> proxy;
    std::optional<std::string> user;
    bool json = false;
    bool threaded = false;
    bool progress = false;
    cli::Division division;
};

// A failure that leaves a background run reaches the application object.
class Application : public QCoreApplication, public framework::ExceptionHandler
{
public:
    Application(int& argc, char** argv, std::optional<std::string>& runError)
        : QCoreApplication(argc, argv), m_runError(runError)
    {}
    void ShowException(const std::exception& error) override { m_runError = error.what(); }

private:
    std::optional<std::string>& m_runError;
};

// QCommandLineParser gives an option one value and an item needs four: each
// "--item URL FIRST FROM TO" is taken out here, its words kept as the exact
// bytes given, and only "--item=N" is left for the parser.
QStringList TakeItems(int argc, char** argv, std::vector<ItemWords>& items)
{
    QStringList arguments;
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!optionsEnded && argument == "--item") {
            if (argc - i <= 4)
                throw UsageError{"--item needs four values: URL FIRST FROM TO"};
            items.push_back({argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4]});
            arguments << QStringLiteral("--item=%1").arg(items.size());
            i += 4;
            continue;
        }
        if (!optionsEnded && argument.starts_with("--item="))
            throw UsageError{"--item takes four separate values: URL FIRST FROM TO"};
        optionsEnded = optionsEnded || argument == "--";
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

// Returns the options, or none when help or the version was printed.
std::optional<Options> ParseCommandLine(int argc, char** argv)
{
    Options options;
    const QStringList arguments = TakeItems(argc, argv, options.items);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Runs one collection over a stored collector design (a TSkimlet in JSON)\n"
        "or over the items given with --item, and prints what each item reported.");
    // Not addHelpOption: it offers --help-all for Qt's own options, which this has none of.
    const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
    const QCommandLineOption json("json", "Print JSON objects, one per line.");
    const QCommandLineOption threaded(
        "threaded", "Collect on a worker thread (ThreadCollect) and wait for its end.");
    const QCommandLineOption item("item",
                                  "An item: its page and three markers. Repeatable; "
                                  "instead of a design.",
                                  "URL FIRST FROM TO");
    const QCommandLineOption proxy("proxy", "Go through this proxy.", "HOST:PORT");
    const QCommandLineOption user(
        "user", "Put NAME and the password into http:// URLs; see SKIMLET_PASSWORD.", "NAME");
    const QCommandLineOption progress(
        "progress", "Report each item as it is scanned on stderr (a bar on a terminal).");
    parser.addOptions({help, version, json, threaded, item, proxy, user, progress});
    parser.addOptions(cli::DivisionOptions());
    parser.addPositionalArgument("design", "A stored collector design.", "[DESIGN.json]");

    if (!parser.parse(arguments))
        throw UsageError{parser.errorText().toStdString()};
    if (parser.isSet(help)) {
        // Usage names the program, not the path it was started by.
        QString text = parser.helpText();
        text.replace(0, text.indexOf(" [options]"), "Usage: skimlet");
        std::printf("%s%s", qPrintable(text), kEpilogue);
        return std::nullopt;
    }
    if (parser.isSet(version)) {
        std::printf("skimlet %s\n", SKIMLET_VERSION);
        return std::nullopt;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        throw UsageError{"one design at most, got " + std::to_string(positional.size())};
    if (positional.size() == 1)
        options.design = positional.front();
    if (options.design && !options.items.empty())
        throw UsageError{"give a design or --item, not both"};
    if (!options.design && options.items.empty())
        throw UsageError{"give a design or at least one --item"};
    if (parser.isSet(proxy)) {
        // Caught here: a proxy the internet layer cannot use fails the whole
        // run without a word, which would read as pages without values.
        const QString value = parser.value(proxy);
        const qsizetype colon = value.lastIndexOf(':');
        bool isNumber = false;
        const int port = value.mid(colon + 1).toInt(&isNumber);
        if (colon <= 0 || !isNumber || port < 1 || port > 65535)
            throw UsageError{"--proxy needs HOST:PORT, got \"" + value.toStdString() + "\""};
        options.proxy = value.toStdString();
    }
    if (parser.isSet(user))
        options.user = parser.value(user).toLocal8Bit().toStdString();
    options.json = parser.isSet(json);
    options.threaded = parser.isSet(threaded);
    options.progress = parser.isSet(progress);
    if (const std::string error = cli::ReadDivision(parser, options.division); !error.empty())
        throw UsageError{error};
    return options;
}

void ReadDesign(const QString& fileName, TSkimlet& collector)
{
    const std::string name = fileName.toStdString();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError{name + ": cannot read: " + file.errorString().toStdString()};
    try {
        framework::ReadComponent(framework::ParseDesign(file.readAll()), &collector);
    } catch (const Exception& error) {
        // An unnamed collector leaves the property paths starting with a dot.
        const std::string_view what = error.Message();
        throw UsageError{name + ": " + std::string(what.starts_with('.') ? what.substr(1) : what)};
    }
}

void Configure(const Options& options, TSkimlet& collector)
{
    if (options.design)
        ReadDesign(*options.design, collector);
    for (const ItemWords& words : options.items) {
        TSkimletItem* item = collector.Data()->Add();
        item->SetURL(words.url);
        item->SetScanFirst(words.first);
        item->SetScanFrom(words.from);
        item->SetScanTo(words.to);
    }
    if (options.proxy)
        collector.SetProxy(*options.proxy);
    if (options.user)
        collector.SetProxyUserID(*options.user);
    // A password stored in the design serves unless the environment gives one.
    if (collector.ProxyUserID().empty() ||
        (!collector.ProxyPassword().empty() && !std::getenv(cli::kPasswordVariable)))
        return;
    const auto password = cli::ReadPassword(collector.ProxyUserID());
    if (!password)
        throw UsageError{std::string("a proxy user needs a password: set ") +
                         cli::kPasswordVariable + " or run on a terminal"};
    collector.SetProxyPassword(*password);
}

qsizetype ThreadCount()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// After OnCollectDone the worker destroys itself and ends its thread, which
// nothing can join. Returning first would tear down the process's statics
// under its thread-local clean-up, so wait for the thread to be gone; a
// second at most, should some other thread have come to stay.
void AwaitWorkerEnd(qsizetype threadsBefore)
{
    const QDeadlineTimer deadline(1000);
    while (ThreadCount() > threadsBefore && !deadline.hasExpired())
        QThread::usleep(200);
}

std::vector<std::string> URLs(const TSkimlet& collector)
{
    std::vector<std::string> urls;
    for (std::int32_t i = 0; i < collector.Data()->Count(); ++i)
        urls.push_back(collector.Data()->Items(i)->URL());
    return urls;
}

// Items of other shards are neither run nor counted.
void LeaveOutOthers(const cli::Plan& plan, cli::Report& report, std::size_t count)
{
    std::vector<bool> planned(count);
    for (const cli::ItemRange& run : plan.runs)
        std::fill(planned.begin() + run.first, planned.begin() + run.end, true);
    for (std::size_t i = 0; i < count; ++i)
        if (!planned[i])
            report.LeaveOut(static_cast<std::int32_t>(i));
}

} // namespace

int main(int argc, char** argv)
{
    // As a Qt application object would, and as curl does: the user's locale,
    // which libcurl needs to convert international host names.
    std::setlocale(LC_ALL, "");
    Application::setApplicationName("skimlet");
    Application::setApplicationVersion(SKIMLET_VERSION);

    std::optional<std::string> runError;
    std::optional<Application> app; // outlives the collector, as its threads need
    std::optional<Options> options;
    std::optional<TSkimlet> collector;
    try {
        options = ParseCommandLine(argc, argv);
        if (!options)
            return kAllValues;
        Configure(*options, collector.emplace(nullptr));
    } catch (const UsageError& error) {
        std::fprintf(stderr, "skimlet: %s\n", error.message.c_str());
        if (!options)
            std::fprintf(stderr, "Try 'skimlet --help' for more information.\n");
        return kBadUsage;
    }

    const std::vector<std::string> urls = URLs(*collector);
    const cli::Plan plan = cli::MakePlan(urls, options->division);
    // Only a worker's run needs the application object, for its event loop. A
    // run on this thread without one processes no events during its
    // downloads, and starts faster.
    if (options->threaded && plan.parts.size() <= 1)
        app.emplace(argc, argv, runError);
    cli::Report report(stdout, options->json, urls);
    LeaveOutOthers(plan, report, urls.size());
    cli::ProgressMeter meter(stderr, urls, isatty(STDERR_FILENO) != 0);
    const cli::RunEvents events{[&](std::int32_t i) {
                                    report.Scanned(i);
                                    if (options->progress)
                                        meter.Scanning(i);
                                },
                                // An output line on a terminal would land behind the bar, so
                                // the bar goes first.
                                [&](std::int32_t i, const std::string& value) {
                                    meter.Clear();
                                    report.Value(i, value);
                                },
                                [&](std::int32_t i, std::int32_t code) {
                                    meter.Clear();
                                    report.Error(i, code);
                                }};
    const auto collect = [&] {
        if (options->threaded) {
            collector->SetOnCollectDone([](TObject*) { QCoreApplication::exit(0); });
            const qsizetype threadsBefore = ThreadCount();
            collector->ThreadCollect();
            Application::exec();
            AwaitWorkerEnd(threadsBefore);
        } else {
            collector->Collect();
        }
    };

    std::vector<std::string> partFailures;
    try {
        if (plan.parts.size() > 1) {
            // In each child of --jobs: its part, its events written for the parent.
            const auto runPart = [&](std::size_t k) {
                if (options->threaded)
                    app.emplace(argc, argv, runError);
                cli::PartWriter writer(stdout);
                try {
                    cli::RunSelection(*collector, plan.parts[k], collect, writer.Events());
                } catch (const std::exception& error) {
                    runError = error.what();
                }
                return writer.Finish(runError);
            };
            cli::PartsOutcome outcome = cli::RunParts(plan, runPart, events);
            if (outcome.runError)
                runError = outcome.runError;
            partFailures = std::move(outcome.failures);
        } else {
            cli::RunSelection(*collector, plan.runs, collect, events);
        }
    } catch (const std::exception& error) {
        runError = error.what();
    }
    meter.Clear();

    int status = kAllValues;
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "skimlet: cannot write the output\n");
        status = kSomeWithout;
    }
    if (runError) {
        std::fprintf(stderr, "skimlet: the run stopped: %s\n", runError->c_str());
        status = kSomeWithout;
    }
    for (const std::string& failure : partFailures) {
        std::fprintf(stderr, "skimlet: %s\n", failure.c_str());
        status = kSomeWithout;
    }
    if (!report.AllValues()) {
        std::fprintf(stderr, "skimlet: %s\n", report.Summary().c_str());
        status = kSomeWithout;
    }
    return status;
}

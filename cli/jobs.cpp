#include "cli/jobs.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string_view>

namespace cli {
namespace {

constexpr int kMaxJobs = 64;
constexpr int kMaxShards = 1 << 20;
constexpr const char* kPasswordVariable = "SKIMLET_PASSWORD";

// A count or index as the user wrote it: digits only, no sign or blanks.
std::optional<int> Number(const QString& text, int max)
{
    if (text.isEmpty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int value = text.toInt();
    return value <= max ? std::optional(value) : std::nullopt;
}

// "K/N" with 0 <= K < N.
bool ReadFraction(const QString& text, int& index, int& count)
{
    const QStringList words = text.split('/');
    if (words.size() != 2)
        return false;
    const auto k = Number(words[0], kMaxShards);
    const auto n = Number(words[1], kMaxShards);
    if (!k || !n || *n < 1 || *k >= *n)
        return false;
    index = *k;
    count = *n;
    return true;
}

std::string Quoted(const QString& text)
{
    std::string quoted(1, '"');
    quoted += text.toStdString();
    return quoted += '"';
}

// The line form of a child's events:
//   P INDEX             scanned
//   D INDEX BASE64      a value
//   E INDEX CODE        a failed page
//   X BASE64            the run stopped on this error
//   .                   the run has ended; always the last line
std::string Base64(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

struct Child
{
    std::unique_ptr<QProcess> process;
    QByteArray pending;  // output not yet replayed
    bool over = false;   // exited, or never started
    bool ended = false;  // its last line arrived
    bool broken = false; // wrote something else; no longer read
    std::string failure;
};

class Replay
{
public:
    Replay(const Plan& plan, const RunEvents& events, PartsOutcome& outcome)
        : m_plan(plan), m_events(events), m_outcome(outcome)
    {}

    // Replays the complete lines that part k has written so far.
    void Lines(std::size_t k, Child& child)
    {
        if (child.broken)
            return;
        qsizetype start = 0;
        for (qsizetype end; !child.ended && (end = child.pending.indexOf('\n', start)) >= 0;
             start = end + 1) {
            if (!Line(k, QByteArray::fromRawData(child.pending.constData() + start, end - start),
                      child)) {
                child.failure = "it wrote a line that is not an event";
                child.broken = true;
                child.pending.clear();
                child.process->kill();
                return;
            }
        }
        child.pending.remove(0, start);
    }

private:
    bool Line(std::size_t k, const QByteArray& line, Child& child)
    {
        if (line == ".") {
            child.ended = true;
            return true;
        }
        const QList<QByteArray> words = line.split(' ');
        const char kind = words[0].size() == 1 ? words[0][0] : '?';
        if (kind == 'X' && words.size() == 2) {
            m_outcome.runError = QByteArray::fromBase64(words[1]).toStdString();
            return true;
        }
        bool isNumber = false;
        const std::int32_t index = words.size() >= 2 ? words[1].toInt(&isNumber) : -1;
        if (!isNumber || !InPart(k, index))
            return false;
        if (kind == 'P' && words.size() == 2) {
            m_events.scanned(index);
        } else if (kind == 'D' && words.size() == 3) {
            m_events.value(index, QByteArray::fromBase64(words[2]).toStdString());
        } else if (kind == 'E' && words.size() == 3) {
            const std::int32_t code = words[2].toInt(&isNumber);
            if (!isNumber)
                return false;
            m_events.error(index, code);
        } else {
            return false;
        }
        return true;
    }

    // The runs of a part are in item order.
    bool InPart(std::size_t k, std::int32_t index) const
    {
        const auto& runs = m_plan.parts[k];
        const auto after =
            std::upper_bound(runs.begin(), runs.end(), index,
                             [](std::int32_t i, const ItemRange& run) { return i < run.first; });
        return after != runs.begin() && index < std::prev(after)->end;
    }

    const Plan& m_plan;
    const RunEvents& m_events;
    PartsOutcome& m_outcome;
};

std::string PartName(const Plan& plan, std::size_t k)
{
    const auto& runs = plan.parts[k];
    return "part " + std::to_string(k + 1) + " of " + std::to_string(plan.parts.size()) +
           " (items " + std::to_string(runs.front().first) + " to " +
           std::to_string(runs.back().end - 1) + ")";
}

} // namespace

QList<QCommandLineOption> DivisionOptions()
{
    QCommandLineOption part("part", "A child's part of the items.", "K/N");
    part.setFlags(QCommandLineOption::HiddenFromHelp);
    return {
        {"jobs", "Fetch with N child processes at once, each over its own part of the items.", "N",
         "1"},
        {"shard", "Run only shard K (from 0) of N: the items whose host falls to it.", "K/N"},
        {"shard-index-env", "Take the K of --shard from this environment variable.", "VAR"},
        {"shards", "The N of --shard, with --shard-index-env.", "N"},
        part,
    };
}

std::string ReadDivision(const QCommandLineParser& parser, Division& division)
{
    const QString jobs = parser.value("jobs");
    const auto count = Number(jobs, kMaxJobs);
    if (!count || *count < 1)
        return "--jobs needs a number from 1 to " + std::to_string(kMaxJobs) + ", got " +
               Quoted(jobs);
    division.jobs = *count;

    const bool fromEnvironment = parser.isSet("shard-index-env");
    if (parser.isSet("shard") && (fromEnvironment || parser.isSet("shards")))
        return "give --shard K/N or --shard-index-env VAR --shards N, not both";
    if (fromEnvironment != parser.isSet("shards"))
        return "--shard-index-env and --shards go together";
    if (parser.isSet("shard") &&
        !ReadFraction(parser.value("shard"), division.shardIndex, division.shardCount))
        return "--shard needs K/N with K from 0 to N - 1, got " + Quoted(parser.value("shard"));
    if (fromEnvironment) {
        const QString name = parser.value("shard-index-env");
        const auto shards = Number(parser.value("shards"), kMaxShards);
        if (!shards || *shards < 1)
            return "--shards needs a number from 1 to " + std::to_string(kMaxShards) + ", got " +
                   Quoted(parser.value("shards"));
        const char* value = std::getenv(name.toLocal8Bit().constData());
        if (!value)
            return "--shard-index-env: " + name.toStdString() + " is not set";
        const auto index = Number(QString::fromLocal8Bit(value), kMaxShards);
        if (!index || *index >= *shards)
            return "--shard-index-env: " + name.toStdString() + " is " + Quoted(value) +
                   ", not a shard from 0 to " + std::to_string(*shards - 1);
        division.shardIndex = *index;
        division.shardCount = *shards;
    }
    if (parser.isSet("part")) {
        int part = 0;
        if (!ReadFraction(parser.value("part"), part, division.jobs))
            return "--part needs K/N, got " + Quoted(parser.value("part"));
        division.part = part;
    }
    return {};
}

Plan MakePlan(const std::vector<std::string>& urls, const Division& division)
{
    Plan plan;
    plan.runs = SameURLRuns(urls);
    if (division.shardCount > 1)
        plan.runs = ShardRuns(plan.runs, urls, division.shardIndex, division.shardCount);
    plan.parts = SplitRuns(plan.runs, division.jobs);
    if (division.part) {
        const auto k = static_cast<std::size_t>(*division.part);
        plan.runs = k < plan.parts.size() ? plan.parts[k] : std::vector<ItemRange>{};
        plan.parts = {plan.runs};
    }
    return plan;
}

RunEvents PartWriter::Events()
{
    return {
        [this](std::int32_t index) { Line("P " + std::to_string(index)); },
        [this](std::int32_t index, const std::string& value) {
            Line("D " + std::to_string(index) + " " + Base64(value));
        },
        [this](std::int32_t index, std::int32_t code) {
            Line("E " + std::to_string(index) + " " + std::to_string(code));
        },
    };
}

void PartWriter::Line(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out); // the parent replays the first part while it runs
}

bool PartWriter::Finish(const std::optional<std::string>& runError)
{
    if (runError)
        Line("X " + Base64(*runError));
    Line(".");
    return std::ferror(m_out) == 0;
}

PartsOutcome RunParts(const Plan& plan, const Division& division, const ChildSetup& setup,
                      const RunEvents& events)
{
    PartsOutcome outcome;
    // 0700, removed with everything in it when this returns.
    const QTemporaryDir dir(QDir::tempPath() + "/skimlet-XXXXXX");
    QFile design(dir.filePath("items.json"));
    if (!dir.isValid() || !design.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        design.write(setup.design) != setup.design.size() || !design.flush()) {
        outcome.failures.push_back(
            "no part ran: cannot write into a temporary directory: " +
            (dir.isValid() ? design.errorString() : dir.errorString()).toStdString());
        return outcome;
    }
    design.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (setup.password)
        environment.insert(kPasswordVariable, QString::fromLocal8Bit(setup.password->c_str()));

    std::vector<Child> children(plan.parts.size());
    std::size_t current = 0; // the part being replayed; those before it are done
    bool done = false;
    QEventLoop loop;
    Replay replay(plan, events, outcome);
    const auto advance = [&] {
        while (current < children.size()) {
            Child& child = children[current];
            if (!outcome.runError)
                replay.Lines(current, child);
            if (!child.over)
                return;
            if (!child.ended && !outcome.runError)
                outcome.failures.push_back(PartName(plan, current) +
                                           " did not run to its end: " + child.failure);
            if (outcome.runError) // a single run would have stopped here
                for (Child& later : children)
                    if (!later.over)
                        later.process->kill();
            ++current;
        }
        done = true;
        loop.quit();
    };

    for (std::size_t k = 0; k < children.size(); ++k) {
        Child& child = children[k];
        const QString work = dir.filePath(QStringLiteral("part-%1").arg(k));
        QDir().mkdir(work, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QStringList arguments = {"--part", QStringLiteral("%1/%2").arg(k).arg(division.jobs)};
        if (division.shardCount > 1)
            arguments << "--shard"
                      << QStringLiteral("%1/%2").arg(division.shardIndex).arg(division.shardCount);
        arguments << setup.arguments << "--" << design.fileName();

        child.process = std::make_unique<QProcess>();
        QProcess* process = child.process.get();
        process->setProgram(QCoreApplication::applicationFilePath());
        process->setArguments(arguments);
        process->setWorkingDirectory(work);
        process->setProcessEnvironment(environment);
        process->setStandardInputFile(QProcess::nullDevice());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A child outlives no parent: an interrupted command leaves no fetches behind.
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        QObject::connect(process, &QProcess::readyReadStandardOutput, [&child, &advance] {
            child.pending += child.process->readAllStandardOutput();
            advance();
        });
        QObject::connect(
            process, &QProcess::errorOccurred, [&child, &advance](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart)
                    return;
                child.failure = "cannot start: " + child.process->errorString().toStdString();
                child.over = true;
                advance();
            });
        QObject::connect(process, &QProcess::finished,
                         [&child, &advance](int code, QProcess::ExitStatus status) {
                             child.pending += child.process->readAllStandardOutput();
                             if (child.failure.empty())
                                 child.failure =
                                     status == QProcess::CrashExit
                                         ? "it was killed or crashed"
                                         : "it ended with status " + std::to_string(code);
                             child.over = true;
                             advance();
                         });
        process->start();
    }
    if (!done)
        loop.exec();
    return outcome;
}

} // namespace cli

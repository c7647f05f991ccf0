/*
 * Turns waiting history runs into one compact JSON file and back. WriteSpool builds an object with
 * a format marker and an array of runs, each holding its outcomes as made by WriteRow; ReadSpool
 * checks the same shape and rebuilds the rows through ReadRow. Reading is all or nothing: one
 * malformed run or outcome refuses the whole file, so a caller never gets part of it.
 */
#include "cli/sinks/historyspool.h"

#include "framework/exceptions.h"
#include "framework/replacefile.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace cli {
namespace {

// Stored under "skimlet-spool" and compared on reading, so a file with another number is refused.
constexpr int kFormat = 1;

QJsonValue Text(const std::string& text)
{
    return QString::fromStdString(text);
}

// Optional fields are left out when unset, and ReadRow takes a missing key as unset again. A value
// that is set but empty is written as an empty string and so stays distinct from no value.
QJsonObject WriteRow(const HistoryRow& row)
{
    QJsonObject object{{"item", row.item}, {"url", Text(row.url)}, {"status", Text(row.status)}};
    if (row.code)
        object.insert("code", *row.code);
    if (!row.reason.empty())
        object.insert("reason", Text(row.reason));
    // The value's bytes as they are: they need not be text.
    if (row.value)
        object.insert("value",
                      QString::fromLatin1(QByteArray::fromStdString(*row.value).toBase64()));
    if (row.text)
        object.insert("text", Text(*row.text));
    if (row.number)
        object.insert("number", *row.number);
    return object;
}

std::optional<HistoryRow> ReadRow(const QJsonObject& object)
{
    // Only these three fields are required; without one of them the row is no outcome and the
    // caller refuses the file.
    if (!object.value("item").isDouble() || !object.value("url").isString() ||
        !object.value("status").isString())
        return std::nullopt;
    HistoryRow row;
    row.item = object.value("item").toInt();
    row.url = object.value("url").toString().toStdString();
    row.status = object.value("status").toString().toStdString();
    if (object.value("code").isDouble())
        row.code = object.value("code").toInt();
    row.reason = object.value("reason").toString().toStdString();
    if (object.value("value").isString())
        row.value =
            QByteArray::fromBase64(object.value("value").toString().toLatin1()).toStdString();
    if (object.value("text").isString())
        row.text = object.value("text").toString().toStdString();
    if (object.value("number").isDouble())
        row.number = object.value("number").toDouble();
    return row;
}

} // namespace

QString SpoolFileOf(const QString& stateFile)
{
    return stateFile + ".history-spool";
}

std::deque<HistoryRun> ReadSpool(const QString& fileName)
{
    QFile file(fileName);
    if (!file.exists())
        return {};
    const std::string name = fileName.toStdString();
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(name + ": cannot read: " + file.errorString().toStdString());
    // Content that does not parse, an empty file included, gives an empty object. Its marker then
    // reads as 0, which is not kFormat, so the check below refuses it.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    const auto notSpool = [&] {
        return std::runtime_error(name + ": not a skimlet history spool; left as it is");
    };
    if (root.value("skimlet-spool").toInt() != kFormat || !root.value("runs").isArray())
        throw notSpool();
    std::deque<HistoryRun> runs;
    for (const QJsonValue& entry : root.value("runs").toArray()) {
        const QJsonObject object = entry.toObject();
        if (!object.value("time_ms").isDouble() || !object.value("outcomes").isArray())
            throw notSpool();
        // JSON numbers are doubles here, which hold whole milliseconds exactly up to 2^53, far
        // beyond present times. A missing shard reads as 0 and a missing shard count as 1, the
        // same as an undivided run.
        HistoryRun run{static_cast<qint64>(object.value("time_ms").toDouble()),
                       object.value("shard").toInt(),
                       object.value("shards").toInt(1),
                       {}};
        for (const QJsonValue& outcome : object.value("outcomes").toArray()) {
            auto row = ReadRow(outcome.toObject());
            if (!row)
                throw notSpool();
            run.outcomes.push_back(std::move(*row));
        }
        runs.push_back(std::move(run));
    }
    return runs;
}

void WriteSpool(const QString& fileName, const std::deque<HistoryRun>& runs)
{
    const QByteArray name = QFile::encodeName(fileName);
    if (runs.empty()) {
        // A file that is already gone is the wanted result, not an error.
        if (std::remove(name.constData()) != 0 && errno != ENOENT)
            throw std::runtime_error(fileName.toStdString() +
                                     ": cannot remove: " + std::strerror(errno));
        return;
    }
    QJsonArray array;
    for (const HistoryRun& run : runs) {
        QJsonArray outcomes;
        for (const HistoryRow& row : run.outcomes)
            outcomes.append(WriteRow(row));
        array.append(QJsonObject{{"time_ms", static_cast<double>(run.timeMs)},
                                 {"shard", run.shard},
                                 {"shards", run.shards},
                                 {"outcomes", outcomes}});
    }
    const QByteArray content =
        QJsonDocument(QJsonObject{{"skimlet-spool", kFormat}, {"runs", array}})
            .toJson(QJsonDocument::Compact);
    try {
        framework::ReplaceFile(name.toStdString(),
                               {content.constData(), static_cast<std::size_t>(content.size())});
    } catch (const EInOutError& error) {
        throw std::runtime_error(fileName.toStdString() +
                                 ": cannot write: " + std::strerror(error.ErrorCode()));
    }
}

} // namespace cli

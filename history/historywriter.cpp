#include "history/historywriter.h"

#include <QByteArray>
#include <QSqlQuery>
#include <QVariant>

namespace cli {
namespace {

constexpr qint64 kDayMs = 24LL * 3600 * 1000;

QVariant Bytes(const std::optional<std::string>& bytes)
{
    if (!bytes)
        return QVariant(QMetaType::fromType<QByteArray>());
    return QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
}

QVariant Text(const std::optional<std::string>& text)
{
    return text ? QVariant(QString::fromStdString(*text))
                : QVariant(QMetaType::fromType<QString>());
}

} // namespace

HistoryWriter::HistoryWriter(const QString& where, std::optional<int> keepDays)
    : m_db(where, HistoryDb::Access::Write), m_keepDays(keepDays)
{}

void HistoryWriter::Write(const HistoryRun& run)
{
    m_db.Begin();
    try {
        QSqlQuery insertRun = m_db.Prepare(
            "INSERT INTO skimlet_runs (time_ms, shard, shards) VALUES (?, ?, ?) RETURNING id");
        insertRun.addBindValue(run.timeMs);
        insertRun.addBindValue(run.shard);
        insertRun.addBindValue(run.shards);
        m_db.Exec(insertRun, "cannot write a run");
        if (!insertRun.next())
            throw HistoryError(m_db.Label().toStdString() + ": no number for the run");
        const qint64 id = insertRun.value(0).toLongLong();
        insertRun.finish();

        QSqlQuery insert = m_db.Prepare(
            "INSERT INTO skimlet_outcomes (run, item, url, status, code, reason, value, text, "
            "number) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (const HistoryRow& row : run.outcomes) {
            insert.bindValue(0, id);
            insert.bindValue(1, row.item);
            insert.bindValue(2, QString::fromStdString(row.url));
            insert.bindValue(3, QString::fromStdString(row.status));
            insert.bindValue(4,
                             row.code ? QVariant(*row.code) : QVariant(QMetaType::fromType<int>()));
            insert.bindValue(5, row.reason.empty() ? QVariant(QMetaType::fromType<QString>())
                                                   : QVariant(QString::fromStdString(row.reason)));
            insert.bindValue(6, Bytes(row.value));
            insert.bindValue(7, Text(row.text));
            insert.bindValue(8, row.number ? QVariant(*row.number)
                                           : QVariant(QMetaType::fromType<double>()));
            m_db.Exec(insert, "cannot write an outcome");
        }

        if (m_keepDays) {
            const qint64 before = run.timeMs - *m_keepDays * kDayMs;
            QSqlQuery outcomes = m_db.Prepare("DELETE FROM skimlet_outcomes WHERE run IN "
                                              "(SELECT id FROM skimlet_runs WHERE time_ms < ?)");
            outcomes.addBindValue(before);
            m_db.Exec(outcomes, "cannot remove old outcomes");
            QSqlQuery runs = m_db.Prepare("DELETE FROM skimlet_runs WHERE time_ms < ?");
            runs.addBindValue(before);
            m_db.Exec(runs, "cannot remove old runs");
        }
        m_db.Commit();
    } catch (...) {
        m_db.Rollback();
        throw;
    }
}

} // namespace cli

/*
 * Stores a run and its outcomes in one transaction and removes expired runs in the same one. Write
 * opens the connection when there is none, passes the work to Store and drops the connection on a
 * HistoryError. Store rolls back before the error reaches Write, so the connection is still there
 * for the rollback.
 */
#include "history/historywriter.h"

#include <QByteArray>
#include <QSqlQuery>
#include <QVariant>

namespace cli {
namespace {

constexpr qint64 kDayMs = 24LL * 3600 * 1000;

QVariant Bytes(const std::optional<std::string>& bytes)
{
    // A null of the column's type is bound, not an empty array, so that a missing value and an
    // empty one stay different in the database.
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

// The label is worked out before connecting, so Label() has an answer even while m_db is empty. A
// URL that does not parse therefore raises here, whatever `reach` says.
HistoryWriter::HistoryWriter(const QString& where, std::optional<int> keepDays, Reach reach)
    : m_where(where), m_label(HistoryDb::LabelOf(where)), m_keepDays(keepDays)
{
    try {
        m_db = std::make_unique<HistoryDb>(where, HistoryDb::Access::Write);
    } catch (const HistoryAway&) {
        // With Reach::Later only HistoryAway is swallowed, and m_db stays empty until Write tries
        // again. Any other HistoryError still leaves the constructor.
        if (reach == Reach::Now)
            throw;
    }
}

HistoryWriter::~HistoryWriter() = default;

void HistoryWriter::Write(const HistoryRun& run)
{
    try {
        if (!m_db)
            m_db = std::make_unique<HistoryDb>(m_where, HistoryDb::Access::Write);
        Store(*m_db, run);
    } catch (const HistoryError&) {
        // The connection may be dead (a server that restarted never answers
        // on it again): the next write starts afresh.
        m_db.reset();
        throw;
    }
}

void HistoryWriter::Store(HistoryDb& db, const HistoryRun& run) const
{
    db.Begin();
    try {
        QSqlQuery insertRun = db.Prepare(
            "INSERT INTO skimlet_runs (time_ms, shard, shards) VALUES (?, ?, ?) RETURNING id");
        insertRun.addBindValue(run.timeMs);
        insertRun.addBindValue(run.shard);
        insertRun.addBindValue(run.shards);
        db.Exec(insertRun, "cannot write a run");
        if (!insertRun.next())
            throw HistoryError(db.Label().toStdString() + ": no number for the run");
        const qint64 id = insertRun.value(0).toLongLong();
        // Ends the RETURNING query, whose result is still open after one next(), before other
        // statements run on the connection.
        insertRun.finish();

        QSqlQuery insert = db.Prepare(
            "INSERT INTO skimlet_outcomes (run, item, url, status, code, reason, value, text, "
            "number) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // The statement is prepared once and run per outcome. All nine places are bound again each
        // time, nulls included, so nothing carries over from the row before.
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
            db.Exec(insert, "cannot write an outcome");
        }

        if (m_keepDays) {
            // Age is counted from the run being written, not from the clock. With 30 days the
            // cutoff lies 2,592,000,000 ms before it, more than 32 bits hold, so kDayMs is 64-bit.
            // A run exactly at the cutoff stays.
            const qint64 before = run.timeMs - *m_keepDays * kDayMs;
            // Outcomes go first: they are found through their runs' times, which are gone once the
            // runs are deleted.
            QSqlQuery outcomes = db.Prepare("DELETE FROM skimlet_outcomes WHERE run IN "
                                            "(SELECT id FROM skimlet_runs WHERE time_ms < ?)");
            outcomes.addBindValue(before);
            db.Exec(outcomes, "cannot remove old outcomes");
            QSqlQuery runs = db.Prepare("DELETE FROM skimlet_runs WHERE time_ms < ?");
            runs.addBindValue(before);
            db.Exec(runs, "cannot remove old runs");
        }
        db.Commit();
    } catch (...) {
        db.Rollback();
        throw;
    }
}

} // namespace cli

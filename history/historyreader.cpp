#include "history/historyreader.h"

#include <QByteArray>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <algorithm>

namespace cli {

void ReadHistory(HistoryDb& db, const HistoryFilter& filter, HistoryOrder order,
                 const std::function<void(const HistoryRow&)>& row, HistoryColumns columns)
{
    // The statement is made of fixed pieces; every value is bound.
    QStringList conditions;
    if (filter.item)
        conditions << "o.item = ?";
    if (filter.url)
        conditions << "o.url = ?";
    if (filter.sinceMs)
        conditions << "r.time_ms >= ?";
    if (filter.untilMs)
        conditions << "r.time_ms <= ?";
    const bool all = columns == HistoryColumns::All;
    // A chart's rows are mostly numbers: their text and value stay unread,
    // and the status comes as a number, not as text to convert.
    QString sql =
        all ? "SELECT r.time_ms, r.id, r.shard, r.shards, o.item, o.url, o.status, "
              "o.code, o.reason, o.value, o.text, o.number "
            : "SELECT r.time_ms, r.id, o.item, "
              "CASE o.status WHEN 'ok' THEN 0 WHEN 'missing' THEN 1 ELSE 2 END, o.number, "
              "CASE WHEN o.number IS NULL THEN o.text END, "
              "CASE WHEN o.number IS NULL AND o.text IS NULL THEN o.value END ";
    sql += "FROM skimlet_outcomes o JOIN skimlet_runs r ON r.id = o.run";
    if (!conditions.isEmpty())
        sql += " WHERE " + conditions.join(" AND ");
    switch (order) {
    case HistoryOrder::ByTime:
        sql += " ORDER BY r.time_ms, o.item, r.id";
        break;
    case HistoryOrder::ByItem:
        sql += " ORDER BY o.item, r.time_ms, r.id";
        break;
    case HistoryOrder::ByRun:
        sql += " ORDER BY o.item, o.run"; // the order of the item index
        break;
    }

    QSqlQuery query = db.Prepare(sql);
    if (filter.item)
        query.addBindValue(*filter.item);
    if (filter.url)
        query.addBindValue(QString::fromStdString(*filter.url));
    if (filter.sinceMs)
        query.addBindValue(*filter.sinceMs);
    if (filter.untilMs)
        query.addBindValue(*filter.untilMs);
    db.Exec(query, "cannot read the history");

    const auto bytesAt = [&query](int column, std::optional<std::string>& out) {
        if (query.isNull(column)) {
            out.reset();
            return;
        }
        const QByteArray bytes = query.value(column).toByteArray();
        out.emplace(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    };
    HistoryRow out;
    while (query.next()) {
        out.timeMs = query.value(0).toLongLong();
        out.run = query.value(1).toLongLong();
        if (!all) {
            out.item = query.value(2).toInt();
            static const char* const kStatus[] = {"ok", "missing", "error"};
            out.status = kStatus[std::clamp(query.value(3).toInt(), 0, 2)];
            out.number = query.isNull(4) ? std::nullopt : std::optional(query.value(4).toDouble());
            out.text = query.isNull(5) ? std::nullopt
                                       : std::optional(query.value(5).toString().toStdString());
            bytesAt(6, out.value);
            row(out);
            continue;
        }
        out.shard = query.value(2).toInt();
        out.shards = query.value(3).toInt();
        out.item = query.value(4).toInt();
        out.url = query.value(5).toString().toStdString();
        out.status = query.value(6).toString().toStdString();
        out.code = query.isNull(7) ? std::nullopt : std::optional(query.value(7).toInt());
        out.reason = query.value(8).toString().toStdString();
        bytesAt(9, out.value);
        out.text = query.isNull(10) ? std::nullopt
                                    : std::optional(query.value(10).toString().toStdString());
        out.number = query.isNull(11) ? std::nullopt : std::optional(query.value(11).toDouble());
        row(out);
    }
}

std::string ReadUrl(HistoryDb& db, qint64 run, int item)
{
    QSqlQuery query = db.Prepare("SELECT url FROM skimlet_outcomes WHERE run = ? AND item = ?");
    query.addBindValue(run);
    query.addBindValue(item);
    db.Exec(query, "cannot read the history");
    return query.next() ? query.value(0).toString().toStdString() : std::string();
}

} // namespace cli

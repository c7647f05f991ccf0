#include "history/historyreader.h"

#include <QByteArray>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace cli {

void ReadHistory(HistoryDb& db, const HistoryFilter& filter, HistoryOrder order,
                 const std::function<void(const HistoryRow&)>& row)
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
    QString sql = "SELECT r.time_ms, r.id, r.shard, r.shards, o.item, o.url, o.status, o.code, "
                  "o.reason, o.value, o.text, o.number "
                  "FROM skimlet_outcomes o JOIN skimlet_runs r ON r.id = o.run";
    if (!conditions.isEmpty())
        sql += " WHERE " + conditions.join(" AND ");
    sql += order == HistoryOrder::ByTime ? " ORDER BY r.time_ms, o.item, r.id"
                                         : " ORDER BY o.item, r.time_ms, r.id";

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

    HistoryRow out;
    while (query.next()) {
        out.timeMs = query.value(0).toLongLong();
        out.run = query.value(1).toLongLong();
        out.shard = query.value(2).toInt();
        out.shards = query.value(3).toInt();
        out.item = query.value(4).toInt();
        out.url = query.value(5).toString().toStdString();
        out.status = query.value(6).toString().toStdString();
        out.code = query.isNull(7) ? std::nullopt : std::optional(query.value(7).toInt());
        out.reason = query.value(8).toString().toStdString();
        if (query.isNull(9)) {
            out.value.reset();
        } else {
            const QByteArray bytes = query.value(9).toByteArray();
            out.value.emplace(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        }
        out.text = query.isNull(10) ? std::nullopt
                                    : std::optional(query.value(10).toString().toStdString());
        out.number = query.isNull(11) ? std::nullopt : std::optional(query.value(11).toDouble());
        row(out);
    }
}

} // namespace cli

/*
 * Builds one SELECT from the filter, the order and the column set, runs it through a RowCursor and
 * hands the rows to the caller one at a time. The WHERE text and the list of bound values come
 * from two separate passes over the filter, which must agree. The column numbers in the read loop
 * belong to whichever of the two SELECTs was chosen. ReadUrl is a lookup of its own through the
 * connection's Prepare and Exec.
 */
#include "history/historyreader.h"

#include "history/rowcursor.h"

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

    // Each ? takes the next value, so these tests must stay in the order of the conditions above.
    // With only item and untilMs set, the text is "o.item = ? AND r.time_ms <= ?" and the list
    // holds the item, then the time.
    QVariantList values;
    if (filter.item)
        values << *filter.item;
    if (filter.url)
        values << QString::fromStdString(*filter.url);
    if (filter.sinceMs)
        values << *filter.sinceMs;
    if (filter.untilMs)
        values << *filter.untilMs;
    const std::unique_ptr<RowCursor> query =
        RowCursor::Run(db, sql, values, "cannot read the history");

    // A NULL has to clear the field, since the row object still holds what the row before left in
    // it.
    const auto bytesAt = [&query](int column, std::optional<std::string>& out) {
        if (query->IsNull(column))
            out.reset();
        else
            out = query->Bytes(column);
    };
    const auto numberAt = [&query](int column, std::optional<double>& out) {
        if (query->IsNull(column))
            out.reset();
        else
            out = query->Real(column);
    };
    // One object serves all rows, so a callback that keeps a row must copy it. In a chart read the
    // fields not selected keep their defaults.
    HistoryRow out;
    while (query->Next()) {
        out.timeMs = query->Integer(0);
        out.run = query->Integer(1);
        if (!all) {
            out.item = static_cast<int>(query->Integer(2));
            static const char* const kStatus[] = {"ok", "missing", "error"};
            // The number comes from the CASE in the chart's SELECT, whose values must match the
            // places in kStatus. The clamp keeps the index inside the table.
            out.status = kStatus[std::clamp<qint64>(query->Integer(3), 0, 2)];
            numberAt(4, out.number);
            bytesAt(5, out.text);
            bytesAt(6, out.value);
            row(out);
            continue;
        }
        out.shard = static_cast<int>(query->Integer(2));
        out.shards = static_cast<int>(query->Integer(3));
        out.item = static_cast<int>(query->Integer(4));
        out.url = query->Bytes(5);
        out.status = query->Bytes(6);
        out.code =
            query->IsNull(7) ? std::nullopt : std::optional(static_cast<int>(query->Integer(7)));
        out.reason = query->Bytes(8);
        bytesAt(9, out.value);
        bytesAt(10, out.text);
        numberAt(11, out.number);
        row(out);
    }
}

std::string ReadUrl(HistoryDb& db, qint64 run, int item)
{
    // An item has one outcome per run here: only the first row found is used. An empty result can
    // also mean that an empty URL was stored.
    QSqlQuery query = db.Prepare("SELECT url FROM skimlet_outcomes WHERE run = ? AND item = ?");
    query.addBindValue(run);
    query.addBindValue(item);
    db.Exec(query, "cannot read the history");
    return query.next() ? query.value(0).toString().toStdString() : std::string();
}

} // namespace cli

// The rows of a query on the history database, read forward one value at a
// time. On SQLite the values come straight from SQLite's own statement: Qt
// SQL copies every value of every row into a QVariant, which was most of the
// time of reading a large history. PostgreSQL is read through Qt SQL.
#pragma once

#include "history/historydb.h"

#include <QVariantList>

#include <memory>
#include <string>

namespace cli {

class RowCursor
{
public:
    // Prepares `sql` on `db`, binds `values` (int, qint64 or QString) to its
    // placeholders in order and runs it; raises HistoryError naming `what`.
    static std::unique_ptr<RowCursor> Run(HistoryDb& db, const QString& sql,
                                          const QVariantList& values, const char* what);

    virtual ~RowCursor() = default;

    // Moves to the next row; false after the last. Raises HistoryError when
    // the database fails on the way, so that a failure never reads as the end.
    virtual bool Next() = 0;

    // The current row's values by column, counted from 0.
    virtual bool IsNull(int column) const = 0;
    virtual qint64 Integer(int column) const = 0;
    virtual double Real(int column) const = 0;
    // Text in UTF-8, a blob as stored.
    virtual std::string Bytes(int column) const = 0;
};

} // namespace cli

#include "history/rowcursor.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

#include <memory>

namespace cli {
namespace {

class QtCursor : public RowCursor
{
public:
    QtCursor(HistoryDb& db, const QString& sql, const QVariantList& values, const char* what)
        : m_db(db), m_query(db.Prepare(sql)), m_what(what)
    {
        for (const QVariant& value : values)
            m_query.addBindValue(value);
        db.Exec(m_query, what);
    }

    bool Next() override
    {
        if (m_query.next())
            return true;
        if (m_query.lastError().isValid())
            m_db.Fail(m_what, m_query.lastError().text().simplified());
        return false;
    }
    bool IsNull(int column) const override { return m_query.isNull(column); }
    qint64 Integer(int column) const override { return m_query.value(column).toLongLong(); }
    double Real(int column) const override { return m_query.value(column).toDouble(); }
    std::string Bytes(int column) const override
    {
        const QByteArray bytes = m_query.value(column).toByteArray();
        return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }

private:
    HistoryDb& m_db;
    QSqlQuery m_query;
    const char* m_what;
};

// A statement of its own on the connection's SQLite handle; the connection
// (and its busy timeout) stays Qt SQL's.
class SqliteCursor : public RowCursor
{
public:
    SqliteCursor(HistoryDb& db, sqlite3* handle, const QString& sql, const QVariantList& values,
                 const char* what)
        : m_db(db), m_handle(handle), m_what(what)
    {
        const QByteArray text = sql.toUtf8();
        sqlite3_stmt* statement = nullptr;
        const int prepared = sqlite3_prepare_v2(handle, text.constData(),
                                                static_cast<int>(text.size()), &statement, nullptr);
        m_statement.reset(statement);
        if (prepared != SQLITE_OK)
            Fail();
        int at = 1;
        for (const QVariant& value : values) {
            const int status = value.typeId() == QMetaType::QString
                                   ? BindText(at, value.toString().toUtf8())
                                   : sqlite3_bind_int64(Statement(), at, value.toLongLong());
            if (status != SQLITE_OK)
                Fail();
            ++at;
        }
    }

    bool Next() override
    {
        switch (sqlite3_step(Statement())) {
        case SQLITE_ROW:
            return true;
        case SQLITE_DONE:
            return false;
        default:
            Fail();
        }
    }
    bool IsNull(int column) const override
    {
        return sqlite3_column_type(Statement(), column) == SQLITE_NULL;
    }
    qint64 Integer(int column) const override { return sqlite3_column_int64(Statement(), column); }
    double Real(int column) const override { return sqlite3_column_double(Statement(), column); }
    std::string Bytes(int column) const override
    {
        // The bytes first, then their count, as SQLite asks.
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(Statement(), column));
        return std::string(bytes ? bytes : "",
                           static_cast<std::size_t>(sqlite3_column_bytes(Statement(), column)));
    }

private:
    struct Finalize
    {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };

    sqlite3_stmt* Statement() const { return m_statement.get(); }
    int BindText(int at, const QByteArray& text)
    {
        return sqlite3_bind_text(Statement(), at, text.constData(), static_cast<int>(text.size()),
                                 SQLITE_TRANSIENT);
    }
    [[noreturn]] void Fail() const
    {
        m_db.Fail(m_what, QString::fromUtf8(sqlite3_errmsg(m_handle)));
    }

    HistoryDb& m_db;
    sqlite3* m_handle;
    const char* m_what;
    // Finalized also when the constructor fails.
    std::unique_ptr<sqlite3_stmt, Finalize> m_statement;
};

// The connection's own SQLite handle. Debian's Qt SQLite driver uses the
// system's libsqlite3, the one linked here, so the handle is that library's.
sqlite3* SqliteHandle(HistoryDb& db)
{
    const QVariant handle = db.Connection().driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.data());
}

} // namespace

std::unique_ptr<RowCursor> RowCursor::Run(HistoryDb& db, const QString& sql,
                                          const QVariantList& values, const char* what)
{
    if (sqlite3* handle = SqliteHandle(db))
        return std::make_unique<SqliteCursor>(db, handle, sql, values, what);
    return std::make_unique<QtCursor>(db, sql, values, what);
}

} // namespace cli

// The history database: one connection to SQLite (a file) or PostgreSQL (a
// postgresql:// URL) through Qt SQL, with the schema created on first use and
// migrated from older versions. Each connection has a name of its own, so
// several may be open at once; a connection is used on the thread that made it.
// The library around it (writer, reader, summary, chart) is used by the
// command's --history, skimlet-history, skimlet-chart and the design window.
#pragma once

#include "history/historystore.h"

#include <QSqlDatabase>
#include <QString>

class QSqlQuery;

namespace cli {

// A PostgreSQL server that cannot be reached (down, restarting, refusing
// the login): the history is fine, only away for now.
class HistoryAway : public HistoryError
{
public:
    using HistoryError::HistoryError;
};

class HistoryDb
{
public:
    static constexpr int kSchemaVersion = 1;

    enum class Access
    {
        Read,  // an existing history; nothing is ever written
        Write, // created or migrated when needed, and checked to take writes
    };

    // `where` is a file path or a postgresql:// URL; the password comes from
    // the URL, PGPASSWORD or ~/.pgpass. Raises HistoryError, HistoryAway when
    // the server cannot be reached. A file written to is put in WAL mode, so
    // that readers never hold a writer up.
    HistoryDb(const QString& where, Access access);
    ~HistoryDb();
    HistoryDb(const HistoryDb&) = delete;
    HistoryDb& operator=(const HistoryDb&) = delete;

    // The database for messages, as Label() gives it; raises HistoryError
    // for a URL that does not parse.
    static QString LabelOf(const QString& where);

    QSqlDatabase& Connection() { return m_db; }
    // The database for messages: the path, or the URL without its password.
    const QString& Label() const { return m_label; }
    bool IsPostgres() const { return m_postgres; }
    int SchemaVersion() const { return m_version; }

    // A statement prepared on this connection; raises HistoryError.
    QSqlQuery Prepare(const QString& sql);
    // Runs a prepared statement; raises HistoryError naming `what`.
    void Exec(QSqlQuery& query, const char* what);
    // Runs a fixed statement without values (PostgreSQL prepares only
    // queries, not transactions or tables); raises HistoryError.
    QSqlQuery Run(const QString& sql, const char* what);

    // Raises HistoryError: "LABEL: what: error", or a reason of its own when
    // the driver gave none.
    [[noreturn]] void Fail(const QString& what, const QString& error) const;

    // One transaction: Begin, then Commit, or Rollback on any failure.
    void Begin();
    void Commit();
    void Rollback() noexcept;

private:
    void OpenPostgres(const QString& url);
    int ReadVersion();
    void Migrate();
    void CheckWritable();

    QString m_connectionName;
    QString m_label;
    QSqlDatabase m_db;
    bool m_postgres = false;
    int m_version = 0;
};

} // namespace cli

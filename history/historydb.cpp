#include "history/historydb.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <atomic>

namespace cli {
namespace {

// The tables of each schema version, in both dialects: {ID}, {BIGINT},
// {BYTES} and {REAL} stand for the column types that differ.
const char* const kVersion1[] = {
    "CREATE TABLE skimlet_runs (id {ID}, time_ms {BIGINT} NOT NULL, shard INTEGER NOT NULL, "
    "shards INTEGER NOT NULL)",
    "CREATE INDEX skimlet_runs_time ON skimlet_runs (time_ms)",
    "CREATE TABLE skimlet_outcomes (run {BIGINT} NOT NULL REFERENCES skimlet_runs (id), "
    "item INTEGER NOT NULL, url TEXT NOT NULL, status TEXT NOT NULL, code INTEGER, reason TEXT, "
    "value {BYTES}, text TEXT, number {REAL}, PRIMARY KEY (run, item))",
    "CREATE INDEX skimlet_outcomes_item ON skimlet_outcomes (item, run)",
};

// A fixed key for PostgreSQL's advisory lock that makes shards starting at
// once create the schema one after another.
constexpr qint64 kSchemaLock = 0x736b696d6c6574;

QString Dialect(const char* sql, bool postgres)
{
    QString text = QString::fromLatin1(sql);
    text.replace("{ID}", postgres ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY");
    text.replace("{BIGINT}", postgres ? "BIGINT" : "INTEGER");
    text.replace("{BYTES}", postgres ? "BYTEA" : "BLOB");
    text.replace("{REAL}", postgres ? "DOUBLE PRECISION" : "REAL");
    return text;
}

// On one line: PostgreSQL's own text ends in its error code on a line of its own.
QString ErrorText(const QSqlError& error)
{
    const QString text = error.databaseText().simplified();
    return text.isEmpty() ? error.driverText().simplified() : text;
}

// libpq's keywords a URL may set in its query; the rest of the connection
// comes from the URL's parts and libpq's environment.
bool IsAllowedOption(const QString& key)
{
    static const QStringList allowed = {
        "sslmode",          "sslrootcert",          "sslcert", "sslkey", "connect_timeout",
        "application_name", "target_session_attrs", "host"};
    return allowed.contains(key);
}

// A value for libpq's key='value' form.
QString PgQuoted(QString value)
{
    value.replace('\\', "\\\\");
    value.replace('\'', "\\'");
    return '\'' + value + '\'';
}

QString NewConnectionName()
{
    static std::atomic<unsigned> next{0};
    return QStringLiteral("skimlet-history-%1").arg(next++);
}

} // namespace

HistoryDb::HistoryDb(const QString& where, Access access)
    : m_connectionName(NewConnectionName()), m_label(where), m_postgres(IsPostgresUrl(where))
{
    if (m_postgres) {
        OpenPostgres(where);
    } else {
        if (access == Access::Read && !QFileInfo(where).isFile())
            throw HistoryError(where.toStdString() + ": no such history file");
        m_db = QSqlDatabase::addDatabase("QSQLITE", m_connectionName);
        if (!m_db.isValid())
            Fail("cannot load Qt's SQLite driver", m_db.lastError().text());
        m_db.setDatabaseName(where);
        m_db.setConnectOptions(access == Access::Read
                                   ? "QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"
                                   : "QSQLITE_BUSY_TIMEOUT=10000");
    }
    if (!m_db.open()) {
        const QString reason = ErrorText(m_db.lastError());
        if (m_postgres)
            throw HistoryAway((m_label + ": cannot connect: " + reason).toStdString());
        Fail("cannot open", reason);
    }
    m_version = ReadVersion();
    if (m_version > kSchemaVersion)
        throw HistoryError(m_label.toStdString() + ": written by a newer skimlet (schema " +
                           std::to_string(m_version) + ", this one knows " +
                           std::to_string(kSchemaVersion) + ")");
    if (access == Access::Read) {
        if (m_version == 0)
            throw HistoryError(m_label.toStdString() + ": not a skimlet history");
        return;
    }
    if (m_version < kSchemaVersion)
        Migrate();
    CheckWritable();
    // Kept in the file: a reader's long query then never makes a writer's
    // commit fail with "database is locked".
    if (!m_postgres)
        Run("PRAGMA journal_mode=WAL", "cannot use a write-ahead log").finish();
}

QString HistoryDb::LabelOf(const QString& where)
{
    if (!IsPostgresUrl(where))
        return where;
    const QUrl url(where, QUrl::StrictMode);
    if (!url.isValid())
        throw HistoryError("not a valid postgresql:// URL"); // Qt's reason quotes the password
    QUrl shown = url;
    shown.setPassword({});
    return shown.toString();
}

HistoryDb::~HistoryDb()
{
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void HistoryDb::OpenPostgres(const QString& where)
{
    const QUrl url(where, QUrl::StrictMode);
    m_label = LabelOf(where);

    m_db = QSqlDatabase::addDatabase("QPSQL", m_connectionName);
    if (!m_db.isValid())
        Fail("cannot load Qt's PostgreSQL driver", m_db.lastError().text());
    if (!url.host().isEmpty())
        m_db.setHostName(url.host());
    if (url.port() != -1)
        m_db.setPort(url.port());
    if (!url.userName().isEmpty())
        m_db.setUserName(url.userName());
    if (!url.password().isEmpty())
        m_db.setPassword(url.password());
    const QString name = url.path().mid(1);
    if (!name.isEmpty())
        m_db.setDatabaseName(name);
    // Query items become libpq keywords: only known ones, each value quoted.
    QStringList options;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (!IsAllowedOption(key) || value.contains(';'))
            throw HistoryError(m_label.toStdString() + ": unknown or bad URL parameter \"" +
                               key.toStdString() + "\"");
        options << key + '=' + PgQuoted(value);
    }
    m_db.setConnectOptions(options.join(';'));
}

QSqlQuery HistoryDb::Prepare(const QString& sql)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        Fail("cannot prepare a statement", ErrorText(query.lastError()));
    return query;
}

void HistoryDb::Exec(QSqlQuery& query, const char* what)
{
    if (!query.exec())
        Fail(what, ErrorText(query.lastError()));
}

QSqlQuery HistoryDb::Run(const QString& sql, const char* what)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        Fail(what, ErrorText(query.lastError()));
    return query;
}

void HistoryDb::Begin()
{
    // SQLite takes the write lock at once, so two writers wait for each
    // other instead of failing on a lock upgrade.
    Run(m_postgres ? "BEGIN" : "BEGIN IMMEDIATE", "cannot begin a transaction");
}

void HistoryDb::Commit()
{
    Run("COMMIT", "cannot commit");
}

void HistoryDb::Rollback() noexcept
{
    QSqlQuery rollback(m_db);
    rollback.exec("ROLLBACK");
}

int HistoryDb::ReadVersion()
{
    // A file that is not SQLite fails here, before anything is written.
    Run(m_postgres ? "SELECT 1" : "SELECT count(*) FROM sqlite_master", "cannot read").finish();
    if (!m_db.tables().contains("skimlet_schema"))
        return 0;
    QSqlQuery query =
        Run("SELECT max(version) FROM skimlet_schema", "cannot read the schema version");
    return query.next() ? query.value(0).toInt() : 0;
}

void HistoryDb::Migrate()
{
    Begin();
    try {
        if (m_postgres) {
            QSqlQuery lock = Prepare("SELECT pg_advisory_xact_lock(?)");
            lock.addBindValue(kSchemaLock);
            Exec(lock, "cannot lock the schema");
            // "already exists, skipping" is no news to a shard that came second.
            Run("SET LOCAL client_min_messages = warning", "cannot set the message level");
        }
        Run("CREATE TABLE IF NOT EXISTS skimlet_schema (version INTEGER NOT NULL)",
            "cannot create the schema");
        // Another writer may have made it while this one waited for the lock.
        QSqlQuery read =
            Run("SELECT max(version) FROM skimlet_schema", "cannot read the schema version");
        int version = read.next() ? read.value(0).toInt() : 0;
        read.finish();
        if (version < 1) {
            for (const char* sql : kVersion1)
                Run(Dialect(sql, m_postgres), "cannot create the schema");
            version = 1;
        }
        // Later versions add their steps here, each from the one before.
        Run("DELETE FROM skimlet_schema", "cannot write the schema version");
        QSqlQuery store = Prepare("INSERT INTO skimlet_schema (version) VALUES (?)");
        store.addBindValue(version);
        Exec(store, "cannot write the schema version");
        Commit();
        m_version = version;
    } catch (...) {
        Rollback();
        throw;
    }
}

void HistoryDb::CheckWritable()
{
    // A row written and taken back: a read-only file or a role without
    // INSERT fails here, before anything is fetched.
    Begin();
    try {
        QSqlQuery probe =
            Prepare("INSERT INTO skimlet_runs (time_ms, shard, shards) VALUES (0, 0, 0)");
        Exec(probe, "cannot write");
    } catch (...) {
        Rollback();
        throw;
    }
    Rollback();
}

void HistoryDb::Fail(const QString& what, const QString& error) const
{
    // Qt gives no reason on a connection that is already closed.
    const QString reason = !error.isEmpty() ? error
                           : !m_db.isOpen() ? QStringLiteral("the connection is closed")
                                            : QStringLiteral("no reason given");
    throw HistoryError((m_label + ": " + what + ": " + reason).toStdString());
}

} // namespace cli

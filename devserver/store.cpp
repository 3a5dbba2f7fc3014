#include "devserver/store.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QUuid>

namespace zelko::devserver {

namespace {

// Each entry brings the schema from version i to i + 1.
constexpr const char *migrations[] = {
    R"(CREATE TABLE users (
        id TEXT PRIMARY KEY,
        email TEXT NOT NULL UNIQUE,
        username TEXT NOT NULL UNIQUE,
        display_name TEXT NOT NULL,
        password_hash TEXT NOT NULL,
        photo_storage_id TEXT,
        created_at REAL NOT NULL);
    CREATE TABLE sessions (
        token_hash TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        created_at REAL NOT NULL);
    CREATE TABLE friendships (
        user_id TEXT NOT NULL REFERENCES users(id),
        friend_id TEXT NOT NULL REFERENCES users(id),
        created_at REAL NOT NULL,
        PRIMARY KEY (user_id, friend_id));
    CREATE TABLE friend_requests (
        from_id TEXT NOT NULL REFERENCES users(id),
        to_id TEXT NOT NULL REFERENCES users(id),
        created_at REAL NOT NULL,
        PRIMARY KEY (from_id, to_id));
    CREATE TABLE devices (
        user_id TEXT NOT NULL REFERENCES users(id),
        device TEXT NOT NULL,
        state TEXT NOT NULL,
        last_input_at REAL NOT NULL,
        heard_at REAL NOT NULL,
        PRIMARY KEY (user_id, device));
    CREATE TABLE bumps (
        id TEXT PRIMARY KEY,
        from_id TEXT NOT NULL REFERENCES users(id),
        to_id TEXT NOT NULL REFERENCES users(id),
        tier INTEGER NOT NULL,
        local_hour INTEGER NOT NULL,
        status TEXT NOT NULL,
        silent INTEGER NOT NULL,
        acked INTEGER NOT NULL DEFAULT 0,
        created_at REAL NOT NULL,
        delivered_at REAL);
    CREATE INDEX bumps_to ON bumps(to_id, status, acked);
    CREATE INDEX bumps_from ON bumps(from_id, created_at);
    CREATE TABLE invites (
        code TEXT PRIMARY KEY,
        inviter_id TEXT NOT NULL REFERENCES users(id),
        created_at REAL NOT NULL,
        expires_at REAL NOT NULL,
        revoked INTEGER NOT NULL DEFAULT 0,
        used_by TEXT REFERENCES users(id),
        used_at REAL);
    CREATE TABLE uploads (
        token_hash TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        created_at REAL NOT NULL);
    CREATE TABLE storage (
        id TEXT PRIMARY KEY,
        owner_id TEXT NOT NULL REFERENCES users(id),
        content_type TEXT NOT NULL,
        size INTEGER NOT NULL,
        created_at REAL NOT NULL);
    CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);)",
    // A photo's type is found out from its bytes once and kept. Those stored before carry the
    // type their client posted and are checked on their first download.
    R"(ALTER TABLE storage ADD COLUMN type_checked INTEGER NOT NULL DEFAULT 0)",
};

// The message carries the driver's error text alone; run never appends the SQL text or the bound
// values to it.
QString describe(const QSqlError &error)
{
    return error.text();
}

} // namespace

// The random connection name lets several Stores live in one process without one addDatabase call
// replacing another's connection.
Store::Store(const QString &dataDir, Duration busyTimeout)
    : m_dataDir(QDir(dataDir).absolutePath())
    , m_connection(
          QStringLiteral("zelko-devserver-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // mkpath also succeeds when the folder already exists, so only an unusable path throws here.
    if (!QDir().mkpath(m_dataDir))
        throw StoreError("cannot create the data folder");
    // Password hashes and session hashes live here: keep the folder to its owner.
    QFile::setPermissions(m_dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString path = QDir(m_dataDir).filePath(QStringLiteral("zelko.sqlite"));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(path);
    if (!m_db.open())
        throw StoreError("cannot open the database: " + describe(m_db.lastError()).toStdString());
    // Set after open, because the file may exist only once SQLite has opened and created it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // SQLite keeps foreign_keys per connection, so it is switched on for every open, before any
    // migration or statement runs.
    run(QStringLiteral("PRAGMA foreign_keys = ON"));
    run(QStringLiteral("PRAGMA journal_mode = WAL"));
    run(QStringLiteral("PRAGMA synchronous = NORMAL"));
    // PRAGMA takes no bound values; the number comes from the policy, not from input.
    run(QStringLiteral("PRAGMA busy_timeout = %1")
            .arg(std::chrono::duration_cast<std::chrono::milliseconds>(busyTimeout).count()));
    migrate();
}

// The handle is released before removeDatabase, since Qt keeps reporting the connection as in use
// while any QSqlDatabase still refers to it.
Store::~Store()
{
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

QSqlQuery Store::run(const QString &sql, const QVariantList &values)
{
    QSqlQuery query(m_db);
    // Rows are only ever read once, in order, which lets the driver skip caching them.
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw StoreError(
            "cannot prepare a statement: " + describe(query.lastError()).toStdString());
    for (const QVariant &v : values)
        query.addBindValue(v);
    // Any prepare or exec failure throws, so callers never get back a query that did not run.
    if (!query.exec())
        throw StoreError("a statement failed: " + describe(query.lastError()).toStdString());
    return query;
}

QVariant Store::scalar(const QString &sql, const QVariantList &values)
{
    QSqlQuery query = run(sql, values);
    // With no row, an invalid QVariant is returned; callers test isValid to tell "no such row"
    // apart.
    return query.next() ? query.value(0) : QVariant();
}

void Store::migrate()
{
    // A new file reads 0 and runs every migration; at version 1 only the ALTER runs; at 2 or above
    // nothing does.
    const int version = scalar(QStringLiteral("PRAGMA user_version")).toInt();
    const int target = int(std::size(migrations));
    for (int i = version; i < target; ++i) {
        // Each step gets its own transaction, with the new version set inside it, so a failing
        // step rolls back whole and its exception leaves the constructor.
        Transaction transaction(*this);
        // QSQLITE runs one statement per exec: split the migration on ";" (none of the
        // statements holds a literal semicolon).
        const QStringList statements
            = QString::fromUtf8(migrations[i]).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString &statement : statements) {
            // The text after the last ";" is only whitespace and would be an empty statement.
            if (!statement.trimmed().isEmpty())
                run(statement);
        }
        // PRAGMA takes no bound values; the number comes from this table, not from input.
        run(QStringLiteral("PRAGMA user_version = %1").arg(i + 1));
        transaction.commit();
    }
}

Store::Transaction::Transaction(Store &store) : m_store(store)
{
    if (!m_store.m_db.transaction())
        throw StoreError(
            "cannot begin a transaction: " + describe(m_store.m_db.lastError()).toStdString());
}

Store::Transaction::~Transaction()
{
    // Reached uncommitted on any early return or exception; the rollback's result is ignored, so
    // the destructor never throws.
    if (!m_done)
        m_store.m_db.rollback();
}

void Store::Transaction::commit()
{
    // m_done is set only after a successful commit, so a failed commit still rolls back when the
    // Transaction is destroyed.
    if (!m_store.m_db.commit())
        throw StoreError("cannot commit: " + describe(m_store.m_db.lastError()).toStdString());
    m_done = true;
}

} // namespace zelko::devserver

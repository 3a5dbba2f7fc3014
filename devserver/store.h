#pragma once

#include "platform/clock.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <stdexcept>

namespace zelko::devserver {

/// A statement that SQLite refused; the message names the statement, never its values.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The server's state: one SQLite file (`zelko.sqlite`) in the data folder. Every statement is
/// prepared and its values bound, so no input ever becomes part of the SQL text.
class Store {
public:
    /// Opens (creating when needed) the database in `dataDir` and brings its schema up to date.
    /// A statement waits up to `busyTimeout` for a lock another process holds. Throws
    /// StoreError when the folder or the file cannot be used.
    explicit Store(const QString &dataDir, Duration busyTimeout = seconds(2));
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    /// Prepares `sql`, binds `values` in order and runs it. Throws StoreError on failure.
    QSqlQuery run(const QString &sql, const QVariantList &values = {});
    /// The first column of the first row, or an invalid QVariant when there is no row.
    QVariant scalar(const QString &sql, const QVariantList &values = {});

    QString dataDir() const { return m_dataDir; }

    /// Runs everything between construction and `commit()` as one transaction; destroying it
    /// uncommitted rolls back, so a failing function leaves nothing half-written.
    class Transaction {
    public:
        explicit Transaction(Store &store);
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;
        void commit();

    private:
        Store &m_store;
        bool m_done = false;
    };

private:
    void migrate();

    QString m_dataDir;
    QString m_connection;
    QSqlDatabase m_db;
};

} // namespace zelko::devserver

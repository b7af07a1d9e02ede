#pragma once
// Connection, applying the schema (Schema.h) and statement helpers shared by the handlers and the data loaders.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <initializer_list>
#include <stdexcept>

namespace cfserver {

// A refused call: the text goes back to the caller as the message.
class Refusal : public std::exception {
public:
    explicit Refusal(QString text) : m_text(std::move(text)), m_bytes(m_text.toUtf8()) {}
    const QString& text() const { return m_text; }
    const char* what() const noexcept override { return m_bytes.constData(); }

private:
    QString m_text;
    QByteArray m_bytes;
};

// The refusal of a failed statement, by the driver's error code (SQLite's result code, PostgreSQL's SQLSTATE): a full
// disk, a read-only file or a busy database in words the user can act on, anything else without the driver's text
// (it may quote stored values).
Refusal databaseFailure(const QString& nativeCode, bool sqlite);

struct DbUrl {
    bool sqlite = true;
    QString path; // sqlite
    QString user, host, dbName, schema;
    int port = 5432;
};
// Never echoes a password: URLs carrying one are refused.
bool parseDbUrl(const QString& url, DbUrl& out, QString* error);

class Database {
public:
    Database();
    ~Database();
    bool open(const QString& url, QString* error);
    void close();
    bool isOpen() const;
    bool isSqlite() const { return m_url.sqlite; }
    // A SQLite file or folder without write permission is opened for reading only; writes are refused.
    bool isReadOnly() const { return m_readOnly; }
    // Throws the refusal of a write when the database is read-only.
    void checkWritable() const;
    QSqlDatabase& db() { return m_db; }

    // Prepared statement with bound values; throws Refusal on a database error.
    QSqlQuery exec(const QString& sql, std::initializer_list<QVariant> values = {});
    QSqlQuery exec(const QString& sql, const QVariantList& values);
    // First column of the first row, or an invalid variant.
    QVariant scalar(const QString& sql, std::initializer_list<QVariant> values = {});
    // Rows changed by a data-changing statement with bound values.
    int execCount(const QString& sql, const QVariantList& values);
    // Inserts rows (each with one value per column) by many rows per statement: one round trip per batch
    // instead of one per row. The statement for a full batch is prepared once.
    void insertRows(const QString& table, const QStringList& columns, const QList<QVariantList>& rows);
    void begin();
    // Begins a transaction holding the database's write lock, so that writers run one after the other and
    // what they read stays true until they commit (SQLite: BEGIN IMMEDIATE; PostgreSQL: an advisory lock).
    void beginWrite();
    void commit();
    void rollback();
    int schemaVersion();
    qint64 nextId(const QString& counter);

private:
    bool migrate(QString* error);
    DbUrl m_url;
    QString m_name;
    QSqlDatabase m_db;
    bool m_readOnly = false;
};

// Runs f in one write transaction (beginWrite); anything thrown rolls back and propagates.
template <typename F> void inWriteTransaction(Database& db, F&& f)
{
    db.beginWrite();
    try {
        f();
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
}

// Demonstration data (idempotent) and generated data, each in one transaction.
bool addDemoDataTo(Database& db, QString* error);
bool generateRulesIn(Database& db, int rules, int accountSets, QString* error);

} // namespace cfserver

#pragma once
// Connection, applying the schema (Schema.h) and statement helpers shared by the handlers and the data loaders.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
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

// What a caller reads while the database cannot be reached; the driver's own text goes to the log only.
inline const QString kDatabaseUnavailable = QStringLiteral("数据库暂时不可用，请稍后再试");

// The connection is gone (server restarted or stopped, network cut, a standby after failover): the call may
// be tried again once the connection is back.
class Unavailable : public Refusal {
public:
    explicit Unavailable(QString detail) : Refusal(kDatabaseUnavailable), m_detail(std::move(detail)) {}
    const QString& detail() const { return m_detail; }

private:
    QString m_detail;
};

struct DbUrl {
    bool sqlite = true;
    QString path; // sqlite
    // PostgreSQL: one host or several ("a,b" with ports "5432,5433"), as libpq takes them.
    QString user, host, dbName, schema, targetSessionAttrs;
    QString ports;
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
    // The connection was found broken by a statement; every statement throws Unavailable until reconnect().
    bool lost() const { return m_lost; }
    // Opens the connection of the last open() again (no schema migration); false with *error (driver text).
    bool reconnect(QString* error);
    // Told the driver's text once when the connection is found broken.
    void setLostNotice(std::function<void(const QString&)> notice) { m_lostNotice = std::move(notice); }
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
    // Inserts rows (each with one value per column) without a round trip per row: PostgreSQL by COPY, SQLite by
    // many rows per statement (the statement for a full batch prepared once).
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
    bool connect(QString* error);
    void setUpSession();
    bool migrate(QString* error);
    // Throws Unavailable for a lost connection, else the refusal of the error's code.
    [[noreturn]] void fail(const QSqlError& error);
    bool connectionBroken(const QSqlError& error) const;
    void throwIfLost() const;
    DbUrl m_url;
    QString m_urlText;
    bool m_lost = false;
    QString m_lostDetail;
    std::function<void(const QString&)> m_lostNotice;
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

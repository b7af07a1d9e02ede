#pragma once
// Connection, applying the schema (Schema.h) and statement helpers shared by the handlers and the data loaders.
#include <cfserver/cfserver_export.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>
#include <QVariant>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;
struct sqlite3;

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

// A statement that lost to a concurrent transaction (deadlock or serialisation failure): the call is run again.
class DbConflict : public Refusal {
public:
    using Refusal::Refusal;
};

class Database;

// The rows of one statement run by Database::exec. The connection keeps the statement prepared and takes it
// back when this goes, so a handle lives no longer than the call that made it. On PostgreSQL the whole answer
// is here at once (libpq's result), so the statement may run again while these rows are read.
class CFSERVER_EXPORT Rows {
public:
    Rows(Rows&& other) noexcept;
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    Rows& operator=(Rows&&) = delete;
    ~Rows();

    bool next();
    // As Qt's drivers give them: Int, LongLong, Double, Bool or QString by the column's type, a null of that type
    // for Null.
    QVariant value(int column) const;
    int numRowsAffected() const;
    QSqlRecord record() const;
    void finish();
    // Qt's query: SQLite, or PostgreSQL without libpq's handle.
    QSqlQuery& query() { return *m_q; }
    const QSqlQuery& query() const { return *m_q; }

private:
    friend class Database;
    Rows(QSqlQuery* cached, bool* busy) : m_q(cached), m_busy(busy) {}
    explicit Rows(std::unique_ptr<QSqlQuery> own) : m_q(own.get()), m_own(std::move(own)) {}
    explicit Rows(pg_result* result);
    QSqlQuery* m_q = nullptr;         // the cache's (m_busy set) or m_own
    std::unique_ptr<QSqlQuery> m_own; // statements run once
    bool* m_busy = nullptr;
    pg_result* m_pg = nullptr; // libpq's answer, owned
    int m_row = -1;
    int m_rows = 0;
};

// Rows for Database::insertRows as they are bound: integers, UTF-8 texts and nulls, one cell per column, without a
// QVariant or a byte array per value (an import writes hundreds of thousands).
class CFSERVER_EXPORT InsertRows {
public:
    explicit InsertRows(int columns) : m_columns(columns) {}
    void reserve(qsizetype rows, qsizetype textBytes);
    void addInteger(qint64 value) { m_cells.push_back({value, 0, Cell::Integer}); }
    // A null text is Null, as the drivers bind a null QString.
    void addText(const QString& text);
    void addUtf8(QByteArrayView utf8);
    // A text written in place: what is appended to the buffer between the two calls is the cell's UTF-8.
    QByteArray& beginText()
    {
        m_textStart = m_text.size();
        return m_text;
    }
    void endText();
    int columns() const { return m_columns; }
    qsizetype rowCount() const { return qsizetype(m_cells.size()) / qMax(1, m_columns); }
    qsizetype cellCount() const { return qsizetype(m_cells.size()); }
    bool isNull(qsizetype cell) const { return m_cells[size_t(cell)].kind == Cell::Null; }
    bool isInteger(qsizetype cell) const { return m_cells[size_t(cell)].kind == Cell::Integer; }
    qint64 integer(qsizetype cell) const { return m_cells[size_t(cell)].value; }
    // Valid until the next cell is added.
    QByteArrayView utf8(qsizetype cell) const
    {
        const Cell& c = m_cells[size_t(cell)];
        return {m_text.constData() + c.value, c.size};
    }
    QVariant value(qsizetype cell) const;

private:
    struct Cell {
        qint64 value = 0; // the integer, or where the text starts in m_text
        qsizetype size = 0;
        enum Kind : quint8 { Null, Integer, Text } kind = Null;
    };
    int m_columns;
    std::vector<Cell> m_cells;
    QByteArray m_text;
    qsizetype m_textStart = -1;
};

// Room for up to n more bytes at the end of out, its capacity grown geometrically: the size grows by n, and the writer
// cuts it back to what it wrote.
inline uchar* appendRoom(QByteArray& out, qsizetype n)
{
    const qsizetype at = out.size();
    if (out.capacity() < at + n)
        out.reserve(qMax(2 * out.capacity(), at + n));
    out.resize(at + n); // within the capacity: no allocation
    return reinterpret_cast<uchar*>(out.data() + at);
}
// Appends the UTF-8 of a text, as QString::toUtf8 writes it (an unpaired surrogate as '?').
CFSERVER_EXPORT void appendUtf8(QByteArray& out, QStringView text);
// Writes the UTF-8 of the character at u[i] (at most 4 bytes): a surrogate pair as one character, i then at its
// second half; an unpaired surrogate as '?'.
inline uchar* putUtf8(uchar* p, const char16_t* u, qsizetype& i, qsizetype n)
{
    const char16_t c = u[i];
    if (c < 0x80) {
        *p++ = uchar(c);
    } else if (c < 0x800) {
        *p++ = uchar(0xc0 | (c >> 6));
        *p++ = uchar(0x80 | (c & 0x3f));
    } else if (!QChar::isSurrogate(c)) {
        *p++ = uchar(0xe0 | (c >> 12));
        *p++ = uchar(0x80 | ((c >> 6) & 0x3f));
        *p++ = uchar(0x80 | (c & 0x3f));
    } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
        const char32_t v = QChar::surrogateToUcs4(c, u[++i]);
        *p++ = uchar(0xf0 | (v >> 18));
        *p++ = uchar(0x80 | ((v >> 12) & 0x3f));
        *p++ = uchar(0x80 | ((v >> 6) & 0x3f));
        *p++ = uchar(0x80 | (v & 0x3f));
    } else {
        *p++ = '?'; // as QString::toUtf8 writes an unpaired surrogate
    }
    return p;
}

struct DbUrl {
    bool sqlite = true;
    QString path; // sqlite
    // PostgreSQL: one host or several ("a,b" with ports "5432,5433"), as libpq takes them.
    QString user, host, dbName, schema, targetSessionAttrs;
    QString ports;
    int port = 5432;
};
// Qt's positional placeholders ("?") as PostgreSQL's numbered ones ($1, $2, ...); quoted texts and names are left
// as they are. *count, when asked, is how many there are.
QByteArray numberedPlaceholders(const QString& sql, int* count = nullptr);

// SQLite's own handle of a connection, for what Qt's binding makes slow; null for another driver.
sqlite3* sqliteHandle(QSqlDatabase& db);

// Never echoes a password: URLs carrying one are refused.
bool parseDbUrl(const QString& url, DbUrl& out, QString* error);

class CFSERVER_EXPORT Database {
public:
    Database();
    ~Database();
    bool open(const QString& url, QString* error);
    void close();
    bool isOpen() const;
    // The connection was found broken by a statement, or by the driver where no statement said so (PostgreSQL's is
    // no longer open once its socket closed under a commit or a rollback); every statement throws Unavailable until
    // reconnect().
    bool lost() const { return m_lost || (!m_name.isEmpty() && !m_db.isOpen()); }
    // Opens the connection of the last open() again (no schema migration); false with *error (driver text).
    bool reconnect(QString* error);
    // Told the driver's text once when the connection is found broken.
    void setLostNotice(std::function<void(const QString&)> notice) { m_lostNotice = std::move(notice); }
    bool isSqlite() const { return m_url.sqlite; }
    // A SQLite file or folder without write permission is opened for reading only; writes are refused.
    bool isReadOnly() const { return m_readOnly; }
    // Throws the refusal of a write when the database is read-only.
    void checkWritable() const;
    // For the driver's handle: the statements still held (execLater) are sent first.
    QSqlDatabase& db()
    {
        flush();
        return m_db;
    }
    // The connection's libpq handle (PostgreSQL; null elsewhere), for reading rows as they come; the statements
    // still held are sent first.
    pg_conn* libpq()
    {
        flush();
        return m_pg;
    }

    // Statement with bound values, prepared once per connection; throws Refusal on a database error.
    Rows exec(const QString& sql, std::initializer_list<QVariant> values = {});
    Rows exec(const QString& sql, const QVariantList& values);
    // A data-changing statement whose answer nobody reads: on PostgreSQL it is held and sent with the next
    // statement or the commit, in one round trip; a failure is thrown there. Elsewhere it runs at once.
    void execLater(const QString& sql, const QVariantList& values);
    // Sends the statements held by execLater now.
    void flush();
    // First column of the first row, or an invalid variant.
    QVariant scalar(const QString& sql, std::initializer_list<QVariant> values = {});
    // Rows changed by a data-changing statement with bound values.
    int execCount(const QString& sql, const QVariantList& values);
    // Inserts rows (each with one value per column) without a round trip per row: PostgreSQL by COPY, SQLite by
    // many rows per statement (the statement for a full batch prepared once).
    void insertRows(const QString& table, const QStringList& columns, const QList<QVariantList>& rows);
    void insertRows(const QString& table, const QStringList& columns, const InsertRows& rows);
    void begin();
    // Begins a transaction that will write. SQLite takes its one write lock now (BEGIN IMMEDIATE); PostgreSQL
    // writers run side by side, kept apart by row locks, constraints and lock() where a check must hold, and wait
    // only for an exclusive write.
    void beginWrite();
    // Begins a write that no other write runs beside (account sets, charts, users: what every rule write reads).
    void beginExclusiveWrite();
    void commit();
    void rollback();
    // Holds a lock on one named thing (an account set's rules, a calendar) until the transaction ends, for what a
    // row lock cannot cover: a check of rows that do not exist yet. Nothing to do on SQLite (one writer at a time).
    void lock(const QString& what);
    int schemaVersion();
    // A new id of the counter ("rule", "history"): a sequence on PostgreSQL, so that adders do not queue.
    qint64 nextId(const QString& counter);
    // The first of n consecutive new ids, for loaders that number their rows themselves.
    qint64 reserveIds(const QString& counter, qint64 n);
    // n new ids of the counter, for rows inserted together; on PostgreSQL from the sequence in one statement, safe
    // beside other sessions taking ids (not always consecutive there).
    QList<qint64> newIds(const QString& counter, qint64 n);
    // The SQL of a new id for an INSERT's value list, or empty where nextId() must be asked first (SQLite).
    QString nextIdSql(const QString& counter) const;

    // Requests sent to the database since the connection opened: statements run, statements prepared,
    // transaction starts and ends (each one round trip on PostgreSQL; statements sent together count once).
    qint64 requests() const { return m_requests; }
    void countRequest() { ++m_requests; }

private:
    bool connect(QString* error);
    void setUpSession();
    bool migrate(QString* error);
    // Throws Unavailable for a lost connection, else the refusal of the error's code.
    [[noreturn]] void fail(const QSqlError& error);
    // The same for libpq's answer (null: none came) of a statement run directly; frees it.
    [[noreturn]] void failPg(pg_result* result);
    [[noreturn]] void failWith(const QString& state, const QString& text);
    bool connectionBroken(const QString& state) const;
    // PostgreSQL through libpq: the statement prepared once per connection, its values bound as text.
    Rows execPg(const QString& sql, const QVariantList& values);
    // A statement to send through libpq: its values as libpq takes them (text in PostgreSQL's input form, bytes in
    // binary, Null as no value, as Qt's driver binds a null text or byte array), and its name when it is kept
    // prepared.
    struct PgStatement {
        explicit PgStatement(const QVariantList& list);
        int count() const { return int(values.size()); }
        QByteArray name; // prepared under this name; empty: text run as it is
        QByteArray text;
        QString sql;          // the key of m_prepared
        bool prepare = false; // prepared first, in the same round trip
        QByteArray data;      // the values' bytes; values point into it
        QVarLengthArray<const char*, 16> values;
        QVarLengthArray<int, 16> lengths, formats;
    };
    PgStatement pgStatement(const QString& sql, const QVariantList& values);
    // Sends the held statements and then last (if any) in one round trip; last's answer, or null.
    pg_result* sendHeld(PgStatement* last);
    void throwIfLost() const;
    void beginWriteTransaction(bool exclusive);
    void dropStatements();
    DbUrl m_url;
    QString m_urlText;
    bool m_lost = false;
    QString m_lostDetail;
    std::function<void(const QString&)> m_lostNotice;
    QString m_name;
    QSqlDatabase m_db;
    bool m_readOnly = false;
    struct Statement {
        QSqlQuery query;
        bool busy = false;
    };
    // Prepared statements by SQL text; more than one where a statement is run again while its rows are read.
    std::unordered_map<QString, std::vector<std::unique_ptr<Statement>>> m_statements;
    pg_conn* m_pg = nullptr; // the connection's libpq handle (PostgreSQL)
    // Statements prepared through libpq on this connection, by SQL text: their names.
    std::unordered_map<QString, QByteArray> m_prepared;
    qint64 m_nextName = 0;
    std::vector<PgStatement> m_held; // execLater's, in order
    bool m_beginHeld = false;        // the transaction's start is still among them
    qint64 m_requests = 0;
};

// Runs f in one exclusive write transaction (beginExclusiveWrite); anything thrown rolls back and propagates.
template <typename F> void inWriteTransaction(Database& db, F&& f)
{
    db.beginExclusiveWrite();
    try {
        f();
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
}

// Runs f in one write transaction beside the rule writers, holding lock(what); as inWriteTransaction otherwise.
template <typename F> void inWriteTransactionOn(Database& db, const QString& what, F&& f)
{
    db.beginWrite();
    try {
        db.lock(what);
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

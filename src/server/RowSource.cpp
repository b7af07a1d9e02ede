/*
 * Runs one statement and hands out its rows cell by cell over a route chosen in the constructor: a
 * SQLite statement, a PostgreSQL connection in single-row mode, or a query of the database layer.
 * exec() binds the values and starts, next() moves to a row, and integer() and text() read the row
 * that a true next() has just reached. On PostgreSQL the connection stays occupied until the whole
 * answer has been taken, so a new exec(), the end of the rows, an error and the destructor all
 * drain it.
 */
#include "RowSource.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <cstdlib>
#include <libpq-fe.h>
#include <sqlite3.h>

namespace cfserver {

namespace {

[[noreturn]] void failPg(PGconn* conn)
{
    (void)conn;
    throw databaseFailure(QString(), false);
}

[[noreturn]] void fail(sqlite3* db)
{
    throw databaseFailure(QString::number(sqlite3_extended_errcode(db)), true);
}

} // namespace

RowSource::RowSource(Database& db, const char* sql) : m_db(db), m_sql(sql)
{
    if (sqlite3* h = db.isSqlite() ? sqliteHandle(db.db()) : nullptr) {
        if (sqlite3_prepare_v2(h, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            fail(h);
        m_columns = sqlite3_column_count(m_stmt);
    } else if (PGconn* pg = db.libpq()) {
        m_pg = pg;
        // libpq knows $1, $2 and so on, not question marks; exec() sends this rewritten text.
        m_sql = numberedPlaceholders(QString::fromUtf8(m_sql));
    }
}

RowSource::~RowSource()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
    if (m_pg) {
        if (m_pgPending) { // given up half way: the server stops sending
            if (PGcancel* c = PQgetCancel(m_pg)) {
                char why[256];
                PQcancel(c, why, int(sizeof why));
                PQfreeCancel(c);
            }
        }
        // Needed after a cancel too: libpq accepts no new command until PQgetResult has returned
        // null.
        drain();
    }
}

void RowSource::drain()
{
    if (m_row) {
        PQclear(m_row);
        m_row = nullptr;
    }
    while (m_pgPending) {
        PGresult* r = PQgetResult(m_pg);
        if (!r)
            m_pgPending = false;
        else
            PQclear(r);
    }
}

void RowSource::exec(const QVariantList& values)
{
    if (m_stmt) {
        // SQLite refuses to bind to a statement that is still being stepped, so the reset comes
        // first. Clearing keeps a value of the previous run from standing in for one not passed
        // now.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        for (int i = 0; i < values.size(); ++i) {
            const QVariant& v = values[i];
            int rc;
            // Everything that is not a QString is bound as a 64-bit integer, so callers pass texts
            // and whole numbers only.
            if (v.typeId() == QMetaType::QString) {
                const QByteArray utf8 = v.toString().toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, because utf8 is gone at the end of
                // this block.
                rc = sqlite3_bind_text(m_stmt, i + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            } else {
                rc = sqlite3_bind_int64(m_stmt, i + 1, v.toLongLong());
            }
            if (rc != SQLITE_OK)
                fail(sqlite3_db_handle(m_stmt));
        }
        return;
    }
    if (m_pg) {
        drain();
        std::vector<QByteArray> texts;
        std::vector<const char*> params;
        params.reserve(size_t(values.size()));
        texts.reserve(size_t(values.size()));
        for (const QVariant& v : values)
            texts.push_back(v.toString().toUtf8());
        for (const QByteArray& t : texts)
            params.push_back(t.constData());
        m_db.countRequest();
        if (!PQsendQueryParams(m_pg, m_sql.constData(), int(params.size()), nullptr, params.data(), nullptr, nullptr,
                               0))
            failPg(m_pg);
        // Set before single-row mode is requested, so that a failure there still leaves the answer
        // marked for draining.
        m_pgPending = true;
        if (!PQsetSingleRowMode(m_pg))
            failPg(m_pg);
        return;
    }
    m_query.reset(); // a connection reads one statement's rows at a time
    m_query.emplace(m_db.exec(QString::fromUtf8(m_sql), values));
    m_columns = m_query->record().count();
    m_texts.resize(m_columns);
}

bool RowSource::next()
{
    if (m_stmt) {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail(sqlite3_db_handle(m_stmt));
        return false;
    }
    if (m_pg) {
        if (m_row) {
            PQclear(m_row);
            m_row = nullptr;
        }
        if (!m_pgPending)
            return false;
        PGresult* r = PQgetResult(m_pg);
        if (!r) {
            m_pgPending = false;
            return false;
        }
        const ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_SINGLE_TUPLE) {
            m_row = r;
            return true;
        }
        // After the last single row libpq sends a result without rows, which marks the end and is
        // no row itself.
        if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) { // the end of the rows
            PQclear(r);
            drain();
            return false;
        }
        // The code is copied before PQclear() frees the result it points into, and the drain
        // before the throw leaves the connection ready for another command.
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        const QString code = state ? QString::fromLatin1(state) : QString();
        PQclear(r);
        drain();
        throw databaseFailure(code, false);
    }
    if (!m_query)
        return false;
    if (m_query->next()) {
        // The texts cached by text() belong to the row just left.
        for (QByteArray& t : m_texts)
            t.clear();
        return true;
    }
    // next() returns false both at the end and on a failure; only the last error tells them apart.
    if (m_query->query().lastError().isValid())
        throw databaseFailure(m_query->query().lastError().nativeErrorCode(), m_db.isSqlite());
    return false;
}

qint64 RowSource::integer(int column) const
{
    if (m_stmt)
        return sqlite3_column_int64(m_stmt, column);
    // Results arrive as text, so the number is parsed. A null comes as an empty string and reads
    // as 0, as it does with SQLite.
    if (m_pg)
        return std::strtoll(PQgetvalue(m_row, 0, column), nullptr, 10);
    return m_query->value(column).toLongLong();
}

QByteArrayView RowSource::text(int column) const
{
    if (m_stmt) {
        // The text is fetched before its length, since fetching may convert the value and the byte
        // count must be that of the UTF-8 form.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return p ? QByteArrayView(p, sqlite3_column_bytes(m_stmt, column)) : QByteArrayView();
    }
    if (m_pg) {
        if (PQgetisnull(m_row, 0, column))
            return {};
        return QByteArrayView(PQgetvalue(m_row, 0, column), PQgetlength(m_row, 0, column));
    }
    QByteArray& t = m_texts[column];
    if (t.isEmpty())
        t = m_query->value(column).toString().toUtf8();
    return t;
}

} // namespace cfserver

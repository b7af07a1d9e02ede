#pragma once
// Rows of one statement read as UTF-8 bytes through the C API on the connection's own handle (inside
// the call's transaction): SQLite's, or PostgreSQL's row by row; a forward-only query where neither
// handle is there. Long lists read this way skip a UTF-16 value per cell.
#include "Database.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <memory>
#include <optional>

struct sqlite3_stmt;
struct pg_conn;
struct pg_result;

namespace cfserver {

class RowSource {
public:
    // Prepares sql (values bound by position on every exec); throws Refusal on a database error.
    RowSource(Database& db, const char* sql);
    ~RowSource();
    RowSource(const RowSource&) = delete;
    RowSource& operator=(const RowSource&) = delete;

    void exec(const QVariantList& values = {});
    bool next();
    qint64 integer(int column) const;
    // Valid until the next call of next() or exec().
    QByteArrayView text(int column) const;

private:
    Database& m_db;
    QByteArray m_sql;
    void drain(); // PostgreSQL: the rest of the answer taken and dropped
    sqlite3_stmt* m_stmt = nullptr;
    pg_conn* m_pg = nullptr;
    pg_result* m_row = nullptr; // the current row's result
    bool m_pgPending = false;   // rows of the statement still to come
    std::optional<Rows> m_query;
    mutable QList<QByteArray> m_texts; // the query's texts, per column
    int m_columns = 0;
};

} // namespace cfserver

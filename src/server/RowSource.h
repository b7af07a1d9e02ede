#pragma once
// Rows of one statement read as UTF-8 bytes: on SQLite through the C API on the connection's own
// handle (inside the call's transaction), elsewhere through a forward-only query. Long lists read
// this way skip a UTF-16 value per cell.
#include "Database.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <memory>

struct sqlite3_stmt;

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
    sqlite3_stmt* m_stmt = nullptr;
    std::unique_ptr<QSqlQuery> m_query;
    mutable QList<QByteArray> m_texts; // the query's texts, per column
    int m_columns = 0;
};

} // namespace cfserver

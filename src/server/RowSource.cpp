#include "RowSource.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <sqlite3.h>

namespace cfserver {

namespace {

sqlite3* sqliteHandle(Database& db)
{
    if (!db.isSqlite())
        return nullptr;
    const QVariant h = db.db().driver()->handle();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(h.constData());
}

[[noreturn]] void fail(sqlite3* db)
{
    throw Refusal(QStringLiteral("数据库错误：%1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
}

} // namespace

RowSource::RowSource(Database& db, const char* sql) : m_db(db), m_sql(sql)
{
    if (sqlite3* h = sqliteHandle(db)) {
        if (sqlite3_prepare_v2(h, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            fail(h);
        m_columns = sqlite3_column_count(m_stmt);
    }
}

RowSource::~RowSource()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

void RowSource::exec(const QVariantList& values)
{
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        for (int i = 0; i < values.size(); ++i) {
            const QVariant& v = values[i];
            int rc;
            if (v.typeId() == QMetaType::QString) {
                const QByteArray utf8 = v.toString().toUtf8();
                rc = sqlite3_bind_text(m_stmt, i + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            } else {
                rc = sqlite3_bind_int64(m_stmt, i + 1, v.toLongLong());
            }
            if (rc != SQLITE_OK)
                fail(sqlite3_db_handle(m_stmt));
        }
        return;
    }
    m_query.reset(); // a connection reads one statement's rows at a time
    m_query = std::make_unique<QSqlQuery>(m_db.exec(QString::fromUtf8(m_sql), values));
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
    if (!m_query)
        return false;
    if (m_query->next()) {
        for (QByteArray& t : m_texts)
            t.clear();
        return true;
    }
    if (m_query->lastError().isValid())
        throw Refusal(QStringLiteral("数据库错误：%1").arg(m_query->lastError().text()));
    return false;
}

qint64 RowSource::integer(int column) const
{
    if (m_stmt)
        return sqlite3_column_int64(m_stmt, column);
    return m_query->value(column).toLongLong();
}

QByteArrayView RowSource::text(int column) const
{
    if (m_stmt) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return p ? QByteArrayView(p, sqlite3_column_bytes(m_stmt, column)) : QByteArrayView();
    }
    QByteArray& t = m_texts[column];
    if (t.isEmpty())
        t = m_query->value(column).toString().toUtf8();
    return t;
}

} // namespace cfserver

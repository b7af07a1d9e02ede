#include "Database.h"
#include "Schema.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAtomicInt>
#include <QRegularExpression>
#include <QSqlError>
#include <QUrl>

namespace cfserver {

namespace {

QAtomicInt g_connectionSerial;

} // namespace

bool parseDbUrl(const QString& url, DbUrl& out, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    out = DbUrl();
    if (url.startsWith(QLatin1String("sqlite:"))) {
        out.sqlite = true;
        out.path = url.mid(7);
        if (out.path.startsWith(QLatin1String("//")))
            out.path = out.path.mid(2);
        if (out.path.isEmpty())
            return fail(QStringLiteral("数据库地址缺少文件路径"));
        return true;
    }
    if (url.startsWith(QLatin1String("postgresql://")) || url.startsWith(QLatin1String("postgres://"))) {
        QUrl u(url, QUrl::StrictMode);
        if (!u.isValid() || u.host().isEmpty())
            return fail(QStringLiteral("数据库地址格式不正确"));
        if (!u.password().isEmpty())
            return fail(QStringLiteral("数据库地址中不允许包含密码，请使用环境变量 PGPASSWORD 或 .pgpass 文件"));
        out.sqlite = false;
        out.user = u.userName();
        out.host = u.host();
        out.port = u.port(5432);
        out.dbName = u.path().mid(1);
        if (out.dbName.isEmpty())
            return fail(QStringLiteral("数据库地址缺少数据库名"));
        const QString query = u.query();
        if (!query.isEmpty()) {
            static const QRegularExpression schemaRe(QStringLiteral("^schema=([a-z_][a-z0-9_]{0,40})$"));
            const auto m = schemaRe.match(query);
            if (!m.hasMatch())
                return fail(QStringLiteral("数据库地址的参数不正确（只支持 schema=小写名称）"));
            out.schema = m.captured(1);
        }
        return true;
    }
    return fail(QStringLiteral("不支持的数据库地址（应为 sqlite:路径 或 postgresql://用户@主机:端口/数据库）"));
}

Database::Database() = default;

Database::~Database()
{
    close();
}

namespace {

// Only a missing file becomes a new database, created owner-only (0600, new folders 0700); an empty
// file or one that is no SQLite database is refused and left as it is.
bool prepareSqliteFile(const QString& path, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const QFileInfo info(path);
    if (!info.exists()) {
        QDir dir(QStringLiteral("/"));
        QString built;
        for (const QString& part : info.absolutePath().split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            built += QLatin1Char('/') + part;
            if (QFileInfo::exists(built))
                continue;
            if (::mkdir(QFile::encodeName(built).constData(), 0700) != 0)
                return fail(
                    QStringLiteral("无法创建数据库文件夹[%1]：%2").arg(built, QString::fromLocal8Bit(strerror(errno))));
        }
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return fail(
                QStringLiteral("无法创建数据库文件[%1]：%2").arg(path, QString::fromLocal8Bit(strerror(errno))));
        ::close(fd);
        return true;
    }
    if (info.isDir())
        return fail(QStringLiteral("数据库地址[%1]是一个文件夹，不是数据库文件").arg(path));
    if (info.size() == 0)
        return fail(QStringLiteral("数据库文件[%1]是空文件，不是本系统的数据库；未做任何改动").arg(path));
    // The header is left to SQLite (see Database::open): a file of the database opened and closed here would
    // drop the locks this process's connections hold on it.
    return true;
}

// Also true for root, whom access() lets write anywhere: a file or folder with no write bit is meant read-only.
bool lacksWritePermission(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    return ::access(name.constData(), W_OK) != 0 || (::stat(name.constData(), &st) == 0 && !(st.st_mode & 0222));
}

} // namespace

Refusal databaseFailure(const QString& nativeCode, bool sqlite)
{
    bool numeric = false;
    const int primary = nativeCode.toInt(&numeric) & 0xff; // SQLite's extended codes keep the primary one below
    if (sqlite ? numeric && primary == 13 : nativeCode == QLatin1String("53100"))
        return Refusal(QStringLiteral("数据库空间不足，无法保存，请联系系统管理员清理磁盘空间"));
    if (sqlite && numeric && primary == 8)
        return Refusal(QStringLiteral("数据库是只读的，只能查看，不能修改"));
    if (sqlite ? numeric && (primary == 5 || primary == 6)
               : nativeCode == QLatin1String("55P03") || nativeCode == QLatin1String("40P01"))
        return Refusal(QStringLiteral("数据库正忙，请稍后再试"));
    if (!sqlite && nativeCode.startsWith(QLatin1String("53")))
        return Refusal(QStringLiteral("数据库服务器资源不足，请稍后再试"));
    if (!sqlite && (nativeCode.startsWith(QLatin1String("08")) || nativeCode.startsWith(QLatin1String("57P"))))
        return Refusal(QStringLiteral("与数据库的连接中断，请稍后再试"));
    return Refusal(QStringLiteral("数据库错误（代码%1），操作未完成，请联系系统管理员")
                       .arg(nativeCode.isEmpty() ? QStringLiteral("未知") : nativeCode.left(16)));
}

void Database::checkWritable() const
{
    if (m_readOnly)
        throw Refusal(QStringLiteral("数据库文件[%1]或其所在文件夹是只读的，只能查看，不能修改").arg(m_url.path));
}

bool Database::open(const QString& url, QString* error)
{
    close();
    if (!parseDbUrl(url, m_url, error))
        return false;
    m_name = QStringLiteral("cfserver_%1").arg(g_connectionSerial.fetchAndAddRelaxed(1));
    if (m_url.sqlite && !prepareSqliteFile(m_url.path, error))
        return false;
    m_readOnly = m_url.sqlite &&
                 (lacksWritePermission(m_url.path) || lacksWritePermission(QFileInfo(m_url.path).absolutePath()));
    if (m_url.sqlite) {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(m_url.path);
        // Writers wait for each other's lock (BEGIN IMMEDIATE) for up to this long.
        if (m_readOnly && !QFileInfo::exists(m_url.path + QStringLiteral("-wal"))) {
            // Nobody writes it: read as immutable, so that no -shm need be made beside it (an ordinary user may not
            // create files in the folder of a database copied for an auditor).
            m_db.setDatabaseName(
                QUrl::fromLocalFile(QFileInfo(m_url.path).absoluteFilePath()).toString(QUrl::FullyEncoded) +
                QStringLiteral("?immutable=1"));
            m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=15000;QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
        } else {
            m_db.setConnectOptions(m_readOnly ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=15000;QSQLITE_OPEN_READONLY")
                                              : QStringLiteral("QSQLITE_BUSY_TIMEOUT=15000"));
        }
    } else {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        m_db.setHostName(m_url.host);
        m_db.setPort(m_url.port);
        m_db.setDatabaseName(m_url.dbName);
        m_db.setUserName(m_url.user);
        // No password here: libpq takes it from PGPASSWORD or the .pgpass file.
        m_db.setConnectOptions(QStringLiteral("connect_timeout=5"));
    }
    if (!m_db.open()) {
        if (error)
            *error = QStringLiteral("无法连接数据库：%1").arg(m_db.lastError().text());
        close();
        return false;
    }
    try {
        if (m_url.sqlite) {
            // Not a database, or one of another program: refused before anything is written into it. SQLite reads
            // the header itself; closing a descriptor of the file of our own would drop every lock this process
            // holds on it, and another process closing its last connection would then delete our WAL.
            QSqlQuery probe(m_db);
            if (!probe.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'cf_schema'"))) {
                if (probe.lastError().nativeErrorCode() == QLatin1String("26")) // SQLITE_NOTADB
                    throw Refusal(QStringLiteral("数据库文件[%1]不是SQLite数据库；未做任何改动").arg(m_url.path));
                throw Refusal(QStringLiteral("无法读取数据库文件[%1]：%2").arg(m_url.path, probe.lastError().text()));
            }
            const bool ours = probe.next();
            probe.finish();
            if (!ours && exec(QStringLiteral("SELECT 1 FROM sqlite_master LIMIT 1")).next())
                throw Refusal(QStringLiteral("数据库文件[%1]是其他程序的数据库，未做任何改动").arg(m_url.path));
            if (m_readOnly) {
                // Nothing may be written, a schema upgrade included.
                const QVariant version = ours ? scalar(QStringLiteral("SELECT l_version FROM cf_schema")) : QVariant();
                if (version.toInt() < schemaMigrations().size())
                    throw Refusal(
                        QStringLiteral("数据库文件[%1]是只读的，而它的结构需要升级；请先恢复写权限").arg(m_url.path));
                exec(QStringLiteral("PRAGMA foreign_keys=ON"));
                return true;
            }
            exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            exec(QStringLiteral("PRAGMA foreign_keys=ON"));
            exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        } else {
            exec(QStringLiteral("SET client_min_messages TO WARNING"));
            if (!m_url.schema.isEmpty()) {
                // The name is checked against a strict pattern above; identifiers cannot be bound.
                exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS ") + m_url.schema);
                exec(QStringLiteral("SET search_path TO ") + m_url.schema);
            }
        }
    } catch (const Refusal& r) {
        if (error)
            *error = r.text();
        close();
        return false;
    }
    if (!migrate(error)) {
        close();
        return false;
    }
    return true;
}

void Database::close()
{
    if (m_name.isEmpty())
        return;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
    m_name.clear();
}

bool Database::isOpen() const
{
    return !m_name.isEmpty() && m_db.isOpen();
}

QSqlQuery Database::exec(const QString& sql, std::initializer_list<QVariant> values)
{
    return exec(sql, QVariantList(values));
}

QSqlQuery Database::exec(const QString& sql, const QVariantList& values)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (values.isEmpty()) {
        // Statements without values run directly: the PostgreSQL driver cannot prepare DDL, SET or LOCK.
        if (!q.exec(sql))
            throw databaseFailure(q.lastError().nativeErrorCode(), m_url.sqlite);
        return q;
    }
    if (!q.prepare(sql))
        throw databaseFailure(q.lastError().nativeErrorCode(), m_url.sqlite);
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw databaseFailure(q.lastError().nativeErrorCode(), m_url.sqlite);
    return q;
}

QVariant Database::scalar(const QString& sql, std::initializer_list<QVariant> values)
{
    QSqlQuery q = exec(sql, values);
    if (q.next())
        return q.value(0);
    return {};
}

void Database::begin()
{
    if (!m_db.transaction())
        throw databaseFailure(m_db.lastError().nativeErrorCode(), m_url.sqlite);
}

int Database::execCount(const QString& sql, const QVariantList& values)
{
    return exec(sql, values).numRowsAffected();
}

void Database::insertRows(const QString& table, const QStringList& columns, const QList<QVariantList>& rows)
{
    if (rows.isEmpty())
        return;
    // Well below the bound-value limits of both (SQLite 32766, PostgreSQL 65535).
    const qsizetype perBatch = qMax<qsizetype>(1, 2000 / qMax<qsizetype>(1, columns.size()));
    const QString one =
        QLatin1Char('(') + QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(',')) + QLatin1Char(')');
    auto statement = [&](qsizetype n) {
        return QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(table, columns.join(QStringLiteral(", "))) +
               QStringList(n, one).join(QLatin1Char(','));
    };
    QSqlQuery full(m_db);
    bool fullPrepared = false;
    for (qsizetype start = 0; start < rows.size(); start += perBatch) {
        const qsizetype n = qMin(perBatch, rows.size() - start);
        QSqlQuery partial(m_db);
        QSqlQuery& q = n == perBatch ? full : partial;
        if (n != perBatch || !fullPrepared) {
            if (!q.prepare(statement(n)))
                throw databaseFailure(q.lastError().nativeErrorCode(), m_url.sqlite);
            fullPrepared = fullPrepared || n == perBatch;
        }
        int position = 0;
        for (qsizetype r = start; r < start + n; ++r) {
            const QVariantList& row = rows[r];
            if (row.size() != columns.size())
                throw Refusal(QStringLiteral("数据库错误：第%1行的值个数不对").arg(r + 1));
            for (const QVariant& v : row)
                q.bindValue(position++, v);
        }
        if (!q.exec())
            throw databaseFailure(q.lastError().nativeErrorCode(), m_url.sqlite);
    }
}

void Database::beginWrite()
{
    checkWritable();
    if (m_url.sqlite) {
        // Takes the write lock now (waiting up to the busy timeout): a deferred transaction that reads first
        // cannot wait for it later and fails at once with "database is locked".
        exec(QStringLiteral("BEGIN IMMEDIATE"));
        return;
    }
    begin();
    // One lock per schema: writers of one database's data run one after the other, also across servers.
    exec(QStringLiteral("SELECT pg_advisory_xact_lock(6366, hashtext(current_schema()))"));
}

void Database::commit()
{
    if (!m_db.commit())
        throw databaseFailure(m_db.lastError().nativeErrorCode(), m_url.sqlite);
}

void Database::rollback()
{
    m_db.rollback();
}

int Database::schemaVersion()
{
    return scalar(QStringLiteral("SELECT l_version FROM cf_schema")).toInt();
}

qint64 Database::nextId(const QString& counter)
{
    // The update takes the row lock, so concurrent writers get distinct ids.
    exec(QStringLiteral("UPDATE cf_counter SET l_value = l_value + 1 WHERE vc_name = ?"), {counter});
    return scalar(QStringLiteral("SELECT l_value FROM cf_counter WHERE vc_name = ?"), {counter}).toLongLong();
}

bool Database::migrate(QString* error)
{
    try {
        begin();
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS cf_schema (l_version INTEGER NOT NULL)"));
        if (!m_url.sqlite)
            exec(QStringLiteral("LOCK TABLE cf_schema IN EXCLUSIVE MODE"));
        QVariant v = scalar(QStringLiteral("SELECT l_version FROM cf_schema"));
        if (!v.isValid()) {
            exec(QStringLiteral("INSERT INTO cf_schema (l_version) VALUES (0)"));
            v = 0;
        }
        int version = v.toInt();
        const auto& list = schemaMigrations();
        for (int i = version; i < list.size(); ++i) {
            for (const QString& sql : list[i]) {
                if (sql.startsWith(QLatin1String("pg:"))) {
                    if (!m_url.sqlite)
                        exec(sql.mid(3));
                } else if (sql.startsWith(QLatin1String("lite:"))) {
                    if (m_url.sqlite)
                        exec(sql.mid(5));
                } else {
                    exec(sql);
                }
            }
        }
        if (version < list.size())
            exec(QStringLiteral("UPDATE cf_schema SET l_version = ?"), {int(list.size())});
        commit();
        return true;
    } catch (const Refusal& r) {
        rollback();
        if (error)
            *error = QStringLiteral("数据库结构升级失败：%1").arg(r.text());
        return false;
    }
}

} // namespace cfserver

#include "Database.h"
#include "Schema.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAtomicInt>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QUrl>
#include <QVarLengthArray>
#include <libpq-fe.h>
#include <sqlite3.h>

namespace cfserver {

namespace {

QAtomicInt g_connectionSerial;

// The connection's own libpq handle, for what Qt's driver has no call for (bound statements, COPY); null when
// there is none.
PGconn* libpqHandle(QSqlDatabase& db)
{
    const QVariant h = db.driver()->handle();
    if (!h.isValid() || (qstrcmp(h.typeName(), "pg_conn*") != 0 && qstrcmp(h.typeName(), "PGconn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(h.constData());
}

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
        // Several hosts are allowed, as libpq takes them: "postgresql://cf@a:5432,b:5432/cf?target_session_attrs=
        // read-write" (QUrl knows one host only).
        static const QRegularExpression shape(
            QStringLiteral("^postgres(?:ql)?://(?:([^@/?#]*)@)?([^@/?#]+)/([^?#]*)(?:\\?([^#]*))?$"));
        const auto m = shape.match(url);
        if (!m.hasMatch())
            return fail(QStringLiteral("数据库地址格式不正确"));
        const QString userInfo = m.captured(1);
        if (userInfo.contains(QLatin1Char(':')))
            return fail(QStringLiteral("数据库地址中不允许包含密码，请使用环境变量 PGPASSWORD 或 .pgpass 文件"));
        out.sqlite = false;
        out.user = QUrl::fromPercentEncoding(userInfo.toUtf8());
        static const QRegularExpression hostRe(
            QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([A-Za-z0-9._-]+))(?::([0-9]{1,5}))?$"));
        QStringList hosts, ports;
        for (const QString& part : m.captured(2).split(QLatin1Char(','))) {
            const auto h = hostRe.match(part);
            const int port = h.captured(3).isEmpty() ? 5432 : h.captured(3).toInt();
            if (!h.hasMatch() || port < 1 || port > 65535)
                return fail(
                    QStringLiteral("数据库地址的主机“%1”不正确（应为 主机:端口，多个主机用逗号分开）").arg(part));
            hosts.append(h.captured(1).isEmpty() ? h.captured(2) : h.captured(1));
            ports.append(QString::number(port));
        }
        out.host = hosts.join(QLatin1Char(','));
        out.port = ports.first().toInt();
        if (hosts.size() > 1)
            out.ports = ports.join(QLatin1Char(','));
        out.dbName = QUrl::fromPercentEncoding(m.captured(3).toUtf8());
        if (out.dbName.isEmpty())
            return fail(QStringLiteral("数据库地址缺少数据库名"));
        static const QRegularExpression schemaRe(QStringLiteral("^schema=([a-z_][a-z0-9_]{0,40})$"));
        static const QRegularExpression attrsRe(
            QStringLiteral("^target_session_attrs=(any|read-write|read-only|primary|standby|prefer-standby)$"));
        const QString query = m.captured(4);
        for (const QString& param : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            if (const auto sm = schemaRe.match(param); sm.hasMatch())
                out.schema = sm.captured(1);
            else if (const auto am = attrsRe.match(param); am.hasMatch())
                out.targetSessionAttrs = am.captured(1);
            else
                return fail(QStringLiteral("数据库地址的参数“%1”不正确（只支持 schema=小写名称 和 "
                                           "target_session_attrs=read-write 等）")
                                .arg(param.left(64)));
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
    m_urlText = url;
    if (m_url.sqlite && !prepareSqliteFile(m_url.path, error))
        return false;
    m_readOnly = m_url.sqlite &&
                 (lacksWritePermission(m_url.path) || lacksWritePermission(QFileInfo(m_url.path).absolutePath()));
    if (!connect(error))
        return false;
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
            setUpSession();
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

bool Database::connect(QString* error)
{
    close();
    m_name = QStringLiteral("cfserver_%1").arg(g_connectionSerial.fetchAndAddRelaxed(1));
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
        m_db.setDatabaseName(m_url.dbName);
        m_db.setUserName(m_url.user);
        // No password here: libpq takes it from PGPASSWORD or the .pgpass file. Keepalives and the user timeout
        // end a statement on a cut network within seconds instead of holding the worker.
        QString options = QStringLiteral("connect_timeout=3;keepalives=1;keepalives_idle=5;keepalives_interval=2;"
                                         "keepalives_count=3;tcp_user_timeout=10000");
        if (m_url.ports.isEmpty())
            m_db.setPort(m_url.port);
        else
            options += QStringLiteral(";port=") + m_url.ports;
        if (!m_url.targetSessionAttrs.isEmpty())
            options += QStringLiteral(";target_session_attrs=") + m_url.targetSessionAttrs;
        m_db.setConnectOptions(options);
    }
    if (!m_db.open()) {
        if (error)
            *error = QStringLiteral("无法连接数据库：%1").arg(m_db.lastError().text());
        close();
        return false;
    }
    m_lost = false;
    m_lostDetail.clear();
    if (!m_url.sqlite)
        m_pg = libpqHandle(m_db);
    return true;
}

void Database::setUpSession()
{
    exec(QStringLiteral("SET client_min_messages TO WARNING"));
    if (!m_url.schema.isEmpty()) {
        // The name is checked against a strict pattern above; identifiers cannot be bound.
        exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS ") + m_url.schema);
        exec(QStringLiteral("SET search_path TO ") + m_url.schema);
    }
}

bool Database::reconnect(QString* error)
{
    if (m_urlText.isEmpty()) {
        if (error)
            *error = QStringLiteral("业务服务器未连接数据库");
        return false;
    }
    if (!connect(error)) {
        m_lost = true; // still, also when it was the driver that found it broken
        return false;
    }
    try {
        if (m_url.sqlite)
            exec(QStringLiteral("PRAGMA foreign_keys=ON"));
        else
            setUpSession();
    } catch (const Refusal& r) {
        if (error)
            *error = m_lost ? m_lostDetail : r.text();
        close();
        m_lost = true;
        return false;
    }
    return true;
}

void Database::close()
{
    dropStatements();
    m_pg = nullptr;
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

namespace {

// Beyond this many texts a statement runs unprepared: texts made of variable lists of placeholders must not
// grow the cache without end.
constexpr int kMaxCachedStatements = 256;

} // namespace

Rows::Rows(pg_result* result) : m_pg(result), m_rows(PQntuples(result)) {}

Rows::Rows(Rows&& other) noexcept
    : m_q(other.m_q), m_own(std::move(other.m_own)), m_busy(other.m_busy), m_pg(other.m_pg), m_row(other.m_row),
      m_rows(other.m_rows)
{
    other.m_q = nullptr;
    other.m_busy = nullptr;
    other.m_pg = nullptr;
}

Rows::~Rows()
{
    if (m_pg)
        PQclear(m_pg);
    if (m_busy) {
        // Reset, so that SQLite ends the statement's read and the next run starts clean.
        m_q->finish();
        *m_busy = false;
    }
}

bool Rows::next()
{
    if (!m_q)
        return m_pg && ++m_row < m_rows;
    return m_q->next();
}

namespace {

// PostgreSQL's type oids (pg_type.h) of the columns converted other than to text.
constexpr Oid kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kOidOid = 26,
              kFloat4Oid = 700, kFloat8Oid = 701, kNumericOid = 1700;

QMetaType metaTypeOf(Oid type)
{
    switch (type) {
    case kBoolOid:
        return QMetaType::fromType<bool>();
    case kByteaOid:
        return QMetaType::fromType<QByteArray>();
    case kInt8Oid:
        return QMetaType::fromType<qlonglong>();
    case kInt2Oid:
    case kInt4Oid:
    case kOidOid:
        return QMetaType::fromType<int>();
    case kFloat4Oid:
    case kFloat8Oid:
    case kNumericOid:
        return QMetaType::fromType<double>();
    default:
        return QMetaType::fromType<QString>();
    }
}

} // namespace

QVariant Rows::value(int column) const
{
    if (m_q)
        return m_q->value(column);
    if (!m_pg || m_row < 0 || m_row >= m_rows || column < 0 || column >= PQnfields(m_pg))
        return {};
    const Oid type = PQftype(m_pg, column);
    if (PQgetisnull(m_pg, m_row, column))
        return QVariant(metaTypeOf(type));
    const char* text = PQgetvalue(m_pg, m_row, column);
    const int length = PQgetlength(m_pg, m_row, column);
    switch (type) {
    case kBoolOid:
        return QVariant(text[0] == 't');
    case kInt2Oid:
    case kInt4Oid:
    case kOidOid:
        return QVariant(int(std::strtol(text, nullptr, 10)));
    case kInt8Oid:
        return QVariant(qlonglong(std::strtoll(text, nullptr, 10)));
    case kFloat4Oid:
    case kFloat8Oid:
    case kNumericOid:
        return QVariant(QByteArrayView(text, length).toDouble());
    case kByteaOid: {
        size_t n = 0;
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
        QByteArray out(reinterpret_cast<const char*>(bytes), qsizetype(n));
        PQfreemem(bytes);
        return QVariant(out);
    }
    default:
        return QVariant(QString::fromUtf8(text, length));
    }
}

int Rows::numRowsAffected() const
{
    if (m_q)
        return m_q->numRowsAffected();
    return m_pg ? std::atoi(PQcmdTuples(m_pg)) : -1;
}

QSqlRecord Rows::record() const
{
    if (m_q)
        return m_q->record();
    QSqlRecord out;
    for (int c = 0; m_pg && c < PQnfields(m_pg); ++c)
        out.append(QSqlField(QString::fromUtf8(PQfname(m_pg, c)), metaTypeOf(PQftype(m_pg, c))));
    return out;
}

void Rows::finish()
{
    if (m_q) {
        m_q->finish();
        return;
    }
    if (m_pg)
        PQclear(m_pg);
    m_pg = nullptr;
    m_rows = 0;
}

Rows Database::exec(const QString& sql, std::initializer_list<QVariant> values)
{
    return exec(sql, QVariantList(values));
}

bool Database::connectionBroken(const QString& state) const
{
    if (m_url.sqlite)
        return false;
    // Connection exceptions, the server shutting down or not yet accepting, and a server that became a
    // read-only standby under us: another connection (to the new primary) may succeed.
    if (state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01") || state == QLatin1String("57P02") ||
        state == QLatin1String("57P03") || state == QLatin1String("25006"))
        return true;
    // A socket closed under a statement leaves no SQLSTATE; libpq knows the connection is bad.
    const QVariant handle = m_db.isValid() ? m_db.driver()->handle() : QVariant();
    if (handle.isValid() && qstrcmp(handle.typeName(), "PGconn*") == 0) {
        PGconn* conn = *static_cast<PGconn* const*>(handle.constData());
        return !conn || PQstatus(conn) == CONNECTION_BAD;
    }
    return !m_db.isOpen();
}

void Database::throwIfLost() const
{
    if (m_lost)
        throw Unavailable(m_lostDetail);
}

void Database::fail(const QSqlError& error)
{
    failWith(error.nativeErrorCode(), error.text());
}

void Database::failPg(PGresult* result)
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const QString code = state ? QString::fromLatin1(state) : QString();
    const QString text = QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(m_pg)).trimmed();
    PQclear(result);
    failWith(code, text);
}

void Database::failWith(const QString& state, const QString& text)
{
    if (connectionBroken(state)) {
        m_lostDetail = text;
        if (!m_lost && m_lostNotice)
            m_lostNotice(m_lostDetail);
        m_lost = true;
        throw Unavailable(m_lostDetail);
    }
    // Deadlocks and serialisation failures: nothing was wrong with the call, another one came first.
    if (state == QLatin1String("40001") || state == QLatin1String("40P01"))
        throw DbConflict(databaseFailure(state, m_url.sqlite).text());
    throw databaseFailure(state, m_url.sqlite);
}

QByteArray numberedPlaceholders(const QString& sql, int* count)
{
    const QByteArray in = sql.toUtf8();
    QByteArray out;
    out.reserve(in.size() + 16);
    int n = 0;
    char quote = 0;
    for (const char c : in) {
        if (quote) {
            if (c == quote)
                quote = 0;
            out += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '?') {
            out += '$';
            out += QByteArray::number(++n);
        } else {
            out += c;
        }
    }
    if (count)
        *count = n;
    return out;
}

sqlite3* sqliteHandle(QSqlDatabase& db)
{
    const QVariant h = db.driver()->handle();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(h.constData());
}

Database::PgStatement::PgStatement(const QVariantList& list)
{
    // Every value's bytes in one buffer, each ended by a zero as libpq reads a text.
    const qsizetype n = list.size();
    values.resize(n);
    lengths.resize(n);
    formats.resize(n);
    QVarLengthArray<qsizetype, 16> starts(n);
    for (qsizetype i = 0; i < n; ++i) {
        const QVariant& v = list[i];
        starts[i] = -1;
        lengths[i] = 0;
        formats[i] = 0;
        if (!v.isValid() || v.isNull())
            continue;
        const qsizetype start = data.size();
        switch (v.typeId()) {
        case QMetaType::QString: {
            const QString& text = *static_cast<const QString*>(v.constData());
            if (text.isNull())
                continue;
            appendUtf8(data, text);
            break;
        }
        case QMetaType::QByteArray: {
            const QByteArray& bytes = *static_cast<const QByteArray*>(v.constData());
            if (bytes.isNull())
                continue;
            data += bytes;
            formats[i] = 1;
            break;
        }
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong: {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, v.toLongLong()).ptr;
            data.append(digits, end - digits);
            break;
        }
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, v.toULongLong()).ptr;
            data.append(digits, end - digits);
            break;
        }
        case QMetaType::Bool:
            data += v.toBool() ? QByteArrayView("true") : QByteArrayView("false");
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            data += QByteArray::number(v.toDouble(), 'g', 17);
            break;
        default:
            data += v.toString().toUtf8();
        }
        starts[i] = start;
        lengths[i] = int(data.size() - start);
        data += '\0';
    }
    for (qsizetype i = 0; i < n; ++i)
        values[i] = starts[i] < 0 ? nullptr : data.constData() + starts[i];
}

Database::PgStatement Database::pgStatement(const QString& sql, const QVariantList& values)
{
    PgStatement st(values);
    st.sql = sql;
    if (const auto it = m_prepared.find(sql); it != m_prepared.end()) {
        st.name = it->second;
        return st;
    }
    int placeholders = 0;
    st.text = numberedPlaceholders(sql, &placeholders);
    // Beyond the limit a statement is parsed with its values each time instead of kept.
    if (m_prepared.size() < size_t(kMaxCachedStatements)) {
        st.name = "cf" + QByteArray::number(++m_nextName);
        st.prepare = true;
    }
    return st;
}

Rows Database::execPg(const QString& sql, const QVariantList& values)
{
    // The rows of a statement run alone, or its failure thrown.
    const auto answer = [this](PGresult* result) {
        const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
            failPg(result);
        return Rows(result);
    };
    if (values.isEmpty() && m_held.empty()) {
        // Run directly: DDL, SET and LOCK cannot be prepared, and one text may hold several statements.
        ++m_requests;
        return answer(PQexec(m_pg, sql.toUtf8().constData()));
    }
    PgStatement st = values.isEmpty() ? PgStatement(values) : pgStatement(sql, values);
    if (values.isEmpty())
        st.text = sql.toUtf8();
    if (m_held.empty() && !st.prepare) {
        ++m_requests;
        return answer(st.name.isEmpty() ? PQexecParams(m_pg, st.text.constData(), st.count(), nullptr, st.values.data(),
                                                       st.lengths.data(), st.formats.data(), 0)
                                        : PQexecPrepared(m_pg, st.name.constData(), st.count(), st.values.data(),
                                                         st.lengths.data(), st.formats.data(), 0));
    }
    return Rows(sendHeld(&st));
}

void Database::execLater(const QString& sql, const QVariantList& values)
{
    throwIfLost();
    if (!m_pg) {
        exec(sql, values);
        return;
    }
    PgStatement st = pgStatement(sql, values);
    if (st.prepare) {
        // Held statements of the same text share one preparation.
        for (const PgStatement& held : m_held) {
            if (held.prepare && held.sql == sql) {
                st.name = held.name;
                st.prepare = false;
                --m_nextName;
                break;
            }
        }
    }
    m_held.push_back(std::move(st));
}

void Database::flush()
{
    if (!m_held.empty() && !m_lost)
        sendHeld(nullptr);
}

PGresult* Database::sendHeld(PgStatement* last)
{
    std::vector<PgStatement> held;
    held.swap(m_held);
    m_beginHeld = false;
    if (last)
        held.push_back(std::move(*last));
    ++m_requests;
    // Pipeline mode: every statement (and a preparation before its first run) sent, then one sync, then the
    // answers in order. After a failure the server skips the rest up to the sync.
    bool sent = PQenterPipelineMode(m_pg) == 1;
    size_t answers = 0; // results expected, one per preparation and per statement
    for (const PgStatement& st : held) {
        if (!sent)
            break;
        if (st.prepare) {
            sent = PQsendPrepare(m_pg, st.name.constData(), st.text.constData(), 0, nullptr) == 1;
            answers += sent ? 1 : 0;
        }
        if (sent)
            sent = st.name.isEmpty() ? PQsendQueryParams(m_pg, st.text.constData(), st.count(), nullptr,
                                                         st.values.data(), st.lengths.data(), st.formats.data(), 0) == 1
                                     : PQsendQueryPrepared(m_pg, st.name.constData(), st.count(), st.values.data(),
                                                           st.lengths.data(), st.formats.data(), 0) == 1;
        answers += sent ? 1 : 0;
    }
    const bool synced = sent && PQpipelineSync(m_pg) == 1;
    PGresult* failure = nullptr;
    PGresult* answer = nullptr;
    bool broken = !sent;
    size_t index = 0; // of the answer read next
    for (const PgStatement& st : held) {
        for (int part = st.prepare ? 0 : 1; part < 2 && index < answers && !broken; ++part, ++index) {
            PGresult* r = PQgetResult(m_pg);
            if (!r) {
                broken = true;
                break;
            }
            const ExecStatusType status = PQresultStatus(r);
            const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
            if (!ok && status != PGRES_PIPELINE_ABORTED && !failure) {
                failure = r; // the first failure; the server skipped what came after it
            } else if (ok && part == 0) {
                m_prepared.emplace(st.sql, st.name);
                PQclear(r);
            } else if (ok && last && &st == &held.back() && !failure) {
                answer = r;
            } else {
                PQclear(r);
            }
            // The end of this statement's answers.
            if (PGresult* end = PQgetResult(m_pg))
                PQclear(end);
        }
    }
    if (synced && !broken) {
        PGresult* r = PQgetResult(m_pg);
        broken = !r || PQresultStatus(r) != PGRES_PIPELINE_SYNC;
        PQclear(r);
    }
    if (PQexitPipelineMode(m_pg) != 1)
        broken = true;
    if (failure || broken) {
        PQclear(answer);
        if (broken && !failure && PQstatus(m_pg) != CONNECTION_BAD) {
            // Answers out of step with what was sent: the connection cannot be trusted any more.
            failWith(QStringLiteral("08000"), QString::fromUtf8(PQerrorMessage(m_pg)).trimmed());
        }
        failPg(failure);
    }
    return answer;
}

Rows Database::exec(const QString& sql, const QVariantList& values)
{
    throwIfLost();
    if (m_pg)
        return execPg(sql, values);
    if (values.isEmpty()) {
        // Statements without values run directly: the PostgreSQL driver cannot prepare DDL, SET or LOCK.
        auto q = std::make_unique<QSqlQuery>(m_db);
        q->setForwardOnly(true);
        ++m_requests;
        if (!q->exec(sql))
            fail(q->lastError());
        return Rows(std::move(q));
    }
    Statement* st = nullptr;
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) {
        for (const auto& candidate : it->second) {
            if (!candidate->busy) {
                st = candidate.get();
                break;
            }
        }
    }
    std::unique_ptr<QSqlQuery> once;
    QSqlQuery* q = nullptr;
    if (st) {
        q = &st->query;
    } else {
        auto fresh = std::make_unique<Statement>();
        fresh->query = QSqlQuery(m_db);
        // PostgreSQL: the whole answer at once. A forward-only query is read row by row and would keep the connection
        // busy until the next run of the same statement; lists read row by row through RowSource.
        fresh->query.setForwardOnly(m_url.sqlite);
        ++m_requests;
        if (!fresh->query.prepare(sql))
            fail(fresh->query.lastError());
        if (it != m_statements.end() || m_statements.size() < size_t(kMaxCachedStatements)) {
            st = fresh.get();
            q = &st->query;
            m_statements[sql].push_back(std::move(fresh));
        } else {
            once = std::make_unique<QSqlQuery>(std::move(fresh->query));
            q = once.get();
        }
    }
    for (int i = 0; i < values.size(); ++i)
        q->bindValue(i, values.at(i));
    ++m_requests;
    if (!q->exec()) {
        const QSqlError e = q->lastError();
        q->finish();
        fail(e);
    }
    if (once)
        return Rows(std::move(once));
    st->busy = true;
    return Rows(q, &st->busy);
}

void Database::dropStatements()
{
    m_statements.clear();
    m_prepared.clear();
    m_held.clear();
    m_beginHeld = false;
}

QVariant Database::scalar(const QString& sql, std::initializer_list<QVariant> values)
{
    Rows q = exec(sql, values);
    if (q.next())
        return q.value(0);
    return {};
}

void Database::begin()
{
    throwIfLost();
    flush();
    ++m_requests;
    if (!m_db.transaction())
        fail(m_db.lastError());
}

int Database::execCount(const QString& sql, const QVariantList& values)
{
    return exec(sql, values).numRowsAffected();
}

namespace {

// A text in COPY's text format: backslash and the separators escaped.
void appendCopyText(QByteArray& out, QByteArrayView utf8)
{
    for (const char c : utf8) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
}

// One field of COPY's text format: Null as \N. A null text is Null too, as the driver binds it for a single insert.
void appendCopyField(QByteArray& out, const QVariant& v)
{
    if (v.isNull() || (v.typeId() == QMetaType::QString && static_cast<const QString*>(v.constData())->isNull())) {
        out += "\\N";
        return;
    }
    appendCopyText(out, v.toString().toUtf8());
}

[[noreturn]] void failCopy(PGconn* pg)
{
    throw Refusal(QStringLiteral("数据库错误：%1").arg(QString::fromUtf8(PQerrorMessage(pg)).trimmed()));
}

// PostgreSQL takes many rows fastest by COPY: one statement, the rows streamed in its text format. writeRow appends
// row r's fields, separated by tabs.
void copyRows(PGconn* pg, const QString& table, const QStringList& columns, qsizetype rows,
              const std::function<void(QByteArray&, qsizetype)>& writeRow)
{
    const QByteArray sql =
        QStringLiteral("COPY %1 (%2) FROM STDIN").arg(table, columns.join(QStringLiteral(", "))).toUtf8();
    PGresult* started = PQexec(pg, sql.constData());
    const bool copying = PQresultStatus(started) == PGRES_COPY_IN;
    PQclear(started);
    if (!copying)
        failCopy(pg);
    QByteArray buffer;
    bool ok = true;
    for (qsizetype r = 0; r < rows && ok; ++r) {
        writeRow(buffer, r);
        buffer += '\n';
        if (buffer.size() >= (1 << 20) || r + 1 == rows) {
            ok = PQputCopyData(pg, buffer.constData(), int(buffer.size())) == 1;
            buffer.clear();
        }
    }
    const bool ended = PQputCopyEnd(pg, ok ? nullptr : "cancelled") == 1;
    QString error;
    while (PGresult* result = PQgetResult(pg)) {
        if (PQresultStatus(result) != PGRES_COMMAND_OK && error.isEmpty())
            error = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
        PQclear(result);
    }
    if (!error.isEmpty())
        throw Refusal(QStringLiteral("数据库错误：%1").arg(error));
    if (!ok || !ended)
        failCopy(pg);
}

// One statement prepared once and run per row through SQLite's own API: Qt's binding costs more per value than
// SQLite's insert of it. bindRow binds row r's values and returns SQLite's code.
void insertSqliteRows(sqlite3* lite, const QString& table, const QStringList& columns, qsizetype rows,
                      const std::function<int(sqlite3_stmt*, qsizetype)>& bindRow)
{
    const QByteArray sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(table, columns.join(QStringLiteral(", ")),
                                    QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(',')))
                               .toUtf8();
    sqlite3_stmt* st = nullptr;
    const auto failure = [&] {
        const int code = sqlite3_extended_errcode(lite);
        sqlite3_finalize(st);
        return databaseFailure(QString::number(code), true);
    };
    if (sqlite3_prepare_v2(lite, sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK)
        throw failure();
    for (qsizetype r = 0; r < rows; ++r) {
        if (bindRow(st, r) != SQLITE_OK || sqlite3_step(st) != SQLITE_DONE)
            throw failure();
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
}

// Binds one value as Qt's driver would: a null variant or null text as Null.
int bindSqliteValue(sqlite3_stmt* st, int at, const QVariant& v, QByteArray& utf8)
{
    switch (v.isNull() ? QMetaType::UnknownType : v.typeId()) {
    case QMetaType::UnknownType:
        return sqlite3_bind_null(st, at);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Bool:
        return sqlite3_bind_int64(st, at, v.toLongLong());
    case QMetaType::Double:
        return sqlite3_bind_double(st, at, v.toDouble());
    case QMetaType::QString: {
        // UTF-8 made here: SQLite's own conversion is slower.
        const QString& text = *static_cast<const QString*>(v.constData());
        if (text.isNull())
            return sqlite3_bind_null(st, at);
        utf8 = text.toUtf8();
        return sqlite3_bind_text(st, at, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
    }
    case QMetaType::QByteArray: {
        const QByteArray& bytes = *static_cast<const QByteArray*>(v.constData());
        return bytes.isNull() ? sqlite3_bind_null(st, at)
                              : sqlite3_bind_blob(st, at, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
    }
    default: {
        const QByteArray text = v.toString().toUtf8();
        return sqlite3_bind_text(st, at, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    }
}

} // namespace

void appendUtf8(QByteArray& out, QStringView text)
{
    const qsizetype n = text.size();
    uchar* p = appendRoom(out, 3 * n);
    const char16_t* u = text.utf16();
    for (qsizetype i = 0; i < n; ++i)
        p = putUtf8(p, u, i, n);
    out.resize(reinterpret_cast<char*>(p) - out.constData());
}

void InsertRows::reserve(qsizetype rows, qsizetype textBytes)
{
    m_cells.reserve(size_t(rows * m_columns));
    m_text.reserve(textBytes);
}

void InsertRows::addText(const QString& text)
{
    if (text.isNull()) {
        m_cells.push_back({0, 0, Cell::Null});
        return;
    }
    const qsizetype start = m_text.size();
    appendUtf8(m_text, text);
    m_cells.push_back({start, m_text.size() - start, Cell::Text});
}

void InsertRows::addUtf8(QByteArrayView utf8)
{
    const qsizetype start = m_text.size();
    m_text.append(utf8);
    m_cells.push_back({start, m_text.size() - start, Cell::Text});
}

void InsertRows::endText()
{
    m_cells.push_back({m_textStart, m_text.size() - m_textStart, Cell::Text});
    m_textStart = -1;
}

QVariant InsertRows::value(qsizetype cell) const
{
    const Cell& c = m_cells[size_t(cell)];
    switch (c.kind) {
    case Cell::Null:
        return QVariant(QMetaType::fromType<QString>());
    case Cell::Integer:
        return c.value;
    case Cell::Text:
        break;
    }
    return QString::fromUtf8(utf8(cell));
}

void Database::insertRows(const QString& table, const QStringList& columns, const QList<QVariantList>& rows)
{
    flush();
    if (rows.isEmpty())
        return;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (rows[r].size() != columns.size())
            throw Refusal(QStringLiteral("数据库错误：第%1行的值个数不对").arg(r + 1));
    }
    if (!m_url.sqlite) {
        if (PGconn* pg = m_pg) {
            copyRows(pg, table, columns, rows.size(), [&](QByteArray& out, qsizetype r) {
                for (qsizetype c = 0; c < rows[r].size(); ++c) {
                    if (c > 0)
                        out += '\t';
                    appendCopyField(out, rows[r][c]);
                }
            });
            return;
        }
    } else if (sqlite3* lite = sqliteHandle(m_db)) {
        std::vector<QByteArray> texts(size_t(columns.size())); // each column's UTF-8, bound until the step
        insertSqliteRows(lite, table, columns, rows.size(), [&](sqlite3_stmt* st, qsizetype r) {
            for (int c = 0; c < int(rows[r].size()); ++c) {
                if (const int rc = bindSqliteValue(st, c + 1, rows[r][c], texts[size_t(c)]); rc != SQLITE_OK)
                    return rc;
            }
            return int(SQLITE_OK);
        });
        return;
    }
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
            for (const QVariant& v : rows[r])
                q.bindValue(position++, v);
        }
        if (!q.exec())
            throw databaseFailure(q.lastError().nativeErrorCode(), m_url.sqlite);
    }
}

void Database::insertRows(const QString& table, const QStringList& columns, const InsertRows& rows)
{
    flush();
    const qsizetype n = rows.rowCount();
    if (rows.columns() != columns.size() || rows.cellCount() != n * columns.size())
        throw Refusal(QStringLiteral("数据库错误：插入的值个数不对"));
    if (n == 0)
        return;
    const int width = rows.columns();
    if (!m_url.sqlite) {
        if (PGconn* pg = m_pg) {
            copyRows(pg, table, columns, n, [&](QByteArray& out, qsizetype r) {
                for (qsizetype c = r * width; c < (r + 1) * width; ++c) {
                    if (c > r * width)
                        out += '\t';
                    if (rows.isNull(c))
                        out += "\\N";
                    else if (rows.isInteger(c))
                        out += QByteArray::number(rows.integer(c));
                    else
                        appendCopyText(out, rows.utf8(c));
                }
            });
            return;
        }
    } else if (sqlite3* lite = sqliteHandle(m_db)) {
        insertSqliteRows(lite, table, columns, n, [&](sqlite3_stmt* st, qsizetype r) {
            for (int c = 0; c < width; ++c) {
                const qsizetype cell = r * width + c;
                int rc = SQLITE_OK;
                if (rows.isNull(cell)) {
                    rc = sqlite3_bind_null(st, c + 1);
                } else if (rows.isInteger(cell)) {
                    rc = sqlite3_bind_int64(st, c + 1, rows.integer(cell));
                } else {
                    const QByteArrayView text = rows.utf8(cell);
                    rc = sqlite3_bind_text(st, c + 1, text.data(), int(text.size()), SQLITE_STATIC);
                }
                if (rc != SQLITE_OK)
                    return rc;
            }
            return int(SQLITE_OK);
        });
        return;
    }
    QList<QVariantList> values(n);
    for (qsizetype r = 0; r < n; ++r) {
        values[r].reserve(width);
        for (qsizetype c = r * width; c < (r + 1) * width; ++c)
            values[r].append(rows.value(c));
    }
    insertRows(table, columns, values);
}

void Database::beginWrite()
{
    beginWriteTransaction(false);
}

void Database::beginExclusiveWrite()
{
    beginWriteTransaction(true);
}

void Database::beginWriteTransaction(bool exclusive)
{
    checkWritable();
    if (m_url.sqlite) {
        // Takes the write lock now (waiting up to the busy timeout): a deferred transaction that reads first
        // cannot wait for it later and fails at once with "database is locked".
        exec(QStringLiteral("BEGIN IMMEDIATE"));
        return;
    }
    // One lock per schema, shared by the rule writers and taken alone by the changes they all read. (A server of the
    // version before, which took it alone for every write, still waits.)
    const QString lockSql =
        exclusive ? QStringLiteral("SELECT pg_advisory_xact_lock(6366, hashtext(current_schema()))")
                  : QStringLiteral("SELECT pg_advisory_xact_lock_shared(6366, hashtext(current_schema()))");
    throwIfLost();
    if (m_pg) {
        // Held, to go with the transaction's first statement: a write takes no round trip of its own to begin.
        flush();
        PgStatement begin{QVariantList()};
        begin.text = QByteArrayLiteral("BEGIN");
        m_held.push_back(std::move(begin));
        execLater(lockSql, {});
        m_beginHeld = true;
        return;
    }
    // In the same round trip as the BEGIN.
    QSqlQuery q(m_db);
    ++m_requests;
    if (!q.exec(QStringLiteral("BEGIN; ") + lockSql))
        fail(q.lastError());
}

void Database::lock(const QString& what)
{
    if (m_url.sqlite)
        return;
    // Keyed by schema as well: several databases' data may share one PostgreSQL database.
    exec(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext(current_schema()), hashtext(?))"), {what});
}

void Database::commit()
{
    if (m_pg && !m_held.empty()) {
        // The statements still held go with the COMMIT.
        PgStatement end{QVariantList()};
        end.text = QByteArrayLiteral("COMMIT");
        PQclear(sendHeld(&end));
        return;
    }
    ++m_requests;
    if (!m_db.commit())
        fail(m_db.lastError());
}

void Database::rollback()
{
    // Nothing of a transaction whose start is still held reached the server: nothing to undo.
    const bool begun = !m_beginHeld;
    m_held.clear();
    m_beginHeld = false;
    if (!begun)
        return;
    ++m_requests;
    if (!m_lost)
        m_db.rollback();
}

int Database::schemaVersion()
{
    return scalar(QStringLiteral("SELECT l_version FROM cf_schema")).toInt();
}

namespace {

// The sequence of a counter; the names are the program's own, never input.
QString sequenceOf(const QString& counter)
{
    Q_ASSERT(counter == QLatin1String("rule") || counter == QLatin1String("history"));
    return QStringLiteral("cf_%1_seq").arg(counter);
}

} // namespace

qint64 Database::nextId(const QString& counter)
{
    if (!m_url.sqlite)
        return scalar(QStringLiteral("SELECT nextval('%1')").arg(sequenceOf(counter)), {}).toLongLong();
    // One writer at a time on SQLite: the counter row serves.
    return scalar(QStringLiteral("UPDATE cf_counter SET l_value = l_value + 1 WHERE vc_name = ? RETURNING l_value"),
                  {counter})
        .toLongLong();
}

qint64 Database::reserveIds(const QString& counter, qint64 n)
{
    if (n <= 0)
        return 0;
    if (!m_url.sqlite) {
        // An id handed out by another session between the two calls makes the loader's insert fail on the key;
        // nothing is ever numbered twice.
        const qint64 last =
            scalar(QStringLiteral("SELECT setval('%1', nextval('%1') + ? - 1)").arg(sequenceOf(counter)), {n})
                .toLongLong();
        return last - n + 1;
    }
    return scalar(QStringLiteral("UPDATE cf_counter SET l_value = l_value + ? WHERE vc_name = ? RETURNING l_value"),
                  {n, counter})
               .toLongLong() -
           n + 1;
}

QList<qint64> Database::newIds(const QString& counter, qint64 n)
{
    QList<qint64> ids;
    if (n <= 0)
        return ids;
    ids.reserve(n);
    if (m_url.sqlite) {
        const qint64 first = reserveIds(counter, n);
        for (qint64 i = 0; i < n; ++i)
            ids.append(first + i);
        return ids;
    }
    Rows q = exec(QStringLiteral("SELECT nextval('%1') FROM generate_series(1, ?)").arg(sequenceOf(counter)), {n});
    while (q.next())
        ids.append(q.value(0).toLongLong());
    if (ids.size() != n)
        throw Refusal(QStringLiteral("数据库错误：没有得到足够的新编号"));
    return ids;
}

QString Database::nextIdSql(const QString& counter) const
{
    return m_url.sqlite ? QString() : QStringLiteral("nextval('%1')").arg(sequenceOf(counter));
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

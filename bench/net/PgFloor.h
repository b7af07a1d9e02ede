#pragma once
// The floor of the PostgreSQL benchmarks: libpq on a connection of its own doing what a business call does in the
// database, with its statements prepared once: a rule and its history row in one transaction (add, update), one rule
// by its key, the rules of an account set in the list's order.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <libpq-fe.h>

namespace cfbench {

// The schema's connection string for libpq (password from PGPASSFILE, as the server's).
inline QByteArray pgConninfo(const QString& url, QByteArray* schema)
{
    const QUrl u(url);
    *schema = u.query().mid(7).toUtf8(); // "schema=..."
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 connect_timeout=5")
        .arg(u.host())
        .arg(u.port(5432))
        .arg(u.path().mid(1), u.userName())
        .toUtf8();
}

class PgFloor {
public:
    explicit PgFloor(const QString& url)
    {
        QByteArray schema;
        const QByteArray info = pgConninfo(url, &schema);
        m_pg = PQconnectdb(info.constData());
        if (PQstatus(m_pg) != CONNECTION_OK)
            return;
        const QByteArray path = "SET search_path TO " + schema;
        PQclear(PQexec(m_pg, path.constData()));
        const auto prepare = [&](const char* name, const char* sql, int params) {
            PGresult* r = PQprepare(m_pg, name, sql, params, nullptr);
            m_ok = m_ok && PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
        };
        m_ok = true;
        prepare("rule",
                "INSERT INTO cf_rule (l_bh, l_ztbh, l_ywlb, vc_jzlx, vc_jzzq, l_ts, l_rqlx, vc_jyrlx, l_kmms, "
                "vc_dykm, vc_jfkm, vc_dfkm, vc_zy, l_yezfbz, vc_llr, d_modified) VALUES "
                "(nextval('cf_rule_seq'), $1, 3101, '01', '03', 5, '0', '02', '1', '300301', '102101', "
                "'300301', $2, '7', 'admin', $3) RETURNING l_bh",
                3);
        prepare("change", "UPDATE cf_rule SET vc_zy = $2, d_modified = $3 WHERE l_bh = $1", 3);
        prepare("history",
                "INSERT INTO cf_history (l_id, d_time, vc_login, vc_op, l_ztbh, l_bh, l_source, "
                "l_source_ztbh, vc_before, vc_after) VALUES (nextval('cf_history_seq'), $1, 'admin', "
                "$5, $2, $3, 0, 0, '', $4)",
                5);
        prepare("item", "SELECT * FROM cf_rule WHERE l_bh = $1", 1);
        prepare("list",
                "SELECT l_bh, l_ztbh, vc_zy, l_kmms, vc_dykm, vc_jfkm, vc_dfkm, l_yezfbz, l_rqlx, vc_jyrlx, l_ts, "
                "vc_jzzq, vc_llr FROM cf_rule WHERE l_ztbh = $1 ORDER BY l_bh",
                1);
    }
    ~PgFloor() { PQfinish(m_pg); }
    PgFloor(const PgFloor&) = delete;
    PgFloor& operator=(const PgFloor&) = delete;

    bool ok() const { return m_ok; }
    QString error() const { return QString::fromUtf8(PQerrorMessage(m_pg)); }

    // A new rule of the account set and its history row; its id, 0 on failure.
    qint64 add(int fund, const QString& summary) { return write(nullptr, fund, summary); }
    // The rule's summary changed and its history row; false on failure.
    bool update(qint64 id, int fund, const QString& summary) { return write(&id, fund, summary) > 0; }
    // One rule by its key, every value read.
    bool item(qint64 id)
    {
        const QByteArray key = QByteArray::number(id);
        const char* v[] = {key.constData()};
        return read("item", v) == 1;
    }
    // The rules of an account set, every value read; the row count, -1 on failure.
    int list(int fund)
    {
        const QByteArray key = QByteArray::number(fund);
        const char* v[] = {key.constData()};
        return read("list", v);
    }

private:
    int read(const char* name, const char* const* values)
    {
        PGresult* r = PQexecPrepared(m_pg, name, 1, values, nullptr, nullptr, 0);
        int rows = -1;
        if (PQresultStatus(r) == PGRES_TUPLES_OK) {
            rows = PQntuples(r);
            size_t bytes = 0;
            for (int i = 0; i < rows; ++i)
                for (int f = 0; f < PQnfields(r); ++f)
                    bytes += strlen(PQgetvalue(r, i, f));
            m_read += bytes;
        }
        PQclear(r);
        return rows;
    }
    bool command(const char* name, int count, const char* const* values, QByteArray* first = nullptr)
    {
        PGresult* r = PQexecPrepared(m_pg, name, count, values, nullptr, nullptr, 0);
        const ExecStatusType st = PQresultStatus(r);
        if (first && st == PGRES_TUPLES_OK && PQntuples(r) == 1)
            *first = PQgetvalue(r, 0, 0);
        PQclear(r);
        return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    }
    bool simple(const char* sql)
    {
        PGresult* r = PQexec(m_pg, sql);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        return ok;
    }
    qint64 write(const qint64* existing, int fund, const QString& summary)
    {
        const QByteArray ztbh = QByteArray::number(fund);
        const QByteArray text = summary.toUtf8();
        const QByteArray stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toUtf8();
        if (!simple("BEGIN"))
            return 0;
        QByteArray id = existing ? QByteArray::number(*existing) : QByteArray();
        bool ok = false;
        if (existing) {
            const char* v[] = {id.constData(), text.constData(), stamp.constData()};
            ok = command("change", 3, v);
        } else {
            const char* v[] = {ztbh.constData(), text.constData(), stamp.constData()};
            ok = command("rule", 3, v, &id) && !id.isEmpty();
        }
        // The history row as long as the server's: the whole rule as compact JSON.
        const QByteArray after = R"({"d_modified":")" + stamp + R"(","l_bh":)" + id +
                                 R"(,"l_kmms":"1","l_rqlx":"0","l_ts":5,"l_ywlb":3101,"l_yezfbz":"7","l_ztbh":)" +
                                 ztbh +
                                 R"(,"vc_dfkm":"300301","vc_dfkmmc":"300301 证券清算款","vc_dykm":"300301",)"
                                 R"("vc_dykmmc":"300301 证券清算款","vc_jfkm":"102101","vc_jfkmmc":"102101 备付金",)"
                                 R"("vc_jyrlx":"02","vc_jzlx":"01","vc_jzzq":"03","vc_llr":"admin","vc_zy":")" +
                                 text + R"("})";
        const QByteArray op = existing ? QByteArray("修改") : QByteArray("新增");
        const QByteArray time = stamp.left(19);
        const char* h[] = {time.constData(), ztbh.constData(), id.constData(), after.constData(), op.constData()};
        ok = ok && command("history", 5, h);
        if (!ok || !simple("COMMIT")) {
            simple("ROLLBACK");
            return 0;
        }
        return id.toLongLong();
    }

    PGconn* m_pg = nullptr;
    bool m_ok = false;
    size_t m_read = 0; // bytes of the values read, so that reading them is not left out
};

} // namespace cfbench

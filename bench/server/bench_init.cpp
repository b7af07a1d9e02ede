// Generated rules (init --rules) written to PostgreSQL beside the same rules written to SQLite, and beside the
// plainest insert, one prepared statement per rule. PostgreSQL needs CF_TEST_PG_URL (scripts/start-pg.sh); without it
// only SQLite runs.
#include <cfserver/ServerApi.h>

#include "BenchRatios.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// Times the bulk rule generator on PostgreSQL and on SQLite, and a loop of single prepared inserts
// on PostgreSQL as the yardstick. Each pass takes a new database from freshUrl, lets
// BusinessServer create its tables with the timer paused, times only the writing, then drops the
// schema again. The helpers share one named Qt connection, so it has to be removed before the next
// connect. main compares the measured times and turns the outcome into the exit code.
constexpr int kRules = 50000;
int g_serial = 0;

// A fresh, migrated database of the kind: a file, or a schema of its own.
QString freshUrl(bool postgres, QTemporaryDir& dir)
{
    // The counter runs on across all benchmarks and the process id is part of the schema name, so
    // neither a later pass nor a parallel run meets an existing schema.
    const int n = ++g_serial;
    if (!postgres)
        return QStringLiteral("sqlite:%1/b%2.db").arg(dir.path()).arg(n);
    // The query is appended as it stands, so CF_TEST_PG_URL must not carry a query of its own.
    return qEnvironmentVariable("CF_TEST_PG_URL") +
           QStringLiteral("?schema=bench_init_%1_%2").arg(QCoreApplication::applicationPid()).arg(n);
}

// A plain connection to the schema of url (libpq takes the password from PGPASSFILE).
QSqlDatabase connect(const QString& url)
{
    // The connection name is fixed: a caller must let its handles go and call removeDatabase
    // before connecting again.
    const QUrl u(url);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench_init"));
    db.setHostName(u.host());
    db.setPort(u.port(5432));
    db.setUserName(u.userName());
    db.setDatabaseName(u.path().mid(1));
    // mid(7) cuts off "schema=", so "schema=bench_init_4711_3" gives bench_init_4711_3; this
    // relies on schema being the first and only parameter.
    if (db.open())
        QSqlQuery(db).exec(QStringLiteral("SET search_path TO ") + u.query().mid(7));
    return db;
}

void dropSchema(const QString& url)
{
    // An SQLite file needs no dropping, as it goes with the QTemporaryDir.
    if (!url.startsWith(QLatin1String("postgresql:")))
        return;
    {
        // The inner block destroys the query and the handle first, because Qt warns of a
        // connection still in use if removeDatabase runs while they live.
        QSqlDatabase db = connect(url);
        QSqlQuery(db).exec(QStringLiteral("DROP SCHEMA ") + QUrl(url).query().mid(7) + QStringLiteral(" CASCADE"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_init"));
}

void generate(benchmark::State& state, bool postgres)
{
    if (postgres && qEnvironmentVariableIsEmpty("CF_TEST_PG_URL")) {
        state.SkipWithError("CF_TEST_PG_URL is not set");
        return;
    }
    QTemporaryDir dir;
    for (auto _ : state) {
        state.PauseTiming();
        const QString url = freshUrl(postgres, dir);
        cfserver::BusinessServer server;
        QString error;
        if (!server.open(url, &error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        state.ResumeTiming();
        // The second argument is 50000 / 20 = 2500; the preview benchmark passes 1 there to get a
        // single account set.
        if (!server.generateRules(kRules, kRules / 20, &error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        state.PauseTiming();
        server.close();
        dropSchema(url);
        // The timer must be running when the loop turns, since the next pass starts by pausing it.
        state.ResumeTiming();
    }
}

// The plainest way: one prepared statement executed once per rule, in one transaction.
void rowByRow(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("CF_TEST_PG_URL")) {
        state.SkipWithError("CF_TEST_PG_URL is not set");
        return;
    }
    QTemporaryDir dir;
    for (auto _ : state) {
        state.PauseTiming();
        const QString url = freshUrl(true, dir);
        {
            cfserver::BusinessServer schema; // creates and migrates it
            QString error;
            if (!schema.open(url, &error)) {
                state.SkipWithError(error.toStdString().c_str());
                return;
            }
        }
        {
            QSqlDatabase db = connect(url);
            QSqlQuery q(db);
            // Every rule below carries l_ztbh 1001, the account set inserted here before timing
            // starts.
            q.exec(QStringLiteral("INSERT INTO cf_account_set VALUES (1001, 'b', 'b', '管理账套')"));
            const QString when = QDateTime::currentDateTime().toString(Qt::ISODate);
            state.ResumeTiming();
            // The timed part spans the transaction's start, the prepare, all binds and inserts,
            // and the commit.
            db.transaction();
            q.prepare(
                QStringLiteral("INSERT INTO cf_rule (l_bh, l_ztbh, l_ywlb, vc_jzlx, vc_jzzq, l_ts, l_rqlx, "
                               "vc_jyrlx, l_kmms, vc_dykm, vc_jfkm, vc_dfkm, vc_zy, l_yezfbz, vc_llr, d_modified) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            for (int i = 1; i <= kRules; ++i) {
                // Only l_bh differs between rows, running from 1 to 50000; building the list
                // counts towards the measured time.
                const QVariantList row = {i,
                                          1001,
                                          3101,
                                          "01",
                                          "04",
                                          0,
                                          "0",
                                          "01",
                                          "1",
                                          "300301",
                                          "102101",
                                          "300301",
                                          QStringLiteral("上交所清算款结转"),
                                          "1",
                                          "admin",
                                          when};
                for (int c = 0; c < row.size(); ++c)
                    q.bindValue(c, row[c]);
                q.exec();
            }
            db.commit();
            state.PauseTiming();
        }
        // Must come before dropSchema, which opens a connection under the same name.
        QSqlDatabase::removeDatabase(QStringLiteral("bench_init"));
        dropSchema(url);
        state.ResumeTiming();
    }
}

void BM_Generate50k_PostgreSql(benchmark::State& state)
{
    generate(state, true);
}
void BM_Generate50k_Sqlite(benchmark::State& state)
{
    generate(state, false);
}
void BM_Rules50k_PostgreSqlRowByRow(benchmark::State& state)
{
    rowByRow(state);
}

// The pass count is fixed, which keeps the library from repeating the costly untimed set-up until
// it has enough samples.
BENCHMARK(BM_Generate50k_PostgreSql)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Generate50k_Sqlite)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Rules50k_PostgreSqlRowByRow)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int over = cfbench::runAndReport({
        {"init --rules 50k: PostgreSQL / SQLite", "BM_Generate50k_PostgreSql", "BM_Generate50k_Sqlite", 2.0},
        {"50k rules into PostgreSQL: COPY (with sets, charts) / one prepared insert per rule",
         "BM_Generate50k_PostgreSql", "BM_Rules50k_PostgreSqlRowByRow", 0},
    });
    // A positive count from the report makes the process exit with 1, so a calling script can
    // notice it.
    return over > 0 ? 1 : 0;
}

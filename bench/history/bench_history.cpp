// The rule list call and a save on SQLite with a million history rows in the database, each beside
// the same call on the same rules without any history: the history must cost them nothing.
// The two databases are built once and kept in a cache directory between runs
// (CF_BENCH_CACHE, default <temp>/cf-bench-history-v2).
#include <cfserver/ServerApi.h>

#include "BenchRatios.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <sqlite3.h>

namespace {

// Times a rule list call and a save through the in-process server, on one database without
// generated history and on another filled with a million history rows. The first benchmark to run
// builds the shared fixture, which opens both cached databases or generates them again, and the
// later ones reuse it. The rules come from the server's own generator, while the history goes in
// through raw SQLite once that server has closed. Each benchmark checks the fixture before its
// timed loop, and main hands the with/without pairs to the ratio report.
constexpr int kRules = 10000;
constexpr int kBooks = 10; // account sets 1001 .. 1010, a thousand rules each
constexpr int kHistoryRows = 1000000;

// A million rows in one transaction, as a bulk load would write them: spread over every rule and
// account set and over two years, each with a whole rule before and after.
bool addHistoryRows(const QString& path, QString* error)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        *error = QStringLiteral("open failed");
        return false;
    }
    // Every row stores this same text as both before and after. It names rule 1 of set 1001
    // whatever rule the row belongs to, so only the columns tell the rows apart.
    const char* snapshot =
        R"({"d_modified":"2025-03-04T10:11:12","l_bh":1,"l_kmms":"1","l_rqlx":"0","l_ts":0,"l_ywlb":3101,)"
        R"("l_yezfbz":"1","l_ztbh":1001,"vc_dfkm":"300301","vc_dfkmmc":"300301 上交所清算款","vc_dykm":"300301",)"
        R"("vc_dykmmc":"300301 上交所清算款","vc_jfkm":"102101","vc_jfkmmc":"102101 上交所结算备付金",)"
        R"("vc_jyrlx":"01","vc_jzlx":"01","vc_jzzq":"04","vc_llr":"admin","vc_zy":"上交所清算款结转"})";
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(db,
                                  "INSERT INTO cf_history (l_id, d_time, vc_login, vc_op, l_ztbh, l_bh, l_source, "
                                  "l_source_ztbh, vc_before, vc_after) VALUES (?, ?, ?, '修改', ?, ?, 0, 0, ?, ?)",
                                  -1, &st, nullptr) == SQLITE_OK;
    char when[32];
    for (int k = 0; ok && k < kHistoryRows; ++k) {
        // The product peaks at 999999 * 730 = 729999270, which still fits a 32-bit int; more rows
        // or days could overflow it. Example: k = 500000 gives day 365 and the time
        // 2026-01-01T08:20:53. Dividing by 31 keeps the month within 1 to 12, and the remainder by
        // 28 keeps the day valid in every month.
        const int day = k * 730 / kHistoryRows;
        std::snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02d", 2025 + day / 365, 1 + (day % 365) / 31,
                      1 + (day % 365) % 28, k % 24, k % 60, (k / 60) % 60);
        // Each rule comes round every 10000 rows and so gets 100 history rows; each account set
        // gets 100000.
        const int rule = k % kRules;
        sqlite3_bind_int(st, 1, k + 1);
        // The buffer is overwritten in the next round, so SQLite must take its own copy; the
        // literals below outlive the statement and can be bound as static.
        sqlite3_bind_text(st, 2, when, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, k % 3 ? "clerk" : "admin", -1, SQLITE_STATIC);
        sqlite3_bind_int(st, 4, 1001 + rule % kBooks);
        sqlite3_bind_int(st, 5, rule + 1);
        sqlite3_bind_text(st, 6, snapshot, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 7, snapshot, -1, SQLITE_STATIC);
        ok = sqlite3_step(st) == SQLITE_DONE;
        // A stepped statement must be reset before it can be bound again.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // The rows took the ids 1 to 1000000 without the server, so its counter is moved to the
    // highest one within the same transaction.
    const QByteArray counter =
        QStringLiteral("UPDATE cf_counter SET l_value = %1 WHERE vc_name = 'history'").arg(kHistoryRows).toUtf8();
    ok = ok && sqlite3_exec(db, counter.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    // The message is copied before the next calls on this connection can replace it. After a
    // failure the transaction is still open, and closing the connection rolls it back.
    if (!ok)
        *error = QString::fromUtf8(sqlite3_errmsg(db));
    // In WAL mode this moves the bulk load out of the log into the database file and empties the
    // log, so the timed calls don't read through it.
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ok;
}

// The schema version a database file holds (0 when it cannot be read).
int schemaVersionOf(const QString& path)
{
    sqlite3* db = nullptr;
    int version = 0;
    // Read-only mode keeps a missing file from being created here. A file without the cf_schema
    // table fails at the prepare and also yields 0.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT l_version FROM cf_schema", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            version = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return version;
}

// The version this build's server migrates to, from an empty database.
int currentSchemaVersion(const QString& dir)
{
    const QString probe = dir + QStringLiteral("/probe.db");
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(probe + suffix);
    {
        // The inner scope destroys the server before the file is read again. The -1 on failure
        // differs from the 0 of an unreadable file, so a failed probe makes the cache count as
        // stale.
        cfserver::BusinessServer s;
        if (!s.open(QStringLiteral("sqlite:") + probe))
            return -1;
    }
    return schemaVersionOf(probe);
}

struct Fixture {
    cfserver::BusinessServer plain, withHistory;
    bool ok = false;
    Fixture()
    {
        QString dir = qEnvironmentVariable("CF_BENCH_CACHE");
        if (dir.isEmpty())
            dir = QDir::temp().filePath(QStringLiteral("cf-bench-history-v2"));
        QDir().mkpath(dir);
        const QString plainPath = dir + QStringLiteral("/plain.db");
        const QString historyPath = dir + QStringLiteral("/history.db");
        const QString ready = dir + QStringLiteral("/ready");
        QString error;
        // A cache of another schema is built again: a later migration that rewrites a table would
        // leave its pages behind the history rows, which no real database has.
        const bool stale = schemaVersionOf(plainPath) != currentSchemaVersion(dir);
        // The first attempt uses the cache if it is complete and current. If opening then fails,
        // the second rebuilds it once; a failed build ends the set-up with ok still false.
        for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
            if (attempt > 0 || stale || !QFile::exists(ready)) {
                // A failed attempt may have left one database open, and its files are about to be
                // deleted.
                plain.close();
                withHistory.close();
                // The marker goes first and returns only after a full build, so an interrupted
                // build is not taken for a finished cache.
                QFile::remove(ready);
                if (!build(dir, plainPath, historyPath, &error)) {
                    std::fprintf(stderr, "set-up failed: %s\n", error.toUtf8().constData());
                    return;
                }
                QFile marker(ready);
                marker.open(QIODevice::WriteOnly);
            }
            ok = plain.open(QStringLiteral("sqlite:") + plainPath, &error) &&
                 withHistory.open(QStringLiteral("sqlite:") + historyPath, &error);
            if (!ok)
                std::fprintf(stderr, "open failed: %s\n", error.toUtf8().constData());
        }
    }

    static bool build(const QString& dir, const QString& plainPath, const QString& historyPath, QString* error)
    {
        std::fprintf(stderr, "building the databases in %s (kept for later runs)\n", dir.toUtf8().constData());
        for (const QString& p : {plainPath, historyPath})
            for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                QFile::remove(p + suffix);
        // The server lives only inside the lambda, so it is gone before addHistoryRows opens the
        // same file. The chain below stops at the first failure, which keeps its error text.
        auto rules = [&](const QString& path) {
            cfserver::BusinessServer s;
            return s.open(QStringLiteral("sqlite:") + path, error) && s.generateRules(kRules, kBooks, error);
        };
        return rules(plainPath) && rules(historyPath) && addHistoryRows(historyPath, error);
    }
};

Fixture& fixture()
{
    // Built on first use and kept, since the library may call a benchmark function several times
    // while it settles the iteration count.
    static Fixture f;
    return f;
}

void runList(benchmark::State& state, cfserver::BusinessServer& server)
{
    for (auto _ : state) {
        QString data, message;
        const int r = server.call(QStringLiteral("admin"), QStringLiteral("QSKZDJZ_List"),
                                  QStringLiteral("<param FundID=\"1001\"/>"), data, message);
        // The call returns the row count: 10000 rules over 10 sets make 1000 for set 1001. Any
        // other result stops the benchmark, so a failed call is not timed as a fast one.
        if (r != kRules / kBooks) {
            state.SkipWithError(message.isEmpty() ? "wrong answer" : message.toUtf8().constData());
            return;
        }
        benchmark::DoNotOptimize(data);
    }
}

// Saves rule 1 with its summary changed at every iteration, so each save is a real change.
void runSave(benchmark::State& state, cfserver::BusinessServer& server)
{
    int n = 0;
    for (auto _ : state) {
        const QString doc = QStringLiteral("<param ItemID=\"1\" FundID=\"1001\" l_ywlb=\"3101\" vc_jzlx=\"01\" "
                                           "vc_jzzq=\"04\" l_ts=\"0\" vc_JYRLX=\"01\" l_rqlx=\"0\" l_kmms=\"1\" "
                                           "vc_dykm=\"300301\" vc_jfkm=\"102101\" vc_dfkm=\"300301\" "
                                           "vc_zy=\"上交所清算款结转%1\" l_yezfbz=\"1\"/>")
                                .arg(++n % 2);
        QString data, message;
        if (server.call(QStringLiteral("admin"), QStringLiteral("QSKJZ_Item_Update"), doc, data, message) != 1) {
            state.SkipWithError(message.toUtf8().constData());
            return;
        }
    }
}

// A macro, because its return must leave the calling benchmark. It expects a parameter named state
// and declares f for the lines after it.
#define CF_FIXTURE_OR_SKIP()                                                                                           \
    Fixture& f = fixture();                                                                                            \
    if (!f.ok) {                                                                                                       \
        state.SkipWithError("set-up failed");                                                                          \
        return;                                                                                                        \
    }

void BM_List_WithHistory(benchmark::State& state)
{
    CF_FIXTURE_OR_SKIP();
    runList(state, f.withHistory);
}
void BM_List_NoHistory(benchmark::State& state)
{
    CF_FIXTURE_OR_SKIP();
    runList(state, f.plain);
}
void BM_Save_WithHistory(benchmark::State& state)
{
    CF_FIXTURE_OR_SKIP();
    runSave(state, f.withHistory);
}
void BM_Save_NoHistory(benchmark::State& state)
{
    CF_FIXTURE_OR_SKIP();
    runSave(state, f.plain);
}

BENCHMARK(BM_List_WithHistory)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_List_NoHistory)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Save_WithHistory)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_Save_NoHistory)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The second and third strings repeat the function names registered above, so a renamed
    // benchmark must be changed here too.
    cfbench::runAndReport({
        {"QSKZDJZ_List of 1000 rules, 1M history rows / none", "BM_List_WithHistory", "BM_List_NoHistory", 1.1},
        {"QSKJZ_Item_Update, 1M history rows / none", "BM_Save_WithHistory", "BM_Save_NoHistory", 1.1},
    });
    return 0;
}

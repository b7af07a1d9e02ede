// Adds and one-rule reads through cfbizd on PostgreSQL at 1 to 32 clients, each beside its floor in the same run:
// libpq on connections of its own doing the same rows (the rule and its history row, one transaction each) or
// selecting the same rule by its key, with statements prepared once. Skipped without CF_TEST_PG_URL.
#include "BenchRatios.h"
#include "cfbizd_process.h"
#include "server_test_util.h"

#include <QCoreApplication>
#include <QDateTime>
#include <absl/synchronization/mutex.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <thread>

namespace {

constexpr int kAdds = 960;    // per run, shared out over the clients
constexpr int kReads = 16000; // the same: enough for the floor at 16 clients to take a while
const int kClientCounts[] = {1, 4, 16, 32};

QString saveDoc(int client, int i)
{
    return QStringLiteral("<param ItemID=\"0\" FundID=\"%1\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"03\" "
                          "l_ts=\"5\" vc_JYRLX=\"02\" l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" "
                          "vc_jfkm=\"102101\" vc_dfkm=\"300301\" vc_zy=\"并发新增%2-%3\" l_yezfbz=\"7\"/>")
        .arg(1 + client % 4)
        .arg(client)
        .arg(i);
}

struct Served {
    Served() : db(QStringLiteral("postgresql"))
    {
        if (!db.available()) {
            why = db.why();
            return;
        }
        if (!cfserver::InitDatabase(db.url(), true, 0, &why) || !daemon.start(db.url(), {"--workers", "32"}, &why))
            return;
        ok = true;
    }
    cftest::TestDb db;
    cftest::Daemon daemon;
    QString why;
    bool ok = false;
};

Served& served()
{
    static Served s;
    return s;
}

// The schema's connection string for libpq (password from PGPASSFILE, as the server's).
QByteArray conninfo(const QString& url, QByteArray* schema)
{
    const QUrl u(url);
    *schema = u.query().mid(7).toUtf8(); // "schema=..."
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 connect_timeout=5")
        .arg(u.host())
        .arg(u.port(5432))
        .arg(u.path().mid(1), u.userName())
        .toUtf8();
}

// Runs work(client, n) on clients threads, n calls each; false when one failed.
template <typename Work> bool onClients(int clients, int total, Work&& work)
{
    std::atomic<bool> ok = true;
    std::vector<std::thread> threads;
    threads.reserve(size_t(clients));
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            if (!work(c, total / clients))
                ok = false;
        });
    for (auto& t : threads)
        t.join();
    return ok;
}

// Through cfbizd: a session per client, signed in before the clock runs.
void remote(benchmark::State& state, bool add, int clients)
{
    Served& s = served();
    if (!s.ok) {
        state.SkipWithError(("PostgreSQL cases skipped: " + s.why).toUtf8().constData());
        return;
    }
    std::vector<std::unique_ptr<cfbiz::BusinessService::Stub>> stubs;
    std::vector<QString> tokens;
    for (int c = 0; c < clients; ++c) {
        // A connection of its own, as every desktop has: channels of one process otherwise share one.
        grpc::ChannelArguments args;
        args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        stubs.push_back(s.daemon.stub({}, args));
        tokens.push_back(cftest::signIn(*stubs.back(), "admin", "admin-demo").token);
    }
    for (auto _ : state) {
        const bool ok = onClients(clients, add ? kAdds : kReads, [&](int c, int n) {
            for (int i = 0; i < n; ++i) {
                const cftest::Reply r =
                    add ? cftest::call(*stubs[size_t(c)], tokens[size_t(c)], "QSKJZ_Item_Add", saveDoc(c, i))
                        : cftest::call(*stubs[size_t(c)], tokens[size_t(c)], "QSKJZ_Item",
                                       QStringLiteral(R"(<P FundID="1" ItemID="%1"/>)").arg(1 + (c + i) % 4));
                if (r.code != grpc::StatusCode::OK || r.result < 1)
                    return false;
            }
            return true;
        });
        if (!ok)
            state.SkipWithError("a call failed");
    }
    state.counters["calls_per_s"] =
        benchmark::Counter(double(add ? kAdds : kReads) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The floor: libpq, a connection per client, the statements prepared before the clock runs.
void floor(benchmark::State& state, bool add, int clients)
{
    Served& s = served();
    if (!s.ok) {
        state.SkipWithError(("PostgreSQL cases skipped: " + s.why).toUtf8().constData());
        return;
    }
    QByteArray schema;
    const QByteArray info = conninfo(s.db.url(), &schema);
    std::vector<PGconn*> conns;
    for (int c = 0; c < clients; ++c) {
        PGconn* pg = PQconnectdb(info.constData());
        const QByteArray path = "SET search_path TO " + schema;
        PQclear(PQexec(pg, path.constData()));
        PQclear(
            PQprepare(pg, "rule",
                      "INSERT INTO cf_rule (l_bh, l_ztbh, l_ywlb, vc_jzlx, vc_jzzq, l_ts, l_rqlx, vc_jyrlx, l_kmms, "
                      "vc_dykm, vc_jfkm, vc_dfkm, vc_zy, l_yezfbz, vc_llr, d_modified) VALUES "
                      "(nextval('cf_rule_seq'), $1, 3101, '01', '03', 5, '0', '02', '1', '300301', '102101', "
                      "'300301', $2, '7', 'admin', $3) RETURNING l_bh",
                      3, nullptr));
        PQclear(PQprepare(pg, "history",
                          "INSERT INTO cf_history (l_id, d_time, vc_login, vc_op, l_ztbh, l_bh, l_source, "
                          "l_source_ztbh, vc_before, vc_after) VALUES (nextval('cf_history_seq'), $1, 'admin', "
                          "'新增', $2, $3, 0, 0, '', $4)",
                          4, nullptr));
        PQclear(PQprepare(pg, "item", "SELECT * FROM cf_rule WHERE l_bh = $1", 1, nullptr));
        conns.push_back(pg);
    }
    if (PQstatus(conns.front()) != CONNECTION_OK) {
        state.SkipWithError(PQerrorMessage(conns.front()));
        for (PGconn* pg : conns)
            PQfinish(pg);
        return;
    }
    // The history row as long as the server's: the whole rule as compact JSON.
    const QByteArray snapshot = R"({"d_modified":"2026-12-31T05:00:00.000","l_bh":1,"l_kmms":"1","l_rqlx":"0",)"
                                R"("l_ts":5,"l_ywlb":3101,"l_yezfbz":"7","l_ztbh":1,"vc_dfkm":"300301",)"
                                R"("vc_dfkmmc":"300301 证券清算款","vc_dykm":"300301","vc_dykmmc":"300301 证券清算款",)"
                                R"("vc_jfkm":"102101","vc_jfkmmc":"102101 备付金","vc_jyrlx":"02","vc_jzlx":"01",)"
                                R"("vc_jzzq":"03","vc_llr":"admin","vc_zy":"并发新增"})";
    for (auto _ : state) {
        const bool ok = onClients(clients, add ? kAdds : kReads, [&](int c, int n) {
            PGconn* pg = conns[size_t(c)];
            const auto run = [&](const char* name, int count, const char* const* values) {
                PGresult* r = PQexecPrepared(pg, name, count, values, nullptr, nullptr, 0);
                const ExecStatusType st = PQresultStatus(r);
                PQclear(r);
                return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
            };
            for (int i = 0; i < n; ++i) {
                if (!add) {
                    const QByteArray id = QByteArray::number(1 + (c + i) % 4);
                    const char* v[] = {id.constData()};
                    if (!run("item", 1, v))
                        return false;
                    continue;
                }
                const QByteArray fund = QByteArray::number(1 + c % 4);
                const QByteArray summary = QStringLiteral("并发新增%1-%2").arg(c).arg(i).toUtf8();
                const QByteArray stamp =
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toUtf8();
                PQclear(PQexec(pg, "BEGIN"));
                const char* rv[] = {fund.constData(), summary.constData(), stamp.constData()};
                PGresult* r = PQexecPrepared(pg, "rule", 3, rv, nullptr, nullptr, 0);
                const QByteArray id = PQresultStatus(r) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(r, 0, 0)) : "";
                PQclear(r);
                const char* hv[] = {stamp.left(19).constData(), fund.constData(), id.constData(), snapshot.constData()};
                if (id.isEmpty() || !run("history", 4, hv))
                    return false;
                PGresult* done = PQexec(pg, "COMMIT");
                const bool committed = PQresultStatus(done) == PGRES_COMMAND_OK;
                PQclear(done);
                if (!committed)
                    return false;
            }
            return true;
        });
        if (!ok)
            state.SkipWithError("a statement failed");
    }
    state.counters["calls_per_s"] =
        benchmark::Counter(double(add ? kAdds : kReads) * double(state.iterations()), benchmark::Counter::kIsRate);
    for (PGconn* pg : conns)
        PQfinish(pg);
}

} // namespace

int main(int argc, char** argv)
{
    // The clients' gRPC without abseil's lock-order tracking, as cfbizd runs (a global lock on every lock).
    absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Each client count beside its floor, one after the other, so that both see the same machine.
    const auto add = [](const std::string& name, auto&& fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    for (int clients : kClientCounts) {
        const std::string n = std::to_string(clients);
        add("BM_Adds_Cfbizd_" + n, [clients](benchmark::State& s) { remote(s, true, clients); });
        add("BM_Adds_Libpq_" + n, [clients](benchmark::State& s) { floor(s, true, clients); });
    }
    for (int clients : {1, 16}) {
        const std::string n = std::to_string(clients);
        add("BM_Reads_Cfbizd_" + n, [clients](benchmark::State& s) { remote(s, false, clients); });
        add("BM_Reads_Libpq_" + n, [clients](benchmark::State& s) { floor(s, false, clients); });
    }
    cfbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Times of the same number of calls: a time ratio is the inverse of the rates' ratio.
    reporter.printRatios({
        {"960 adds, 1 client: cfbizd / libpq (same rows and history)", "BM_Adds_Cfbizd_1", "BM_Adds_Libpq_1", 0},
        {"960 adds, 4 clients: cfbizd / libpq", "BM_Adds_Cfbizd_4", "BM_Adds_Libpq_4", 0},
        {"960 adds, 16 clients: cfbizd / libpq (goal: rate >= 1/3 of the floor)", "BM_Adds_Cfbizd_16",
         "BM_Adds_Libpq_16", 3.0},
        {"960 adds, 32 clients: cfbizd / libpq", "BM_Adds_Cfbizd_32", "BM_Adds_Libpq_32", 0},
        {"cfbizd adds, 16 clients / 1 client (goal: rate at 16 >= 3x the rate at 1)", "BM_Adds_Cfbizd_16",
         "BM_Adds_Cfbizd_1", 1.0 / 3.0},
        {"16000 one-rule reads, 1 client: cfbizd / libpq select by key", "BM_Reads_Cfbizd_1", "BM_Reads_Libpq_1", 3.0},
        {"16000 one-rule reads, 16 clients: cfbizd / libpq", "BM_Reads_Cfbizd_16", "BM_Reads_Libpq_16", 3.0},
    });
    return 0;
}

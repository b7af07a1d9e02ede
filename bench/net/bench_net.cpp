// cfbizd on loopback beside the embedded server doing the same work: 50 clients of 200 mixed calls each on
// PostgreSQL (skipped without CF_TEST_PG_URL), one rule's round trip, and the 100k-rule list (SQLite), the
// latter also compressed as answers to other machines are. The 50 clients also stand beside their floor: libpq on
// connections of its own running the same mix as the statements the calls make (a rule and its history row in one
// transaction, one rule by its key, an account set's rules).
#include "BenchRatios.h"
#include "PgFloor.h"
#include "cfbizd_process.h"
#include "server_test_util.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <atomic>
#include <benchmark/benchmark.h>
#include <thread>

namespace {

// Every client is a thread of its own, so one run makes 50 x 200 = 10000 calls.
constexpr int kClients = 50;
constexpr int kCallsPerClient = 200;
// The SQLite database is filled with this many rules, and the list cases fail on an answer with
// fewer, so a short list can't pass for a fast one.
constexpr int kRules = 100000;
const QString kAll = QStringLiteral(R"(<param FundID="<全部>"/>)");

// A database with a cfbizd serving it, made once per program run.
struct Served {
    // Any failure returns early with ok false and the reason in why. The stubs may then still be
    // null, so each benchmark tests ok before it touches anything else here.
    explicit Served(const QString& backend, int rules) : db(backend)
    {
        if (!db.available()) {
            why = db.why();
            return;
        }
        // The order counts: the database must be filled before the embedded server and the two
        // daemons open it. The first step to fail stops the chain and leaves its message in why.
        // The gzip daemon gets by with 2 workers because its one benchmark makes one call at a
        // time.
        if (!cfserver::InitDatabase(db.url(), true, rules, &why) || !embedded.open(db.url(), &why) ||
            !daemon.start(db.url(), {"--workers", "32"}, &why) ||
            !gzipDaemon.start(db.url(), {"--workers", "2", "--gzip-loopback", "on"}, &why))
            return;
        grpc::ChannelArguments args;
        // A gRPC client refuses received messages over 4 MB by default; -1 lifts that limit, so
        // the size of the 100k-rule answer can't fail the call.
        args.SetMaxReceiveMessageSize(-1);
        stub = daemon.stub({}, args);
        gzipStub = gzipDaemon.stub({}, args);
        // The daemons are separate processes, so each gets its own sign-in and its token is kept
        // for calls to that daemon.
        token = cftest::signIn(*stub, "admin", "admin-demo").token;
        gzipToken = cftest::signIn(*gzipStub, "admin", "admin-demo").token;
        ok = !token.isEmpty() && !gzipToken.isEmpty();
        if (!ok)
            why = QStringLiteral("sign-in failed");
    }
    // Members are destroyed in reverse order: the stubs go first, then the daemons and the
    // embedded server, and the database last, after everything that has it open. Keep db at the
    // top.
    cftest::TestDb db;
    cfserver::BusinessServer embedded;
    cftest::Daemon daemon;
    cftest::Daemon gzipDaemon; // compresses also on loopback, as over a network
    std::unique_ptr<cfbiz::BusinessService::Stub> stub, gzipStub;
    QString token, gzipToken, why;
    bool ok = false;
};

// Built at the first call, which the benchmarks make ahead of their timed loop, so filling 100k
// rules isn't measured and a run filtered to other cases doesn't pay for it. A failed set-up is
// kept too, not tried again.
Served& sqlite()
{
    static Served s(QStringLiteral("sqlite"), kRules);
    return s;
}

Served& postgres()
{
    static Served s(QStringLiteral("postgresql"), 2000);
    return s;
}

// The libpq case cuts the id back out of this text by counting quotes, so the order of the
// attributes matters: ItemID must stay the second quoted value.
QString itemDoc(int id)
{
    return QStringLiteral(R"(<P FundID="1" ItemID="%1"/>)").arg(id);
}

// An id of 0 goes with an add, a rule's own id with an update. The summary is put in last, so a %
// in it isn't taken for a placeholder, but it isn't escaped and must hold no quotes or other XML
// markup.
QString saveDoc(qint64 id, const QString& summary)
{
    return QStringLiteral("<param ItemID=\"%1\" FundID=\"1\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"03\" "
                          "l_ts=\"5\" vc_JYRLX=\"02\" l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" "
                          "vc_jfkm=\"102101\" vc_dfkm=\"300301\" vc_zy=\"%2\" l_yezfbz=\"7\"/>")
        .arg(id)
        .arg(summary);
}

// One call of the mix: 60% one rule, 20% an account set's list, 10% add, 10% update of the rule just added.
struct Mix {
    // The last digit of i picks the call: 0 to 5 one rule, 6 and 7 a list, 8 an add, 9 an update.
    // 200 calls make 120, 40, 20 and 20. Without an added rule to change (lastAdded not above 0),
    // a 9 becomes an add.
    std::pair<QString, QString> next(int i, qint64 lastAdded)
    {
        const int pick = i % 10;
        // bounded(10) gives 0 to 9, so the ids asked for are 1 to 10; the lists below likewise
        // take account sets 1 to 7.
        if (pick < 6)
            return {QStringLiteral("QSKJZ_Item"), itemDoc(1 + int(rng.bounded(10)))};
        if (pick < 8)
            return {QStringLiteral("QSKZDJZ_List"), QStringLiteral(R"(<param FundID="%1"/>)").arg(1 + rng.bounded(7))};
        if (pick == 8 || lastAdded <= 0)
            return {QStringLiteral("QSKJZ_Item_Add"), saveDoc(0, QStringLiteral("并发新增%1").arg(i))};
        return {QStringLiteral("QSKJZ_Item_Update"), saveDoc(lastAdded, QStringLiteral("并发修改%1").arg(i))};
    }
    // Seeded by the client's number, so client c draws the same ids and account sets in each of
    // the three cases. Adds and updates draw nothing, so a failed add doesn't shift the later
    // draws.
    QRandomGenerator rng;
};

// Waits for the clients, then reports all their calls together, over the time since wall started.
void report(benchmark::State& state, std::vector<std::thread>& clients, const std::vector<std::vector<double>>& times,
            int errors, const QElapsedTimer& wall)
{
    // The threads write to times and use the caller's locals without a lock. Joining them first
    // makes times complete and readable here, and must come before those locals go out of scope.
    for (auto& t : clients)
        t.join();
    // Read after the last join, so the span runs to the end of the slowest client, and before the
    // sort, which therefore doesn't count.
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    std::vector<double> latencies;
    for (const auto& v : times)
        latencies.insert(latencies.end(), v.begin(), v.end());
    std::sort(latencies.begin(), latencies.end());
    // The value at rank q of the sorted times, rounded down: with 10000 calls, 0.99 x 9999 =
    // 9899.01 takes index 9899. No calls at all give 0.
    const auto at = [&](double q) {
        return latencies.empty() ? 0 : latencies[size_t(q * double(latencies.size() - 1))];
    };
    // Throughput of the clients together, not of one: 10000 calls in 4 seconds give 2500.
    state.counters["calls_per_s"] = double(latencies.size()) / seconds;
    state.counters["p50_ms"] = at(0.5) * 1000;
    state.counters["p99_ms"] = at(0.99) * 1000;
    state.counters["errors"] = errors;
}

// 50 clients at once, each with its own connection and session (remote) or its own database connection.
void runClients(benchmark::State& state, bool remote)
{
    Served& s = postgres();
    if (!s.ok) {
        state.SkipWithError(("PostgreSQL cases skipped: " + s.why).toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        // One vector per client, made before the threads start. Each thread appends to its own, so
        // no lock is needed and none disturbs the times.
        std::vector<std::vector<double>> times(kClients);
        std::atomic<int> errors = 0;
        // Sessions and connections first: the timing is of the calls.
        std::vector<std::unique_ptr<cfbiz::BusinessService::Stub>> stubs(kClients);
        std::vector<QString> tokens(kClients);
        std::vector<std::unique_ptr<cfserver::BusinessServer>> servers(kClients);
        state.PauseTiming();
        for (int c = 0; c < kClients; ++c) {
            if (remote) {
                stubs[size_t(c)] = s.daemon.stub();
                tokens[size_t(c)] = cftest::signIn(*stubs[size_t(c)], "admin", "admin-demo").token;
            } else {
                servers[size_t(c)] = std::make_unique<cfserver::BusinessServer>();
                servers[size_t(c)]->open(s.db.url());
            }
        }
        state.ResumeTiming();
        QElapsedTimer wall;
        wall.start();
        std::vector<std::thread> threads;
        threads.reserve(kClients);
        for (int c = 0; c < kClients; ++c) {
            // c is copied because the loop goes on changing it while the thread runs; the rest is
            // taken by reference and outlives the thread, which report joins.
            threads.emplace_back([&, c] {
                Mix mix{QRandomGenerator(quint32(c + 7))};
                qint64 lastAdded = 0;
                for (int i = 0; i < kCallsPerClient; ++i) {
                    const auto [method, doc] = mix.next(i, lastAdded);
                    // Started after the document is built, so the time is that of the call alone.
                    QElapsedTimer t;
                    t.start();
                    int result = -1;
                    if (remote) {
                        const cftest::Reply r = cftest::call(*stubs[size_t(c)], tokens[size_t(c)], method, doc);
                        // A transport failure becomes -1, so the one test for a negative result
                        // below covers both kinds of server.
                        result = r.code == grpc::StatusCode::OK ? r.result : -1;
                    } else {
                        QString data, message;
                        result = servers[size_t(c)]->call("admin", method, doc, data, message);
                    }
                    times[size_t(c)].push_back(double(t.nsecsElapsed()) / 1e9);
                    // An add answers with the new rule's id, which the next update then changes.
                    // After a failed add lastAdded keeps its earlier value, so the update goes to
                    // the rule added before, or turns into an add if there is none.
                    if (result < 0)
                        ++errors;
                    else if (method == QLatin1String("QSKJZ_Item_Add"))
                        lastAdded = result;
                }
            });
        }
        report(state, threads, times, errors, wall);
    }
}

// The floor: the same mix as plain statements, a libpq connection per client, prepared before the clock runs.
void BM_FiftyClients_Libpq_PG(benchmark::State& state)
{
    Served& s = postgres();
    if (!s.ok) {
        state.SkipWithError(("PostgreSQL cases skipped: " + s.why).toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<cfbench::PgFloor>> conns;
        conns.reserve(kClients);
        for (int c = 0; c < kClients; ++c)
            conns.push_back(std::make_unique<cfbench::PgFloor>(s.db.url()));
        state.ResumeTiming();
        if (!conns.front()->ok()) {
            state.SkipWithError(conns.front()->error().toUtf8().constData());
            return;
        }
        std::vector<std::vector<double>> times(kClients);
        std::atomic<int> errors = 0;
        QElapsedTimer wall;
        wall.start();
        std::vector<std::thread> threads;
        threads.reserve(kClients);
        for (int c = 0; c < kClients; ++c) {
            threads.emplace_back([&, c] {
                cfbench::PgFloor& pg = *conns[size_t(c)];
                // The same seeds as in runClients, so the statements ask for the same rules and
                // account sets as the calls they are compared with.
                Mix mix{QRandomGenerator(quint32(c + 7))};
                qint64 lastAdded = 0;
                for (int i = 0; i < kCallsPerClient; ++i) {
                    const auto [method, doc] = mix.next(i, lastAdded);
                    QElapsedTimer t;
                    t.start();
                    bool ok = false;
                    if (method == QLatin1String("QSKJZ_Item")) {
                        // Split at the quotes, the document has the account set as piece 1 and the
                        // rule's id as piece 3: <P FundID="1" ItemID="7"/> gives 7.
                        ok = pg.item(doc.section(QLatin1Char('"'), 3, 3).toLongLong());
                    } else if (method == QLatin1String("QSKZDJZ_List")) {
                        // The list's document has one attribute, so the account set is piece 1. An
                        // empty list, 0, counts as a success.
                        ok = pg.list(doc.section(QLatin1Char('"'), 1, 1).toInt()) >= 0;
                    } else if (method == QLatin1String("QSKJZ_Item_Add")) {
                        // Account set 1 and the same summary as the document holds. A failed add
                        // leaves lastAdded at 0 or below, so the mix follows it with another add
                        // instead of an update of no rule.
                        lastAdded = pg.add(1, QStringLiteral("并发新增%1").arg(i));
                        ok = lastAdded > 0;
                    } else {
                        ok = pg.update(lastAdded, 1, QStringLiteral("并发修改%1").arg(i));
                    }
                    times[size_t(c)].push_back(double(t.nsecsElapsed()) / 1e9);
                    if (!ok)
                        ++errors;
                }
            });
        }
        report(state, threads, times, errors, wall);
    }
}

void BM_FiftyClients_Remote_PG(benchmark::State& state)
{
    runClients(state, true);
}

void BM_FiftyClients_Embedded_PG(benchmark::State& state)
{
    runClients(state, false);
}

void BM_Item_Remote(benchmark::State& state)
{
    Served& s = sqlite();
    if (!s.ok) {
        state.SkipWithError(s.why.toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        const cftest::Reply r = cftest::call(*s.stub, s.token, "QSKJZ_Item", itemDoc(1));
        // One rule was asked for, so the result must be 1; a call that finds nothing would
        // otherwise look like a quick one.
        if (r.code != grpc::StatusCode::OK || r.result != 1)
            state.SkipWithError("remote QSKJZ_Item failed");
    }
}

void BM_Item_Embedded(benchmark::State& state)
{
    Served& s = sqlite();
    if (!s.ok) {
        state.SkipWithError(s.why.toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        QString data, message;
        if (s.embedded.call("admin", "QSKJZ_Item", itemDoc(1), data, message) != 1)
            state.SkipWithError("embedded QSKJZ_Item failed");
    }
}

void BM_List100k_Remote(benchmark::State& state)
{
    Served& s = sqlite();
    if (!s.ok) {
        state.SkipWithError(s.why.toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        const cftest::Reply r = cftest::call(*s.stub, s.token, "QSKZDJZ_List", kAll);
        if (r.code != grpc::StatusCode::OK || r.result < kRules)
            state.SkipWithError("remote list failed");
        benchmark::DoNotOptimize(r.data.size());
    }
}

void BM_List100k_RemoteGzip(benchmark::State& state)
{
    Served& s = sqlite();
    if (!s.ok) {
        state.SkipWithError(s.why.toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        // Same database, document and check as the plain remote list, but on the daemon that
        // compresses, so setting the two side by side shows the cost of compression.
        const cftest::Reply r = cftest::call(*s.gzipStub, s.gzipToken, "QSKZDJZ_List", kAll);
        if (r.code != grpc::StatusCode::OK || r.result < kRules)
            state.SkipWithError("remote list failed");
        benchmark::DoNotOptimize(r.data.size());
    }
}

void BM_List100k_Embedded(benchmark::State& state)
{
    Served& s = sqlite();
    if (!s.ok) {
        state.SkipWithError(s.why.toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        QString data, message;
        if (s.embedded.call("admin", "QSKZDJZ_List", kAll, data, message) < kRules)
            state.SkipWithError("embedded list failed");
        benchmark::DoNotOptimize(data.size());
    }
}

// One iteration is already 10000 calls. Each of these three cases also adds some 1000 rules to
// account set 1 of the shared database, so a later one lists more rules than an earlier one. Real
// time, because the work is done in other threads and processes, which the main thread's CPU time
// leaves out.
BENCHMARK(BM_FiftyClients_Remote_PG)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FiftyClients_Embedded_PG)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FiftyClients_Libpq_PG)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Item_Remote)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Item_Embedded)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
// One list takes far longer than one rule, so these run for at least 2 seconds to gather more
// iterations.
BENCHMARK(BM_List100k_Remote)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_List100k_RemoteGzip)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_List100k_Embedded)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Takes the library's own flags, such as --benchmark_filter, out of argv before anything runs.
    benchmark::Initialize(&argc, argv);
    // Each row sets the first benchmark's time over the second's, with the highest ratio aimed at,
    // or 0 for none: at 1.5, a list of 200 ms embedded may take 300 ms through cfbizd. The names
    // are plain strings the compiler can't check, so rename them along with the functions.
    cfbench::runAndReport({
        {"50 clients x 200 mixed calls on PostgreSQL, cfbizd / libpq doing the same statements",
         "BM_FiftyClients_Remote_PG", "BM_FiftyClients_Libpq_PG", 0},
        {"  embedded server in 50 threads / libpq doing the same statements", "BM_FiftyClients_Embedded_PG",
         "BM_FiftyClients_Libpq_PG", 0},
        {"  cfbizd / embedded", "BM_FiftyClients_Remote_PG", "BM_FiftyClients_Embedded_PG", 0},
        {"QSKJZ_Item round trip, cfbizd / embedded", "BM_Item_Remote", "BM_Item_Embedded", 0},
        {"QSKZDJZ_List <全部> 100k rules, cfbizd / embedded", "BM_List100k_Remote", "BM_List100k_Embedded", 1.5},
        {"  the same with gzip also on loopback (as over a network) / embedded", "BM_List100k_RemoteGzip",
         "BM_List100k_Embedded", 0},
    });
    return 0;
}

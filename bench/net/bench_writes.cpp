// Adds and one-rule reads through cfbizd on PostgreSQL at 1 to 32 clients, each beside its floor in the same run:
// libpq on connections of its own doing the same rows (the rule and its history row, one transaction each) or
// selecting the same rule by its key, with statements prepared once. Skipped without CF_TEST_PG_URL.
#include "BenchRatios.h"
#include "PgFloor.h"
#include "cfbizd_process.h"
#include "server_test_util.h"

#include <QCoreApplication>
#include <QProcess>
#include <absl/synchronization/mutex.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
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

// The one-rule read of client c's i-th call: the clients take turns over four rules.
QString readDoc(int client, int i)
{
    return QStringLiteral(R"(<P FundID="1" ItemID="%1"/>)").arg(1 + (client + i) % 4);
}

// Calls per second over the run.
void countCalls(benchmark::State& state, int calls)
{
    state.counters["calls_per_s"] =
        benchmark::Counter(double(calls) * double(state.iterations()), benchmark::Counter::kIsRate);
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

// What each call through cfbizd asks: an add, a read of one rule, or that read with a token of the wrong shape,
// which cfbizd refuses before it asks the database (the cost of the transport alone, for information).
enum class Ask { Add, Read, Refused };

// Through cfbizd: a session per client, signed in before the clock runs.
void remote(benchmark::State& state, Ask ask, int clients)
{
    const bool add = ask == Ask::Add;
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
    static int runs = 0; // request ids new in every run
    for (auto _ : state) {
        ++runs;
        const bool ok = onClients(clients, add ? kAdds : kReads, [&](int c, int n) {
            for (int i = 0; i < n; ++i) {
                // Adds with a request id, as every desktop sends them.
                const cftest::Reply r =
                    add ? cftest::call(*stubs[size_t(c)], tokens[size_t(c)], "QSKJZ_Item_Add", saveDoc(c, i),
                                       QStringLiteral("bench-%1-%2-%3").arg(runs).arg(c).arg(i))
                        : cftest::call(*stubs[size_t(c)], ask == Ask::Refused ? QStringLiteral("-") : tokens[size_t(c)],
                                       "QSKJZ_Item", readDoc(c, i));
                if (ask == Ask::Refused ? r.code != grpc::StatusCode::UNAUTHENTICATED
                                        : r.code != grpc::StatusCode::OK || r.result < 1)
                    return false;
            }
            return true;
        });
        if (!ok)
            state.SkipWithError("a call failed");
    }
    countCalls(state, add ? kAdds : kReads);
}

// In the process, without the transport: one BusinessServer per client as one cfbizd worker holds, its sessions
// shared as cfbizd shares them, so that what the business part costs per call shows beside the floor.
void embedded(benchmark::State& state, bool add, int clients)
{
    Served& s = served();
    if (!s.ok) {
        state.SkipWithError(("PostgreSQL cases skipped: " + s.why).toUtf8().constData());
        return;
    }
    const auto sessions = cfserver::BusinessServer::newSessionCache();
    std::vector<std::unique_ptr<cfserver::BusinessServer>> servers;
    std::vector<QString> tokens;
    for (int c = 0; c < clients; ++c) {
        servers.push_back(std::make_unique<cfserver::BusinessServer>());
        QString why, token, login;
        if (!servers.back()->open(s.db.url(), &why) ||
            servers.back()->signIn("admin", "admin-demo", QStringLiteral("127.0.0.1"), token, login, why) != 0) {
            state.SkipWithError(why.toUtf8().constData());
            return;
        }
        servers.back()->shareSessions(sessions);
        tokens.push_back(token);
    }
    static int runs = 0;
    for (auto _ : state) {
        ++runs;
        const bool ok = onClients(clients, add ? kAdds : kReads, [&](int c, int n) {
            cfserver::BusinessServer& server = *servers[size_t(c)];
            QString message;
            cfserver::BusinessServer::Refused refused{};
            const cfserver::DataSink sink = [](QByteArrayView) { return true; };
            for (int i = 0; i < n; ++i) {
                const int result =
                    add ? server.callWithToken(tokens[size_t(c)], QStringLiteral("QSKJZ_Item_Add"),
                                               saveDoc(c, i).toUtf8(), sink, message, refused, nullptr,
                                               QStringLiteral("embedded-%1-%2-%3").arg(runs).arg(c).arg(i))
                        : server.callWithToken(tokens[size_t(c)], QStringLiteral("QSKJZ_Item"), readDoc(c, i).toUtf8(),
                                               sink, message, refused);
                if (result < 1)
                    return false;
            }
            return true;
        });
        if (!ok)
            state.SkipWithError("a call failed");
    }
    countCalls(state, add ? kAdds : kReads);
}

// The floor: libpq, a connection per client, the statements prepared before the clock runs.
void floor(benchmark::State& state, bool add, int clients)
{
    Served& s = served();
    if (!s.ok) {
        state.SkipWithError(("PostgreSQL cases skipped: " + s.why).toUtf8().constData());
        return;
    }
    std::vector<std::unique_ptr<cfbench::PgFloor>> conns;
    conns.reserve(size_t(clients));
    for (int c = 0; c < clients; ++c)
        conns.push_back(std::make_unique<cfbench::PgFloor>(s.db.url()));
    if (!conns.front()->ok()) {
        state.SkipWithError(conns.front()->error().toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        const bool ok = onClients(clients, add ? kAdds : kReads, [&](int c, int n) {
            cfbench::PgFloor& pg = *conns[size_t(c)];
            for (int i = 0; i < n; ++i) {
                if (add ? pg.add(1 + c % 4, QStringLiteral("并发新增%1-%2").arg(c).arg(i)) <= 0
                        : !pg.item(1 + (c + i) % 4))
                    return false;
            }
            return true;
        });
        if (!ok)
            state.SkipWithError("a statement failed");
    }
    countCalls(state, add ? kAdds : kReads);
}

// The least any gRPC call costs here: a server process of its own (this program, started with --echo-server)
// answering the same small request with an empty reply at once (no session, no worker, no database), asked as the
// test client asks. A read through cfbizd takes at least this plus the floor's select, so this over the floor, plus
// one, bounds its ratio from below.
class EchoService final : public cfbiz::BusinessService::Service {
    grpc::Status Ask(grpc::ServerContext* /*context*/, const cfbiz::CallRequest* /*request*/,
                     cfbiz::CallReply* reply) override
    {
        reply->set_result(1);
        return grpc::Status::OK;
    }
};

// Serves until standard input closes; the port goes to standard output first.
int serveEcho()
{
    EchoService service;
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server || port == 0)
        return 1;
    std::printf("%d\n", port);
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    server->Shutdown();
    return 0;
}

void echo(benchmark::State& state, int clients)
{
    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--echo-server")});
    const int port = server.waitForReadyRead(10000) ? server.readLine().trimmed().toInt() : 0;
    if (port == 0) {
        state.SkipWithError("no echo server");
        return;
    }
    std::vector<std::unique_ptr<cfbiz::BusinessService::Stub>> stubs;
    for (int c = 0; c < clients; ++c) {
        grpc::ChannelArguments args;
        args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0); // as the test client
        stubs.push_back(cfbiz::BusinessService::NewStub(
            grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args)));
    }
    cfbiz::CallRequest request;
    request.set_token(std::string(43, 'x'));
    request.set_method("QSKJZ_Item");
    request.set_document(R"(<P FundID="1" ItemID="1"/>)");
    request.set_result_last(true);
    for (auto _ : state) {
        const bool ok = onClients(clients, kReads, [&](int c, int n) {
            for (int i = 0; i < n; ++i) {
                grpc::ClientContext context;
                context.set_deadline(cftest::deadline(60));
                cfbiz::CallReply reply;
                if (!stubs[size_t(c)]->Ask(&context, request, &reply).ok() || reply.result() != 1)
                    return false;
            }
            return true;
        });
        if (!ok)
            state.SkipWithError("an echo failed");
    }
    countCalls(state, kReads);
    server.closeWriteChannel();
    if (!server.waitForFinished(10000))
        server.kill();
}

} // namespace

int main(int argc, char** argv)
{
    // The clients' gRPC without abseil's lock-order tracking, as cfbizd runs (a global lock on every lock).
    absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
    if (argc == 2 && std::strcmp(argv[1], "--echo-server") == 0)
        return serveEcho();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Each client count beside its floor, one after the other, so that both see the same machine.
    const auto add = [](const std::string& name, auto&& fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    for (int clients : kClientCounts) {
        const std::string n = std::to_string(clients);
        add("BM_Adds_Cfbizd_" + n, [clients](benchmark::State& s) { remote(s, Ask::Add, clients); });
        add("BM_Adds_Libpq_" + n, [clients](benchmark::State& s) { floor(s, true, clients); });
        if (clients == 1 || clients == 16)
            add("BM_Adds_Embedded_" + n, [clients](benchmark::State& s) { embedded(s, true, clients); });
    }
    for (int clients : {1, 16}) {
        const std::string n = std::to_string(clients);
        add("BM_Reads_Cfbizd_" + n, [clients](benchmark::State& s) { remote(s, Ask::Read, clients); });
        add("BM_Reads_Libpq_" + n, [clients](benchmark::State& s) { floor(s, false, clients); });
        add("BM_Reads_Embedded_" + n, [clients](benchmark::State& s) { embedded(s, false, clients); });
        add("BM_Refused_Cfbizd_" + n, [clients](benchmark::State& s) { remote(s, Ask::Refused, clients); });
        add("BM_Echo_Grpc_" + n, [clients](benchmark::State& s) { echo(s, clients); });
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
        {"(info) 960 adds in the process, no transport, 1 client / libpq", "BM_Adds_Embedded_1", "BM_Adds_Libpq_1", 0},
        {"(info) 960 adds in the process, 16 clients / libpq", "BM_Adds_Embedded_16", "BM_Adds_Libpq_16", 0},
        {"(info) one-rule reads in the process, no transport, 1 client / libpq", "BM_Reads_Embedded_1",
         "BM_Reads_Libpq_1", 0},
        {"(info) one-rule reads in the process, 16 clients / libpq", "BM_Reads_Embedded_16", "BM_Reads_Libpq_16", 0},
        {"16000 calls refused before the database, 1 client / libpq read", "BM_Refused_Cfbizd_1", "BM_Reads_Libpq_1",
         0},
        {"16000 calls refused before the database, 16 clients / libpq read", "BM_Refused_Cfbizd_16",
         "BM_Reads_Libpq_16", 0},
        {"(info) 16000 bare gRPC calls answered at once, 1 client / libpq read", "BM_Echo_Grpc_1", "BM_Reads_Libpq_1",
         0},
        {"(info) 16000 bare gRPC calls answered at once, 16 clients / libpq read", "BM_Echo_Grpc_16",
         "BM_Reads_Libpq_16", 0},
    });
    return 0;
}

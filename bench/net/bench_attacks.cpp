// Other users' latency while cfbizd is attacked, beside the same calls unattacked: a gzip bomb, 64 clients that
// never read a long list, 64 parallel sign-ins with unknown names, 48 parallel wrong passwords. Each benchmark times
// one user's list of an account set; p50 and p99 are counters, and the table at the end sets each attack's p99
// beside the unattacked one (goal: within 3x). Everything stays on loopback and stops with the benchmark.
#include "cfbizd_process.h"
#include "server_test_util.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace {

using namespace cftest;

struct Fixture {
    TestDb db{QStringLiteral("sqlite")};
    Daemon daemon;
    QString viewer, admin;
    bool ok = false;
    Fixture()
    {
        QString why;
        if (!cfserver::InitDatabase(db.url(), true, 20000, &why) ||
            !daemon.start(db.url(),
                          {"--workers", "8", "--signin-parallel", "2", "--answer-memory", "32", "--write-timeout", "3",
                           "--peer-failures", "1000000"},
                          &why)) {
            std::fprintf(stderr, "set-up failed: %s\n", qPrintable(why));
            return;
        }
        auto stub = daemon.stub();
        viewer = signIn(*stub, "viewer", "viewer-demo").token;
        admin = signIn(*stub, "admin", "admin-demo").token;
        ok = !viewer.isEmpty() && !admin.isEmpty();
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

std::unique_ptr<cfbiz::BusinessService::Stub> ownConnection(int n)
{
    grpc::ChannelArguments args;
    args.SetInt("cfbench.connection", n);
    args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
    return fixture().daemon.stub({}, args);
}

// Attackers run on threads of their own until the benchmark ends.
class Attack {
public:
    Attack(int threads, std::function<void(int, const std::atomic<bool>&)> body)
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this, i, body] { body(i, m_stop); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // under way before the timing starts
    }
    ~Attack()
    {
        m_stop = true;
        for (std::thread& t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

std::map<std::string, std::pair<double, double>>& results()
{
    static std::map<std::string, std::pair<double, double>> r;
    return r;
}

void victim(benchmark::State& state, const char* name)
{
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("no server");
        return;
    }
    auto stub = ownConnection(9999);
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const Reply r = call(*stub, f.viewer, "QSKZDJZ_List", QStringLiteral("<param FundID=\"1\"/>"));
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        if (r.code != grpc::StatusCode::OK || r.result < 0) {
            state.SkipWithError("a bystander's call failed");
            return;
        }
    }
    std::sort(ms.begin(), ms.end());
    const double p50 = ms[ms.size() / 2], p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    results()[name] = {p50, p99};
}

void BM_Unattacked(benchmark::State& state)
{
    victim(state, "unattacked");
}

void BM_GzipBomb(benchmark::State& state)
{
    const std::string bomb = "<param FundID=\"1\" vc_zy=\"" + std::string(size_t(16) << 20, 'a') + "\"/>";
    Attack attack(4, [&](int i, const std::atomic<bool>& stop) {
        auto stub = ownConnection(i);
        while (!stop) {
            grpc::ClientContext context;
            context.set_deadline(deadline(10));
            context.set_compression_algorithm(GRPC_COMPRESS_GZIP);
            cfbiz::CallRequest request;
            request.set_token(fixture().admin.toStdString());
            request.set_method("QSKZDJZ_List");
            request.set_document(bomb);
            auto reader = stub->Call(&context, request);
            cfbiz::CallReply part;
            while (reader->Read(&part)) {
            }
            reader->Finish();
        }
    });
    victim(state, "gzip bomb");
}

void BM_NeverReadingClients(benchmark::State& state)
{
    Attack attack(64, [](int i, const std::atomic<bool>& stop) {
        auto stub = ownConnection(100 + i);
        while (!stop) {
            grpc::ClientContext context;
            context.set_deadline(deadline(5));
            cfbiz::CallRequest request;
            request.set_token(fixture().admin.toStdString());
            request.set_method("QSKZDJZ_List");
            request.set_document("<param FundID=\"<全部>\"/>");
            request.set_result_last(i % 2 == 0);
            auto reader = stub->Call(&context, request);
            for (int waited = 0; waited < 50 && !stop; ++waited) // never reads
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            context.TryCancel();
            reader->Finish();
        }
    });
    victim(state, "64 never-reading clients");
}

void signInAttack(benchmark::State& state, int threads, const char* name, bool sameUser)
{
    Attack attack(threads, [sameUser](int i, const std::atomic<bool>& stop) {
        auto stub = ownConnection(300 + i);
        for (int n = 0; !stop; ++n)
            signIn(*stub, sameUser ? QStringLiteral("clerk") : QStringLiteral("guess%1_%2").arg(i).arg(n),
                   "not-the-password");
    });
    victim(state, name);
}

void BM_UnknownNameSignIns(benchmark::State& state)
{
    signInAttack(state, 64, "64 sign-ins, unknown names", false);
}

void BM_WrongPasswords(benchmark::State& state)
{
    signInAttack(state, 48, "48 wrong passwords", true);
}

BENCHMARK(BM_Unattacked)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipBomb)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeverReadingClients)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnknownNameSignIns)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrongPasswords)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const auto base = results().find("unattacked");
    if (base != results().end()) {
        std::printf("\n%-28s %10s %10s %12s\n", "a bystander's list under", "p50 ms", "p99 ms", "p99 ratio");
        for (const auto& [name, p] : results())
            std::printf("%-28s %10.2f %10.2f %11.2fx%s\n", name.c_str(), p.first, p.second,
                        p.second / base->second.second,
                        name != "unattacked" && p.second > 3 * base->second.second ? "  (goal 3x missed)" : "");
    }
    benchmark::Shutdown();
    return 0;
}

// Peak memory of `cfbiz call QSKZDJZ_List <全部>` on a generated SQLite database of 1M rules (CF_BENCH_RULES to
// change it), as a child process measured by wait4, on --db (text and --json) and on --server through a cfbizd of the
// program's own on loopback; beside the floor: a minimal program selecting the same rows with SQLite's C API and
// writing them out. Every child writes to /dev/null. The goal is a peak of at most 100 MB.
#include "BenchRatios.h"
#include "cfbizd_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cfserver/ServerApi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; runChild copies the entries into the environment
// it hands to the child.
extern char** environ;

namespace {

// Compared with the median of the runs; the summary prints the goal as the literal "100", so
// change both together.
constexpr double kGoalMb = 100;

struct Fixture {
    QTemporaryDir dir;
    QString path, url;
    int rules = 1000000;
    cftest::Daemon daemon;
    bool ok = false;

    // Builds the database and starts the daemon on it; ok stays false when either step fails. An
    // unset, non-numeric or non-positive CF_BENCH_RULES leaves the million.
    Fixture()
    {
        if (const int n = qEnvironmentVariableIntValue("CF_BENCH_RULES"); n > 0)
            rules = n;
        path = dir.filePath(QStringLiteral("rules.db"));
        url = QStringLiteral("sqlite:") + path;
        QString why;
        if (!cfserver::InitDatabase(url, true, rules, &why) || !daemon.start(url, {}, &why)) {
            std::fprintf(stderr, "set-up failed: %s\n", why.toUtf8().constData());
            return;
        }
        ok = true;
    }
};

Fixture& fixture()
{
    // Built at the first call and shared from then on, so the database is generated once per run.
    // The daemon is declared after the directory and so destroyed before it.
    static Fixture f;
    return f;
}

// Peaks of every run by benchmark, in MB.
std::map<std::string, std::vector<double>>& peaks()
{
    // Keyed by the display name, so the summary comes out sorted by it.
    static std::map<std::string, std::vector<double>> p;
    return p;
}

// Runs the program with its output to /dev/null, through peak_rss; its peak resident memory in MB, or -1 when it
// failed.
double runChild(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv)
{
    // The program started is the measuring one; the program to measure and its arguments follow as
    // its arguments. The pointers borrow from args, which outlives the spawn.
    std::vector<char*> argv{const_cast<char*>(CF_PEAK_RSS_PATH)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The extra variables come first, so a look-up that takes the first match finds them before an
    // inherited one of the same name.
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Standard output goes to /dev/null, so the figure comes back on a pipe, which the child sees
    // as descriptor 3.
    int report[2];
    if (pipe(report) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, report[1], 3);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // With our copy of the write end open, the read below would wait forever on a child that wrote
    // nothing.
    close(report[1]);
    int status = 0;
    // The spawn is tested first: waitpid with the pid still 0 would wait for any child of the
    // process group. Reading after the exit works because the short figure fits in the pipe's
    // buffer.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        close(report[0]);
        return -1;
    }
    char text[32] = {};
    const ssize_t n = read(report[0], text, sizeof text - 1);
    close(report[0]);
    // 102400 kB gives 100 MB; an empty pipe counts as a failure.
    return n > 0 ? std::atof(text) / 1024.0 : -1; // kB
}

enum class Mode { DbText, DbJson, ServerText, Floor };

// A failed set-up or child returns before the push at the end, so peaks() holds successful runs
// only; repetitions of a benchmark add their values under the same name.
void measure(benchmark::State& state, Mode mode, const char* name)
{
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<std::string> args;
    std::vector<std::string> env;
    const std::string all = R"(<param FundID="<全部>"/>)";
    switch (mode) {
    case Mode::DbText:
    case Mode::DbJson:
        args = {CF_CFBIZ_PATH, "--db", f.url.toStdString(), "--user", "admin", "call", "QSKZDJZ_List", all};
        if (mode == Mode::DbJson)
            args.emplace_back("--json");
        break;
    case Mode::ServerText:
        args = {CF_CFBIZ_PATH,  "--server", f.daemon.address().toStdString(), "--insecure", "--user", "admin", "call",
                "QSKZDJZ_List", all};
        env = {"CFBIZ_PASSWORD=admin-demo"}; // the demo data's published password
        break;
    case Mode::Floor:
        args = {CF_FLOOR_PATH, f.path.toStdString()};
        break;
    }
    double peak = 0;
    for (auto _ : state) {
        peak = runChild(args, env);
        if (peak < 0) {
            state.SkipWithError("the child failed");
            return;
        }
    }
    state.counters["peak_MB"] = peak;
    peaks()[name].push_back(peak);
}

void BM_CfbizDbText(benchmark::State& s)
{
    measure(s, Mode::DbText, "cfbiz --db call, text");
}
void BM_CfbizDbJson(benchmark::State& s)
{
    measure(s, Mode::DbJson, "cfbiz --db call --json");
}
void BM_CfbizServerText(benchmark::State& s)
{
    measure(s, Mode::ServerText, "cfbiz --server call, text");
}
void BM_RowsWrittenFloor(benchmark::State& s)
{
    measure(s, Mode::Floor, "floor: the same rows written by the C API");
}

// The work is done in another process, so real time is taken, not this one's CPU time. One
// iteration per run makes each repetition one peak.
BENCHMARK(BM_CfbizDbText)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CfbizDbJson)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CfbizServerText)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RowsWrittenFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double median(std::vector<double> v)
{
    // Needs at least one value, which holds for the lists in peaks(), made by a push. Sorts its
    // own copy; 40 and 44 give 42.
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Has to come before the summary, since the benchmarks fill peaks().
    const int over = cfbench::runAndReport({
        {"cfbiz --db call, text / the same rows written by the C API (time)", "BM_CfbizDbText", "BM_RowsWrittenFloor",
         0},
        {"cfbiz --db call --json / the same rows written by the C API (time)", "BM_CfbizDbJson", "BM_RowsWrittenFloor",
         0},
        {"cfbiz --server call, text / the same rows written by the C API (time)", "BM_CfbizServerText",
         "BM_RowsWrittenFloor", 0},
    });
    std::printf("\n%-60s %9s %19s %8s\n", "peak resident memory, MB (min-max over repetitions)", "median", "min-max",
                "goal");
    int overMemory = 0;
    for (const auto& [name, values] : peaks()) {
        const double m = median(values);
        // True for names that begin with "floor"; that row is printed for comparison and cannot
        // miss the goal.
        const bool floor = name.rfind("floor", 0) == 0;
        const bool ok = floor || m <= kGoalMb;
        overMemory += ok ? 0 : 1;
        std::printf("%-60s %8.1f %8.1f-%8.1f %8s %s\n", name.c_str(), m,
                    *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                    floor ? "floor" : "100", floor ? "" : (ok ? "ok" : "OVER"));
    }
    std::printf("rules: %d\n", fixture().rules);
    // Exit code 1 when a time ratio or a memory median is over its goal, so a script can tell.
    return over + overMemory > 0 ? 1 : 0;
}

// The container window opened on "<全部>" of 100k and 1M rules: the time from the request to the
// first screen of rows painted, and to the whole set loaded (each a goal of its own), beside the
// list's floor (the raw selects of the rows and subjects), the window's own start (the same window
// loading an account set without rules) taken off; heap per rule at the peak of a load (every
// allocation counted), how often the grid grew while the rows arrived and the longest the window
// stood still meanwhile.
#include "list/vqCarryForward_Container.h"
#include "list/vqCarryForward_List.h"
#include <cfdata/dataset.h>
#include <cfui/Grid.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/RowsetLoader.h>
#include <tuvolib/vqComboBook.h>

#include "BenchDatabase.h"
#include "BenchRatios.h"
#include "HeapCount.h"

#include <QApplication>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <sqlite3.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Window {
    int rules = 0;
    QString url;
    TCarryForward_Container* window = nullptr;
    TFrameCF_List* frame = nullptr;
};

Window& current()
{
    static Window w;
    return w;
}

void closeWindow()
{
    delete current().window;
    current() = Window();
}

// An account set without rules, for the window's start.
constexpr int kEmptyBook = 999999;

Window& windowFor(int rules)
{
    Window& w = current();
    if (w.rules == rules && w.frame)
        return w;
    closeWindow();
    w.rules = rules;
    w.url = cfbench::cachedRulesDatabase(rules);
    QString error;
    if (!w.url.isEmpty()) {
        cfserver::BusinessServer admin;
        if (admin.open(w.url, &error)) {
            bool there = false;
            for (const cfserver::BookInfo& b : admin.books())
                there = there || b.code == kEmptyBook;
            cfserver::BookInfo empty;
            empty.code = kEmptyBook;
            empty.name = QStringLiteral("空账套");
            empty.type = QStringLiteral("管理账套");
            if (!there && !admin.addBook(QStringLiteral("bench"), empty, &error))
                std::fprintf(stderr, "empty account set: %s\n", qPrintable(error));
        }
    }
    if (w.url.isEmpty() || !ConnectBusinessService(w.url, QStringLiteral("admin"), &error)) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(error));
        return w;
    }
    w.window = CreateCarryForwardContainer();
    w.window->resize(1280, 800);
    w.window->show();
    QApplication::processEvents();
    w.window->cbztbh->SetValue(QStringLiteral("<全部>"));
    QApplication::processEvents();
    TYwlbNode* n = w.window->SelectedNode();
    w.frame = n ? qobject_cast<TFrameCF_List*>(n->Frame.data()) : nullptr;
    if (w.frame && w.frame->DataSet()->recordCount() != rules)
        w.frame = nullptr;
    return w;
}

// One reload from an empty list: seconds to the first screen painted and to the whole set; the
// heap's peak above what it was. stopAtFirst gives the load up once the first screen is there.
struct Load {
    double first = 0, full = 0, peakBytes = 0;
    double keptBytes = 0; // the heap's growth the loaded list holds on to
    int rows = 0;
    int steps = 0;         // times the grid grew while the rows arrived
    double longestGap = 0; // longest time the window's event loop did not run during the load
};

Load reload(Window& w, bool stopAtFirst)
{
    Load out;
    w.frame->ADODataSet1->setRecordset(nullptr);
    QApplication::processEvents();
    const double before = double(heapcount::live());
    heapcount::resetPeak();
    const auto t0 = Clock::now();
    QTimer poll;
    std::optional<Clock::time_point> lastPass; // of the event loop while the load runs
    int shown = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TRowsetLoader* l = w.frame->Loading();
        if (l) {
            const auto now = Clock::now();
            if (lastPass)
                out.longestGap = std::max(out.longestGap, std::chrono::duration<double>(now - *lastPass).count());
            lastPass = now;
            const int rows = w.frame->DBGridEh1->model()->rowCount();
            if (rows != shown && shown > 0)
                ++out.steps;
            shown = rows;
        }
        if (!l || out.first > 0 || w.frame->DataSet()->recordCount() == 0)
            return;
        // The frame has bound the first rows: paint them, take the time.
        w.frame->DBGridEh1->viewport()->repaint();
        out.first = std::chrono::duration<double>(Clock::now() - t0).count();
        if (stopAtFirst)
            l->cancel();
    });
    poll.start(0);
    w.frame->RefreshList();
    out.full = std::chrono::duration<double>(Clock::now() - t0).count();
    out.peakBytes = double(heapcount::peak()) - before;
    out.keptBytes = double(heapcount::live()) - before;
    out.rows = w.frame->DataSet()->recordCount();
    return out;
}

void firstScreen(benchmark::State& state, int rules)
{
    Window& w = windowFor(rules);
    if (!w.frame) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        const Load l = reload(w, true);
        if (l.first <= 0) {
            state.SkipWithError("no first screen");
            return;
        }
        state.SetIterationTime(l.first);
    }
}

void fullyLoaded(benchmark::State& state, int rules)
{
    Window& w = windowFor(rules);
    if (!w.frame) {
        state.SkipWithError("set-up failed");
        return;
    }
    double peak = 0, kept = 0, gap = 0;
    int steps = std::numeric_limits<int>::max();
    for (auto _ : state) {
        const Load l = reload(w, false);
        if (l.rows != rules) {
            state.SkipWithError("not all rows");
            return;
        }
        peak = std::max(peak, l.peakBytes / rules);
        kept = std::max(kept, l.keptBytes / rules);
        gap = std::max(gap, l.longestGap);
        steps = std::min(steps, l.steps);
        state.SetIterationTime(l.full);
    }
    // Heap at the load's peak and what the loaded list keeps, per rule; their ratio is how many
    // copies of the rows the load held at once.
    state.counters["peak_B_per_rule"] = peak;
    state.counters["kept_B_per_rule"] = kept;
    // Responsive while loading: the grid grew this often (fewest of the iterations), and the
    // window's event loop never stood still longer than this.
    state.counters["grid_steps"] = steps;
    state.counters["longest_stall_ms"] = gap * 1000;
}

// The window's own start: the same window loading an account set that holds no rule, from the request to the
// empty list shown. The full loads take it off before they stand beside the raw selects.
void windowStart(benchmark::State& state, int rules)
{
    Window& w = windowFor(rules);
    if (!w.frame) {
        state.SkipWithError("set-up failed");
        return;
    }
    w.window->cbztbh->SetValue(QString::number(kEmptyBook));
    QApplication::processEvents();
    for (auto _ : state) {
        const Load l = reload(w, false);
        if (l.rows != 0) {
            state.SkipWithError("rows in the empty account set");
            break;
        }
        state.SetIterationTime(l.full);
    }
    w.window->cbztbh->SetValue(QStringLiteral("<全部>"));
    QApplication::processEvents();
    if (w.frame->DataSet()->recordCount() != rules)
        state.SkipWithError("the window did not go back to every rule");
}

// The floor of the list's reading: the raw selects of the rows and the subjects.
void rawSelects(benchmark::State& state, int rules)
{
    const QString url = cfbench::cachedRulesDatabase(rules);
    sqlite3* db = nullptr;
    if (url.isEmpty() ||
        sqlite3_open_v2(url.mid(7).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("open failed");
        return;
    }
    const char* sqls[] = {"SELECT l_bh, l_ztbh, vc_zy, l_kmms, vc_dykm, vc_jfkm, vc_dfkm, l_yezfbz, l_rqlx, vc_jyrlx, "
                          "l_ts, vc_jzzq, vc_llr FROM cf_rule ORDER BY l_ztbh, l_bh",
                          "SELECT l_ztbh, vc_code, vc_name FROM cf_subject"};
    double peak = 0;
    for (auto _ : state) {
        const long long before = heapcount::live();
        heapcount::resetPeak();
        size_t bytes = 0;
        for (const char* sql : sqls) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
            const int n = sqlite3_column_count(st);
            while (sqlite3_step(st) == SQLITE_ROW)
                for (int i = 0; i < n; ++i)
                    bytes += size_t(sqlite3_column_bytes(st, i)) + (sqlite3_column_text(st, i) ? 1 : 0);
            sqlite3_finalize(st);
        }
        benchmark::DoNotOptimize(bytes);
        peak = std::max(peak, double(heapcount::peak() - before) / rules);
    }
    state.counters["peak_B_per_rule"] = peak;
    sqlite3_close(db);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (const auto& [name, rules] : {std::pair{"100k", 100000}, std::pair{"1M", 1000000}}) {
        const std::string n = name;
        benchmark::RegisterBenchmark(("BM_WindowFirstScreen" + n).c_str(), firstScreen, rules)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(rules > 100000 ? 2 : 5);
        benchmark::RegisterBenchmark(("BM_WindowStart" + n).c_str(), windowStart, rules)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(5);
        benchmark::RegisterBenchmark(("BM_WindowFullyLoaded" + n).c_str(), fullyLoaded, rules)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(rules > 100000 ? 1 : 5);
        benchmark::RegisterBenchmark(("BM_RawSelects" + n).c_str(), rawSelects, rules)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(rules > 100000 ? 1 : 5);
    }
    cfbench::runAndReport(
        {
            {"window 100k fully loaded / raw selects of the rows and subjects", "BM_WindowFullyLoaded100k",
             "BM_RawSelects100k", 0},
            {"window 1M fully loaded / raw selects of the rows and subjects", "BM_WindowFullyLoaded1M",
             "BM_RawSelects1M", 0},
            {"window 1M fully loaded, its start taken off / raw selects of the rows and subjects",
             "BM_WindowFullyLoaded1M", "BM_RawSelects1M", 1.3, "BM_WindowStart1M"},
        },
        {
            {"window <全部> 100k: fully loaded", "BM_WindowFullyLoaded100k", 0.3},
            {"window <全部> 1M: first screen painted", "BM_WindowFirstScreen1M", 1.0},
            {"window <全部> 1M: fully loaded", "BM_WindowFullyLoaded1M", 3.0},
            {"window <全部> 100k: first screen painted", "BM_WindowFirstScreen100k", 0},
            {"window's start (an account set without rules), 1M window", "BM_WindowStart1M", 0},
        });
    closeWindow(); // before the application goes
    DisconnectBusinessService();
    return 0;
}

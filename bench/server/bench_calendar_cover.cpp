// "QSKJZ_CalendarCover" over the rules of "<全部>" (100k and 1M, SQLite), beside its floor: the raw
// GROUP BY of the same plans with their counts. And the container's warning bar asking it: how long
// Check() holds the window's thread and the longest the event loop stands still until the answer
// is shown, beside the call itself.
#include "schedule/CalendarWarningBar.h"
#include <tuvolib/BusinessService.h>

#include "BenchDatabase.h"
#include "BenchRatios.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <sqlite3.h>

namespace {

using Clock = std::chrono::steady_clock;

// Mid-December: the generated rules' next runs fall near or past the end of next year's calendar.
const QString kDoc =
    QStringLiteral("<param FundID=\"&lt;全部&gt;\" FromDate=\"%1-12-10\"/>").arg(QDate::currentDate().year() + 1);
const QString kMethod = QStringLiteral("QSKJZ_CalendarCover");

struct Fixture {
    QString url, path;
    qint64 tradingRules = 0; // counted in trading days: what the answer's counts add up to
    bool ok = false;
};

Fixture& fixture(int rules)
{
    static std::map<int, Fixture> all;
    auto [it, added] = all.try_emplace(rules);
    Fixture& f = it->second;
    if (!added)
        return f;
    f.url = cfbench::cachedRulesDatabase(rules);
    if (f.url.isEmpty())
        return f;
    f.path = f.url.mid(7);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(f.path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM cf_rule WHERE l_rqlx = '0'", -1, &st, nullptr);
        if (sqlite3_step(st) == SQLITE_ROW)
            f.tradingRules = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    f.ok = f.tradingRules > 0;
    return f;
}

bool connect(const Fixture& f)
{
    QString error;
    if (!ConnectBusinessService(f.url, QStringLiteral("admin"), &error)) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

void coverCall(benchmark::State& state, int rules)
{
    Fixture& f = fixture(rules);
    if (!f.ok || !connect(f)) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        QByteArray data;
        QString message;
        const int r = BussinessMethodBytes(kMethod, kDoc, data, message);
        if (r <= 0 || !data.contains(QString::number(f.tradingRules / 2).toUtf8())) {
            std::fprintf(stderr, "answer %d: %s\n", r, qPrintable(message));
            state.SkipWithError("wrong answer");
            return;
        }
        benchmark::DoNotOptimize(data);
    }
}

// The floor: the plans and their counts straight from SQLite, no calendars, no answer.
void groupByFloor(benchmark::State& state, int rules)
{
    Fixture& f = fixture(rules);
    sqlite3* db = nullptr;
    if (!f.ok || sqlite3_open_v2(f.path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT vc_jzzq, l_ts, vc_jyrlx, COUNT(*) FROM cf_rule WHERE l_rqlx = '0' "
                           "GROUP BY vc_jzzq, l_ts, vc_jyrlx",
                           -1, &st, nullptr);
        qint64 counted = 0;
        while (sqlite3_step(st) == SQLITE_ROW)
            counted += sqlite3_column_int64(st, 3);
        sqlite3_finalize(st);
        if (counted != f.tradingRules) {
            state.SkipWithError("wrong count");
            break;
        }
    }
    sqlite3_close(db);
}

// The bar's check as the container makes it after the list has loaded: the time Check() holds the
// window's thread, and the longest the event loop did not run until the warning was shown.
void barCheck(benchmark::State& state, int rules)
{
    Fixture& f = fixture(rules);
    if (!f.ok || !connect(f)) {
        state.SkipWithError("set-up failed");
        return;
    }
    QWidget window;
    auto* bar = new TCalendarWarningBar(&window);
    window.show();
    QApplication::processEvents();
    double held = 0, stall = 0;
    for (auto _ : state) {
        bar->ShowWarnings({});
        const auto t0 = Clock::now();
        auto last = t0;
        double longest = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            longest = std::max(longest, std::chrono::duration<double>(now - last).count());
            last = now;
        });
        poll.start(0);
        bar->Check(kDoc);
        held = std::max(held, std::chrono::duration<double>(Clock::now() - t0).count());
        while (bar->IsChecking())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - last).count());
        stall = std::max(stall, longest);
        if (bar->Text().isEmpty()) {
            state.SkipWithError("no warning shown");
            return;
        }
        state.SetIterationTime(longest);
    }
    state.counters["check_holds_gui_ms"] = held * 1000;
    state.counters["longest_stall_ms"] = stall * 1000;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (int rules : {100000, 1000000}) {
        const std::string n = rules == 100000 ? "100k" : "1M";
        benchmark::RegisterBenchmark(("BM_CalendarCover" + n).c_str(), coverCall, rules)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_GroupByFloor" + n).c_str(), groupByFloor, rules)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_WarningBarStall1M", barCheck, 1000000)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
    cfbench::runAndReport({
        {"QSKJZ_CalendarCover <全部> 100k / raw GROUP BY of the plans", "BM_CalendarCover100k", "BM_GroupByFloor100k",
         1.5},
        {"QSKJZ_CalendarCover <全部> 1M / raw GROUP BY of the plans", "BM_CalendarCover1M", "BM_GroupByFloor1M", 1.5},
        {"longest stall of the window while the bar checks 1M / the call itself", "BM_WarningBarStall1M",
         "BM_CalendarCover1M", 0.1},
    });
    DisconnectBusinessService();
    return 0;
}

// QSKJZ_Preview of 10k rules of one account set on one run date (SQLite), beside the same balance
// look-ups done by plain selects: the rules read once, then for each rule that runs that day one
// prepared select of the balances of the subjects it carries. For information also the floor of
// reading the rules and the day's balances once, without any look-up per rule.
#include "BenchRatios.h"

#include <cfserver/ServerApi.h>

#include <QCoreApplication>
#include <QDate>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <sqlite3.h>

namespace {

constexpr int kRules = 10000;
constexpr int kBook = 1001; // the generated account set

struct Fixture {
    QTemporaryDir dir;
    QString url, path;
    QDate day; // a weekday that is the 2nd of a month: daily rules run, monthly T+2 rules close the month before
    QString doc;
    bool ok = false;
};

// The balances of the generated set's bottom-level subjects on a date.
bool importBalances(cfserver::BusinessServer& s, const QDate& d)
{
    QString doc = QStringLiteral(R"(<Param FundID="%1" Date="%2">)").arg(kBook).arg(d.toString(Qt::ISODate));
    doc += QStringLiteral(R"(<Row Code="100201" Debit="5000.00"/><Row Code="102101" Debit="120000.50"/>)"
                          R"(<Row Code="300301" Debit="98765.43"/><Row Code="300302" Credit="4321.09"/></Param>)");
    QString data, message;
    if (s.call(QStringLiteral("admin"), QStringLiteral("QSKJZ_Balance_Import"), doc, data, message) < 0) {
        std::fprintf(stderr, "balances: %s\n", qPrintable(message));
        return false;
    }
    return true;
}

Fixture& fixture()
{
    static Fixture f;
    if (!f.url.isEmpty())
        return f;
    f.path = f.dir.filePath(QStringLiteral("preview.db"));
    f.url = QStringLiteral("sqlite:") + f.path;
    for (QDate d(QDate::currentDate().year() + 1, 1, 2); d.year() == QDate::currentDate().year() + 1;
         d = d.addMonths(1)) {
        if (d.dayOfWeek() <= 5) {
            f.day = d;
            break;
        }
    }
    QString error;
    cfserver::BusinessServer s;
    // The demo data brings the weekday calendars of this year and the next.
    if (!cfserver::InitDatabase(f.url, true, 0, &error) || !s.open(f.url, &error) ||
        !s.generateRules(kRules, 1, &error)) {
        std::fprintf(stderr, "set-up: %s\n", qPrintable(error));
        return f;
    }
    f.ok = importBalances(s, f.day) && importBalances(s, f.day.addDays(-2));
    f.doc = QStringLiteral(R"(<Param FundID="%1" RunDate="%2"/>)").arg(kBook).arg(f.day.toString(Qt::ISODate));
    return f;
}

void BM_Preview10kRules(benchmark::State& state)
{
    Fixture& f = fixture();
    cfserver::BusinessServer s;
    QString error;
    if (!f.ok || !s.open(f.url, &error)) {
        state.SkipWithError("set-up failed");
        return;
    }
    int lines = 0;
    for (auto _ : state) {
        QString data, message;
        const int rows = s.call(QStringLiteral("admin"), QStringLiteral("QSKJZ_Preview"), f.doc, data, message);
        if (rows < kRules) {
            state.SkipWithError(qPrintable(QStringLiteral("preview: %1 rows, %2").arg(rows).arg(message)));
            return;
        }
        lines = int(data.count(QStringLiteral("N_JE=")));
        benchmark::DoNotOptimize(data);
    }
    state.counters["lines"] = lines;
}

struct Db {
    sqlite3* db = nullptr;
    explicit Db(const QString& path) { sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr); }
    ~Db() { sqlite3_close(db); }
};

// The rules of the set, read as the preview reads them.
struct PlainRule {
    std::string jzzq, kmms, dykm;
};
std::vector<PlainRule> readRules(sqlite3* db)
{
    std::vector<PlainRule> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT l_bh, l_ztbh, l_ywlb, vc_jzlx, vc_jzzq, l_ts, l_rqlx, vc_jyrlx, l_kmms, vc_dykm, "
        "vc_jfkm, vc_dfkm, vc_zy, l_yezfbz, vc_llr, d_modified FROM cf_rule WHERE l_ztbh = ? ORDER BY l_bh",
        -1, &st, nullptr);
    sqlite3_bind_int(st, 1, kBook);
    while (sqlite3_step(st) == SQLITE_ROW)
        out.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 4)),
                       reinterpret_cast<const char*>(sqlite3_column_text(st, 8)),
                       reinterpret_cast<const char*>(sqlite3_column_text(st, 9))});
    sqlite3_finalize(st);
    return out;
}

void BM_PlainSelectsPerRule(benchmark::State& state)
{
    Fixture& f = fixture();
    Db db(f.path);
    if (!f.ok || !db.db) {
        state.SkipWithError("set-up failed");
        return;
    }
    const std::string day = f.day.toString(Qt::ISODate).toStdString();
    const std::string monthEnd = f.day.addDays(-2).toString(Qt::ISODate).toStdString();
    // The subject itself (mode 1) or the bottom-level subjects under it (modes 2 and 3).
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db.db,
                       "SELECT b.vc_code, b.l_debit, b.l_credit FROM cf_balance b JOIN cf_subject s "
                       "ON s.l_ztbh = b.l_ztbh AND s.vc_code = b.vc_code WHERE b.l_ztbh = ?1 AND b.d_date = ?2 "
                       "AND s.l_leaf = 1 AND (s.vc_code = ?3 OR s.vc_parent = ?3)",
                       -1, &st, nullptr);
    qint64 looked = 0;
    for (auto _ : state) {
        qint64 sum = 0;
        looked = 0;
        for (const PlainRule& r : readRules(db.db)) {
            // The rules that run that day: the daily ones and the monthly ones that close the month before.
            const std::string* date = r.jzzq == "04" ? &day : r.jzzq == "03" ? &monthEnd : nullptr;
            if (!date)
                continue;
            sqlite3_reset(st);
            sqlite3_bind_int(st, 1, kBook);
            sqlite3_bind_text(st, 2, date->c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 3, r.dykm.c_str(), -1, SQLITE_STATIC);
            while (sqlite3_step(st) == SQLITE_ROW)
                sum += sqlite3_column_int64(st, 1) - sqlite3_column_int64(st, 2);
            ++looked;
        }
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(st);
    state.counters["look-ups"] = double(looked);
}

void BM_RulesAndTheDaysBalancesOnce(benchmark::State& state)
{
    Fixture& f = fixture();
    Db db(f.path);
    if (!f.ok || !db.db) {
        state.SkipWithError("set-up failed");
        return;
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db.db, "SELECT vc_code, l_debit, l_credit FROM cf_balance WHERE l_ztbh = ? AND d_date = ?", -1,
                       &st, nullptr);
    const std::string days[] = {f.day.toString(Qt::ISODate).toStdString(),
                                f.day.addDays(-2).toString(Qt::ISODate).toStdString()};
    for (auto _ : state) {
        qint64 sum = qint64(readRules(db.db).size());
        for (const std::string& d : days) {
            sqlite3_reset(st);
            sqlite3_bind_int(st, 1, kBook);
            sqlite3_bind_text(st, 2, d.c_str(), -1, SQLITE_STATIC);
            while (sqlite3_step(st) == SQLITE_ROW)
                sum += sqlite3_column_int64(st, 1);
        }
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(st);
}

BENCHMARK(BM_Preview10kRules)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_PlainSelectsPerRule)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_RulesAndTheDaysBalancesOnce)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    cfbench::runAndReport({{"preview of 10k rules / the same balance look-ups by plain selects", "BM_Preview10kRules",
                            "BM_PlainSelectsPerRule", 2},
                           {"preview of 10k rules / the rules and the day's balances read once", "BM_Preview10kRules",
                            "BM_RulesAndTheDaysBalancesOnce", 0}});
    return 0;
}

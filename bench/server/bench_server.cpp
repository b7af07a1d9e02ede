// "QSKZDJZ_List" with "<全部>" on SQLite, 100k and 1M rules: the list call read into a recordset
// as its bytes arrive, beside its floor: the raw select of the same rows and subjects plus a
// pugixml parse of the same answer. Heap per rule, at the peak of the call and kept after it.
#include <cfdata/rowsetxml.h>
#include <cfserver/ServerApi.h>
#include <tuvolib/BusinessService.h>

#include "BenchDatabase.h"
#include "BenchRatios.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <malloc.h>
#include <pugixml.hpp>
#include <sqlite3.h>

namespace {

const QString kDoc = QStringLiteral("<param FundID=\"<全部>\"/>");

double heapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd);
}

struct Fixture {
    int rules = 0;
    QString url, path;
    QByteArray answer; // the list's answer, for the floor's parse
    bool ok = false;
};

Fixture& fixture(int rules)
{
    static std::map<int, Fixture> all;
    Fixture& f = all[rules];
    if (f.rules == rules)
        return f;
    f.rules = rules;
    f.url = cfbench::cachedRulesDatabase(rules);
    if (f.url.isEmpty())
        return f;
    f.path = f.url.mid(7);
    QString error;
    if (!ConnectBusinessService(f.url, QStringLiteral("admin"), &error)) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(error));
        return f;
    }
    QString message;
    f.ok = BussinessMethodBytes(QStringLiteral("QSKZDJZ_List"), kDoc, f.answer, message) == rules;
    return f;
}

void listCall(benchmark::State& state, int rules)
{
    Fixture& f = fixture(rules);
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    ConnectBusinessService(f.url, QStringLiteral("admin"));
    double peak = 0, kept = 0;
    for (auto _ : state) {
        const double before = heapBytes();
        double top = before;
        RowsetXml::StreamReader reader;
        QString message;
        const int r = BussinessMethodBytes(
            QStringLiteral("QSKZDJZ_List"), kDoc,
            [&](QByteArrayView piece) {
                top = std::max(top, heapBytes());
                return reader.feed(piece);
            },
            message);
        TRecordsetPtr rs = reader.finish();
        if (r != rules || !rs || rs->recordCount() != rules) {
            state.SkipWithError("wrong answer");
            return;
        }
        peak = std::max(peak, (top - before) / rules);
        kept = (heapBytes() - before) / rules;
        state.PauseTiming(); // freeing the rows is not part of reading them
        rs.reset();
        state.ResumeTiming();
    }
    state.counters["peak_B_per_rule"] = peak;
    state.counters["kept_B_per_rule"] = kept;
}

void listFloor(benchmark::State& state, int rules)
{
    Fixture& f = fixture(rules);
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(f.path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("open failed");
        return;
    }
    const char* sqls[] = {"SELECT l_bh, l_ztbh, vc_zy, l_kmms, vc_dykm, vc_jfkm, vc_dfkm, l_yezfbz, l_rqlx, vc_jyrlx, "
                          "l_ts, vc_jzzq, vc_llr FROM cf_rule ORDER BY l_ztbh, l_bh",
                          "SELECT l_ztbh, vc_code, vc_name FROM cf_subject"};
    for (auto _ : state) {
        size_t bytes = 0;
        int rows = 0;
        for (const char* sql : sqls) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
            const int n = sqlite3_column_count(st);
            while (sqlite3_step(st) == SQLITE_ROW) {
                for (int i = 0; i < n; ++i)
                    bytes += size_t(sqlite3_column_bytes(st, i)) + (sqlite3_column_text(st, i) ? 1 : 0);
                ++rows;
            }
            sqlite3_finalize(st);
        }
        pugi::xml_document doc;
        doc.load_buffer(f.answer.constData(), size_t(f.answer.size()), pugi::parse_default, pugi::encoding_utf8);
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(doc);
        if (rows < rules) {
            state.SkipWithError("wrong row count");
            break;
        }
    }
    sqlite3_close(db);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_ListCall100k", listCall, 100000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
    benchmark::RegisterBenchmark("BM_Floor100k", listFloor, 100000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
    benchmark::RegisterBenchmark("BM_ListCall1M", listCall, 1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("BM_Floor1M", listFloor, 1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
    cfbench::runAndReport({
        {"QSKZDJZ_List <全部> 100k to a recordset / raw selects + pugixml parse", "BM_ListCall100k", "BM_Floor100k",
         1.5},
        {"QSKZDJZ_List <全部> 1M to a recordset / raw selects + pugixml parse", "BM_ListCall1M", "BM_Floor1M", 0},
    });
    DisconnectBusinessService();
    return 0;
}

// "QSKZDJZ_List" of 100k rules with "<全部>" on SQLite, end to end to a recordset, beside a raw
// SQLite select of the same rows plus the pugixml parse of the same answer.
#include "BusinessService.h"
#include "ServerApi.h"

#include "BenchRatios.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <pugixml.hpp>
#include <sqlite3.h>

namespace {

constexpr int kRules = 100000;

struct Fixture {
    QTemporaryDir dir;
    QString path;
    QByteArray answerUtf8;
    bool ok = false;
    Fixture()
    {
        path = dir.filePath(QStringLiteral("bench.db"));
        QString error;
        if (!cfserver::InitDatabase(QStringLiteral("sqlite:") + path, false, kRules, &error) ||
            !ConnectBusinessService(QStringLiteral("sqlite:") + path, QStringLiteral("admin"), &error)) {
            std::fprintf(stderr, "set-up failed: %s\n", error.toUtf8().constData());
            return;
        }
        QVariant data;
        QString message;
        if (BussinessMethod(QStringLiteral("QSKZDJZ_List"), QStringLiteral("<param FundID=\"<全部>\"/>"), data,
                            message) != kRules)
            return;
        answerUtf8 = data.toString().toUtf8();
        ok = true;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_ListAll_EndToEnd(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        QVariant data;
        QString message;
        const int r = BussinessMethod(QStringLiteral("QSKZDJZ_List"), QStringLiteral("<param FundID=\"<全部>\"/>"),
                                      data, message);
        TRecordsetPtr rs;
        if (r != kRules || !XmlToRecordSet(data.toString(), rs) || rs->recordCount() != kRules) {
            state.SkipWithError("wrong answer");
            return;
        }
        benchmark::DoNotOptimize(rs);
    }
    state.counters["rows"] = kRules;
}

void BM_ListAll_RawSelectPlusParse(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(f.path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("open failed");
        return;
    }
    const char* sql = "SELECT r.l_bh, r.l_ztbh, r.vc_zy, r.l_kmms, r.vc_dykm, d.vc_name, r.vc_jfkm, j.vc_name, "
                      "r.vc_dfkm, c.vc_name, r.l_yezfbz, r.l_rqlx, r.vc_jyrlx, r.l_ts, r.vc_jzzq, r.vc_llr "
                      "FROM cf_rule r "
                      "LEFT JOIN cf_subject d ON d.l_ztbh = r.l_ztbh AND d.vc_code = r.vc_dykm "
                      "LEFT JOIN cf_subject j ON j.l_ztbh = r.l_ztbh AND j.vc_code = r.vc_jfkm "
                      "LEFT JOIN cf_subject c ON c.l_ztbh = r.l_ztbh AND c.vc_code = r.vc_dfkm "
                      "ORDER BY r.l_ztbh, r.l_bh";
    for (auto _ : state) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        size_t bytes = 0;
        int rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < 16; ++i)
                bytes += size_t(sqlite3_column_bytes(st, i)) + (sqlite3_column_text(st, i) ? 1 : 0);
            ++rows;
        }
        sqlite3_finalize(st);
        pugi::xml_document doc;
        doc.load_buffer(f.answerUtf8.constData(), size_t(f.answerUtf8.size()), pugi::parse_default,
                        pugi::encoding_utf8);
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(doc);
        if (rows != kRules) {
            state.SkipWithError("wrong row count");
            break;
        }
    }
    sqlite3_close(db);
}

BENCHMARK(BM_ListAll_EndToEnd)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ListAll_RawSelectPlusParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    cfbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.printRatios({
        {"QSKZDJZ_List <全部> 100k to a recordset / raw select + pugixml parse", "BM_ListAll_EndToEnd",
         "BM_ListAll_RawSelectPlusParse", 1.5},
    });
    DisconnectBusinessService();
    return 0;
}

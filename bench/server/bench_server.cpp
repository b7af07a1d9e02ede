// "QSKZDJZ_List" with "<全部>" on SQLite, 100k and 1M rules, into a recordset: as the embedded window loads it (rows
// handed over as values) and as rowset text read as its bytes arrive (what every other caller gets), beside the
// floor, the raw selects of the same rows and subjects alone; a pugixml parse of the same answer for information.
// Heap per rule, at the peak of the call and kept after it.
#include <cfdata/rowsetxml.h>
#include <cfserver/ServerApi.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/RowsetLoader.h>

#include "BenchDatabase.h"
#include "BenchRatios.h"

#include <QCoreApplication>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <malloc.h>
#include <pugixml.hpp>
#include <sqlite3.h>

namespace {

// fixture() and listCall send this same text, so the answer checked at set-up is the one being
// timed.
const QString kDoc = QStringLiteral("<param FundID=\"<全部>\"/>");

// Adds the bytes in use in the allocator's arenas to those in blocks it mapped separately; large
// blocks are usually mapped, so the first figure alone would miss them.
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

// Sets up one database size on first use and hands back the same entry afterwards. A new entry has
// rules 0, so it falls through to the set-up; rules is stored before any step can fail, so a
// failed size keeps ok false and is not tried again. The map keeps references valid when another
// size is added.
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
    // Drops the first seven characters of the url; the rest is what listFloor opens as a file.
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
    // fixture() connects only when it first builds an entry, and another size may have connected
    // since, so each run asks for its own database again.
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
                // Sampled when a piece arrives, before the reader takes it in, so the figure holds
                // the memory used for the earlier pieces.
                top = std::max(top, heapBytes());
                return reader.feed(piece);
            },
            message);
        TRecordsetPtr rs = reader.finish();
        if (r != rules || !rs || rs->recordCount() != rules) {
            state.SkipWithError("wrong answer");
            return;
        }
        // Peak is the highest of the iterations, kept is the last one's. A growth of 50,000,000
        // bytes over 100,000 rules reads as 500.
        peak = std::max(peak, (top - before) / rules);
        kept = (heapBytes() - before) / rules;
        state.PauseTiming(); // freeing the rows is not part of reading them
        rs.reset();
        state.ResumeTiming();
    }
    state.counters["peak_B_per_rule"] = peak;
    state.counters["kept_B_per_rule"] = kept;
}

// The list as the window loads it: a loader on a connection of its own, the rows handed over as values.
void listRows(benchmark::State& state, int rules)
{
    Fixture& f = fixture(rules);
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    ConnectBusinessService(f.url, QStringLiteral("admin"));
    double kept = 0;
    for (auto _ : state) {
        const double before = heapBytes();
        TRowsetLoader loader(QStringLiteral("QSKZDJZ_List"), kDoc);
        loader.start();
        while (loader.isRunning())
            QThread::usleep(100);
        TRecordsetPtr rows;
        TRecordsetPtr rs = loader.takeRecordset(rows);
        if (loader.result() != rules || !rs || rs->recordCount() != rules) {
            state.SkipWithError("wrong answer");
            return;
        }
        kept = (heapBytes() - before) / rules;
        state.PauseTiming(); // freeing the rows is not part of reading them
        rs.reset();
        state.ResumeTiming();
    }
    state.counters["kept_B_per_rule"] = kept;
}

// The floor: the raw selects of the rows and the subjects the list reads.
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
        benchmark::DoNotOptimize(bytes);
        if (rows < rules) {
            state.SkipWithError("wrong row count");
            break;
        }
    }
    sqlite3_close(db);
}

// For information: pugixml parsing the list's answer into a document tree.
void pugixmlParse(benchmark::State& state, int rules)
{
    Fixture& f = fixture(rules);
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        pugi::xml_document doc;
        doc.load_buffer(f.answer.constData(), size_t(f.answer.size()), pugi::parse_default, pugi::encoding_utf8);
        benchmark::DoNotOptimize(doc);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (const auto& [name, rules] : {std::pair{"100k", 100000}, std::pair{"1M", 1000000}}) {
        const std::string n = name;
        const bool big = rules > 100000;
        const auto shape = [big](benchmark::internal::Benchmark* b) {
            b->Unit(benchmark::kMillisecond);
            if (big)
                b->Iterations(1);
            else
                b->MinTime(1.0);
        };
        shape(benchmark::RegisterBenchmark(("BM_ListRows" + n).c_str(), listRows, rules));
        shape(benchmark::RegisterBenchmark(("BM_ListCall" + n).c_str(), listCall, rules));
        shape(benchmark::RegisterBenchmark(("BM_Floor" + n).c_str(), listFloor, rules));
        shape(benchmark::RegisterBenchmark(("BM_PugixmlParse" + n).c_str(), pugixmlParse, rules));
    }
    cfbench::runAndReport({
        {"QSKZDJZ_List <全部> 100k, rows as values to a recordset / raw selects", "BM_ListRows100k", "BM_Floor100k",
         1.5},
        {"QSKZDJZ_List <全部> 100k, rowset text to a recordset / raw selects", "BM_ListCall100k", "BM_Floor100k", 0},
        {"pugixml parsing the 100k answer / raw selects", "BM_PugixmlParse100k", "BM_Floor100k", 0},
        {"QSKZDJZ_List <全部> 1M, rows as values to a recordset / raw selects", "BM_ListRows1M", "BM_Floor1M", 0},
        {"QSKZDJZ_List <全部> 1M, rowset text to a recordset / raw selects", "BM_ListCall1M", "BM_Floor1M", 0},
        {"pugixml parsing the 1M answer / raw selects", "BM_PugixmlParse1M", "BM_Floor1M", 0},
    });
    DisconnectBusinessService();
    return 0;
}

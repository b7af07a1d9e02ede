// Importing 10k rules with "QSKJZ_Item_Import" (in documents below the size limit) beside the same rules added by 10k
// calls of "QSKJZ_Item_Add"; the pre-check of 100 rules × 100 account sets in one "QSKJZ_Copy_Precheck" call beside the
// copy's own checks in a loop ("QSKJZ_NotExistKM" and "QSKJZ_SFXDDJKM" per rule over all targets, "QSKJZ_IFSAME" per
// pair). SQLite, in process, the database on a RAM disk when there is one.
#include <cfrules/RuleSheet.h>
#include <cfserver/ServerApi.h>

#include "BenchRatios.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

constexpr int kRows = 10000;
constexpr int kSets = 100; // generated account sets 1001 … 1100, one rule each

struct Fixture {
    std::unique_ptr<QTemporaryDir> dir;
    cfserver::BusinessServer server;
    QStringList funds, items;
    QString targets;
    int round = 0;
    bool ok = false;
    Fixture()
    {
        const QString shm = QStringLiteral("/dev/shm");
        dir = QDir(shm).exists() ? std::make_unique<QTemporaryDir>(shm + QStringLiteral("/cfbench-XXXXXX"))
                                 : std::make_unique<QTemporaryDir>();
        const QString url = QStringLiteral("sqlite:") + dir->filePath(QStringLiteral("bench.db"));
        QString error;
        if (!cfserver::InitDatabase(url, false, 0, &error) || !server.open(url, &error) ||
            !server.generateRules(kSets, kSets, &error)) {
            std::fprintf(stderr, "set-up failed: %s\n", error.toUtf8().constData());
            return;
        }
        // generateRules made 100 account sets with one rule each.
        QStringList t;
        for (int i = 0; i < kSets; ++i)
            t << QString::number(1001 + i);
        targets = t.join(QLatin1Char(','));
        QString data, message;
        if (server.call(QStringLiteral("admin"), QStringLiteral("QSKZDJZ_List"),
                        QStringLiteral("<param FundID=\"%1\"/>").arg(targets), data, message) != kSets) {
            std::fprintf(stderr, "set-up failed: %s\n", message.toUtf8().constData());
            return;
        }
        for (const QString& row : data.split(QStringLiteral("<z:row")).mid(1)) {
            auto attr = [&](const char* name) {
                const QString key = QLatin1Char(' ') + QLatin1String(name) + QStringLiteral("=\"");
                const int at = int(row.indexOf(key)) + int(key.size());
                return row.mid(at, row.indexOf(QLatin1Char('"'), at) - at);
            };
            funds << attr("L_ZTBH");
            items << attr("L_BH");
        }
        ok = funds.size() == kSets;
    }
    // The attributes of row i of an import round: a valid rule, new in every round.
    QList<std::pair<QString, QString>> ruleAttributes(int i) const
    {
        return {{"FundID", QString::number(1001 + i % kSets)},
                {"ItemID", "0"},
                {"l_ywlb", "3101"},
                {"vc_jzlx", "01"},
                {"vc_jzzq", "04"},
                {"l_ts", QString::number(i % 21)},
                {"l_rqlx", "0"},
                {"vc_JYRLX", "01"},
                {"l_kmms", "1"},
                {"vc_dykm", "300301"},
                {"vc_jfkm", "102101"},
                {"vc_dfkm", "300301"},
                {"vc_zy", QStringLiteral("导入规则 %1-%2").arg(round).arg(i)},
                {"l_yezfbz", "1"}};
    }
    QString addDocument(int i) const
    {
        QString doc = QStringLiteral("<Param");
        for (const auto& [k, v] : ruleAttributes(i))
            doc += QStringLiteral(" %1=\"%2\"").arg(k, v);
        return doc + QStringLiteral("/>");
    }
};

// Each import scenario grows a database of its own from the same start; the pre-checks share one.
enum Db { kImportOneCall, kImportAddCalls, kPrecheck };
Fixture& fixture(Db which)
{
    static Fixture f[3];
    return f[which];
}

void BM_Import10k_ImportCalls(benchmark::State& state)
{
    Fixture& f = fixture(kImportOneCall);
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        ++f.round;
        QList<cfrules::ImportRow> rows(kRows);
        for (int i = 0; i < kRows; ++i) {
            rows[i].row = i + 3;
            rows[i].attributes = f.ruleAttributes(i);
        }
        // Documents below the server's limit on one document (passing rows: several calls).
        const QStringList docs = cfrules::importDocuments(rows, false, false);
        state.ResumeTiming();
        int added = 0;
        for (const QString& doc : docs) {
            QString data, message;
            added += f.server.call(QStringLiteral("admin"), QStringLiteral("QSKJZ_Item_Import"), doc, data, message);
        }
        if (added != kRows) {
            state.SkipWithError("import failed");
            break;
        }
    }
}

void BM_Import10k_AddCallsInALoop(benchmark::State& state)
{
    Fixture& f = fixture(kImportAddCalls);
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        ++f.round;
        QStringList docs;
        for (int i = 0; i < kRows; ++i)
            docs << f.addDocument(i);
        state.ResumeTiming();
        for (const QString& doc : docs) {
            QString data, message;
            if (f.server.call(QStringLiteral("admin"), QStringLiteral("QSKJZ_Item_Add"), doc, data, message) < 0) {
                std::fprintf(stderr, "add failed: %s\n", message.toUtf8().constData());
                state.SkipWithError("add failed");
                break;
            }
        }
    }
}

void BM_Precheck100x100_OneCall(benchmark::State& state)
{
    Fixture& f = fixture(kPrecheck);
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    const QString doc = QStringLiteral("<Param FundID=\"%1\" ItemID=\"%2\" ToFundID=\"%3\"/>")
                            .arg(f.funds.join(QLatin1Char(',')), f.items.join(QLatin1Char(',')), f.targets);
    for (auto _ : state) {
        QString data, message;
        if (f.server.call(QStringLiteral("admin"), QStringLiteral("QSKJZ_Copy_Precheck"), doc, data, message) < 0) {
            state.SkipWithError("pre-check failed");
            break;
        }
        benchmark::DoNotOptimize(data);
    }
}

void BM_Precheck100x100_CopyChecksInALoop(benchmark::State& state)
{
    Fixture& f = fixture(kPrecheck);
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    const QStringList targets = f.targets.split(QLatin1Char(','));
    for (auto _ : state) {
        for (int i = 0; i < f.funds.size(); ++i) {
            const QString pattern = QStringLiteral("<Param FundID=\"%1\" ItemID=\"%2\" ToFundID=\"%3\" />");
            for (const char* m : {"QSKJZ_NotExistKM", "QSKJZ_SFXDDJKM"}) {
                QString data, message;
                f.server.call(QStringLiteral("admin"), QLatin1String(m), pattern.arg(f.funds[i], f.items[i], f.targets),
                              data, message);
                benchmark::DoNotOptimize(data);
            }
            for (const QString& t : targets) {
                QString data, message;
                f.server.call(QStringLiteral("admin"), QStringLiteral("QSKJZ_IFSAME"),
                              pattern.arg(f.funds[i], f.items[i], t), data, message);
                benchmark::DoNotOptimize(data);
            }
        }
    }
}

BENCHMARK(BM_Import10k_ImportCalls)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Import10k_AddCallsInALoop)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Precheck100x100_OneCall)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Precheck100x100_CopyChecksInALoop)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int over = cfbench::runAndReport({
        {"import 10k rows: QSKJZ_Item_Import in documents <1MB / 10k QSKJZ_Item_Add", "BM_Import10k_ImportCalls",
         "BM_Import10k_AddCallsInALoop", 1.0},
        {"pre-check 100 rules x 100 sets: one call / the copy's checks in a loop", "BM_Precheck100x100_OneCall",
         "BM_Precheck100x100_CopyChecksInALoop", 1.0},
    });
    return over > 0 ? 1 : 0;
}

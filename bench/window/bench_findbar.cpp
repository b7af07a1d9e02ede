// The rule list's find bar over 1M rules ("<全部>" of the benchmark database, read as the window reads
// it): narrowing to a text of any shown column, as the bar does it (each distinct stored value shown
// and tested once), beside the plain way (every cell of every shown column shown and tested), which
// is the floor a bar without the recordset's help would have; giving every row back (Esc).
#include "list/ListFindBar.h"
#include "list/vqCarryForward_List.h"
#include <cfdata/cfvariant.h>
#include <cfdata/dataset.h>
#include <cfui/Grid.h>
#include <tuvolib/BusinessService.h>

#include "BenchDatabase.h"
#include "BenchRatios.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>

namespace {

constexpr int kRules = 1000000;

bool provideAll(void*, QString* params)
{
    *params = QStringLiteral("<param FundID=\"<全部>\"/>");
    return true;
}

TFrameCF_List* loadedList()
{
    static TFrameCF_List* list = [] {
        const QString url = cfbench::cachedRulesDatabase(kRules);
        QString error;
        if (url.isEmpty() || !ConnectBusinessService(url, QStringLiteral("admin"), &error)) {
            std::fprintf(stderr, "connect: %s\n", qPrintable(error));
            return static_cast<TFrameCF_List*>(nullptr);
        }
        auto* f = new TFrameCF_List;
        f->FParamProvider = {&provideAll, nullptr};
        f->resize(1200, 700);
        f->RefreshList();
        return f->DataSet() && f->DataSet()->recordCount() == kRules ? f : nullptr;
    }();
    return list;
}

// Texts a user types: in a subject caption, in a code's caption, in an account set's caption, none.
struct Text {
    const char* name;
    const char* text;
};
const Text kTexts[] = {{"Subject", "深交所"}, {"Caption", "非底级"}, {"Book", "1001_"}, {"None", "无此文字"}};

void BM_FindBarNarrow1M(benchmark::State& state, const QString& text)
{
    TFrameCF_List* f = loadedList();
    if (!f) {
        state.SkipWithError("set-up failed");
        return;
    }
    const QList<TColumnEh*> cols = TListFindBar::SearchedColumns(f);
    int kept = 0;
    for (auto _ : state) {
        kept = TListFindBar::Narrow(f->DataSet(), cols, text);
        state.PauseTiming();
        TListFindBar::Narrow(f->DataSet(), cols, QString());
        state.ResumeTiming();
    }
    state.counters["rows_kept"] = kept;
}

// Every shown cell shown and tested, codes shown through a hash of their captions: the rows it finds
// are the bar's.
void BM_EveryCellTested1M(benchmark::State& state, const QString& text)
{
    TFrameCF_List* f = loadedList();
    if (!f) {
        state.SkipWithError("set-up failed");
        return;
    }
    const QList<TColumnEh*> cols = TListFindBar::SearchedColumns(f);
    TDataSet* ds = f->DataSet();
    int kept = 0;
    for (auto _ : state) {
        std::vector<QHash<QString, QString>> captions(size_t(cols.size()));
        for (qsizetype i = 0; i < cols.size(); ++i)
            for (qsizetype k = cols[i]->keys().size() - 1; k >= 0; --k)
                captions[size_t(i)].insert(cols[i]->keys().at(k).toLower(), cols[i]->picks().value(k));
        kept = 0;
        const int n = ds->recordCount();
        for (int r = 1; r <= n; ++r)
            for (qsizetype i = 0; i < cols.size(); ++i) {
                const QVariant v = ds->exactValueAt(r, cols[i]->fieldIndex());
                const QString shown = cols[i]->keys().isEmpty() ? cols[i]->captionOf(v)
                                                                : captions[size_t(i)].value(cf::toText(v).toLower());
                if (shown.contains(text, Qt::CaseInsensitive)) {
                    ++kept;
                    break;
                }
            }
        benchmark::DoNotOptimize(kept);
    }
    state.counters["rows_kept"] = kept;
}

// Esc: every row again, the record kept.
void BM_FindBarRestore1M(benchmark::State& state)
{
    TFrameCF_List* f = loadedList();
    if (!f) {
        state.SkipWithError("set-up failed");
        return;
    }
    const QList<TColumnEh*> cols = TListFindBar::SearchedColumns(f);
    for (auto _ : state) {
        state.PauseTiming();
        TListFindBar::Narrow(f->DataSet(), cols, QString::fromUtf8(kTexts[0].text));
        state.ResumeTiming();
        TListFindBar::Narrow(f->DataSet(), cols, QString());
    }
}
BENCHMARK(BM_FindBarRestore1M)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (const Text& t : kTexts) {
        const QString text = QString::fromUtf8(t.text);
        benchmark::RegisterBenchmark((std::string("BM_FindBarNarrow1M") + t.name).c_str(), BM_FindBarNarrow1M, text)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark((std::string("BM_EveryCellTested1M") + t.name).c_str(), BM_EveryCellTested1M, text)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    cfbench::runAndReport(
        {
            {"find bar 1M, subject / every shown cell tested", "BM_FindBarNarrow1MSubject",
             "BM_EveryCellTested1MSubject", 0},
            {"find bar 1M, caption / every shown cell tested", "BM_FindBarNarrow1MCaption",
             "BM_EveryCellTested1MCaption", 0},
            {"find bar 1M, account set / every shown cell tested", "BM_FindBarNarrow1MBook", "BM_EveryCellTested1MBook",
             0},
            {"find bar 1M, none / every shown cell tested", "BM_FindBarNarrow1MNone", "BM_EveryCellTested1MNone", 0},
        },
        {
            {"find bar 1M: narrowed to a subject caption", "BM_FindBarNarrow1MSubject", 0.2},
            {"find bar 1M: narrowed to a code's caption", "BM_FindBarNarrow1MCaption", 0.2},
            {"find bar 1M: narrowed to an account set", "BM_FindBarNarrow1MBook", 0.2},
            {"find bar 1M: no row has the text", "BM_FindBarNarrow1MNone", 0.2},
            {"find bar 1M: every row again (Esc)", "BM_FindBarRestore1M", 0.2},
        });
    delete loadedList();
    DisconnectBusinessService();
    return 0;
}

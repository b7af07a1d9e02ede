// The container's idle update pass over a rule list of 100k rows with 10 selected keys, beside
// one look-up per selected key; the ratio is printed at the end.
#include "Action.h"
#include "Base_ListFrame.h"
#include "BusinessService.h"
#include "ServerApi.h"
#include "cfvariant.h"
#include "vqCarryForward_Container.h"

#include "BenchRatios.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

constexpr int kRows = 100000;
constexpr int kSelected = 10;
constexpr int kBooks = 6; // demo account sets 1 .. 6

TRecordsetPtr makeRows()
{
    TFieldDef book, id, text;
    book.name = QStringLiteral("L_ZTBH");
    book.type = TFieldType::Integer;
    id.name = QStringLiteral("L_BH");
    id.type = TFieldType::Integer;
    text.name = QStringLiteral("VC_ZY");
    text.type = TFieldType::WideString;
    TRecordsetPtr rs = TRecordset::create({book, id, text});
    rs->reserve(kRows);
    for (int i = 0; i < kRows; ++i)
        rs->appendRow({i % kBooks + 1, i + 1, QStringLiteral("摘要%1").arg(i)});
    return rs;
}

class TBenchFrame : public TBaseListFrame {
public:
    explicit TBenchFrame(QWidget* owner) : TBaseListFrame(owner)
    {
        ds = new TADODataSet(this);
        ds->setRecordset(makeRows());
        SetLookField(QStringLiteral("L_ZTBH;L_BH"));
        SetOnRefresh([this](TDataSet*& d) { d = ds; });
        SetMultiSelect(true);
        acCopy = new TAction(QStringLiteral("actCopy"), QStringLiteral("复制"), this);
        acCopyTo = new TAction(QStringLiteral("actCopyTo"), QStringLiteral("复制到"), this);
    }
    void SelectSpread()
    {
        SelectionList()->clear();
        for (int k = 0; k < kSelected; ++k) {
            const int i = (k * 9973 + 4111) % kRows;
            SelectionList()->add(QVariantList{i % kBooks + 1, i + 1});
        }
    }
    TADODataSet* ds = nullptr;
    TAction* acCopy = nullptr;
    TAction* acCopyTo = nullptr;
};

TBenchFrame* g_frame = nullptr;
TCarryForward_Container* g_window = nullptr;

QWidget* BenchFactory(QWidget* owner, int32_t, TParamProviderCode, void*)
{
    g_frame = new TBenchFrame(owner);
    return g_frame;
}

void BM_IdleUpdatePass(benchmark::State& st)
{
    TBenchFrame& f = *g_frame;
    for (auto _ : st) {
        g_window->acEditUpdate(f.acEdit);
        g_window->acDelUpdate(f.acDel);
        g_window->acCopyUpdate(f.acCopy);
        g_window->acCopyUpdate(f.acCopyTo);
    }
    if (!f.acDel->isEnabled() || !f.acCopy->isEnabled())
        st.SkipWithError("the selected rows did not pass");
}
BENCHMARK(BM_IdleUpdatePass)->Unit(benchmark::kMicrosecond);

void BM_OneLocatePerSelectedKey(benchmark::State& st)
{
    TBenchFrame& f = *g_frame;
    TRecordsetPtr copy = f.ds->recordset()->clone();
    const QString fields = QStringLiteral("L_ZTBH;L_BH");
    for (auto _ : st)
        for (int i = 0; i < f.SelectedCount(); ++i)
            benchmark::DoNotOptimize(copy->locate(fields, f.SelectedKey(i)));
}
BENCHMARK(BM_OneLocatePerSelectedKey)->Unit(benchmark::kMicrosecond);

// For comparison: what one handler costs when it lists the keys of every row to find the selected ones.
void BM_KeysOfEveryRow(benchmark::State& st)
{
    TBenchFrame& f = *g_frame;
    for (auto _ : st) {
        TRecordsetPtr copy = f.ds->recordset()->clone();
        cf::TKeyList keys;
        for (copy->moveFirst(); !copy->eof(); copy->moveNext())
            keys.add(QVariantList{copy->value(0), copy->value(1)});
        benchmark::DoNotOptimize(keys.indexOf(f.SelectedKey(0)));
    }
}
BENCHMARK(BM_KeysOfEveryRow)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString url = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("demo.db"));
    QString error;
    if (!cfserver::InitDatabase(url, true, 0, &error) ||
        !ConnectBusinessService(url, QStringLiteral("admin"), &error)) {
        std::fprintf(stderr, "demo database: %s\n", qPrintable(error));
        return 1;
    }
    g_window = CreateCarryForwardContainer();
    g_window->AddYwlbCategory(QString(), QStringLiteral("清算款结转"), 3101, &BenchFactory);
    g_window->tvYwlb->setCurrentItem(g_window->tvYwlb->topLevelItem(0));
    if (!g_frame || g_window->SelectedNode()->Frame != g_frame) {
        std::fprintf(stderr, "no frame\n");
        return 1;
    }
    g_frame->SelectSpread();

    benchmark::Initialize(&argc, argv);
    cfbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Four handlers, each with a fresh copy, a locate per key, the row's rights and the answer.
    reporter.printRatios({
        {"idle pass of edit, delete, copy, copy-to / one locate per key", "BM_IdleUpdatePass",
         "BM_OneLocatePerSelectedKey", 40},
        {"keys of every row (one handler) / idle pass", "BM_KeysOfEveryRow", "BM_IdleUpdatePass", 0},
    });
    delete g_window;
    DisconnectBusinessService();
    return 0;
}

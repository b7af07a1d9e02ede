// The container's idle update pass: over 100k rows with 10 ticked keys beside one look-up per ticked key,
// and over 1M rows in ~5000 account sets with every row ticked beside the same window's pass with 10 ticked; the
// first pass after a tick changed beside one look-up per ticked key on the same window. Of the 1M rows all
// ticked only the last may be deleted, so that the pass goes through every ticked row as it must when few pass
// (where the first ticked row passes, one look-up answers). The ratios are printed at the end.
#include "common/Base_ListFrame.h"
#include "list/vqCarryForward_Container.h"
#include <cfdata/cfvariant.h>
#include <cfserver/ServerApi.h>
#include <cfui/Action.h>
#include <tuvolib/BusinessService.h>

#include "BenchRatios.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

constexpr int kRows = 100000;
constexpr int kSelected = 10;
constexpr int kBooks = 6; // demo account sets 1 .. 6
constexpr int kBigRows = 1000000;
constexpr int kBigBooks = 5000; // generated account sets from kFirstBigBook
constexpr int kFirstBigBook = 1001;
constexpr int kUnofferedBook = 900000; // no such set: rows there pass no right, as a set without the grant

// Rows of account sets firstBook .. firstBook + books - 1 in turn; with passingBook, the last row in that set.
struct TRowsSpec {
    int rows, firstBook, books;
    int passingBook = 0;
    int BookOf(int i) const { return passingBook && i == rows - 1 ? passingBook : i % books + firstBook; }
};

TRecordsetPtr makeRows(const TRowsSpec& spec)
{
    TFieldDef book, id, text;
    book.name = QStringLiteral("L_ZTBH");
    book.type = TFieldType::Integer;
    id.name = QStringLiteral("L_BH");
    id.type = TFieldType::Integer;
    text.name = QStringLiteral("VC_ZY");
    text.type = TFieldType::WideString;
    TRecordsetPtr rs = TRecordset::create({book, id, text});
    rs->reserve(spec.rows);
    for (int i = 0; i < spec.rows; ++i)
        rs->appendRow({spec.BookOf(i), i + 1, QStringLiteral("摘要%1").arg(i)});
    return rs;
}

TRowsSpec g_nextRows{kRows, 1, kBooks};

class TBenchFrame : public TBaseListFrame {
public:
    explicit TBenchFrame(QWidget* owner) : TBaseListFrame(owner), spec(g_nextRows)
    {
        ds = new TADODataSet(this);
        ds->setRecordset(makeRows(spec));
        SetLookField(QStringLiteral("L_ZTBH;L_BH"));
        SetOnRefresh([this](TDataSet*& d) { d = ds; });
        SetMultiSelect(true);
        acCopy = new TAction(QStringLiteral("actCopy"), QStringLiteral("复制"), this);
        acCopyTo = new TAction(QStringLiteral("actCopyTo"), QStringLiteral("复制到"), this);
    }
    QVariant KeyOf(int i) const { return QVariantList{spec.BookOf(i), i + 1}; }
    // Spread over the rows; with a passing row, that one among them.
    void SelectSpread()
    {
        SelectionList()->clear();
        const int spread = spec.passingBook ? kSelected - 1 : kSelected;
        for (int k = 0; k < spread; ++k)
            SelectionList()->add(KeyOf((k * 9973 + 4111) % spec.rows));
        if (spec.passingBook)
            SelectionList()->add(KeyOf(spec.rows - 1));
    }
    void SelectAll()
    {
        SelectionList()->clear();
        SelectionList()->reserve(spec.rows);
        for (int i = 0; i < spec.rows; ++i)
            SelectionList()->add(KeyOf(i));
    }
    // A click on the tick of the middle row: off, and on again the next time; the kept answers no longer hold.
    void ToggleMiddle() { SelectionList()->toggle(KeyOf(spec.rows / 2)); }
    TRowsSpec spec;
    TADODataSet* ds = nullptr;
    TAction* acCopy = nullptr;
    TAction* acCopyTo = nullptr;
};

struct TBenchWindow {
    TCarryForward_Container* window = nullptr;
    TBenchFrame* frame = nullptr;
};
TBenchFrame* g_created = nullptr;

QWidget* BenchFactory(QWidget* owner, int32_t, TParamProviderCode, void*)
{
    g_created = new TBenchFrame(owner);
    return g_created;
}

TBenchWindow OpenWindow(const TRowsSpec& rows)
{
    g_nextRows = rows;
    g_created = nullptr;
    TBenchWindow w;
    w.window = CreateCarryForwardContainer();
    w.window->AddYwlbCategory(QString(), QStringLiteral("清算款结转"), 3101, &BenchFactory);
    w.window->tvYwlb->setCurrentItem(w.window->tvYwlb->topLevelItem(0));
    w.frame = g_created;
    if (!w.frame || w.window->SelectedNode()->Frame != w.frame)
        w.frame = nullptr;
    return w;
}

TBenchWindow g_small;   // 100k rows, 10 ticked
TBenchWindow g_big;     // 1M rows, all ticked, only the last may be changed or deleted
TBenchWindow g_bigNone; // 1M rows, all ticked, no row may be changed or deleted

void IdlePass(const TBenchWindow& w)
{
    w.window->acEditUpdate(w.frame->acEdit);
    w.window->acDelUpdate(w.frame->acDel);
    w.window->acCopyUpdate(w.frame->acCopy);
    w.window->acCopyUpdate(w.frame->acCopyTo);
}

void RunIdlePass(benchmark::State& st, const TBenchWindow& w, bool deletes)
{
    for (auto _ : st)
        IdlePass(w);
    if (w.frame->acDel->isEnabled() != deletes || !w.frame->acCopy->isEnabled())
        st.SkipWithError("the ticked rows did not pass as they should");
}

void BM_IdleUpdatePass(benchmark::State& st)
{
    RunIdlePass(st, g_small, true);
}
BENCHMARK(BM_IdleUpdatePass)->Unit(benchmark::kMicrosecond);

void OneLocatePerTickedKey(benchmark::State& st, const TBenchWindow& w)
{
    TBenchFrame& f = *w.frame;
    TRecordsetPtr copy = f.ds->recordset()->clone();
    const QString fields = QStringLiteral("L_ZTBH;L_BH");
    for (auto _ : st)
        for (int i = 0; i < f.SelectedCount(); ++i)
            benchmark::DoNotOptimize(copy->locate(fields, f.SelectedKey(i)));
}

void BM_OneLocatePerSelectedKey(benchmark::State& st)
{
    OneLocatePerTickedKey(st, g_small);
}
BENCHMARK(BM_OneLocatePerSelectedKey)->Unit(benchmark::kMicrosecond);

// For comparison: what one handler costs when it lists the keys of every row to find the selected ones.
void BM_KeysOfEveryRow(benchmark::State& st)
{
    TBenchFrame& f = *g_small.frame;
    for (auto _ : st) {
        TRecordsetPtr copy = f.ds->recordset()->clone();
        cf::TKeyList keys;
        for (copy->moveFirst(); !copy->eof(); copy->moveNext())
            keys.add(QVariantList{copy->value(0), copy->value(1)});
        benchmark::DoNotOptimize(keys.indexOf(f.SelectedKey(0)));
    }
}
BENCHMARK(BM_KeysOfEveryRow)->Unit(benchmark::kMillisecond)->Iterations(5);

// --- 1M rows over ~5000 account sets
void BM_IdlePass1M_AllTicked(benchmark::State& st)
{
    RunIdlePass(st, g_big, true);
}
BENCHMARK(BM_IdlePass1M_AllTicked)->Unit(benchmark::kMicrosecond);

// The same window with 10 of its rows ticked, the passing one among them; all ticked again afterwards.
void BM_IdlePass1M_TenTicked(benchmark::State& st)
{
    g_big.frame->SelectSpread();
    RunIdlePass(st, g_big, true);
    g_big.frame->SelectAll();
}
BENCHMARK(BM_IdlePass1M_TenTicked)->Unit(benchmark::kMicrosecond);

void FirstPassAfterTickChange(benchmark::State& st, const TBenchWindow& w, bool deletes)
{
    for (auto _ : st) {
        w.frame->ToggleMiddle();
        IdlePass(w);
    }
    if (w.frame->acDel->isEnabled() != deletes || !w.frame->acCopy->isEnabled())
        st.SkipWithError("the ticked rows did not pass as they should");
}

void BM_FirstPass1M_AllTicked(benchmark::State& st)
{
    FirstPassAfterTickChange(st, g_big, true);
}
BENCHMARK(BM_FirstPass1M_AllTicked)->Unit(benchmark::kMillisecond);

// The worst case: no ticked row may be deleted, so the delete answer and its reason go through every row.
void BM_FirstPass1M_NoneMayDelete(benchmark::State& st)
{
    FirstPassAfterTickChange(st, g_bigNone, false);
}
BENCHMARK(BM_FirstPass1M_NoneMayDelete)->Unit(benchmark::kMillisecond);

void BM_OneLocatePerTickedKey1M(benchmark::State& st)
{
    OneLocatePerTickedKey(st, g_bigNone);
}
BENCHMARK(BM_OneLocatePerTickedKey1M)->Unit(benchmark::kMillisecond);

void BM_OneLocatePerTickedKey1M_AllTicked(benchmark::State& st)
{
    OneLocatePerTickedKey(st, g_big);
}
BENCHMARK(BM_OneLocatePerTickedKey1M_AllTicked)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString url = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("demo.db"));
    QString error;
    {
        cfserver::BusinessServer generator; // the account sets the 1M rows belong to
        if (!cfserver::InitDatabase(url, true, 0, &error) || !generator.open(url, &error) ||
            !generator.generateRules(kBigBooks, kBigBooks, &error)) {
            std::fprintf(stderr, "demo database: %s\n", qPrintable(error));
            return 1;
        }
    }
    if (!ConnectBusinessService(url, QStringLiteral("admin"), &error)) {
        std::fprintf(stderr, "demo database: %s\n", qPrintable(error));
        return 1;
    }
    g_small = OpenWindow({kRows, 1, kBooks});
    g_big = OpenWindow({kBigRows, kUnofferedBook, kBigBooks, kFirstBigBook});
    g_bigNone = OpenWindow({kBigRows, kUnofferedBook, kBigBooks});
    for (const TBenchWindow* w : {&g_small, &g_big, &g_bigNone})
        if (!w->frame) {
            std::fprintf(stderr, "no frame\n");
            return 1;
        }
    g_small.frame->SelectSpread();
    g_big.frame->SelectAll();
    g_bigNone.frame->SelectAll();

    benchmark::Initialize(&argc, argv);
    cfbench::runAndReport({
        {"idle pass of edit, delete, copy, copy-to / one locate per key", "BM_IdleUpdatePass",
         "BM_OneLocatePerSelectedKey", 40},
        {"keys of every row (one handler) / idle pass", "BM_KeysOfEveryRow", "BM_IdleUpdatePass", 0},
        {"1M rows: idle pass, all ticked / 10 ticked (same window)", "BM_IdlePass1M_AllTicked",
         "BM_IdlePass1M_TenTicked", 2},
        {"1M rows: first pass after a tick change, all ticked, the last passes / one locate per key",
         "BM_FirstPass1M_AllTicked", "BM_OneLocatePerTickedKey1M_AllTicked", 3},
        {"1M rows: first pass after a tick change, none may delete / one locate per key",
         "BM_FirstPass1M_NoneMayDelete", "BM_OneLocatePerTickedKey1M", 3},
    });
    // Four handlers, each with a fresh copy, a locate per key, the row's rights and the answer.
    for (TBenchWindow* w : {&g_small, &g_big, &g_bigNone})
        delete w->window;
    DisconnectBusinessService();
    return 0;
}

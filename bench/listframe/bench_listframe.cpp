// The list frame over 100k records keyed by two fields: each scenario beside its baseline; the
// ratios are printed at the end.
#include "common/BaseListFrame_Select.h"
#include "common/Base_ListFrame.h"
#include <cfdata/rowsetxml.h>
#include <cfui/Grid.h>
#include <vqlib/vqComboBoxValue.h>

#include "BenchRatios.h"

#include <QApplication>
#include <QCollator>
#include <QLineEdit>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <unordered_set>
#include <vector>

namespace {

// The filter benchmark expects exactly kRows / 2 rows to be left, so this number has to stay even.
constexpr int kRows = 100000;
// Has to divide kRows: tenThousandKeys steps by the whole quotient, here 10, which spreads the
// picked rows evenly over the table.
constexpr int kSelected = 10000;

// Every call starts from the same seed, so two recordsets of the same size hold equal values but
// share no index or sort order. A scenario on fresh rows can therefore be compared with a baseline
// on the shared ones.
TRecordsetPtr makeRows(int n)
{
    auto def = [](const char* name, TFieldType t) {
        TFieldDef f;
        f.name = QString::fromLatin1(name);
        f.type = t;
        return f;
    };
    TRecordsetPtr rs = TRecordset::create({def("L_ZTBH", TFieldType::Integer), def("L_BH", TFieldType::Integer),
                                           def("VC_NAME", TFieldType::WideString), def("N_JE", TFieldType::Float),
                                           def("VC_ZY", TFieldType::WideString)});
    rs->reserve(n);
    quint32 seed = 12345;
    // A linear congruential generator; the quint32 product wraps modulo 2^32 by design. The low
    // bits of such a generator repeat quickly, so eight are dropped and the result lies in 0 ..
    // 16777215.
    auto rnd = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFFFF;
    };
    for (int i = 0; i < n; ++i) {
        // Odd rows carry ABC and even rows do not, which gives the filter benchmark its known
        // result of one half.
        const QString name =
            (i % 2 ? QStringLiteral("清算款结转ABC%1") : QStringLiteral("备付金xyz%1")).arg(rnd() % 100000);
        // The key pair is unique: i = 12345 gives L_ZTBH 13 and L_BH 346. tenThousandKeys repeats
        // this formula, so the two have to change together.
        rs->appendRow(
            {i / 1000 + 1, i % 1000 + 1, name, double(rnd() % 100000) / 100.0, QStringLiteral("摘要%1").arg(i)});
    }
    return rs;
}

const TRecordsetPtr& sharedRows()
{
    // Built at the first call and then shared by the benchmarks. Code that deletes rows must load
    // its own recordset, or the later benchmarks would run on fewer rows.
    static TRecordsetPtr rs = makeRows(kRows);
    return rs;
}

// The frame loads whatever source points to at the next RefreshList. A benchmark imitates a new
// answer from the server by replacing source first and refreshing afterwards.
class TBenchFrame : public TBaseListFrame {
public:
    TBenchFrame()
    {
        ds = new TADODataSet(this);
        for (const char* f : {"L_ZTBH", "L_BH", "VC_NAME", "N_JE", "VC_ZY"})
            ApplyColumnSpec(FindColumn(QString::fromLatin1(f), true), "width=90;title=" + QString::fromLatin1(f));
        SetLookField("L_ZTBH;L_BH");
        SetOnRefresh([this](TDataSet*& d) {
            ds->setRecordset(source);
            d = ds;
        });
        // Has to be set before RefreshList, since the refresh callback binds source to the data
        // set.
        source = sharedRows();
        RefreshList();
        resize(900, 600);
    }
    using TBaseListFrame::PruneSelection;
    void Select(const QVariant& k) { SelectionList()->add(k); }
    void ClearSelection() { SelectionList()->clear(); }
    TADODataSet* ds = nullptr;
    TRecordsetPtr source;
};

// One frame serves all the benchmarks, so each puts back the modes it switched on. The first call
// must come after QApplication exists, because the frame is a widget; it is never deleted, so no
// widget destructor runs after the application object is gone.
TBenchFrame& frame()
{
    static TBenchFrame* f = new TBenchFrame;
    return *f;
}

// ---------------------------------------------------------------- reload

// A fresh recordset each time (as the server's answer is): the key index is built anew.
void BM_ReloadFreshRecordset(benchmark::State& st)
{
    TBenchFrame& f = frame();
    for (auto _ : st) {
        st.PauseTiming();
        f.source = makeRows(kRows);
        // Moves to record 50000 of the rows still bound, as the new source is not loaded yet. The
        // timed refresh then has a record in the middle of the table to find again.
        f.ds->setRecNo(kRows / 2);
        st.ResumeTiming();
        f.RefreshList();
    }
    f.source = sharedRows();
}
// The count is fixed because each iteration also builds 100k rows off the clock; an automatic
// count would grow until the timed part alone had reached the minimum time.
BENCHMARK(BM_ReloadFreshRecordset)->Unit(benchmark::kMillisecond)->Iterations(5);

// The baseline of the reload: equally fresh rows and the same starting record, but only the
// binding is timed, without going through RefreshList.
void BM_RebindFreshRecordset(benchmark::State& st)
{
    TBenchFrame& f = frame();
    for (auto _ : st) {
        st.PauseTiming();
        TRecordsetPtr fresh = makeRows(kRows);
        f.ds->setRecNo(kRows / 2);
        st.ResumeTiming();
        f.ds->disableControls();
        f.ds->setRecordset(fresh);
        f.ds->enableControls();
    }
}
BENCHMARK(BM_RebindFreshRecordset)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---------------------------------------------------------------- select all

void BM_SelectAllByTitle(benchmark::State& st)
{
    TBenchFrame& f = frame();
    f.SetMultiSelect(true);
    TColumnEh* sel = f.FindColumn("_Select", false);
    for (auto _ : st) {
        st.PauseTiming();
        // From the second iteration on all rows are still selected, and a click would clear them.
        // This untimed click does that, so the timed one goes from none to all each time.
        if (f.SelectedCount() > 0)
            f.DBGridEh1->onTitleClick(sel); // none
        st.ResumeTiming();
        f.DBGridEh1->onTitleClick(sel); // all
        if (f.SelectedCount() != kRows)
            st.SkipWithError("not all selected");
    }
    f.SetMultiSelect(false);
}
BENCHMARK(BM_SelectAllByTitle)->Unit(benchmark::kMillisecond);

// Builds the same 100k two-part keys straight from the data set, without the grid or the selection
// list. Field positions are resolved once, outside the loop, and records count from 1.
void BM_ReadAllKeys(benchmark::State& st)
{
    TBenchFrame& f = frame();
    const int a = f.ds->findField("L_ZTBH").index(), b = f.ds->findField("L_BH").index();
    for (auto _ : st) {
        QList<QVariant> keys;
        keys.reserve(kRows);
        for (int r = 1; r <= kRows; ++r)
            keys << QVariant(QVariantList{f.ds->exactValueAt(r, a), f.ds->exactValueAt(r, b)});
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_ReadAllKeys)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- pruning

QList<QVariant> tenThousandKeys()
{
    QList<QVariant> keys;
    for (int i = 0; i < kSelected; ++i) {
        // i = 1234 gives row 12340 and the key 13, 341. Each key exists in any recordset of kRows
        // made by makeRows.
        const int row = i * (kRows / kSelected);
        keys << QVariant(QVariantList{row / 1000 + 1, row % 1000 + 1});
    }
    return keys;
}

// Clears what an earlier iteration left, so that the selection holds exactly the given keys.
void prepareSelection(TBenchFrame& f, const QList<QVariant>& keys)
{
    if (!f.MultiSelect())
        f.SetMultiSelect(true);
    f.ClearSelection();
    for (const QVariant& k : keys)
        f.Select(k);
}

// The list's answer as the window receives it: rowset XML of the 100k rows, read into a fresh recordset.
TRecordsetPtr freshAnswer()
{
    static const QByteArray xml = RowsetXml::write(*sharedRows()).toUtf8();
    return RowsetXml::readBytes(xml);
}

// A reload as the window does it: the refresh hands over a fresh recordset of the answer, then the selection is
// pruned to the keys it still holds (no search has met the new rows yet).
void BM_PruneAfterReload(benchmark::State& st)
{
    TBenchFrame& f = frame();
    const QList<QVariant> keys = tenThousandKeys();
    for (auto _ : st) {
        st.PauseTiming();
        prepareSelection(f, keys);
        f.source = freshAnswer();
        f.ds->setRecordset(f.source);
        st.ResumeTiming();
        f.PruneSelection();
        if (f.SelectedCount() != kSelected)
            st.SkipWithError("keys lost");
    }
    f.SetMultiSelect(false);
    f.source = sharedRows();
    f.ds->setRecordset(f.source);
}
BENCHMARK(BM_PruneAfterReload)->Unit(benchmark::kMillisecond)->Iterations(10);

// For information: the same rows again, whose index an earlier search already built.
void BM_PruneWarmIndex(benchmark::State& st)
{
    TBenchFrame& f = frame();
    const QList<QVariant> keys = tenThousandKeys();
    for (auto _ : st) {
        st.PauseTiming();
        prepareSelection(f, keys);
        f.ds->setRecordset(f.source);
        f.ds->locate("L_ZTBH;L_BH", keys.first());
        st.ResumeTiming();
        f.PruneSelection();
    }
    f.SetMultiSelect(false);
}
BENCHMARK(BM_PruneWarmIndex)->Unit(benchmark::kMillisecond);

// The same keys looked up in a plain hash set of every record's key packed in 64 bits, the set made from the same
// fresh answer in the timing.
void BM_TenThousandHashLookups(benchmark::State& st)
{
    TBenchFrame& f = frame();
    const auto pack = [](const QVariant& x, const QVariant& y) {
        return (quint64(quint32(x.toInt())) << 32) | quint32(y.toInt());
    };
    const QList<QVariant> keys = tenThousandKeys();
    for (auto _ : st) {
        st.PauseTiming();
        f.ds->setRecordset(freshAnswer());
        const int a = f.ds->findField("L_ZTBH").index(), b = f.ds->findField("L_BH").index();
        st.ResumeTiming();
        std::unordered_set<quint64> all;
        all.reserve(kRows);
        for (int r = 1; r <= kRows; ++r)
            all.insert(pack(f.ds->exactValueAt(r, a), f.ds->exactValueAt(r, b)));
        int found = 0;
        for (const QVariant& k : keys) {
            const QVariantList& parts = *static_cast<const QVariantList*>(k.constData());
            found += int(all.count(pack(parts[0], parts[1])));
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_TenThousandHashLookups)->Unit(benchmark::kMillisecond)->Iterations(10);

// For information: the finds alone, in a set made before.
void BM_TenThousandPrebuiltHashLookups(benchmark::State& st)
{
    TBenchFrame& f = frame();
    std::unordered_set<quint64> all;
    const int a = f.ds->findField("L_ZTBH").index(), b = f.ds->findField("L_BH").index();
    const auto pack = [](const QVariant& x, const QVariant& y) {
        return (quint64(quint32(x.toInt())) << 32) | quint32(y.toInt());
    };
    all.reserve(kRows);
    for (int r = 1; r <= kRows; ++r)
        all.insert(pack(f.ds->exactValueAt(r, a), f.ds->exactValueAt(r, b)));
    const QList<QVariant> keys = tenThousandKeys();
    for (auto _ : st) {
        int found = 0;
        for (const QVariant& k : keys) {
            const QVariantList& parts = *static_cast<const QVariantList*>(k.constData());
            found += int(all.count(pack(parts[0], parts[1])));
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_TenThousandPrebuiltHashLookups)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- cell parameters

void cellParamsScreen(benchmark::State& st, int selected)
{
    TBenchFrame& f = frame();
    f.SetMultiSelect(true);
    QList<QVariant> keys = tenThousandKeys().mid(0, selected);
    prepareSelection(f, keys);
    const QList<TColumnEh*> cols = f.DBGridEh1->columns().toList();
    const int rows = 30;
    for (auto _ : st) {
        int checked = 0;
        // Visits records 11, 21 .. 301, each on a row that tenThousandKeys picks. With 10k keys
        // all 30 rows are selected; with 10 keys, which cover records 1 .. 91, nine of them are.
        for (int r = 1; r <= rows; ++r)
            for (TColumnEh* c : cols)
                checked += f.DBGridEh1->cellParams(c, r * 10 + 1).checkState == Qt::Checked;
        benchmark::DoNotOptimize(checked);
    }
    f.SetMultiSelect(false);
}
void BM_CellParamsScreen10kSelected(benchmark::State& st)
{
    cellParamsScreen(st, kSelected);
}
void BM_CellParamsScreen10Selected(benchmark::State& st)
{
    cellParamsScreen(st, 10);
}
BENCHMARK(BM_CellParamsScreen10kSelected)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CellParamsScreen10Selected)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- filter

void BM_FilterTwoConditions(benchmark::State& st)
{
    TBenchFrame& f = frame();
    for (auto _ : st) {
        st.PauseTiming();
        f.source = makeRows(kRows); // the filter deletes from the loaded rows
        f.RefreshList();
        TSelectForm form;
        const QList<int> map = f.FillFindForm(form);
        form.zd(1)->SetValue("VC_NAME");
        form.tj(1)->SetValue("4");
        form.Edit(1)->setText("ABC");
        form.ToolButton1Click();
        form.zd(2)->SetValue("VC_ZY");
        form.tj(2)->SetValue("2");
        form.Edit(2)->setText("摘要");
        st.ResumeTiming();
        f.ApplyFindConditions(form, map);
        // The first condition keeps the odd rows and the second holds for every row, so 50000 must
        // remain.
        if (f.ds->recordCount() != kRows / 2) {
            static std::string msg;
            msg = "wrong result: " + std::to_string(f.ds->recordCount());
            st.SkipWithError(msg.c_str());
        }
    }
    // The filter has deleted half of the bound rows; the refresh brings back the full set, which
    // BM_OnePassSameTests needs.
    f.source = sharedRows();
    f.RefreshList();
}
BENCHMARK(BM_FilterTwoConditions)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OnePassSameTests(benchmark::State& st)
{
    TBenchFrame& f = frame();
    const int a = f.ds->findField("VC_NAME").index(), b = f.ds->findField("VC_ZY").index();
    for (auto _ : st) {
        int keep = 0;
        for (int r = kRows; r >= 1; --r) {
            // The second test runs only where the first one passed, and each record passing both
            // adds one.
            keep += MatchCondition("ABC", cf::toText(f.ds->fieldValueAt(r, a)), "4", false) &&
                    MatchCondition("摘要", cf::toText(f.ds->fieldValueAt(r, b)), "2", false);
        }
        benchmark::DoNotOptimize(keep);
    }
}
BENCHMARK(BM_OnePassSameTests)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- sort

// Each click sorts rows it has not sorted before (the data layer keeps orders it has built).
void BM_TitleClickSort(benchmark::State& st)
{
    TBenchFrame& f = frame();
    std::vector<TRecordsetPtr> pool;
    pool.reserve(8);
    for (int i = 0; i < 8; ++i)
        pool.push_back(makeRows(kRows));
    f.SetSortEnabled(true);
    TColumnEh* c = f.FindColumn("VC_NAME", false);
    size_t next = 0;
    for (auto _ : st) {
        st.PauseTiming();
        f.source = pool[next++ % pool.size()];
        f.ds->setSort(QString());
        f.RefreshList();
        for (TColumnEh* col : f.DBGridEh1->columns().toList())
            col->setSortMarker(TSortMarker::None);
        f.ds->setRecNo(kRows / 3);
        st.ResumeTiming();
        f.DBGridEh1->onTitleBtnClick(c);
    }
    f.SetSortEnabled(false);
    f.ds->setSort(QString());
    f.source = sharedRows();
    f.RefreshList();
}
BENCHMARK(BM_TitleClickSort)->Unit(benchmark::kMillisecond)->Iterations(8);

// The same order the plain way: a collation sort key per value, then std::stable_sort by the keys.
void BM_StableSortValues(benchmark::State& st)
{
    TBenchFrame& f = frame();
    const int a = f.ds->findField("VC_NAME").index();
    std::vector<QString> values;
    for (int r = 1; r <= kRows; ++r)
        values.push_back(f.ds->exactValueAt(r, a).toString());
    const QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    for (auto _ : st) {
        // The int is the row's original position. Only the sort keys are compared, and the stable
        // sort leaves rows with equal names in their original order.
        std::vector<std::pair<QCollatorSortKey, int>> v;
        v.reserve(values.size());
        for (size_t i = 0; i < values.size(); ++i)
            v.emplace_back(collator.sortKey(values[i]), int(i));
        std::stable_sort(v.begin(), v.end(), [](const auto& x, const auto& y) { return x.first.compare(y.first) < 0; });
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_StableSortValues)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- ratios

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    cfbench::runAndReport({
        {"reload keeping the record (fresh recordset) / rebinding it", "BM_ReloadFreshRecordset",
         "BM_RebindFreshRecordset", 3},
        {"select all by the _Select title / one pass reading the keys", "BM_SelectAllByTitle", "BM_ReadAllKeys", 3},
        {"pruning 10k selected keys after a reload / unordered_set of the rows' keys, 10k finds", "BM_PruneAfterReload",
         "BM_TenThousandHashLookups", 5},
        {"  (index already built by an earlier search) / the same", "BM_PruneWarmIndex", "BM_TenThousandHashLookups",
         0},
        {"  (for information) pruning after a reload / 10k finds in a set made before", "BM_PruneAfterReload",
         "BM_TenThousandPrebuiltHashLookups", 0},
        {"cell parameters of a screen, 10k selected / 10 selected", "BM_CellParamsScreen10kSelected",
         "BM_CellParamsScreen10Selected", 1.5},
        {"filter of two conditions removing half / one pass, same tests", "BM_FilterTwoConditions",
         "BM_OnePassSameTests", 5},
        {"title-click sort / collation keys + std::stable_sort of the values", "BM_TitleClickSort",
         "BM_StableSortValues", 3},
    });
    return 0;
}

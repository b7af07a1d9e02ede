// The grid over 100k rows: binding and painting one screen, beside a plain QTableView over a
// minimal table model of the same rows doing the same; the ratios are printed at the end.
#include <cfui/Grid.h>

#include "BenchRatios.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QTableView>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

// Both sides bind a set of this size, and the middle paint derives its record from it: 100000 / 2
// = 50000.
constexpr int kRows = 100000;

// Builds rows from the index alone, with no random values, so repeated runs measure the same data.
TRecordsetPtr makeRows(int n)
{
    TRecordsetPtr rs = TRecordset::create({
        TFieldDef{QStringLiteral("L_ZTBH"), TFieldType::Integer},
        TFieldDef{QStringLiteral("L_BH"), TFieldType::Integer},
        TFieldDef{QStringLiteral("VC_ZY"), TFieldType::WideString, 60},
        TFieldDef{QStringLiteral("L_KMMS"), TFieldType::Integer},
        TFieldDef{QStringLiteral("VC_DYKMMC"), TFieldType::WideString, 60},
        TFieldDef{QStringLiteral("N_JE"), TFieldType::Float},
    });
    rs->reserve(n);
    // The first row is 1, 1, 清算款结转摘要0, 1, 1021 结算备付金0, 0.0. For i = 99999 it is set 99999 / 1000 +
    // 1 = 100, number 100000, mode 99999 % 3 + 1 = 1, subject suffix 99999 % 97 = 89 and amount
    // 24999.75.
    for (int i = 0; i < n; ++i)
        rs->appendRow({i / 1000 + 1, i + 1, QStringLiteral("清算款结转摘要%1").arg(i), i % 3 + 1,
                       QStringLiteral("1021 结算备付金%1").arg(i % 97), i * 0.25});
    return rs;
}

// The grid under test with its canvas. The grid is a child of host, so deleting host deletes it
// too; the canvas has the grid's size, so a whole screen is drawn.
struct Screen {
    QWidget* host;
    TDBGridEh* grid;
    QImage canvas;
    Screen() : canvas(1024, 600, QImage::Format_ARGB32_Premultiplied)
    {
        host = new QWidget;
        grid = new TDBGridEh(host);
        grid->resize(1024, 600);
        const char* fields[] = {"L_ZTBH", "L_BH", "VC_ZY", "L_KMMS", "VC_DYKMMC", "N_JE"};
        for (const char* f : fields) {
            TColumnEh* c = grid->columns().add(QString::fromLatin1(f));
            c->setWidth(150);
        }
        // The column must have been added by the loop above. Keys and captions pair by position,
        // and the rows hold only 1 to 3, so each code has a caption: 2 shows as 非底级科目模式.
        TColumnEh* km = grid->findColumn(QStringLiteral("L_KMMS"));
        km->setKeyList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
        km->setPickList({QStringLiteral("底级科目模式"), QStringLiteral("非底级科目模式"), QStringLiteral("按券商")});
        grid->setFrozenCols(1);
        host->show();
    }
    ~Screen() { delete host; }
    // Rendering into the image draws before the call returns, so the paint's cost falls inside the
    // timed loop without running an event loop.
    void paint()
    {
        QPainter p(&canvas);
        grid->render(&p);
    }
};

Screen* g_screen = nullptr;

// Built on first use, because widgets need the QApplication that main creates. A plain pointer
// lets main delete it before the application ends.
Screen& screen()
{
    if (!g_screen)
        g_screen = new Screen;
    return *g_screen;
}

// Both sides share one recordset, built on the first call. The benchmarks make that call while
// timing is paused or before their loop, so building the rows is not measured.
const TRecordsetPtr& sharedRows()
{
    static TRecordsetPtr rs = makeRows(kRows);
    return rs;
}

// Baseline: a minimal model answering the display texts of the same rows straight from the
// recordset, under a plain QTableView of the grid's size and columns.
class PlainModel : public QAbstractTableModel {
public:
    explicit PlainModel(TRecordsetPtr rs) : m_rs(std::move(rs)) {}
    // The table is flat: a valid parent is a cell, and cells have no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rs->recordCount(); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rs->fieldCount(); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        // Model rows count from 0 and recordset rows from 1, so row 0 reads record 1 and row 99999
        // reads record 100000.
        return m_rs->valueAt(index.row() + 1, index.column()).toString();
    }

private:
    TRecordsetPtr m_rs;
};

struct PlainScreen {
    QWidget* host;
    QTableView* view;
    QImage canvas;
    PlainScreen() : canvas(1024, 600, QImage::Format_ARGB32_Premultiplied)
    {
        host = new QWidget;
        view = new QTableView(host);
        view->resize(1024, 600);
        // The same width as the grid's columns: six of 150 fill 900 of the 1024 pixels on both
        // sides.
        view->horizontalHeader()->setDefaultSectionSize(150);
        host->show();
    }
    ~PlainScreen() { delete host; }
    void paint()
    {
        QPainter p(&canvas);
        view->render(&p);
    }
};

PlainScreen* g_plain = nullptr;

void BM_PlainTableViewBindAndPaint(benchmark::State& st)
{
    if (!g_plain)
        g_plain = new PlainScreen;
    PlainScreen& s = *g_plain;
    for (auto _ : st) {
        st.PauseTiming();
        // A new model each time makes setModel bind afresh; creating it is left out of the time.
        auto* model = new PlainModel(sharedRows());
        st.ResumeTiming();
        s.view->setModel(model);
        s.paint();
        st.PauseTiming();
        // The view lets go of the model before it is deleted, and neither step is timed.
        s.view->setModel(nullptr);
        delete model;
        st.ResumeTiming();
    }
}
BENCHMARK(BM_PlainTableViewBindAndPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

// Scenario: an open data set of 100k rows bound to the grid, and one screen painted.
void BM_BindAndPaintScreen(benchmark::State& st)
{
    Screen& s = screen();
    for (auto _ : st) {
        st.PauseTiming();
        auto* ds = new TADODataSet;
        ds->setRecordset(sharedRows());
        st.ResumeTiming();
        s.grid->setDataSet(ds);
        s.paint();
        st.PauseTiming();
        // The grid outlives this data set, so it is unbound first, with the clock stopped.
        s.grid->setDataSet(nullptr);
        delete ds;
        st.ResumeTiming();
    }
}
BENCHMARK(BM_BindAndPaintScreen)->Unit(benchmark::kMillisecond)->Iterations(5);

// A reload under disabled controls on a bound grid: one model reset, then one screen.
void BM_ReloadBoundAndPaint(benchmark::State& st)
{
    Screen& s = screen();
    TADODataSet ds;
    ds.setRecordset(sharedRows());
    s.grid->setDataSet(&ds);
    quint64 resets = 0;
    for (auto _ : st) {
        // Taken per iteration, so the reset from the first binding above is not counted.
        const quint64 before = s.grid->resetCount();
        ds.disableControls();
        ds.setRecordset(sharedRows());
        // Swapping the rows and moving to the last record both happen while controls are disabled,
        // so the bound grid hears of them together at enableControls.
        ds.last();
        ds.enableControls();
        s.paint();
        resets += s.grid->resetCount() - before;
    }
    // An average: 5 resets over 5 iterations give 1.
    st.counters["model_resets_per_reload"] = double(resets) / double(st.iterations());
    // The data set is a local and the grid lives on, so it must be unbound before this function
    // returns.
    s.grid->setDataSet(nullptr);
}
BENCHMARK(BM_ReloadBoundAndPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

// Painting one screen in the middle of the rows (the view reads only visible rows).
void BM_PaintScreenMiddle(benchmark::State& st)
{
    Screen& s = screen();
    TADODataSet ds;
    ds.setRecordset(sharedRows());
    s.grid->setDataSet(&ds);
    // Binding and moving come before the loop, so only painting is timed.
    ds.setRecNo(kRows / 2);
    for (auto _ : st)
        s.paint();
    s.grid->setDataSet(nullptr);
}
BENCHMARK(BM_PaintScreenMiddle)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    // Qt chooses its platform when QApplication is constructed, so this must come first. A value
    // already set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Benchmarks are named here as text, so renaming one of the functions above means changing its
    // name here too.
    cfbench::runAndReport({
        {"bind 100k rows to the grid and paint a screen / plain QTableView, same", "BM_BindAndPaintScreen",
         "BM_PlainTableViewBindAndPaint", 2},
        {"reload on a bound grid and paint / plain QTableView bind and paint", "BM_ReloadBoundAndPaint",
         "BM_PlainTableViewBindAndPaint", 0},
        {"paint a screen in the middle / plain QTableView bind and paint", "BM_PaintScreenMiddle",
         "BM_PlainTableViewBindAndPaint", 0},
    });
    // With a benchmark filter a screen may never have been built; its pointer is then null and
    // delete does nothing.
    delete g_screen; // widgets go before the application
    g_screen = nullptr;
    delete g_plain;
    g_plain = nullptr;
    return 0;
}

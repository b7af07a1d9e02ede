/*
 * Gives the list frame tests a concrete frame over ten records in memory, and helpers that click
 * its cells. RefreshList runs the handler set in the frame's constructor, which builds a new
 * recordset from `rows`; a test plays a change on the server by editing `rows` and reloading. The
 * click helpers go from field name and record number to a grid cell and from there to a point on a
 * widget, so the form has to be on screen, which SetUp sees to.
 */
#pragma once
// A small list built on the frame, over ten records keyed by account set and rule number.
#include "common/Base_ListFrame.h"
#include <cfdata/dataset.h>
#include <cfdata/recordset.h>
#include <cfui/Action.h>
#include <cfui/Grid.h>
#include <cfui/Menu.h>

#include <QApplication>
#include <QDate>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

struct TFixtureRow {
    int ztbh;
    int bh;
    QString name;
    // Amount and date are variants so that a record can lack them: record 5 has no amount and
    // record 4 no date.
    QVariant amount;
    QVariant date;
    int state;
    int days; // lookup column: 1, 2, 11
};

inline QList<TFixtureRow> fixtureRows()
{
    const QDate d0(2011, 11, 1);
    // The rule number is also the record number as long as nothing is removed, filtered or sorted.
    // Names that differ only in case and amounts at and just above 100 give the filter tests their
    // edge cases.
    return {
        {1, 1, "ABC公司", 100.5, d0, 0, 1},
        {1, 2, "abc", 100.0, d0.addDays(1), 1, 11},
        {1, 3, "xABCx", 99.0, d0.addDays(2), 2, 1},
        {1, 4, "甲", 200.0, QVariant(), 3, 11},
        {1, 5, "乙", QVariant(), d0.addDays(4), 4, 2},
        {2, 6, "丙", -5.0, d0.addDays(5), 5, 1},
        {2, 7, "ABC", 150.0, d0.addDays(6), 1, 11},
        {2, 8, "丁", 100.25, d0.addDays(7), 1, 2},
        {2, 9, "戊", 1000.0, d0.addDays(8), 0, 1},
        {2, 10, "己", 1.0, d0.addDays(9), 1, 11},
    };
}

inline TRecordsetPtr makeRecordset(const QList<TFixtureRow>& rows)
{
    QList<TFieldDef> defs;
    auto def = [](const char* n, TFieldType t) {
        TFieldDef f;
        f.name = QString::fromLatin1(n);
        f.type = t;
        return f;
    };
    // appendRow below passes its values by position, so this order and the order there have to
    // change together.
    defs << def("L_ZTBH", TFieldType::Integer) << def("L_BH", TFieldType::Integer)
         << def("VC_NAME", TFieldType::WideString) << def("N_JE", TFieldType::Float) << def("D_RQ", TFieldType::Date)
         << def("state", TFieldType::Integer) << def("L_TS", TFieldType::Integer)
         << def("VC_LLR", TFieldType::WideString);
    TRecordsetPtr rs = TRecordset::create(defs);
    for (const TFixtureRow& r : rows)
        rs->appendRow({r.ztbh, r.bh, r.name, r.amount, r.date, r.state, r.days, QStringLiteral("u%1").arg(r.bh)});
    return rs;
}

// The parts stand in the order of the look fields "L_ZTBH;L_BH"; a key with the parts swapped
// would name another record.
inline QVariant key(int ztbh, int bh)
{
    return QVariantList{ztbh, bh};
}

// The list under test: columns laid out with specification texts, reloaded from `rows`.
class TTestFrame : public TBaseListFrame {
public:
    explicit TTestFrame(QWidget* parent = nullptr) : TBaseListFrame(parent)
    {
        // Owned by the frame and destroyed with it.
        ds = new TADODataSet(this);
        struct Col {
            const char* field;
            const char* spec;
        };
        const Col cols[] = {{"L_ZTBH", "width=60;title=账套;align=left"},
                            {"L_BH", "width=50;title=编号;align=right"},
                            {"VC_NAME", "width=120;title=名称"},
                            {"N_JE", "width=80;title=金额;align=right"},
                            {"D_RQ", "width=90;title=日期"},
                            {"L_TS", "width=60;title=天数"}};
        for (const Col& c : cols)
            ApplyColumnSpec(FindColumn(QString::fromLatin1(c.field), true), QString::fromUtf8(c.spec));
        // The captions overlap on purpose: "一天" is also the end of "十一天", and key 1 is the
        // beginning of key 11.
        TColumnEh* ts = FindColumn("L_TS", false);
        ts->addKeyPick("1", "一天");
        ts->addKeyPick("2", "两天");
        ts->addKeyPick("11", "十一天");
        SetLookField("L_ZTBH;L_BH");
        // `d` tells the frame which data set to show. It is set on both ways, so a reload that
        // ends with a closed data set still names it.
        SetOnRefresh([this](TDataSet*& d) {
            ++refreshes;
            if (closeOnRefresh) {
                ds->close();
            } else {
                ds->setRecordset(makeRecordset(rows));
            }
            d = ds;
        });
    }
    QList<TFixtureRow> rows = fixtureRows();
    TADODataSet* ds = nullptr;
    int refreshes = 0;
    bool closeOnRefresh = false;

    int FrozenCols() const { return DBGridEh1->frozenCols(); }
    QList<QVariant> Selected() const { return SelectedKeys() ? SelectedKeys()->items() : QList<QVariant>{}; }
    // -1 stands for "no current record", when the data set is closed or empty.
    int CurrentBH() const { return ds->isOpen() && !ds->isEmpty() ? ds->fieldByName("L_BH").asInteger() : -1; }
    // Changes only the source rows; the list shows the record until the next reload.
    void RemoveRow(int bh)
    {
        rows.erase(std::remove_if(rows.begin(), rows.end(), [bh](const TFixtureRow& r) { return r.bh == bh; }),
                   rows.end());
    }
    void GotoBH(int bh) { ASSERT_TRUE(ds->locate("L_BH", bh)); }
    // As a derived list selecting by program.
    void AddSelected(const QVariant& k) { SelectionList()->add(k); }
    void ClearSelected() { SelectionList()->clear(); }
    QStringList ColumnNames() const
    {
        QStringList r;
        for (TColumnEh* c : DBGridEh1->columns().toList())
            r << c->fieldName();
        return r;
    }
};

// Grid coordinates of a record's cell in the column of that field (counting the indicator column).
inline TGridCoord cellOf(TBaseListFrame* f, const QString& field, int recNo)
{
    TDBGridEh* g = f->DBGridEh1;
    TColumnEh* c = g->findColumn(field);
    // Record numbers start at 1, so record 1 falls on the first data row and record 3 two rows
    // below it.
    return {g->cellColOf(c), recNo - 1 + g->firstDataRow()};
}

// A real mouse click on a grid cell, delivered to the widget that shows it (frozen part, main part, titles).
inline void clickCell(TBaseListFrame* f, TGridCoord cell, Qt::MouseButton button = Qt::LeftButton,
                      Qt::KeyboardModifiers mods = Qt::NoModifier, bool dbl = false)
{
    TDBGridEh* g = f->DBGridEh1;
    const QRect r = g->cellRect(cell);
    // An empty rectangle has no meaningful centre to click. The assertion leaves only this helper,
    // and the calling test goes on.
    ASSERT_FALSE(r.isEmpty()) << "cell " << cell.col << "," << cell.row << " is not on screen";
    const QPoint gp = r.center();
    QWidget* w = g->childAt(gp);
    if (!w)
        w = g;
    // QTest expects the position relative to the widget that receives the click, which is often a
    // child of the grid and not the grid itself.
    const QPoint lp = w->mapFrom(g, gp);
    if (dbl)
        QTest::mouseDClick(w, button, mods, lp);
    else
        QTest::mouseClick(w, button, mods, lp);
}

inline void clickTitle(TBaseListFrame* f, const QString& field)
{
    TDBGridEh* g = f->DBGridEh1;
    clickCell(f, {g->cellColOf(g->findColumn(field)), 0});
}

class ListFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = new QWidget;
        form->resize(900, 420);
        frame = new TTestFrame(form);
        frame->setGeometry(0, 0, 900, 420);
        form->show();
        QApplication::processEvents();
    }
    // The frame is a child of the form and goes with it.
    void TearDown() override { delete form; }
    // Not part of SetUp, so that a test can set options on the frame before its first load.
    void Load()
    {
        frame->RefreshList();
        QApplication::processEvents();
    }
    QWidget* form = nullptr;
    TTestFrame* frame = nullptr;
};

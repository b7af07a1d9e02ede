// The data grid over a data set: columns, lookups, frozen columns, sort markers, the current row
// in both directions, notifications, events with grid coordinates and cell parameters.
#include <cfui/Action.h>
#include <cfui/Grid.h>
#include <cfui/Menu.h>

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Rows are numbered from 1 and L_ZTBH equals the record number while nothing is sorted or
// filtered, so tests can tell a record by its values. Row 6 holds 6, 摘要6, 2, true and 9.0; L_KMMS
// runs through 1 to 4 and starts over.
TRecordsetPtr makeRows(int n)
{
    auto rs = TRecordset::create({
        TFieldDef{QStringLiteral("L_ZTBH"), TFieldType::Integer},
        TFieldDef{QStringLiteral("VC_ZY"), TFieldType::WideString, 40},
        TFieldDef{QStringLiteral("L_KMMS"), TFieldType::Integer},
        TFieldDef{QStringLiteral("B_FLAG"), TFieldType::Boolean},
        TFieldDef{QStringLiteral("N_JE"), TFieldType::Float},
    });
    for (int i = 1; i <= n; ++i)
        rs->appendRow({i, QStringLiteral("摘要%1").arg(i), (i - 1) % 4 + 1, i % 2 == 0, i * 1.5});
    return rs;
}

// Gives each test a shown grid of 420 by 300 pixels over 50 records. The five columns of 100
// pixels need 500, so there is something to scroll sideways, and 50 rows do not fit the height
// either.
class GridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ds.setRecordset(makeRows(50));
        grid = new TDBGridEh;
        grid->resize(420, 300);
        cZtbh = grid->columns().add(QStringLiteral("L_ZTBH"));
        cZy = grid->columns().add(QStringLiteral("VC_ZY"));
        cKmms = grid->columns().add(QStringLiteral("L_KMMS"));
        cFlag = grid->columns().add(QStringLiteral("B_FLAG"));
        cJe = grid->columns().add(QStringLiteral("N_JE"));
        // Keys and captions pair up by position: 1 with the first caption, 2 with the second, 3
        // with the third. The value 4 also occurs in the rows and has no key.
        cKmms->setKeyList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
        cKmms->setPickList(
            {QStringLiteral("底级科目模式"), QStringLiteral("非底级科目模式"), QStringLiteral("按券商")});
        cFlag->setCheckboxes(true);
        for (auto* c : grid->columns().toList())
            c->setWidth(100);
        grid->setDataSet(&ds);
        grid->show();
        // Lets the pending show and layout events run, so that cell rectangles and scroll ranges
        // are settled before a test reads them.
        QApplication::processEvents();
    }
    // The grid goes here, before the fixture's members are destroyed, so the data set it is bound
    // to outlives it.
    void TearDown() override { delete grid; }

    // The point is in the grid's own coordinates, not the viewport's, so it has to be mapped
    // before it is sent to a child widget.
    QPoint centreOf(TGridCoord cell) const { return grid->cellRect(cell).center(); }
    // Events go to the widget under the point, as a real click would.
    void clickAt(const QPoint& gridPos, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
    {
        // childAt gives null where no child covers the point; the grid itself then takes the
        // click.
        QWidget* target = grid->childAt(gridPos);
        if (!target)
            target = grid;
        QTest::mouseClick(target, b, m, target->mapFrom(grid, gridPos));
    }

    TADODataSet ds;
    TDBGridEh* grid = nullptr;
    TColumnEh *cZtbh, *cZy, *cKmms, *cFlag, *cJe;
};

} // namespace

TEST_F(GridTest, FindsColumnsByFieldNameIgnoringCase)
{
    TColumnEh* serial = grid->columns().add(QStringLiteral("_SerialNO"));
    EXPECT_EQ(grid->findColumn(QStringLiteral("_serialno")), serial);
    EXPECT_EQ(grid->findColumn(QStringLiteral("vc_zy")), cZy);
    EXPECT_EQ(grid->findColumn(QStringLiteral("absent")), nullptr);
    EXPECT_FALSE(serial->field().isValid()); // the data set has no such field
    EXPECT_TRUE(cZy->field().isValid());
    // Moving the new column from the last place to the first pushes the others along, so cZtbh
    // goes from index 0 to 1.
    serial->setIndex(0);
    EXPECT_EQ(grid->columns().at(0), serial);
    EXPECT_EQ(cZtbh->index(), 1);
    serial->setIndex(grid->columns().count()); // out of range: nothing
    EXPECT_EQ(serial->index(), 0);
}

TEST_F(GridTest, KeyListColumnsShowThePickListCaption)
{
    struct Case {
        int recNo;
        QString kmms;
    } cases[] = {{1, QStringLiteral("底级科目模式")},
                 {2, QStringLiteral("非底级科目模式")},
                 {3, QStringLiteral("按券商")},
                 {4, QString()}}; // 4 is not in the key list
    for (const auto& c : cases) {
        // Record numbers count from 1 and model rows from 0, so record 2 is model row 1. Both ways
        // of asking must give the same caption, and a value without a key gives an empty text, not
        // the raw 4.
        EXPECT_EQ(cKmms->displayText(c.recNo), c.kmms) << c.recNo;
        EXPECT_EQ(grid->model()->index(c.recNo - 1, cKmms->index()).data().toString(), c.kmms);
    }
    EXPECT_EQ(cZy->displayText(7), QStringLiteral("摘要7"));
    // Columns without a key list show the value itself: 3 * 1.5 is 4.5.
    EXPECT_EQ(cJe->displayText(3), QStringLiteral("4.5"));
    ds.setRecNo(2);
    // Without a record number the text is that of the data set's current record.
    EXPECT_EQ(cKmms->displayText(), QStringLiteral("非底级科目模式"));
    EXPECT_EQ(cFlag->checkStateOf(true), Qt::Checked);
    // B_FLAG is true in even records, so record 2 is checked and record 3 is not.
    EXPECT_EQ(grid->columnCellParams(cFlag, 2).checkState, Qt::Checked);
    EXPECT_EQ(grid->columnCellParams(cFlag, 3).checkState, Qt::Unchecked);
    // Keys compare as text ignoring case.
    cZy->addKeyPick(QStringLiteral("摘要1"), QStringLiteral("第一条"));
    EXPECT_EQ(cZy->displayText(1), QStringLiteral("第一条"));
}

TEST_F(GridTest, FrozenColumnsStayWhileTheRestScrolls)
{
    grid->setFrozenCols(2);
    QApplication::processEvents();
    // Grid coordinates are column first, then row. With the indicator in column 0 and the titles
    // in row 0, {1, 2} is cZtbh in record 2 and {4, 2} is cFlag in the same record.
    const TGridCoord frozen1{1, 2}, frozen2{2, 2}, moving{4, 2};
    const QRect f1 = grid->cellRect(frozen1), f2 = grid->cellRect(frozen2), m = grid->cellRect(moving);
    QScrollBar* h = grid->horizontalScrollBar();
    // Without a scroll range the comparisons below would say nothing about frozen columns.
    ASSERT_GT(h->maximum(), 0);
    h->setValue(h->maximum());
    QApplication::processEvents();
    EXPECT_EQ(grid->cellRect(frozen1), f1);
    EXPECT_EQ(grid->cellRect(frozen2), f2);
    EXPECT_LT(grid->cellRect(moving).left(), m.left());
    // Under the frozen part the frozen columns answer, not the ones scrolled beneath them.
    EXPECT_EQ(grid->cellAt(f1.center()), frozen1);
    EXPECT_EQ(grid->columnAtCell(grid->cellAt(f2.center()).col), cZy);
    // The last column can be brought fully into view right of the frozen part.
    grid->setCurrentIndex(grid->model()->index(0, cJe->index()));
    // Column 5 is cJe and row 1 is the first record, the cell just made current. It must start
    // right of the second frozen column and end inside the viewport.
    const QRect last = grid->cellRect({5, 1});
    EXPECT_GE(last.left(), f2.right());
    EXPECT_LE(last.right(), grid->viewport()->geometry().right() + 1);
    // Hidden columns do not count.
    grid->setFrozenCols(0);
    // The frozen columns are shown by a view of their own, which must be gone once no column is
    // frozen.
    EXPECT_FALSE(grid->frozenView()->isVisible());
}

TEST_F(GridTest, BesideFrozenColumnsTheGridScrollsByWholeColumns)
{
    // Uneven widths: a pixel offset would leave a column half under the frozen one.
    const int widths[] = {60, 90, 130, 70, 110};
    for (int i = 0; i < 5; ++i)
        grid->columns().at(i)->setWidth(widths[i]);
    grid->setFrozenCols(1);
    QApplication::processEvents();
    QScrollBar* h = grid->horizontalScrollBar();
    ASSERT_GT(h->maximum(), 0);
    // The first column that shows right of the frozen one starts at its edge.
    auto aligned = [&] {
        // Skips columns that end at or before the frozen edge at 60 and judges the first one that
        // reaches past it. With a plain offset of 37, column 1 would lie from 23 to 113 and fail.
        // With 90 it ends at 60 and is skipped, and column 2 starts at 60 and passes.
        for (int i = 1; i < 5; ++i) {
            const int x = grid->columnViewportPosition(i);
            if (x + widths[i] > widths[0])
                return x == widths[0];
        }
        return false;
    };
    // The steps run in order, each from the offset the one before it left. They cover the scroll
    // bar's actions, values set directly and the scrolling caused by a new current cell.
    struct Step {
        const char* name;
        std::function<void()> act;
    } steps[] = {
        {"arrow right", [&] { h->triggerAction(QAbstractSlider::SliderSingleStepAdd); }},
        {"page right", [&] { h->triggerAction(QAbstractSlider::SliderPageStepAdd); }},
        {"to the end", [&] { h->setValue(h->maximum()); }},
        {"arrow left", [&] { h->triggerAction(QAbstractSlider::SliderSingleStepSub); }},
        {"dragged to 37", [&] { h->setValue(37); }},
        {"last column current", [&] { grid->setCurrentIndex(grid->model()->index(0, 4)); }},
        {"back home", [&] { h->setValue(0); }},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.name);
        st.act();
        QApplication::processEvents();
        EXPECT_TRUE(aligned()) << "offset " << h->value();
    }
    // The far end shows the last column whole.
    h->setValue(h->maximum());
    QApplication::processEvents();
    // The last column must start no further left than the frozen edge and end inside the viewport,
    // so its 110 pixels are neither covered nor cut off.
    EXPECT_GE(grid->columnViewportPosition(4), widths[0]);
    EXPECT_LE(grid->columnViewportPosition(4) + widths[4], grid->viewport()->width());
    // Without frozen columns the offset is free.
    grid->setFrozenCols(0);
    QApplication::processEvents();
    // The same offset as in the dragged step above, but now it must be kept to the pixel.
    h->setValue(37);
    EXPECT_EQ(h->value(), 37);
}

TEST_F(GridTest, SortMarkersAreDrawnInTheTitle)
{
    auto titleImage = [&] {
        // Pending events run first, so the grabbed title shows the marker just set.
        QApplication::processEvents();
        return grid->horizontalHeader()->grab().toImage();
    };
    const QImage none = titleImage();
    cZy->setSortMarker(TSortMarker::Up);
    const QImage up = titleImage();
    cZy->setSortMarker(TSortMarker::Down);
    const QImage down = titleImage();
    EXPECT_NE(none, up);
    EXPECT_NE(up, down);
    EXPECT_NE(none, down);
    cZy->setSortMarker(TSortMarker::None);
    // Taking the marker away must bring back the very first image, with nothing left of the arrow
    // or of the room it took.
    EXPECT_EQ(titleImage(), none);
    EXPECT_EQ(cZtbh->sortMarker(), TSortMarker::None);
}

TEST_F(GridTest, CurrentRowAndRecordFollowEachOther)
{
    // From the data set to the grid: record 7 is view row 6.
    ds.setRecNo(7);
    EXPECT_EQ(grid->currentIndex().row(), 6);
    ds.last();
    EXPECT_EQ(grid->currentIndex().row(), 49);
    // Being current is not enough: the last of 50 rows lies below the visible part at first, so
    // the view must have scrolled to it.
    EXPECT_TRUE(grid->viewport()->rect().intersects(grid->visualRect(grid->currentIndex())));
    // Back to the top, so that grid row 3 is on screen for the click and stands for record 3.
    ds.first();
    QApplication::processEvents();

    clickAt(centreOf({2, 3})); // third data row
    EXPECT_EQ(ds.recNo(), 3);
    grid->setFocus();
    // From the grid to the data set: keys move the view's current row and the record has to
    // follow.
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(ds.recNo(), 4);
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(ds.recNo(), 50);
    EXPECT_EQ(grid->currentRecNo(), 50);
}

TEST_F(GridTest, DisabledControlsMeanNoViewWorkAndOneResetAfter)
{
    ds.setRecNo(5);
    const quint64 resets = grid->resetCount();
    ds.disableControls();
    // A new recordset and a hundred moves happen while controls are disabled. The grid must
    // neither reset nor look at the new rows, so its model still reports the old 50.
    ds.setRecordset(makeRows(100000));
    for (int i = 0; i < 100; ++i)
        ds.next();
    EXPECT_EQ(grid->resetCount(), resets);
    EXPECT_EQ(grid->model()->rowCount(), 50);
    ds.enableControls();
    // Everything held back is made up for by a single reset, after which row count and current row
    // agree with the data set again.
    EXPECT_EQ(grid->resetCount(), resets + 1);
    EXPECT_EQ(grid->model()->rowCount(), 100000);
    EXPECT_EQ(grid->currentIndex().row(), ds.recNo() - 1);
}

// Rows arriving at the end of the bound recordset (a load under way) are added to the view: where
// the user scrolled to and the current row stay. A sorted recordset, or disabled controls, get the
// one reset instead.
TEST_F(GridTest, RowsAppendedAtTheEndKeepScrollAndCurrentRow)
{
    // The last two fields are input and outcome: whether the rows arrive with controls disabled,
    // and whether the grid is then expected to reset.
    const struct {
        const char* name;
        const char* sort;
        bool disabled;
        bool reset;
    } cases[] = {
        {"at the end", "", false, false},
        {"sorted", "L_ZTBH DESC", false, true},
        {"controls disabled", "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh recordset of 500 rows, as the one before has grown to 800.
        TRecordsetPtr rs = makeRows(500);
        ds.setRecordset(rs);
        if (*c.sort)
            ds.setSort(QString::fromLatin1(c.sort));
        QApplication::processEvents();
        ds.setRecNo(3);
        // Scrolling comes after setRecNo, because a change of record can itself scroll the view.
        // The value is read back, since the bar need not stop at exactly 200.
        grid->verticalScrollBar()->setValue(200);
        const int scrolled = grid->verticalScrollBar()->value();
        ASSERT_GT(scrolled, 0);
        const quint64 resets = grid->resetCount();
        if (c.disabled)
            ds.disableControls();
        // The rows go straight into the recordset behind the data set, which is told of them only
        // by the call after the loop.
        for (int i = 501; i <= 800; ++i)
            rs->appendRow({i, QStringLiteral("摘要%1").arg(i), 1, false, 0.5});
        // 500 is the number of rows there were before the loop; the 300 new ones follow them.
        ds.notifyRowsAppended(500);
        if (c.disabled)
            ds.enableControls();
        QApplication::processEvents();
        EXPECT_EQ(grid->model()->rowCount(), 800);
        EXPECT_EQ(ds.recordCount(), 800);
        EXPECT_EQ(grid->resetCount(), resets + (c.reset ? 1 : 0));
        if (!c.reset) {
            EXPECT_EQ(grid->verticalScrollBar()->value(), scrolled);
            EXPECT_EQ(ds.recNo(), 3);
            EXPECT_EQ(grid->currentIndex().row(), 2);
            // Model row 799 is record 800, whose L_ZTBH is 800, so the appended data can be read
            // and not just counted.
            EXPECT_EQ(grid->model()->index(799, 0).data().toString(), QStringLiteral("800"));
        }
        EXPECT_EQ(grid->currentIndex().row(), ds.recNo() - 1);
    }
}

TEST_F(GridTest, MouseDownReportsGridCellsWithIndicatorAndTitleOffsets)
{
    struct Hit {
        Qt::MouseButton button;
        Qt::KeyboardModifiers mods;
        TGridCoord cell;
    };
    QList<Hit> hits;
    // Only the address is used: it names the owner of the handler, so that clearIfOwner can tell
    // this registration from another's.
    static const int me = 0;
    grid->onMouseDown.set(
        [&](Qt::MouseButton b, Qt::KeyboardModifiers m, const QPoint&, TGridCoord c) {
            hits.append({b, m, c});
        },
        &me);
    // Hiding the indicator or the titles moves the numbering down by one. Row 3 with titles and
    // row 2 without them are both record 3, and {2, 0} with neither is the third column in record
    // 1.
    struct Case {
        bool indicator, titles;
        TGridCoord click;
    } cases[] = {{true, true, {1, 3}}, {false, true, {0, 3}}, {true, false, {1, 2}}, {false, false, {2, 0}}};
    for (const auto& c : cases) {
        grid->setShowIndicator(c.indicator);
        grid->setShowTitles(c.titles);
        QApplication::processEvents();
        // Forgets anything reported while the layout changed, so that exactly one hit is expected
        // from the click.
        hits.clear();
        const QPoint p = centreOf(c.click);
        EXPECT_EQ(grid->cellAt(p), c.click);
        clickAt(p, Qt::LeftButton, Qt::ControlModifier);
        ASSERT_EQ(hits.size(), 1);
        EXPECT_EQ(hits[0].cell, c.click);
        EXPECT_EQ(hits[0].mods, Qt::ControlModifier);
        // firstDataRow is 1 with titles and 0 without: row 3 gives 3 - 1 + 1 = 3, row 2 gives 2 -
        // 0 + 1 = 3 and row 0 gives 1.
        EXPECT_EQ(ds.recNo(), c.click.row - grid->firstDataRow() + 1);
    }
    // A different owner leaves the handler in place and gets false. The matching one removes it,
    // after which the event tests as empty.
    EXPECT_FALSE(grid->onMouseDown.clearIfOwner(nullptr));
    EXPECT_TRUE(grid->onMouseDown.clearIfOwner(&me));
    EXPECT_FALSE(grid->onMouseDown);
}

TEST_F(GridTest, TitleClicksAndTitleButtons)
{
    QList<TColumnEh*> clicks, buttons;
    QList<TGridCoord> downs;
    grid->onTitleClick.set([&](TColumnEh* c) { clicks << c; });
    grid->onTitleBtnClick.set([&](TColumnEh* c) { buttons << c; });
    grid->onMouseDown.set([&](Qt::MouseButton, Qt::KeyboardModifiers, const QPoint&, TGridCoord c) { downs << c; });
    // Row 0 is the title row and column 2 is cZy, as the indicator takes column 0.
    const QPoint title = centreOf({2, 0});
    clickAt(title);
    EXPECT_EQ(clicks, QList<TColumnEh*>{cZy});
    EXPECT_TRUE(buttons.isEmpty()); // title buttons start off
    ASSERT_EQ(downs.size(), 1);
    // A click on a title is reported as a mouse down as well, with row 0.
    EXPECT_EQ(downs[0], (TGridCoord{2, 0}));
    grid->setTitleButtons(true);
    clickAt(title);
    EXPECT_EQ(buttons, QList<TColumnEh*>{cZy});
    // With title buttons on, the button event comes in addition to the title click: clicks has
    // grown from one to two.
    EXPECT_EQ(clicks.size(), 2);
}

TEST_F(GridTest, DoubleClickAndKeyDownEvents)
{
    QList<TGridCoord> dbl;
    // The event's point is in grid coordinates, so cellAt can take it as it is.
    grid->onDblClick.set([&](const QPoint& p) { dbl << grid->cellAt(p); });
    QWidget* vp = grid->viewport();
    QTest::mouseDClick(vp, Qt::LeftButton, {}, vp->mapFrom(grid, centreOf({1, 4})));
    ASSERT_EQ(dbl.size(), 1);
    EXPECT_EQ(dbl[0], (TGridCoord{1, 4}));

    int seen = 0;
    // The key is passed by reference. A handler that sets it to 0 uses it up, and the grid does
    // not act on it; seen is stored first so the test still knows which key came.
    grid->onKeyDown.set([&](int& key, Qt::KeyboardModifiers) {
        seen = key;
        if (key == cfkeys::Down)
            key = 0; // handled here: the grid must not move
    });
    ds.setRecNo(2);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(seen, cfkeys::Down);
    // Down would have moved to record 3 had the handler not taken the key.
    EXPECT_EQ(ds.recNo(), 2);
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    // Letters arrive as their upper case character code, here with Ctrl held.
    EXPECT_EQ(seen, 'C');
}

TEST_F(GridTest, CellParamsAndDrawingSeeOnlyVisibleRows)
{
    QSet<int> drawn;
    QStringList texts;
    // Two handlers shape a cell: the grid's colours even records in whichever column, and the one
    // on cZy changes only that column's text.
    grid->onGetCellParams.set([&](TColumnEh*, TCellParams& p) {
        if (p.recNo % 2 == 0)
            p.background = QColor(0, 200, 0);
    });
    cZy->onGetCellParams.set([&](TColumnEh*, TCellParams& p) { p.text = QStringLiteral("#") + p.text; });
    grid->onDrawColumnCell.set([&](const QRect&, TColumnEh* c, QPainter*, const TCellParams& p) {
        drawn.insert(p.recNo);
        if (c == cZy)
            texts << p.fieldValue(QStringLiteral("VC_ZY")).toString();
    });
    // Set after the handlers, so the grab below asks them about a view on 100000 records. The work
    // must still depend on the visible rows alone.
    ds.setRecordset(makeRows(100000));
    const QImage img = grid->grab().toImage();
    ASSERT_FALSE(drawn.isEmpty());
    // The two extra rows leave room for rows that are only partly visible. The loop after it also
    // checks the numbers themselves, as the view stands at the top.
    EXPECT_LE(drawn.size(), grid->visibleRowCount() + 2);
    for (int r : drawn)
        EXPECT_LE(r, grid->visibleRowCount() + 2);
    // fieldValue gives the field as stored, so it lacks the # that the column's handler puts
    // before the shown text.
    EXPECT_TRUE(texts.contains(QStringLiteral("摘要1")));
    EXPECT_EQ(cZy->displayText(3), QStringLiteral("#摘要3"));
    // Row 2 carries the background set by the handler (sampled off the text, near the cell's edge).
    const QRect r2 = grid->cellRect({1, 2});
    // The image is of the whole grid, so cellRect's coordinates apply to it directly.
    EXPECT_EQ(img.pixelColor(r2.left() + 2, r2.top() + 2), QColor(0, 200, 0));
    const QRect r3 = grid->cellRect({1, 3});
    EXPECT_NE(img.pixelColor(r3.left() + 2, r3.top() + 2), QColor(0, 200, 0));
}

TEST_F(GridTest, PopupMenuOpensOverTheGridAndColumnsChange)
{
    // The menu lives on the stack and is destroyed at the end of the test body, before TearDown
    // deletes the grid.
    TPopupMenu menu(grid);
    grid->setPopupMenu(&menu);
    EXPECT_EQ(TPopupMenu::menuOf(grid), &menu);
    cZy->setVisible(false);
    // A hidden column keeps its place and index among the columns but has no grid coordinate:
    // cKmms moves up to cell column 2, and cellColOf gives -1 for cZy.
    EXPECT_TRUE(grid->isColumnHidden(cZy->index()));
    EXPECT_EQ(grid->columnAtCell(2), cKmms);
    EXPECT_EQ(grid->cellColOf(cZy), -1);
    grid->columns().remove(cZtbh);
    // Removal, unlike hiding, takes the column out of the list and the model. The hidden cZy is
    // still one of the four.
    EXPECT_EQ(grid->columns().count(), 4);
    EXPECT_EQ(grid->model()->columnCount(), 4);
    cJe->setMinWidth(30);
    cJe->setMaxWidth(30);
    // With both limits at 30 the asked width of 200 is cut to 30, in the column and in the view.
    cJe->setWidth(200);
    EXPECT_EQ(cJe->width(), 30);
    EXPECT_EQ(grid->columnWidth(cJe->index()), 30);
}

TEST(GridPainter, CheckBoxLooks)
{
    struct Case {
        bool checked, enabled, flat;
    } cases[] = {
        {true, true, true}, {false, true, true}, {true, false, false}, {false, false, false}, {true, true, false}};
    QList<QImage> images;
    for (const auto& c : cases) {
        QImage img(13, 13, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        TDBGridEh::paintCheckBox(&p, QRect(0, 0, 13, 13), c.checked, c.enabled, c.flat);
        // Painting must be finished before the image is stored in the list.
        p.end();
        images << img;
    }
    // Compares each of the ten pairs, so no two of the five states may look the same.
    for (int i = 0; i < images.size(); ++i)
        for (int j = i + 1; j < images.size(); ++j)
            EXPECT_NE(images[i], images[j]) << i << " " << j;
}

TEST(GridColors, PlatformColourValues)
{
    // The lowest byte is red and the third is blue, the reverse of the usual RGB notation: 0x12,
    // 0x34, 0x56 becomes 0x00563412.
    EXPECT_EQ(colorFromTColor(0x000000FF), QColor(255, 0, 0));
    EXPECT_EQ(colorFromTColor(0x00FF0000), QColor(0, 0, 255));
    EXPECT_EQ(colorToTColor(QColor(0x12, 0x34, 0x56)), 0x00563412u);
    // This value is not split into colour bytes but answered from the application's palette, so it
    // follows the theme.
    EXPECT_EQ(colorFromTColor(0x80000005), QApplication::palette().color(QPalette::Base));
}

TEST_F(GridTest, DataSourceRebindsItsGridsAndAutoFitSharesTheSpareWidth)
{
    TDataSource src;
    // A source without a data set unbinds the grid from the one it had, which leaves no rows.
    grid->setDataSource(&src);
    EXPECT_EQ(grid->dataSet(), nullptr);
    EXPECT_EQ(grid->model()->rowCount(), 0);
    TADODataSet other;
    other.setRecordset(makeRows(7));
    // The grid follows its source: a change there rebinds it without any call on the grid.
    src.setDataSet(&other);
    EXPECT_EQ(grid->dataSet(), &other);
    EXPECT_EQ(grid->model()->rowCount(), 7);
    src.setDataSet(&ds);
    EXPECT_EQ(grid->model()->rowCount(), 50);
    grid->setDataSet(&other); // direct binding drops the source
    EXPECT_EQ(grid->dataSource(), nullptr);
    // The source no longer reaches this grid, so emptying it must leave the direct binding alone.
    src.setDataSet(nullptr);
    EXPECT_EQ(grid->dataSet(), &other);

    // Five columns of 40 need only 200 pixels, which leaves spare width to share out.
    for (auto* c : grid->columns().toList())
        c->setWidth(40);
    // Opted out of the sharing, so it must stay at 40 while others grow.
    cZtbh->setAutoFitColWidth(false);
    grid->setAutoFitColWidths(true);
    QApplication::processEvents();
    int total = 0;
    for (int i = 0; i < grid->columns().count(); ++i)
        total += grid->columnWidth(i);
    EXPECT_EQ(grid->columnWidth(cZtbh->index()), 40);
    EXPECT_GT(grid->columnWidth(cZy->index()), 40);
    EXPECT_LE(total, grid->viewport()->width());
    // Whole pixels cannot always be shared evenly, so up to one pixel per column may be left over.
    EXPECT_GE(total, grid->viewport()->width() - grid->columns().count());
    EXPECT_EQ(cZy->width(), 40); // the design width stays
}

TEST_F(GridTest, DrawnRowsCarryTheirRecordNumberAfterSortAndFilter)
{
    // Sorted only, filtered only, and both at once. In these cases a record number is the place in
    // the resulting order and no longer equals L_ZTBH throughout.
    struct Case {
        const char* sort;
        const char* filter;
    } cases[] = {{"L_ZTBH DESC", ""}, {"", "L_KMMS = 2"}, {"N_JE DESC", "L_KMMS <> 3"}};
    QMap<int, QString> drawn;
    grid->onDrawColumnCell.set([&](const QRect& r, TColumnEh* c, QPainter*, const TCellParams& p) {
        if (c == cZy) {
            drawn.insert(p.recNo, p.fieldValue(QStringLiteral("VC_ZY")).toString());
            // The rectangle is the one of that record's row in the view.
            EXPECT_EQ(grid->visualRect(grid->model()->index(p.recNo - 1, 1)).top(), r.top());
        }
    });
    for (const auto& k : cases) {
        ds.setSort(QString::fromLatin1(k.sort));
        ds.setFilter(QString::fromLatin1(k.filter));
        // The filter is switched on only where the case has one; an empty text turns it off.
        ds.setFiltered(*k.filter != 0);
        // A filter shortens the data set: L_KMMS = 2 leaves 13 of the 50 records, so the last of
        // them is taken. The other two cases have more than 20, and record 20 is current.
        ds.setRecNo(std::min(20, ds.recordCount()));
        QApplication::processEvents();
        // Drops what was painted while events ran, so the map holds only the cells drawn by the
        // grab.
        drawn.clear();
        grid->grab();
        ASSERT_FALSE(drawn.isEmpty()) << k.sort << k.filter;
        for (auto it = drawn.cbegin(); it != drawn.cend(); ++it)
            EXPECT_EQ(it.value(), cZy->displayText(it.key())) << k.sort << k.filter << it.key();
        const QString cur = ds.fieldValue(QStringLiteral("VC_ZY")).toString();
        // Also proves that the current record was drawn: a missing key would give an empty string,
        // which does not equal its text.
        EXPECT_EQ(drawn.value(ds.recNo()), cur) << k.sort << k.filter;
    }
    // The handler refers to the local map, while the grid lives on until TearDown, so it is taken
    // off before the map goes.
    grid->onDrawColumnCell.set(nullptr);
}

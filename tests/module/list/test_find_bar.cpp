// The list from the keyboard, beside its own keys: the find bar (Ctrl+F) narrowing the rows to a text
// of any shown column, stepping through them and giving every row back on Esc; Ctrl+A ticking all.
// Real server on SQLite with demo data.
#include "container_fixture.h"

#include "list/ListFindBar.h"
#include "list/ListStatusLine.h"
#include "list/vqCarryForward_List.h"
#include "typing.h"
#include <cfdata/dataset.h>
#include <cfui/Action.h>
#include <cfui/Grid.h>

#include <QLineEdit>
#include <QTest>

using namespace cflisttest;

namespace {

// Tests start with all account sets listed and the focus in the grid. Keys go through Key to
// whatever holds the focus at that moment, so a key that moves the focus decides where the next
// one lands.
class FindBarTest : public ContainerWindowTest {
protected:
    void SetUp() override
    {
        ContainerWindowTest::SetUp();
        window->resize(1100, 600);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        SelectFund(QStringLiteral("<全部>"));
        TActionList::runUpdatePass();
        // Key asserts that some widget has the focus, so the window is activated and the events
        // processed before the first key.
        window->activateWindow();
        Grid()->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
    }
    TDBGridEh* Grid() const { return Frame()->DBGridEh1; }
    TListFindBar* Bar() const { return Frame()->FindBar(); }
    void Key(int key, Qt::KeyboardModifiers mods = {})
    {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        QTest::keyClick(focus, Qt::Key(key), mods);
    }
    // Records of the whole list whose cells, as the grid shows them, hold text in a shown column.
    int ShownWith(const QString& text)
    {
        // Counts over the records the dataset holds now: the whole list before the bar narrows it,
        // only the remaining rows afterwards.
        TDataSet* ds = Frame()->DataSet();
        int n = 0;
        for (int r = 1; r <= ds->recordCount(); ++r)
            for (TColumnEh* c : TListFindBar::SearchedColumns(Frame()))
                if (c->displayText(r).contains(text, Qt::CaseInsensitive)) {
                    // A record counts once, however many of its columns hold the text.
                    ++n;
                    break;
                }
        return n;
    }
};

TEST_F(FindBarTest, TypingNarrowsToRowsWithTheTextInAnyShownColumn)
{
    const int all = Frame()->DataSet()->recordCount();
    ASSERT_GT(all, 20);
    // Captions of code columns count as shown (科目模式, 账套), letters ignore case.
    struct Case {
        const char* text;
        bool some;
    };
    const Case cases[] = {{"深交所", true}, {"非底级科目模式", true}, {"2_", true},       {"债券A", true},
                          {"债券a", true},  {"交易日", true},         {"无此文字", false}};
    // Worked out while the bar is still closed, as narrowing would change what ShownWith counts.
    // The keys keep their case, so 债券A and 债券a are two entries.
    QHash<QString, int> expected;
    for (const Case& c : cases)
        expected.insert(QString::fromUtf8(c.text), ShownWith(QString::fromUtf8(c.text)));
    EXPECT_EQ(expected.value(QStringLiteral("债券A")), expected.value(QStringLiteral("债券a")));

    Key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(Bar()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), Bar()->edit());
    EXPECT_FALSE(Frame()->acFind->isVisible()) << "the frame's own 查找 stays hidden";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        Bar()->edit()->clear();
        typeText(Bar()->edit(), text);
        const int want = expected.value(text);
        EXPECT_EQ(want > 0, c.some);
        // Fewer than the whole list, so each text must really have removed rows.
        EXPECT_LT(want, all);
        EXPECT_EQ(Frame()->DataSet()->recordCount(), want);
        EXPECT_EQ(Grid()->model()->rowCount(), want);
        EXPECT_EQ(Bar()->matchCount(), want);
        // Counted again on the narrowed list: if a row without the text were left, this would fall
        // below want.
        EXPECT_EQ(ShownWith(text), want) << "every row shown has the text";
        TActionList::runUpdatePass();
        EXPECT_TRUE(window->StatusLine->countsText().startsWith(QStringLiteral("共 %1 条").arg(want)))
            << window->StatusLine->countsText().toStdString();
        // The record stays current while it matches.
        EXPECT_EQ(Bar()->countText(), want ? QStringLiteral("第 %1 / %2 条").arg(Frame()->DataSet()->recNo()).arg(want)
                                           : QStringLiteral("无匹配"));
    }
    Bar()->edit()->clear();
    EXPECT_EQ(Frame()->DataSet()->recordCount(), all) << "no text, every row";
}

TEST_F(FindBarTest, EnterStepsThroughTheMatchesAndEscKeepsTheRecord)
{
    const int all = Frame()->DataSet()->recordCount();
    Key(Qt::Key_F, Qt::ControlModifier);
    typeText(Bar()->edit(), QStringLiteral("深交所"));
    const int n = Frame()->DataSet()->recordCount();
    // At least three matches are needed, as record 3 is made current further down.
    ASSERT_GT(n, 2);
    TDataSet* ds = Frame()->DataSet();
    EXPECT_EQ(ds->recNo(), 1);
    // Typing left record 1 current, so each Enter moves one on. With 3 matches the numbers run 2,
    // 3, then 1 again, Shift+Enter gives 3 and Up gives 2.
    for (int i = 2; i <= n; ++i) {
        Key(Qt::Key_Return);
        ASSERT_EQ(ds->recNo(), i);
    }
    Key(Qt::Key_Return);
    EXPECT_EQ(ds->recNo(), 1) << "after the last, the first again";
    Key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(ds->recNo(), n) << "Shift+Enter goes back";
    Key(Qt::Key_Up);
    EXPECT_EQ(ds->recNo(), n - 1);
    EXPECT_EQ(Bar()->countText(), QStringLiteral("第 %1 / %2 条").arg(n - 1).arg(n));

    // Keys that are the list's actions elsewhere edit the text here: no deletion, no new rule.
    BoxRecorder boxes(2);
    // From 深交所, End and Backspace leave 深交, then Home and Delete leave 交.
    Key(Qt::Key_End);
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Home);
    Key(Qt::Key_Delete);
    EXPECT_EQ(Bar()->text(), QStringLiteral("交"));
    Key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Bar()->edit()->selectedText(), QStringLiteral("交"));
    EXPECT_EQ(Frame()->SelectedCount(), 0) << "Ctrl+A in the text selects the text";
    EXPECT_TRUE(boxes.boxes.isEmpty());
    // The first character typed replaces the selection, so the bar holds 深交所 again and not 交深交所.
    Bar()->edit()->selectAll();
    typeText(Bar()->edit(), QStringLiteral("深交所"));
    ds->setRecNo(3);
    // The ID is kept and not the record number, because record 3 of the matches may have another
    // number in the full list.
    const QVariant kept = Frame()->GetCurrentNodeID();

    Key(Qt::Key_Escape);
    EXPECT_FALSE(Bar()->isVisible());
    EXPECT_EQ(ds->recordCount(), all);
    EXPECT_EQ(Frame()->GetCurrentNodeID(), kept);
    // A widget with a focus proxy hands the focus on, and focusWidget() then reports the proxy.
    EXPECT_EQ(QApplication::focusWidget(), Grid()->focusProxy() ? Grid()->focusProxy() : Grid());
    // Record numbers start at 1 and model rows at 0, so record 3 is row 2.
    EXPECT_EQ(Grid()->currentIndex().row(), ds->recNo() - 1);

    // Opened again: the last text, selected, narrows again; a reload keeps it narrowed.
    Key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(Bar()->edit()->selectedText(), QStringLiteral("深交所"));
    EXPECT_EQ(ds->recordCount(), n);
    Frame()->RefreshList();
    EXPECT_EQ(Frame()->DataSet()->recordCount(), n);
    Bar()->close();
}

TEST_F(FindBarTest, CtrlATicksEveryRowAsTheTitleClickDoes)
{
    // Replaces the fixture's choice of all sets by set 1, whose six rules give fixed numbers to
    // check.
    SelectFund(QStringLiteral("1"));
    Grid()->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(Frame()->DataSet()->recordCount(), 6);
    Frame()->DataSet()->setRecNo(2);
    // With one row ticked beforehand, a Ctrl+A that toggled each row would end at 5 and not 6.
    Key(Qt::Key_Space); // one ticked already
    ASSERT_EQ(Frame()->SelectedCount(), 1);
    Key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Frame()->SelectedCount(), 6);
    Key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Frame()->SelectedCount(), 6) << "all stay ticked";
    // Narrowed by the find bar: the rows shown.
    Key(Qt::Key_F, Qt::ControlModifier);
    typeText(Bar()->edit(), QStringLiteral("深交所"));
    const int shown = Frame()->DataSet()->recordCount();
    ASSERT_GT(shown, 0);
    // Some of the six ticked rows must be hidden now, or the last count could not tell shown rows
    // from all rows.
    ASSERT_LT(shown, 6);
    // The focus goes back to the grid first, since in the bar Ctrl+A would select the text.
    Grid()->setFocus(Qt::OtherFocusReason);
    Key(Qt::Key_A, Qt::ControlModifier);
    // Six rows were ticked before narrowing, so this also shows that rows hidden by the bar no
    // longer count as selected.
    EXPECT_EQ(Frame()->SelectedCount(), shown);
    Bar()->close();
}

} // namespace

// The filter dialog and the removal of failing records.
#include "listframe_fixture.h"

#include "common/BaseListFrame_Select.h"
#include "common/vqPubUtils.h"
#include <tuvolib/WaitForm.h>
#include <vqlib/CurrencyEdit.h>
#include <vqlib/vqComboBoxValue.h>
#include <vqlib/vqDateTime.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

// The first text is the operand of the filter, the second the record's value: "100", "100.5" with
// code "6" holds because 100.5 is greater than 100. An empty operand fails "begins with" and
// "contains" but passes "ends with". A code that is not known gives false, while "99" always
// holds.
TEST(FilterRules, MatchConditionTable)
{
    const struct {
        const char* a;
        const char* b;
        const char* op;
        bool date;
        bool result;
    } cases[] = {
        {"ABC", "xABCx", "4", false, true},
        {"ABC", "xabcx", "4", false, false}, // case-sensitive
        {" ABC ", "ABC", "0", false, true},  // blanks around both go
        {"ABC", "abc", "0", false, false},
        {"ABC", "abc", "1", false, true},
        {"AB", "ABC", "2", false, true},
        {"BC", "ABC", "2", false, false},
        {"BC", "ABC", "3", false, true},
        {"ABCD", "BCD", "3", false, false},
        {"X", "ABC", "5", false, true},
        {"B", "ABC", "5", false, false},
        {"", "ABC", "2", false, false}, // an empty text is found nowhere
        {"", "ABC", "4", false, false},
        {"", "ABC", "5", false, true},
        {"", "ABC", "3", false, true},
        {"", "", "0", false, true},
        {"100", "100.5", "6", false, true},
        {"100", "100", "6", false, false},
        {"100", "abc", "6", false, false},
        {"100", "", "7", false, false},
        {"100", "99", "7", false, true},
        {"1,000", "2000", "6", false, false}, // group separators do not convert
        {"anything", "anything else", "99", false, true},
        {"A", "A", "8", false, false},
        {"A", "A", "x", false, false},
        {"A", "A", "", false, false},
        {"2011-11-03", "2011-11-03", "0", true, true},
        {"2011-11-03", "2011-11-04", "6", true, true},
        {"2011-11-03", "2011-11-02", "7", true, true},
        {"", "2011-11-02", "0", true, false},
        {"", "", "0", true, true},
        {"2011-11-03", "2011-11-03", "0", false, true},
    };
    for (const auto& c : cases) {
        // The rows share one EXPECT line, so this trace is what tells which of them failed.
        SCOPED_TRACE(::testing::Message() << c.a << " | " << c.b << " | " << c.op << " | " << c.date);
        EXPECT_EQ(MatchCondition(QString::fromUtf8(c.a), QString::fromUtf8(c.b), c.op, c.date), c.result);
    }
}

// Captions are compared by the operator, but the stored keys come back, each closed by a
// semicolon. "Ends with 一天" fits both "一天" and "十一天", hence "1;11;".
TEST(FilterRules, PickListKeys)
{
    const QStringList picks{"一天", "两天", "十一天"}, keys{"1", "2", "11"};
    EXPECT_EQ(MatchPickListKeys(picks, keys, "一天", "0"), "1;");
    EXPECT_EQ(MatchPickListKeys(picks, keys, "一天", "3"), "1;11;");
    EXPECT_EQ(MatchPickListKeys(picks, keys, "天", "4"), "1;2;11;");
    // All three captions contain "天", so none is left and the result is empty, without a lone
    // semicolon.
    EXPECT_EQ(MatchPickListKeys(picks, keys, "天", "5"), "");
    EXPECT_EQ(MatchPickListKeys(picks, QStringList{"1"}, "天", "4"), "1;"); // shorter key list
    // The last semicolon closes a key and opens no empty one, whereas a leading semicolon does
    // give an empty first key.
    EXPECT_EQ(PickListKeysOf("1;11;"), (QStringList{"1", "11"}));
    EXPECT_EQ(PickListKeysOf(""), QStringList{});
    EXPECT_EQ(PickListKeysOf(";1;"), (QStringList{"", "1"}));
}

// The ten condition rows are there from the start and only hidden; adding a row shows the next one
// and enlarges the form.
TEST(FilterDialog, RowsEditorsAndGrowth)
{
    TSelectForm f;
    EXPECT_EQ(f.windowTitle(), "筛选条件设置");
    EXPECT_EQ(f.width(), 397);
    EXPECT_EQ(f.height(), 150);
    EXPECT_FALSE(f.PanelHead->isVisibleTo(&f));
    EXPECT_EQ(f.ToolButton1->text(), "新增筛选项");
    EXPECT_EQ(f.FRowCount, 1);
    for (int n = 1; n <= 10; ++n) {
        // Rows are 30 pixels apart: row 3 starts at 40 + 60 = 100.
        EXPECT_EQ(f.zd(n)->geometry(), QRect(22, 40 + 30 * (n - 1), 114, 21));
        EXPECT_EQ(f.tj(n)->geometry().left(), 150);
        EXPECT_EQ(f.Edit(n)->geometry().left(), 237);
        EXPECT_EQ(f.zd(n)->DropDownCount(), 16);
        EXPECT_EQ(f.cEdit(n)->DisplayFormat(), ",0.00;-,0.00");
        // The form is not shown yet, so isVisible would be false for every row; isVisibleTo tells
        // what will show together with the form.
        EXPECT_EQ(f.zd(n)->isVisibleTo(&f), n == 1);
        EXPECT_EQ(f.Edit(n)->isVisibleTo(&f), n == 1);
        EXPECT_FALSE(f.cEdit(n)->isVisibleTo(&f));
        EXPECT_FALSE(f.dEdit(n)->isVisibleTo(&f));
    }
    // One type for each entry of the field box, in the same order: index 1, "number", belongs to
    // N_JE. The type decides the operators and the editor of a row.
    const QStringList types{"string", "number", "date"};
    f.FFieldTypes = types;
    for (int n = 1; n <= 10; ++n) {
        f.zd(n)->AddItemValue("名称", "VC_NAME");
        f.zd(n)->AddItemValue("金额", "N_JE");
        f.zd(n)->AddItemValue("日期", "D_RQ");
        f.zd(n)->SetItemIndex(0);
    }
    f.SetupConditionRow(1);
    EXPECT_EQ(f.tj(1)->Items(), (QStringList{"", "等于", "不等于", "开头是", "结尾是", "包含", "不包含"}));
    // These values are the codes MatchCondition takes. The blank entry carries "99", so a row left
    // on it restricts nothing.
    EXPECT_EQ(f.tj(1)->Values(), (QStringList{"99", "0", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(f.tj(1)->Value(), "0");
    // Read back at the end, after the row has been a number row and a date row in between.
    f.Edit(1)->setText("kept");
    f.zd(1)->SetValue("N_JE"); // a pick in the field box sets the row up again
    EXPECT_EQ(f.tj(1)->Items(), (QStringList{"", "等于", "不等于", "大于", "小于"}));
    EXPECT_EQ(f.tj(1)->Value(), "0");
    EXPECT_FALSE(f.Edit(1)->isVisibleTo(&f));
    EXPECT_TRUE(f.cEdit(1)->isVisibleTo(&f));
    f.zd(1)->SetValue("D_RQ");
    EXPECT_TRUE(f.dEdit(1)->isVisibleTo(&f));
    EXPECT_FALSE(f.cEdit(1)->isVisibleTo(&f));
    EXPECT_TRUE(f.dEdit(1)->ShowCheckbox());
    EXPECT_TRUE(f.dEdit(1)->Checked());
    EXPECT_EQ(f.dEdit(1)->Date(), GetAccountDate());
    f.zd(1)->SetValue("VC_NAME");
    EXPECT_EQ(f.Edit(1)->text(), "kept"); // editors keep their contents

    f.show();
    const QPoint pos = f.pos();
    for (int click = 1; click <= 9; ++click)
        QTest::mouseClick(f.ToolButton1, Qt::LeftButton);
    // One row plus nine clicks reaches the limit of ten, which is why the button is disabled
    // below.
    EXPECT_EQ(f.FRowCount, 10);
    EXPECT_TRUE(f.zd(10)->isVisible());
    EXPECT_TRUE(f.Edit(10)->isVisible());
    EXPECT_EQ(f.zd(10)->ItemIndex(), 0);
    EXPECT_FALSE(f.ToolButton1->isEnabled());
    // The height becomes 150 + 270 = 420 while the top moves up by 135, half the growth, so the
    // form stays centred on the same height.
    EXPECT_EQ(f.height(), 150 + 9 * 30);
    EXPECT_EQ(f.pos().y(), pos.y() - 9 * 15);
    EXPECT_TRUE(f.zd(10)->geometry().bottom() < f.PanelFoot->geometry().top());
}

namespace {

// One condition as a user would enter it, with the operator given as its code and not as its
// caption.
struct TCond {
    const char* field; // field name chosen in the field box; "?" = a text matching no entry
    const char* op;
    QVariant value; // text for text rows, number for number rows, date (or Null = unticked) for date rows
};

// Reads by record number instead of stepping through the data set, so that a check of recNo
// afterwards still sees where the filter put the cursor.
QList<int> remainingBH(TTestFrame* f)
{
    QList<int> r;
    for (int i = 1; i <= f->ds->recordCount(); ++i)
        r << f->ds->fieldValueAt(i, f->ds->findField("L_BH").index()).toInt();
    return r;
}

} // namespace

// Each case starts from all ten records and a fresh dialog, which is filled in and applied without
// being shown. Limits are exclusive: "greater than 100" drops record 2 with exactly 100.0 and
// keeps record 8 with 100.25, and "less than 99" drops record 3. Record 5 has no amount and fits
// neither.
TEST_F(ListFrameTest, FilterConditions)
{
    // Conditions on the state compare the caption and not the stored number: "复核" as a whole keeps
    // the records with state 1.
    frame->SetVerifyEnabled(true); // the state column with its captions
    const struct {
        const char* what;
        QList<TCond> rows;
        QList<int> remaining;
    } cases[] = {
        {"contains is case-sensitive", {{"VC_NAME", "4", "ABC"}}, {1, 3, 7}},
        {"begins with", {{"VC_NAME", "2", "ABC"}}, {1, 7}},
        {"two rows combine", {{"L_ZTBH", "0", 1}, {"VC_NAME", "1", "abc"}}, {1, 3, 4, 5}},
        {"empty operator holds", {{"VC_NAME", "99", "zzz"}}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"greater than as numbers", {{"N_JE", "6", 100}}, {1, 4, 7, 8, 9}},
        {"less than", {{"N_JE", "7", 99}}, {6, 10}},
        {"unticked date equals empty", {{"D_RQ", "0", QVariant()}}, {4}},
        {"date equals", {{"D_RQ", "0", QDate(2011, 11, 5)}}, {5}},
        {"date after", {{"D_RQ", "6", QDate(2011, 11, 8)}}, {9, 10}},
        {"state caption equals", {{"state", "0", "复核"}}, {2, 7, 8, 10}},
        {"state caption contains", {{"state", "4", "复核"}}, {1, 2, 7, 8, 9, 10}},
        {"lookup keys 1 and 11", {{"L_TS", "0", "一天"}}, {1, 3, 6, 9}},
        {"empty text contains", {{"VC_NAME", "4", ""}}, {}},
        {"empty text ends with", {{"VC_NAME", "3", ""}}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"field box matching nothing holds", {{"?", "0", "x"}, {"L_BH", "6", 8}}, {9, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Load();
        TSelectForm form;
        // The list returned here belongs to this form and has to be handed back together with it
        // to ApplyFindConditions.
        const QList<int> map = frame->FillFindForm(form);
        ASSERT_FALSE(map.isEmpty());
        form.SetupConditionRow(1);
        for (int n = 1; n <= c.rows.size(); ++n) {
            // A new form already has its first row; only the further ones need the button.
            if (n > 1)
                form.ToolButton1Click();
            const TCond& r = c.rows[n - 1];
            if (QByteArray(r.field) == "?") {
                // The box takes free text only in this style. The row then restricts nothing, and
                // L_BH greater than 8 alone leaves 9 and 10.
                form.zd(n)->SetStyle(TComboStyle::csDropDown);
                form.zd(n)->setEditText("不存在的列");
            } else {
                form.zd(n)->SetValue(r.field);
            }
            // Set after the field, because a pick in the field box sets the row up again and puts
            // the operator back to "0".
            form.tj(n)->SetValue(r.op);
            const QString type = form.RowType(n);
            if (type == "number")
                form.cEdit(n)->SetValue(r.value.toDouble());
            else if (type == "date")
                form.dEdit(n)->SetVariantValue(r.value);
            else
                form.Edit(n)->setText(r.value.toString());
        }
        frame->ApplyFindConditions(form, map);
        EXPECT_EQ(remainingBH(frame), c.remaining);
        // An empty result has no first record to stand on.
        if (!c.remaining.isEmpty()) {
            EXPECT_EQ(frame->ds->recNo(), 1);
        }
    }
}

TEST_F(ListFrameTest, FindActionRunsTheDialog)
{
    Load();
    // The history is compared as a whole further down, so messages of earlier runs must be gone.
    ClearWaitFormHistory();
    // Ctrl+F opens the dialog; the user picks the name column, "包含", types ABC and presses OK.
    QTimer::singleShot(0, [] {
        // Runs inside the dialog's own event loop: the timer is armed before the key click, and
        // that click returns only when the dialog is closed.
        auto* f = qobject_cast<TSelectForm*>(QApplication::activeModalWidget());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->zd(1)->Items(), (QStringList{"账套", "编号", "名称", "金额", "日期", "天数"}));
        f->zd(1)->SetValue("VC_NAME");
        f->tj(1)->SetValue("4");
        f->Edit(1)->setFocus();
        QTest::keyClicks(f->Edit(1), "ABC");
        QTest::mouseClick(f->BBtnOK, Qt::LeftButton);
    });
    frame->DBGridEh1->setFocus();
    QTest::keyClick(frame->DBGridEh1, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(remainingBH(frame), (QList<int>{1, 3, 7}));
    EXPECT_EQ(WaitFormHistory(), (QStringList{"正在努力为您筛选数据，请稍候...", "筛选数据成功"}));
    EXPECT_FALSE(WaitFormShowing());
    EXPECT_FALSE(frame->ds->controlsDisabled());

    // Cancel leaves the data as it is.
    QTimer::singleShot(0, [] {
        auto* f = qobject_cast<TSelectForm*>(QApplication::activeModalWidget());
        ASSERT_NE(f, nullptr);
        f->tj(1)->SetValue("4");
        f->Edit(1)->setText("没有");
        QTest::keyClick(f, Qt::Key_Escape);
    });
    frame->acFind->execute();
    EXPECT_EQ(remainingBH(frame), (QList<int>{1, 3, 7}));

    // A reload brings everything back.
    QTest::keyClick(frame->DBGridEh1, Qt::Key_F5);
    EXPECT_EQ(frame->ds->recordCount(), 10);

    // No eligible column: no dialog at all.
    for (TColumnEh* c : frame->DBGridEh1->columns().toList())
        c->setFieldName("X_" + c->fieldName());
    // Should a dialog open after all, the timer notes it and closes it, so that the test fails
    // instead of waiting for a user.
    bool opened = false;
    QTimer::singleShot(0, [&] {
        if (auto* f = QApplication::activeModalWidget()) {
            opened = true;
            f->close();
        }
    });
    frame->acFind->execute();
    // With no dialog there was no event loop to fire the timer. It has to fire before the check,
    // and before the local it refers to goes out of scope.
    QApplication::processEvents();
    EXPECT_FALSE(opened);
    frame->SetFindEnabled(false);
    // The enabled state is worked out in the update pass, which is run by hand here.
    TActionList::runUpdatePass();
    EXPECT_FALSE(frame->acFind->isEnabled());
}

// Value combo boxes: the caption/code contract, change notifications and read-only input blocking.
#include "common/vqComboBoxValueEn.h"
#include <vqlib/vqComboBoxValue.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Captions and codes pair up by position. Between them the two lists cover three awkward rows: row
// 1 has an empty code, and rows 2 and 3 share "03". Many expected indexes below depend on this
// order.
const QStringList kItems{QStringLiteral("Abc"), QStringLiteral("乙"), QStringLiteral("丙"), QStringLiteral("丁")};
const QStringList kValues{QStringLiteral("01"), QString(), QStringLiteral("03"), QStringLiteral("03")};

// A template because the tests fill both TvqComboBoxValue and TvqComboBoxValueW, and it needs only
// the two setters.
template <class Box> void fill(Box& b)
{
    b.SetItems(kItems);
    b.SetValues(kValues);
}

struct SetValueCase {
    const char* name;
    // Index selected before the call, with -1 for no selection.
    int start;
    QString code;
    int index;   // expected selection
    int changes; // expected Change() count
};

// The bool picks the style, so every case must give the same result with an edit field and with a
// plain list.
class SetValueTable : public ::testing::TestWithParam<std::tuple<SetValueCase, bool>> {};

TEST_P(SetValueTable, SelectsByCodeAndNotifiesOnlyOnChange)
{
    const auto& [c, editable] = GetParam();
    TvqComboBoxValue box;
    box.SetStyle(editable ? TComboStyle::csDropDown : TComboStyle::csDropDownList);
    fill(box);
    // The starting index is set before the spy is attached, so the count covers SetValue alone.
    box.SetItemIndex(c.start);
    QSignalSpy spy(&box, &TvqValueComboBase::Change);
    box.SetValue(c.code);
    EXPECT_EQ(box.ItemIndex(), c.index) << c.name;
    EXPECT_EQ(spy.count(), c.changes) << c.name;
    // QStringList::at() needs a valid index, so the cases that end without a selection skip the
    // caption check.
    if (c.index >= 0) {
        EXPECT_EQ(box.Text(), kItems.at(c.index)) << c.name;
    }
}

// Two pairs of rows pin down the lookup order. "03" from -1 lands on row 2, the first match, but
// from row 3 it stays there, so the current row has to be preferred over an earlier duplicate. "乙"
// is found by its caption because row 1 has no code, yet an empty code must clear the selection
// instead of matching that same row.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetValueTable,
    ::testing::Combine(::testing::Values(SetValueCase{"select", -1, "01", 0, 1},
                                         SetValueCase{"already selected", 0, "01", 0, 0},
                                         SetValueCase{"not listed clears", 0, "99", -1, 1},
                                         SetValueCase{"not listed, nothing selected", -1, "99", -1, 0},
                                         SetValueCase{"caption of an item without code", -1, "乙", 1, 1},
                                         SetValueCase{"duplicate code takes the first", -1, "03", 2, 1},
                                         SetValueCase{"duplicate code keeps the second", 3, "03", 3, 0},
                                         SetValueCase{"empty code clears", 0, "", -1, 1}),
                       ::testing::Bool()));

TEST(ValueCombo, RefillingKeepsTheShownCaptionWhileOffered)
{
    // The box is expected to follow the caption, not the index or the code: "Abc" moves from row 0
    // to row 1 and its value turns from "01" into "1". The match is exact, so "abc" is dropped
    // although "Abc" is on offer.
    struct {
        const char* name;
        bool editable;
        QString shown; // chosen item (or typed text)
        QStringList captions;
        QStringList codes;
        int index;
        QString text;
        QString value;
    } cases[] = {
        {"same list", false, "丙", kItems, kValues, 2, "丙", "03"},
        {"other order, other code", true, "Abc", {"丙", "Abc"}, {"3", "1"}, 1, "Abc", "1"},
        {"no longer offered", false, "丙", {"Abc"}, {"01"}, -1, "", ""},
        {"typed text not offered", true, "xy", kItems, kValues, -1, "", ""},
        {"only in other letter case", true, "abc", kItems, kValues, -1, "", ""},
        {"emptied", true, "Abc", {}, {}, -1, "", ""},
    };
    for (const auto& c : cases) {
        TvqComboBoxValue box;
        box.SetStyle(c.editable ? TComboStyle::csDropDown : TComboStyle::csDropDownList);
        fill(box);
        box.SetText(c.shown);
        // Attached after the first fill and the choice, so it sees just the refill, which has to
        // stay silent even when the selection is lost.
        QSignalSpy spy(&box, &TvqValueComboBase::Change);
        box.SetItems(c.captions);
        box.SetValues(c.codes);
        EXPECT_EQ(box.ItemIndex(), c.index) << c.name;
        EXPECT_EQ(box.Text(), c.text) << c.name;
        EXPECT_EQ(box.Value(), c.value) << c.name;
        EXPECT_EQ(spy.count(), 0) << c.name;
    }
}

TEST(ValueCombo, ItemValueFallsBackToCaption)
{
    TvqComboBoxValueW box;
    fill(box);
    EXPECT_EQ(box.ItemValue(0), "01");
    EXPECT_EQ(box.ItemValue(1), QStringLiteral("乙")); // empty code
    EXPECT_EQ(box.ItemValue(4), "");                   // no such item
    // Replaces the codes only. Four captions now face one code, so row 2 lies past the end of the
    // code list and must still yield its caption.
    box.SetValues({QStringLiteral("01")});
    EXPECT_EQ(box.ItemValue(2), QStringLiteral("丙")); // no entry at all
}

TEST(ValueCombo, GetValueOfTheEditField)
{
    // Here the typed text is looked up without regard to letter case, so "ABC" gives "01". "乙"
    // gives an empty string: unlike ItemValue(1), Value() does not fall back to the caption.
    struct {
        QString text;
        QString value;
    } cases[] = {{"Abc", "01"}, {"ABC", "01"}, {"丙", "03"}, {"zzz", ""}, {"", ""}, {"乙", ""}};
    TvqComboBoxValue box;
    box.SetStyle(TComboStyle::csDropDown);
    // One box serves all the cases, so each SetText must fully replace what the previous case left
    // behind.
    fill(box);
    for (const auto& c : cases) {
        box.SetText(c.text);
        EXPECT_EQ(box.Value(), c.value) << c.text.toStdString();
    }
}

TEST(ValueCombo, IndexAloneRaisesNoChangeAndListsStayParallel)
{
    TvqComboBoxValue box;
    QSignalSpy spy(&box, &TvqValueComboBase::Change);
    box.AddItemValue(QStringLiteral("交易日"), "0");
    box.AddItemValue(QStringLiteral("自然日"), "1");
    EXPECT_EQ(box.ItemIndex(), -1); // filling selects nothing
    box.SetItemIndex(1);
    EXPECT_EQ(box.Value(), "1");
    EXPECT_EQ(spy.count(), 0);
    // No test code sets this, so 16 is the default of the box itself.
    EXPECT_EQ(box.DropDownCount(), 16);
    // Clear must empty the codes along with the captions, or items added later would be paired
    // with stale codes.
    box.Clear();
    EXPECT_EQ(box.Count(), 0);
    EXPECT_TRUE(box.Values().isEmpty());
}

TEST(ValueCombo, UserChoosingTheSecondDuplicateKeepsIt)
{
    QWidget top;
    auto* box = new TvqComboBoxValue(&top);
    fill(*box);
    top.show();
    box->SetItemIndex(2);
    box->setFocus();
    QSignalSpy spy(box, &TvqValueComboBase::Change);
    // Moves from row 2 to row 3, both with code "03". Choosing again by code would jump back to
    // row 2, and comparing codes would miss the change, yet one notification is expected.
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(box->ItemIndex(), 3);
    EXPECT_EQ(box->Value(), "03");
    EXPECT_EQ(spy.count(), 1);
}

// Records the keys that reach the parent after the box let them pass.
class KeySink : public QWidget {
public:
    QList<QKeyCombination> keys;

protected:
    // Qt offers a key event to the parent widget when the child ignores it, so an entry here means
    // the box let the key pass. The base class is not called, so the key has no further effect
    // through this handler.
    void keyPressEvent(QKeyEvent* e) override { keys << e->keyCombination(); }
};

TEST(ValueCombo, ReadOnlyListBoxBlocksMouseAndKeys)
{
    KeySink top;
    auto* box = new TvqComboBoxValue(&top);
    auto* other = new QLineEdit(&top);
    // Moved down so that it does not cover the box, which receives the clicks at its centre.
    other->move(0, 40);
    fill(*box);
    box->SetItemIndex(0);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    // Focus is parked on the other field first, which makes the later check that the click did not
    // take it meaningful.
    other->setFocus();
    box->SetReadOnly(true);
    QSignalSpy spy(box, &TvqValueComboBase::Change);

    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(box->view()->isVisible());
    EXPECT_FALSE(box->hasFocus()) << "a click must not focus a read-only box";
    QTest::mouseDClick(box, Qt::LeftButton);
    EXPECT_FALSE(box->view()->isVisible());

    box->setFocus(); // reached by code or Tab
    // Keys that would normally move the selection, open the list or search by letter. Row 0 is
    // current, so a Down, End or Page Down that got through would show up as another index.
    for (Qt::Key k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_PageDown, Qt::Key_F4, Qt::Key_B})
        QTest::keyClick(box, k);
    QTest::keyClick(box, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(box->ItemIndex(), 0);
    EXPECT_FALSE(box->view()->isVisible());
    EXPECT_EQ(spy.count(), 0);

    QTest::keyClick(box, Qt::Key_F4, Qt::AltModifier);
    // The sink has been recording since the start, so a size of 1 also proves that none of the
    // blocked keys above reached the parent.
    ASSERT_EQ(top.keys.size(), 1) << "Alt+F4 must reach the window";
    EXPECT_EQ(top.keys.first(), QKeyCombination(Qt::AltModifier, Qt::Key_F4));

    box->SetReadOnly(false);
    // Counter-check: without it, the earlier click checks would also pass if the clicks simply
    // missed the box.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(box->view()->isVisible()) << "the same click opens the list when editable";
    box->hidePopup();
}

TEST(ValueCombo, ReadOnlyEditFieldLetsCopyAndCaretKeysThrough)
{
    KeySink top;
    auto* box = new TvqComboBoxValue(&top);
    box->SetStyle(TComboStyle::csDropDown);
    fill(*box);
    box->SetValue("01");
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    box->SetReadOnly(true);
    box->setFocus();
    QLineEdit* le = box->lineEdit();
    QSignalSpy spy(box, &TvqValueComboBase::Change);

    // Caret movement is followed on "Abc": Home gives 0, End gives 3, the text length, and
    // Shift+Home then selects all three characters for the copy below.
    QTest::keyClick(box, Qt::Key_Home);
    EXPECT_EQ(le->cursorPosition(), 0);
    QTest::keyClick(box, Qt::Key_End);
    EXPECT_EQ(le->cursorPosition(), 3);
    QTest::keyClick(box, Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(le->selectedText(), "Abc");
    // A known different text, so that finding "Abc" afterwards proves that the copy really took
    // place.
    QApplication::clipboard()->setText("before");
    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "Abc");

    QTest::keyClicks(box, "xy");
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box->Text(), "Abc");
    EXPECT_EQ(box->ItemIndex(), 0);
    EXPECT_EQ(spy.count(), 0);
    QTest::keyClick(box, Qt::Key_F4, Qt::AltModifier);
    // Counts this one combination rather than the whole list, so other keys passed on to the
    // parent do not matter here.
    EXPECT_EQ(top.keys.count(QKeyCombination(Qt::AltModifier, Qt::Key_F4)), 1);
}

TEST(ValueCombo, TypingIntoTheEditFieldNotifies)
{
    QWidget top;
    auto* box = new TvqComboBoxValue(&top);
    box->SetStyle(TComboStyle::csDropDown);
    // Completion could add characters to the typed text, so it is turned off to have the field
    // hold exactly what was typed.
    box->SetAutoComplete(false);
    fill(*box);
    top.show();
    box->setFocus();
    QSignalSpy spy(box, &TvqValueComboBase::Change);
    QTest::keyClicks(box, "abc");
    // One notification per keystroke. The resulting "abc" matches "Abc" regardless of case, hence
    // the value "01" below.
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(box->Value(), "01");
    // An editable QComboBox can insert the typed text as a new item on Return, which would leave a
    // caption without a code.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(box->Count(), 4) << "Enter must not add the text as an item";
}

TEST(ValueCombo, DropDownAutoWidthFitsTheLongestCaption)
{
    QWidget top;
    auto* box = new TvqComboBoxValue(&top);
    // Much narrower than the caption, so a list that merely took the width of the box would fail.
    box->resize(60, 22);
    const QString longCaption = QStringLiteral("非底级科目模式-按券商科目对应自动结转");
    box->AddItemValue(longCaption, "3");
    box->SetDropDownAutoWidth(true);
    top.show();
    box->showPopup();
    EXPECT_GE(box->view()->width(), QFontMetrics(box->font()).horizontalAdvance(longCaption) + 10);
    box->hidePopup();
}

TEST(CheckCombo, ValueIsTheCheckedCodes)
{
    QWidget top;
    auto* box = new TvqCheckComboBox(&top);
    box->AddItemValue("A", "1");
    box->AddItemValue("B", "2");
    box->AddItemValue("C", "3");
    top.show();
    QSignalSpy spy(box, &TvqValueComboBase::Change);
    box->SetValue("3,1");
    // Codes come back in item order, not in the order given, so "3,1" reads as "1,3" and the next
    // call counts as the same set.
    EXPECT_EQ(box->Value(), "1,3");
    EXPECT_EQ(spy.count(), 1);
    box->SetValue("1,3");
    EXPECT_EQ(spy.count(), 1) << "same set: no notification";
    box->showPopup();
    QAbstractItemView* v = box->view();
    // visualRect() is relative to the viewport, so the click goes there and not to the view. It
    // ticks row "B", adding "2" between the two codes already checked.
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, v->visualRect(v->model()->index(1, 0)).center());
    EXPECT_TRUE(v->isVisible()) << "the list stays open while ticking";
    EXPECT_EQ(box->Value(), "1,2,3");
    EXPECT_EQ(spy.count(), 2);
    box->hidePopup();
    box->SetReadOnly(true);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(v->isVisible());
}

} // namespace

namespace {

// A dialog whose handler must never run once its own part is gone.
class TOwnerDialog : public QDialog {
public:
    // A child of the dialog, so the QWidget destructor deletes it after ~TOwnerDialog has
    // finished. A notification sent at that moment would reach a half-destroyed dialog.
    TvqComboBoxValue* box = new TvqComboBoxValue(this);
    QLineEdit* other = new QLineEdit(this);
    bool alive = true;
    // Points to a counter outside the dialog, so the result can still be read after the dialog is
    // deleted.
    int* lateCalls;
    int calls = 0;
    explicit TOwnerDialog(int* late) : lateCalls(late)
    {
        box->SetStyle(TComboStyle::csDropDown);
        fill(*box);
        other->move(0, 40);
        // Connected after the fill, so calls counts only what happens later.
        connect(box, &TvqValueComboBase::Change, this, [this] {
            ++calls;
            if (!alive)
                ++*lateCalls;
        });
    }
    // Runs before the child widgets are deleted, so any handler call from then on is counted as
    // late.
    ~TOwnerDialog() override { alive = false; }
};

TEST(ValueCombo, LeavingTheFieldNotifiesButAClosingWindowDoesNot)
{
    // The text names item 0 while item 2 is current: losing the focus makes Qt choose item 0.
    enum How { LeaveField, DeleteShown, HideThenDelete, DeleteBox };
    for (const How how : {LeaveField, DeleteShown, HideThenDelete, DeleteBox}) {
        int late = 0;
        auto* d = new TOwnerDialog(&late);
        d->show();
        // Keyboard focus moves only within the active window, and without it the focus change
        // under test would not happen.
        QApplication::setActiveWindow(d);
        ASSERT_TRUE(QTest::qWaitForWindowActive(d));
        d->box->setFocus();
        d->box->SetItemIndex(2);
        // Writes to the line edit directly, bypassing SetText, so the text and the current index
        // disagree: "Abc" is shown while row 2 stays current.
        d->box->lineEdit()->setText(QStringLiteral("Abc"));
        switch (how) {
        case LeaveField:
            d->other->setFocus();
            EXPECT_EQ(d->box->ItemIndex(), 0);
            EXPECT_EQ(d->calls, 1) << "the user's leaving the field is a choice";
            break;
        case HideThenDelete:
            d->hide();
            break;
        case DeleteBox:
            // Deleting a child removes it from its parent, so the later delete of the dialog does
            // not free it twice. The box still has the focus and the mismatched text at this
            // point.
            delete d->box;
            EXPECT_EQ(d->calls, 0) << "a box being destroyed notifies nobody";
            break;
        case DeleteShown:
            break;
        }
        delete d;
        EXPECT_EQ(late, 0) << "case " << how;
    }
}

// Drop-down rows have room around their text and do not touch, whatever the designed item height.
TEST(ValueComboPopup, RowsHaveRoomAboveTheFontHeight)
{
    // With a font height of 16, for example, the minimum row height is 20, 20 and 40: the font
    // decides for 0 and 12, the designed height for 40.
    for (int designed : {0, 12, 40}) {
        SCOPED_TRACE(designed);
        TvqComboBoxValue box;
        box.SetStyle(TComboStyle::csDropDownList);
        fill(box);
        box.SetItemHeight(designed);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        box.showPopup();
        // Lets pending layout and show events run before the row rectangles are measured.
        QApplication::processEvents();
        QAbstractItemView* v = box.view();
        const QRect first = v->visualRect(v->model()->index(0, 0));
        const QRect second = v->visualRect(v->model()->index(1, 0));
        const int font = v->fontMetrics().height();
        EXPECT_GE(first.height(), std::max(designed, font + 4));
        // QRect::bottom() is the last pixel row inside the rectangle: a row at 0 with height 20
        // ends at 19, so the next must start at 20 or lower.
        EXPECT_GT(second.top(), first.bottom()) << "rows do not overlap";
        box.hidePopup();
    }
}

} // namespace

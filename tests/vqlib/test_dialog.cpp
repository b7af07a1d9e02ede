// The base dialog: layout, tab order, Enter and the character filter, read-only marking, FillControls.
#include "common/Base_DlgForm.h"
#include "common/vqComboBoxValueEn.h"
#include <tuvolib/vqComboBook.h>
#include <vqlib/CurrencyEdit.h>
#include <vqlib/vqComboBoxValue.h>
#include <vqlib/vqDateTime.h>
#include <vqlib/vqMsgBox.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// A derived dialog built the way a .ui form builds it: controls at absolute positions, then FormCreate.
class TTestDialog : public TBaseDialogForm {
public:
    // The child geometry and the final size are set before FormCreate, so it finds a finished
    // form, as the tests on positions and tab order expect. Key preview is switched after it, so
    // the caller's choice holds whatever FormCreate sets.
    explicit TTestDialog(bool keyPreview = true)
    {
        setObjectName("TTestDialog");
        // Created out of position order on purpose.
        memo = make<QPlainTextEdit>("memo", 88, 120, 165, 25);
        // QPlainTextEdit takes Tab as text by default. Without this the tab walk would stop in the
        // memo.
        memo->setTabChangesFocus(true);
        cbB = make<TvqComboBoxValue>("cbB", 325, 56, 165, 21);
        edtA = make<QLineEdit>("edtA", 88, 56, 165, 21);
        cEdit = make<TCurrencyEdit>("cEdit", 88, 89, 165, 21);
        dEdit = make<TvqfDateTimePicker>("dEdit", 325, 89, 165, 21);
        grp = make<QGroupBox>("grp", 88, 160, 200, 60);
        // The parent is the group box, so its coordinates are relative to that: (10, 20) in a box
        // at (88, 160) is (98, 180) in the dialog. It also serves as the nested control that must
        // be found inside a container.
        inner = new QLineEdit(grp);
        inner->setObjectName("inner");
        inner->setGeometry(10, 20, 100, 21);
        speed = make<QToolButton>("speed", 490, 184, 20, 21);
        label = make<QLabel>("label", 20, 56, 60, 14);
        wBox = make<TvqComboBoxValueW>("wBox", 325, 120, 165, 21);
        // The layout test computes its expected rectangles from this size, so change both
        // together.
        resize(545, 369);
        setWindowTitle("test");
        FormCreate();
        SetKeyPreview(keyPreview);
    }
    // Creates a child at a position relative to the dialog. The dialog owns it through the Qt
    // parent, so nothing here is deleted by hand. The object name matters, since the tab order
    // test reads it back.
    template <class W> W* make(const char* name, int x, int y, int w, int h)
    {
        auto* c = new W(this);
        c->setObjectName(name);
        c->setGeometry(x, y, w, h);
        return c;
    }
    // These pointers are borrowed from the Qt parent tree and are valid as long as the dialog
    // lives.
    QPlainTextEdit* memo;
    TvqComboBoxValue* cbB;
    QLineEdit* edtA;
    TCurrencyEdit* cEdit;
    TvqfDateTimePicker* dEdit;
    QGroupBox* grp;
    QLineEdit* inner;
    QToolButton* speed;
    QLabel* label;
    TvqComboBoxValueW* wBox;
};

// Shows the window and waits until it is active, because keyboard focus is reported only for the
// active window. ASSERT_TRUE needs a function returning void, and on failure it leaves this
// helper, not the calling test.
void showActive(QWidget& w)
{
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

TEST(BaseDialog, LayoutFollowsTheSizeAndCarriesThePicture)
{
    TTestDialog d;
    EXPECT_EQ(d.objectName(), "TTestDialog");
    EXPECT_EQ(d.PanelHead->geometry(), QRect(0, 0, 545, 25));
    // The footer sticks to the bottom: 369 - 41 puts its top at 328.
    EXPECT_EQ(d.PanelFoot->geometry(), QRect(0, 369 - 41, 545, 41));
    // Both buttons are shifted by the same 116, so their distance stays 326 - 222 = 104.
    EXPECT_EQ(d.BBtnOK->geometry(), QRect(222 + 116, 8, 85, 25)) << "anchored to the right edge";
    EXPECT_EQ(d.BBtnCancel->geometry(), QRect(326 + 116, 8, 85, 25));
    EXPECT_EQ(d.BBtnOK->text(), QStringLiteral("确定"));
    EXPECT_EQ(d.BBtnCancel->text(), QStringLiteral("取消"));
    // The header is 25 high, so a line of height 1 at y = 24 fills its last row.
    EXPECT_EQ(d.lblSubTitleBottomLine->geometry(), QRect(0, 24, 545, 1));
    // The pixmap keeps its own 48 by 47 size although the label showing it is smaller.
    EXPECT_EQ(d.ImageTool->pixmap().size(), QSize(48, 47));
    EXPECT_EQ(d.ImageTool->geometry(), QRect(10, 3, 40, 32));
    // Both flags count: QDialog lets Enter press a default button, and push buttons in a dialog
    // are autoDefault unless told otherwise. Either would compete with Enter as a step to the next
    // field.
    EXPECT_FALSE(d.BBtnOK->isDefault());
    EXPECT_FALSE(d.BBtnOK->autoDefault());
}

// The walk goes by rows from top to bottom and from left to right within a row: y = 56 gives edtA
// and cbB, y = 89 gives cEdit and dEdit, y = 120 gives memo and wBox. Then come the group box
// content and the footer. The memo is created first, so creation order would fail here.
TEST(BaseDialog, TabOrderByPosition)
{
    TTestDialog d;
    showActive(d);
    d.edtA->setFocus();
    QStringList seen{QApplication::focusWidget()->objectName()};
    // There are nine stops, so nine Tabs lead back to edtA and prove that the order is a closed
    // ring.
    for (int i = 0; i < 9; ++i) {
        // The key goes to the widget that holds the focus at that moment, since the target changes
        // with each step.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget()->objectName();
    }
    const QStringList expected{"edtA", "cbB",   "cEdit",  "dEdit",      "memo",
                               "wBox", "inner", "BBtnOK", "BBtnCancel", "edtA"};
    // Joined into one string, a failure prints both orders in readable form.
    EXPECT_EQ(seen.join(",").toStdString(), expected.join(",").toStdString())
        << "Tab leaves the date picker and the memo";
}

TEST(BaseDialog, EnterMovesOnExceptInAMemo)
{
    TTestDialog d;
    showActive(d);
    d.edtA->setFocus();
    // Enter acts like Tab here: cbB is the next stop in the same row.
    QTest::keyClick(d.edtA, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), d.cbB);
    EXPECT_TRUE(d.isVisible()) << "Enter never closes the dialog";
    // The memo keeps Enter for itself as a line break, so the focus must still be there after it.
    d.memo->setFocus();
    QTest::keyClicks(d.memo, "a");
    QTest::keyClick(d.memo, Qt::Key_Return);
    QTest::keyClicks(d.memo, "b");
    EXPECT_EQ(QApplication::focusWidget(), d.memo);
    EXPECT_EQ(d.memo->toPlainText(), "a\nb");

    // A focused button is pressed, not left.
    QSignalSpy ok(d.BBtnOK, &QPushButton::clicked);
    // The spy is already connected at this point, so exactly one click is counted for the key
    // press.
    d.BBtnOK->setFocus();
    QTest::keyClick(d.BBtnOK, Qt::Key_Return);
    EXPECT_EQ(ok.count(), 1);
    EXPECT_EQ(QApplication::focusWidget(), d.BBtnOK);
    d.BBtnCancel->setFocus();
    // Key_Enter is the key on the numeric pad, while Key_Return above is the main one. Both have
    // to press a focused button. A new dialog's result is already Rejected, so the hidden window
    // is the stronger sign that Cancel worked.
    QTest::keyClick(d.BBtnCancel, Qt::Key_Enter);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(d.isVisible());
}

TEST(BaseDialog, EnterInAWindowWithoutDialogBorderDoesNothingSpecial)
{
    TTestDialog d;
    // Changing the flags of a visible window hides it, so this comes before showing. With plain
    // Qt::Window the form is no dialog window any more, and Enter leaves the focus where it is.
    d.setWindowFlags(Qt::Window);
    showActive(d);
    d.edtA->setFocus();
    QTest::keyClick(d.edtA, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), d.edtA);
}

// The characters < > & ' and " are filtered from typed keys in line edits, also in one nested in a
// group box. The combo box and the memo receive them unchanged.
TEST(BaseDialog, XmlSpecialCharactersAreDroppedOnlyInPlainEdits)
{
    TTestDialog d;
    // The box must be editable to accept typing, and completion is off so that it cannot add text
    // of its own.
    d.cbB->SetStyle(TComboStyle::csDropDown);
    d.cbB->SetAutoComplete(false);
    showActive(d);
    const QString typed = "a<b\"c&d'e>f";
    struct {
        QWidget* w;
        QString expected;
    } cases[] = {{d.edtA, "abcdef"}, {d.inner, "abcdef"}, {d.cbB, typed}, {d.memo, typed}};
    for (const auto& c : cases) {
        c.w->setFocus();
        QTest::keyClicks(c.w, typed);
    }
    // The texts are read one by one because the control classes have different accessors for them.
    EXPECT_EQ(d.edtA->text(), "abcdef");
    EXPECT_EQ(d.inner->text(), "abcdef");
    EXPECT_EQ(d.cbB->Text(), typed);
    EXPECT_EQ(d.memo->toPlainText(), typed);

    // A second dialog with key preview off shows that the filter hangs on that switch and not on
    // the edit itself.
    TTestDialog noPreview(false);
    showActive(noPreview);
    noPreview.edtA->setFocus();
    QTest::keyClicks(noPreview.edtA, typed);
    EXPECT_EQ(noPreview.edtA->text(), typed) << "without key preview the rules do not apply";
}

TEST(BaseDialog, ReadOnlyMarking)
{
    TTestDialog d;
    // Read before the marking, so that the last part can check that the original colour comes
    // back, whatever the style uses.
    const QColor white = QApplication::palette(d.edtA).color(QPalette::Base);
    TBaseDialogForm::SetControlsReadOnly({d.edtA, d.cbB, d.cEdit, d.PanelFoot, d.speed}, true);
    EXPECT_TRUE(d.edtA->isReadOnly());
    // A read-only edit drops out of the tab walk. The bit is tested alone, since the policy may
    // still contain others.
    EXPECT_FALSE(d.edtA->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(d.edtA->palette().color(QPalette::Base), QColor(0xF0F0F0));
    EXPECT_TRUE(d.cbB->ReadOnly());
    EXPECT_EQ(d.cbB->palette().color(QPalette::Base), QColor(0xF0F0F0));
    EXPECT_TRUE(d.cEdit->isReadOnly());
    EXPECT_NE(d.PanelFoot->palette().color(QPalette::Base), QColor(0xF0F0F0)) << "panels keep their colour";
    // A tool button has no read-only state, so it is disabled instead.
    EXPECT_FALSE(d.speed->isEnabled());

    // Undoing must restore all three effects on the edit: the flag, the tab stop and the colour.
    TBaseDialogForm::SetControlsReadOnly({d.edtA, d.cbB, d.speed}, false);
    EXPECT_FALSE(d.edtA->isReadOnly());
    EXPECT_TRUE(d.edtA->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(d.edtA->palette().color(QPalette::Base), white);
    EXPECT_FALSE(d.cbB->ReadOnly());
    EXPECT_TRUE(d.speed->isEnabled());
}

// Compares painted pixels instead of palette entries, because a style or a style sheet may paint a
// field without using the palette's Base colour.
TEST(BaseDialog, ReadOnlyGreyShowsOnEveryControlKind)
{
    // What the user sees: the middle of each (empty) field, plain and under a form style sheet as
    // the host's skin sets one.
    for (const bool skinned : {false, true}) {
        QWidget top;
        if (skinned) {
            QPalette pal = top.palette();
            // Window and Button get the very grey that marks read-only. A field painted with one
            // of them instead of Base would look read-only all the time, which the last check in
            // the loop catches.
            pal.setColor(QPalette::Window, QColor(0xF0F0F0));
            pal.setColor(QPalette::Button, QColor(0xF0F0F0));
            top.setPalette(pal);
            // The rule matches no widget here, but setting a style sheet makes Qt draw the
            // children through its style sheet style, and that is the case to cover.
            top.setStyleSheet("QFrame#PanelHead { background-color: #FFFFFF; }");
        }
        auto* listBox = new TvqComboBoxValue(&top);
        auto* editBox = new TvqComboBoxValue(&top);
        // The editable and the list style of the same class are painted differently, so both are
        // in the list.
        editBox->SetStyle(TComboStyle::csDropDown);
        auto* checkBox = new TvqCheckComboBox(&top);
        auto* book = new TvqComboBook(&top);
        const QList<QWidget*> kinds{listBox,
                                    editBox,
                                    checkBox,
                                    book,
                                    new TCurrencyEdit(&top),
                                    new QLineEdit(&top),
                                    new TvqfDateTimePicker(&top)};
        // Fields are 22 high in steps of 30, so they do not overlap. Seven kinds end at y = 210,
        // which becomes the window height.
        int y = 0;
        for (QWidget* w : kinds) {
            w->setGeometry(0, y, 240, 22);
            y += 30;
        }
        top.resize(260, y);
        top.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
        // The centre, (120, 11) for a field of 240 by 22, stays clear of the frame and of a button
        // at the right edge.
        const auto middle = [](QWidget* w) { return w->grab().toImage().pixelColor(w->width() / 2, w->height() / 2); };
        for (QWidget* w : kinds) {
            const QColor normal = middle(w);
            TBaseDialogForm::SetControlReadOnly(w, true);
            EXPECT_EQ(middle(w), QColor(0xF0F0F0)) << w->metaObject()->className() << " skinned " << skinned;
            TBaseDialogForm::SetControlReadOnly(w, false);
            EXPECT_EQ(middle(w), normal) << w->metaObject()->className();
            // Without this check a field that is grey from the start would pass the two
            // comparisons above.
            EXPECT_NE(normal, QColor(0xF0F0F0)) << w->metaObject()->className() << " must look different";
        }
    }
}

// Marks the whole dialog in one call, going into containers but leaving out the footer.
TEST(BaseDialog, DialogReadOnlyLeavesTheFooterUsable)
{
    TTestDialog d;
    // The group box itself must keep its colour while the edit inside it is marked.
    const QColor groupColour = d.grp->palette().color(QPalette::Base);
    d.SetDialogReadOnly();
    EXPECT_TRUE(d.edtA->isReadOnly());
    EXPECT_TRUE(d.inner->isReadOnly()) << "contents of a group box are marked";
    EXPECT_EQ(d.grp->palette().color(QPalette::Base), groupColour);
    EXPECT_TRUE(d.cbB->ReadOnly());
    EXPECT_TRUE(d.dEdit->isReadOnly());
    EXPECT_TRUE(d.memo->isReadOnly());
    EXPECT_TRUE(d.BBtnOK->isEnabled());
    EXPECT_TRUE(d.BBtnCancel->isEnabled());
    // Unlike in SetControlsReadOnly, where a speed button named in the list is disabled, the walk
    // over the dialog passes it by.
    EXPECT_TRUE(d.speed->isEnabled()) << "speed buttons are no windowed controls";
}

// Controls and fields are paired by index. A field is given by name or by position counted from 0,
// so 4 means dt. There are nine controls for eight fields, so the memo has no partner.
TEST(BaseDialog, FillControls)
{
    TTestDialog d;
    // The caption and the value differ, so filling with "03" has to select B by its value.
    d.cbB->AddItemValue("A", "01");
    d.cbB->AddItemValue("B", "03");
    d.wBox->SetItems({"X"});
    d.wBox->SetValues({"x"});
    d.dEdit->SetShowCheckbox(true);
    // Set beforehand to show that a Null unticks the picker and blanks its text but keeps the
    // stored date.
    d.dEdit->SetDate(QDate(2011, 11, 3));
    auto rs = TRecordset::create({TFieldDef{"name"}, TFieldDef{"amount", TFieldType::Float}, TFieldDef{"amountText"},
                                  TFieldDef{"code"}, TFieldDef{"dt", TFieldType::Date},
                                  TFieldDef{"l_int", TFieldType::Integer}});
    rs->appendRow({QStringLiteral("名称"), 1234.5, "12.5", "03", QVariant(), 7});
    rs->moveFirst();

    QStringList messages;
    // Records the message instead of showing a box, which would block the test. The returned 1 is
    // the answer given to the caller.
    vqSetMsgBoxResponder([&](const QString& text, const QString& title, int flags) {
        messages << text + "|" + title + "|" + QString::number(flags);
        return 1;
    });
    auto* cNull = new TCurrencyEdit(&d);
    auto* cInt = new TCurrencyEdit(&d);
    // Starts from 5, so that a final 0 proves the Null was written and the control was not just
    // skipped.
    cNull->SetValue(5);
    d.FillControls(rs, {d.edtA, d.cEdit, d.cbB, d.wBox, d.dEdit, d.inner, cNull, cInt, d.memo},
                   {"NAME", "amountText", "code", "code", "dt", "nosuch", 4, "l_int"});
    // The responder refers to the local message list, so it must be removed before that goes out
    // of scope.
    vqSetMsgBoxResponder({});

    EXPECT_EQ(d.edtA->text(), QStringLiteral("名称")) << "field names ignore case";
    // The field is a text field, and its content is not parsed even though "12.5" looks like a
    // number. The BCD case further down differs by its field type.
    EXPECT_EQ(d.cEdit->Value(), 0.0) << "text into a numeric edit gives 0";
    EXPECT_EQ(d.cbB->Value(), "03");
    EXPECT_EQ(d.wBox->ItemIndex(), -1) << "a plain value box is left alone";
    EXPECT_FALSE(d.dEdit->Checked());
    EXPECT_EQ(d.dEdit->DisplayText(), "");
    EXPECT_EQ(d.dEdit->Date(), QDate(2011, 11, 3));
    EXPECT_EQ(d.inner->text(), "") << "missing field: the control keeps what it shows";
    // One missing field gives exactly one message, and the controls after it are still filled.
    EXPECT_EQ(messages, QStringList{QStringLiteral("未找到字段『nosuch』|错误|16")});
    EXPECT_EQ(cNull->Value(), 0.0) << "position 4 is the Null date";
    EXPECT_EQ(cInt->Value(), 7.0);
    EXPECT_EQ(d.memo->toPlainText(), "") << "more controls than names: the rest stays";

    // The installed handler shows the date again once the box is ticked.
    d.dEdit->SetChecked(true);
    EXPECT_EQ(d.dEdit->DisplayText(), "2011-11-03");
    d.dEdit->SetChecked(false);
    EXPECT_EQ(d.dEdit->DisplayText(), "");

    // A decimal beyond a double's digits comes as its exact text; it is still a number.
    const QString exact = "1234567890123456.78";
    auto rs2 = TRecordset::create({TFieldDef{"amount", TFieldType::Float}, TFieldDef{"dt", TFieldType::Date},
                                   TFieldDef{"big", TFieldType::BCD, 0, 18, 2}});
    rs2->appendRow({99.5, QDate(2024, 1, 31), exact});
    rs2->moveFirst();
    // Makes sure the value really arrives as text. Otherwise the check on cInt would not cover the
    // conversion: the number has 16 + 2 = 18 digits, more than a double can hold exactly.
    ASSERT_EQ(rs2->value(2).typeId(), QMetaType::QString);
    d.FillControls(rs2, {d.cEdit, d.dEdit, cInt}, {"amount", "dt", "big"});
    EXPECT_EQ(d.cEdit->Value(), 99.5);
    EXPECT_DOUBLE_EQ(cInt->Value(), exact.toDouble());
    // The picker was unticked just above, so it is the non-Null date that ticks it again.
    EXPECT_TRUE(d.dEdit->Checked());
    EXPECT_EQ(d.dEdit->DisplayText(), "2024-01-31");
}

TEST(BaseDialog, EscapeAndCancelReject)
{
    TTestDialog d;
    // exec() blocks, so the key press is queued first and runs inside the dialog's own event loop.
    QTimer::singleShot(0, [&] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
    EXPECT_EQ(d.exec(), QDialog::Rejected);
    // The same dialog is run a second time, so a rejected dialog must be able to open again.
    QTimer::singleShot(0, [&] { QTest::mouseClick(d.BBtnCancel, Qt::LeftButton); });
    EXPECT_EQ(d.exec(), QDialog::Rejected);
    EXPECT_FALSE(d.ImageTool->isVisible()) << "FormShow hides the picture and the title";
    EXPECT_FALSE(d.LabelTitle->isVisible());
}

} // namespace

// The windows the list opens, from the keyboard: Enter on a focused button presses it and elsewhere
// presses the window's default (none in 复制到账套), Tab reaches every button, the 账套 search opens
// with F4 and Alt+Down, Ctrl+S saves in the editor. Real server on SQLite with demo data.
#include "TabWalk.h"
#include "container_fixture.h"

#include "editor/AutoCarryForwardCfgSet.h"
#include "list/vqCarryForward_Container.h"
#include "list/vqCarryForward_List.h"
#include "precheck/CopyPrecheckForm.h"
#include <cfdata/dataset.h>
#include <cfui/Action.h>
#include <cfui/Grid.h>
#include <tuvolib/vqComboBook.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

using namespace cflisttest;

namespace {

// Each test starts with the window exposed and account set 1 selected. It then opens a modal
// window through InModal, which returns only after that window has closed, so whatever happened
// inside is copied to locals and checked afterwards.
class DialogKeysTest : public ContainerWindowTest {
protected:
    void SetUp() override
    {
        // The base goes first because window and SelectFund come from it. A fatal failure in SetUp
        // makes googletest skip the test body.
        ContainerWindowTest::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        SelectFund(QStringLiteral("1"));
        TActionList::runUpdatePass();
    }
    // Runs drive inside the next modal window that opens; false when none did.
    static bool InModal(const std::function<void()>& open, const std::function<void(QDialog*)>& drive)
    {
        bool opened = false;
        // The timer is queued before open() is called because open() does not return while the
        // dialog runs its own event loop. That nested loop fires the timer, so drive runs while
        // open() is still on the stack.
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // With no modal widget, or one that is not a QDialog, the cast gives null, drive is
            // not run and opened stays false.
            if (!dlg)
                return;
            opened = true;
            QApplication::setActiveWindow(dlg); // keys of the form go to its focused control
            drive(dlg);
            // Ends the dialog's event loop when drive left it open, as otherwise open() would keep
            // waiting. A failed ASSERT inside drive returns only from that lambda, so this also
            // closes the dialog after a failure.
            if (dlg->isVisible())
                dlg->reject();
        });
        open();
        return opened;
    }
    // The key is sent to w itself. If w ignores it, Qt passes it on to the parents, which is how
    // Enter in a field can reach the dialog's default button.
    static void Enter(QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }
};

TEST_F(DialogKeysTest, CopyToAccountSetsTakesEnterOnItsFocusedButtonOnly)
{
    TFrameCF_List* f = Frame();
    f->DataSet()->setRecNo(1);
    // Space ticks the current row, here the first, and leaves one rule to copy.
    QTest::keyClick(f->DBGridEh1, Qt::Key_Space); // one rule ticked
    ASSERT_EQ(f->SelectedCount(), 1);
    const qsizetype before = RuleIds(QStringLiteral("3")).size();
    BoxRecorder boxes;
    bool stayedOnSearchEnter = false, closed = false;
    TabWalk walk;
    QStringList buttons;
    ASSERT_TRUE(InModal([&] { f->actCopyTo->execute(); },
                        [&](QDialog* dlg) {
                            auto* list = dlg->findChild<QTreeWidget*>(QStringLiteral("lvFunds"));
                            auto* search = dlg->findChild<QLineEdit*>(QStringLiteral("edtSearch"));
                            auto* ok = dlg->findChild<QPushButton*>(QStringLiteral("BBtnOK"));
                            ASSERT_TRUE(list && search && ok);
                            walk = WalkWithTab(dlg, search);
                            // The names are compared as lists further down, where order counts, so
                            // the order of the Tab walk is sorted away first.
                            walk.reached.sort();
                            buttons = PressableButtons(dlg);
                            // Set 3 is ticked before Enter goes to the search, so a copy would
                            // have a target and the window staying open means something.
                            for (int i = 0; i < list->topLevelItemCount(); ++i)
                                if (list->topLevelItem(i)->text(0) == QStringLiteral("3"))
                                    list->topLevelItem(i)->setCheckState(0, Qt::Checked);
                            search->setFocus();
                            Enter(search);
                            // Read between the two Enter presses: the first must leave the window
                            // open, the second, on the button, must close it.
                            stayedOnSearchEnter = dlg->isVisible();
                            ok->setFocus(Qt::TabFocusReason);
                            Enter(ok);
                            closed = !dlg->isVisible();
                        }));
    EXPECT_TRUE(stayedOnSearchEnter) << "Enter in the search starts no copy";
    EXPECT_TRUE(closed) << "Enter on the focused 确定 presses it";
    EXPECT_EQ(walk.reached, buttons) << "Tab reaches every button: " << walk.reached.join(',').toStdString() << " of "
                                     << buttons.join(',').toStdString();
    EXPECT_TRUE(walk.unmarked.isEmpty()) << "focus not shown on " << walk.unmarked.join(',').toStdString();
    // One ticked rule copied to one set adds exactly one: 5 rules before would give 6.
    EXPECT_EQ(RuleIds(QStringLiteral("3")).size(), before + 1);
}

// Both cases run against the same window and data, so the rules of set 4 are counted anew at the
// start of each pass.
TEST_F(DialogKeysTest, PrecheckReportTakesEnterOnItsButtonsAndClosesOnEnterElsewhere)
{
    TFrameCF_List* f = Frame();
    f->DataSet()->setRecNo(1);
    QTest::keyClick(f->DBGridEh1, Qt::Key_Space);
    struct Case {
        const char* name;
        bool onCopyButton;
        bool copies;
    };
    // The second flag picks the widget that gets Enter, the third says whether set 4 must have
    // gained rules.
    const Case cases[] = {{"Enter in the table closes", false, false}, {"Enter on the copy button copies", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = RuleIds(QStringLiteral("4")).size();
        bool closed = false, stayed = false;
        TabWalk walk;
        QStringList buttons;
        ASSERT_TRUE(InModal([&] { f->DoPrecheckFunds("4"); },
                            [&](QDialog* dlg) {
                                auto* form = qobject_cast<TCopyPrecheckForm*>(dlg);
                                ASSERT_TRUE(form);
                                auto* table = form->findChild<QTableView*>(QStringLiteral("tvPairs"));
                                ASSERT_TRUE(table);
                                walk = WalkWithTab(dlg, table);
                                walk.reached.sort();
                                buttons = PressableButtons(dlg);
                                if (c.onCopyButton) {
                                    form->btnCopyReady->setFocus(Qt::TabFocusReason);
                                    Enter(form->btnCopyReady);
                                    // Read at once after the press. It stays false in the table
                                    // case, where this branch is not entered.
                                    stayed = form->isVisible();
                                } else {
                                    table->setFocus();
                                    Enter(table);
                                }
                                // Taken before InModal rejects a dialog that is still open, so
                                // true means that Enter itself closed the report.
                                closed = !form->isVisible();
                            }));
        EXPECT_EQ(walk.reached, buttons);
        EXPECT_TRUE(walk.unmarked.isEmpty()) << "focus not shown on " << walk.unmarked.join(',').toStdString();
        EXPECT_EQ(closed, !c.onCopyButton);
        EXPECT_EQ(stayed, c.onCopyButton) << "the report stays open after copying";
        // Compares growth with the flag, so the table case also proves that closing the report
        // copied nothing.
        EXPECT_EQ(RuleIds(QStringLiteral("4")).size() > before, c.copies);
    }
}

TEST_F(DialogKeysTest, AccountSetSearchOpensWithF4AndAltDown)
{
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    };
    const Case cases[] = {{"F4", Qt::Key_F4, {}}, {"Alt+Down", Qt::Key_Down, Qt::AltModifier}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->cbztbh->setFocus();
        QString title;
        // The search is only asked for its name. InModal then rejects it, which is the cancelling
        // that the check of the value below relies on.
        EXPECT_TRUE(InModal([&] { QTest::keyClick(window->cbztbh, c.key, c.mods); },
                            [&](QDialog* dlg) { title = dlg->objectName(); }));
        EXPECT_EQ(title, QStringLiteral("TvqComboBookSearch"));
        EXPECT_EQ(window->cbztbh->GetValue(), QStringLiteral("1")) << "cancelled: the set stays";
    }
}

TEST_F(DialogKeysTest, CtrlSSavesInTheEditorAsOkDoes)
{
    TFrameCF_List* f = Frame();
    f->DataSet()->setRecNo(1);
    QTest::keyClick(f->DBGridEh1, Qt::Key_Space); // edit acts on the ticked rule
    ASSERT_EQ(f->SelectedCount(), 1);
    // Remembers the rule by its ID, to tell after the save whether the list still stands on it.
    const QVariant key = f->GetCurrentNodeID();
    // Drops the calls recorded while the window was set up and the row ticked, so the count below
    // covers the edit alone.
    rec->calls.clear();
    bool closed = false;
    ASSERT_TRUE(InModal([&] { f->acEdit->execute(); },
                        [&](QDialog* dlg) {
                            auto* editor = qobject_cast<TCFDetailFrm*>(dlg);
                            ASSERT_TRUE(editor);
                            // focusWidget() is null when no child of the editor has had the focus,
                            // and then the key goes to the editor itself.
                            QTest::keyClick(editor->focusWidget() ? editor->focusWidget() : editor, Qt::Key_S,
                                            Qt::ControlModifier);
                            closed = !editor->isVisible();
                        }));
    EXPECT_TRUE(closed);
    // Exactly one call: none would mean that the editor closed without saving, two that the
    // shortcut saved twice.
    EXPECT_EQ(rec->callsOf(QStringLiteral("QSKJZ_Item_Update")).size(), 1);
    EXPECT_EQ(f->GetCurrentNodeID(), key);
}

} // namespace

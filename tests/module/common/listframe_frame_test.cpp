// The list frame driven through its actions, the grid's mouse and keys and its popup menu.
#include "listframe_fixture.h"

#include "TestHandles.h"
#include "common/BaseListFrame_Select.h"
#include "common/vqPubUtils.h"
#include <cfdata/sharedmem.h>
#include <vqlib/CurrencyEdit.h>
#include <vqlib/vqComboBoxValue.h>

#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTimer>

namespace {

// Builds keys from rule numbers alone: the fixture has rules 1 to 5 in account set 1 and the
// others in set 2, so 6 becomes (2, 6). The order given is kept, and it counts when selections are
// compared.
QList<QVariant> keysOf(std::initializer_list<int> bhs)
{
    QList<QVariant> r;
    for (int bh : bhs)
        r << key(bh <= 5 ? 1 : 2, bh);
    return r;
}

} // namespace

// Checks the frame before anything is loaded. Actions that need a record are therefore disabled,
// while adding, refreshing and closing are available.
TEST_F(ListFrameTest, ComponentsActionsAndMenu)
{
    const struct {
        TAction* a;
        const char* name;
        const char* caption;
        int shortcut;
        int image;
        bool enabled;
        bool visible;
    } actions[] = {
        {frame->acAdd, "acAdd", "新建", 45, 15, true, true},
        {frame->acOpen, "acOpen", "查看", 13, 17, false, false}, // no records: disabled by the update
        {frame->acEdit, "acEdit", "编辑", 0, 8, false, true},
        {frame->acDel, "acDel", "删除", 46, 0, false, true},
        {frame->acUndo, "acUndo", "撤销", 0, 0, false, false},
        {frame->acVerify, "acVerify", "复核", 0, 1, false, false},
        {frame->acUnVerify, "acUnVerify", "取消复核", 0, 2, false, false},
        {frame->acRefresh, "acRefresh", "刷新", 116, 20, true, true},
        {frame->acFind, "acFind", "查找", 16454, 17, false, true},
        {frame->acClose, "acClose", "关闭", 0, 3, true, true},
    };
    // Enabled states are only brought up to date by this pass, so it has to come before the table
    // is compared.
    TActionList::runUpdatePass();
    for (const auto& e : actions) {
        SCOPED_TRACE(e.name);
        ASSERT_NE(e.a, nullptr);
        EXPECT_EQ(e.a->objectName(), e.name);
        EXPECT_EQ(e.a->caption(), QString::fromUtf8(e.caption));
        EXPECT_EQ(e.a->hint(), QString::fromUtf8(e.caption));
        EXPECT_EQ(e.a->shortcutCode(), e.shortcut);
        EXPECT_EQ(e.a->imageIndex(), e.image);
        EXPECT_EQ(e.a->isEnabled(), e.enabled);
        EXPECT_EQ(e.a->isVisible(), e.visible);
        EXPECT_TRUE(e.a->hasExecuteHandler());
        EXPECT_EQ(e.a->actionList(), frame->ActionList1);
    }
    QStringList order;
    for (TMenuItem* it : frame->PopupMenu1->items()->items())
        order << it->objectName();
    EXPECT_EQ(order, (QStringList{"NacOpen", "NacVerify", "Nac_Sep1", "NacAdd", "NacEdit", "NacDel", "NacUndo",
                                  "Nac_SepCheck", "NacUnVerify", "Nac_Sep2", "NacRefresh", "NacFind"}));
    EXPECT_EQ(frame->PopupMenu1->defaultItem(), frame->NacOpen);
    EXPECT_FALSE(frame->Nac_Sep1->isVisible());
    // The menu item has a shortcut of its own, while the action behind it has none (0 in the table
    // above).
    EXPECT_EQ(frame->NacEdit->shortcutCode(), 113);
    // The item keeps its own caption, which differs from that of acUndo.
    EXPECT_EQ(frame->NacUndo->caption(), "撤回");
    EXPECT_EQ(frame->DBGridEh1->popupMenu(), frame->PopupMenu1);
    EXPECT_FALSE(frame->MultiSelect());
    EXPECT_TRUE(frame->FindEnabled());
    EXPECT_FALSE(frame->VerifyEnabled());
    // The modes have a default even while verification is off; they take effect once it is
    // switched on.
    EXPECT_EQ(frame->VerifyModes(), TVerifyModes{vmUnVerify});
    EXPECT_EQ(frame->VerifyModes().toByte(), 2);
    EXPECT_EQ(frame->AnchorRow(), -1);
    EXPECT_TRUE(cf::isNull(frame->GetCurrentNodeID())); // nothing loaded yet

    // An open handler is what makes acOpen and the first separator appear, at once and without an
    // update pass.
    frame->SetOnOpenNode([](const QVariant&) { return false; });
    EXPECT_TRUE(frame->acOpen->isVisible());
    EXPECT_TRUE(frame->Nac_Sep1->isVisible());
    frame->SetFindEnabled(false);
    // Switching find off takes the handler away as well, and switching it on puts it back.
    EXPECT_FALSE(frame->acFind->hasExecuteHandler());
    frame->SetFindEnabled(true);
    EXPECT_TRUE(frame->acFind->hasExecuteHandler());
}

TEST_F(ListFrameTest, KeysAndFirstReload)
{
    // With LookField empty at the first reload the first field becomes the key.
    frame->SetLookField("");
    Load();
    EXPECT_EQ(frame->LookField(), "L_ZTBH");
    EXPECT_EQ(frame->KeyFields(), QStringList{"L_ZTBH"});
    // With a single key field the key is the plain value; with two it is a list, as further down.
    EXPECT_EQ(frame->GetCurrentNodeID(), QVariant(1));
    // Commas and bars separate fields just as semicolons do, and the empty parts before the first
    // and after the last comma are dropped.
    frame->SetLookField(",L_ZTBH|L_BH,");
    frame->GotoBH(7);
    EXPECT_EQ(frame->GetCurrentNodeID(), key(2, 7));
    frame->ds->close();
    EXPECT_TRUE(cf::isNull(frame->GetCurrentNodeID()));
}

// The key must be read by the field positions of the present recordset, not by positions
// remembered from the one before.
TEST_F(ListFrameTest, KeysOfANewRecordsetAreReadFromItsOwnFields)
{
    // Each round frees the recordset before the next is made, so the allocator may hand the next one
    // the same address; the key fields sit elsewhere every other round.
    Load();
    for (int round = 0; round < 2000; ++round) {
        frame->ds->close();
        frame->ds->setRecordset(TRecordsetPtr());
        QList<TFieldDef> defs;
        // With the positions of the round before, an odd round would read "x" where 7 is expected.
        // The rule number changes each round, so a value left over from an earlier round does not
        // pass either.
        const bool moved = round % 2;
        const QStringList names =
            moved ? QStringList{"VC_NAME", "L_BH", "L_ZTBH"} : QStringList{"L_ZTBH", "L_BH", "VC_NAME"};
        for (const QString& n : names)
            defs << TFieldDef{n, n.startsWith('V') ? TFieldType::WideString : TFieldType::Integer};
        TRecordsetPtr rs = TRecordset::create(defs);
        if (moved)
            rs->appendRow({QStringLiteral("x"), 100 + round, 7});
        else
            rs->appendRow({7, 100 + round, QStringLiteral("x")});
        frame->ds->setRecordset(rs);
        frame->ds->first();
        // ASSERT stops at the first wrong round, which would otherwise be followed by up to two
        // thousand more messages.
        ASSERT_EQ(frame->GetCurrentNodeID(), QVariant(QVariantList{7, 100 + round})) << "round " << round;
    }
}

TEST_F(ListFrameTest, ReloadKeepsOrFindsTheRecord)
{
    Load();
    EXPECT_EQ(frame->refreshes, 1);
    frame->GotoBH(4);
    frame->RemoveRow(2);
    frame->RefreshList(); // Null: the same record by its key
    EXPECT_EQ(frame->CurrentBH(), 4);
    // Rule 2 stood before it, so rule 4 has moved from record 4 to record 3.
    EXPECT_EQ(frame->ds->recNo(), 3);

    // The current record deleted on the server, reload with Null: where the reloaded data set stands.
    frame->RemoveRow(4);
    frame->RefreshList();
    EXPECT_EQ(frame->ds->recNo(), 1);

    // Reload with the key of a deleted record: the old record number, or the last when shorter.
    frame->rows = fixtureRows();
    frame->RefreshList();
    frame->GotoBH(7);
    frame->RemoveRow(7);
    frame->RefreshList(key(2, 7));
    // Record number 7 is kept, and after the removal rule 8 stands there.
    EXPECT_EQ(frame->ds->recNo(), 7);
    EXPECT_EQ(frame->CurrentBH(), 8);
    frame->rows = fixtureRows();
    frame->RefreshList();
    frame->GotoBH(10);
    frame->RemoveRow(10);
    frame->RefreshList(key(2, 10));
    // Ten records have become nine, so the old number 10 is brought down to 9.
    EXPECT_EQ(frame->ds->recNo(), 9);
    EXPECT_EQ(frame->CurrentBH(), 9);
    // A key that exists: it becomes current.
    frame->RefreshList(key(1, 3));
    EXPECT_EQ(frame->CurrentBH(), 3);
    EXPECT_FALSE(frame->ds->controlsDisabled());
}

TEST_F(ListFrameTest, ReloadKeepsTheSortAndRestoresOnError)
{
    frame->SetSortEnabled(true);
    Load();
    frame->ds->setSort("L_BH DESC");
    frame->GotoBH(3);
    frame->RefreshList();
    EXPECT_EQ(frame->ds->sort(), "L_BH DESC");
    EXPECT_EQ(frame->CurrentBH(), 3);
    EXPECT_EQ(frame->ds->fieldByName("L_BH").asInteger(), 3);
    // Rule 10 in front shows that the records really are in descending order and that not only the
    // sort text survived.
    frame->ds->first();
    EXPECT_EQ(frame->CurrentBH(), 10);

    // An error of the handler reaches the caller; notifications and the cursor are restored.
    frame->SetOnRefresh([](TDataSet*&) { throw std::runtime_error("server gone"); });
    EXPECT_THROW(frame->RefreshList(), std::runtime_error);
    // Both are changed for the time of a reload and would stay that way if the exception skipped
    // putting them back: the grid would no longer follow the data, and the pointer would remain a
    // wait cursor.
    EXPECT_FALSE(frame->ds->controlsDisabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// A handler gets the key of its target, and its result says whether the list is to be reloaded.
// The add handler gets a Null key and may fill in that of the new record, which the reload then
// makes current.
TEST_F(ListFrameTest, RecordActionsAndTheirTargets)
{
    Load();
    QVariantList edited, deleted;
    frame->SetOnEditNode([&](const QVariant& id) {
        edited << id;
        return true;
    });
    frame->SetOnDelNode([&](const QVariant& id) {
        deleted << id;
        return false;
    });
    // Captured by reference, so assigning Null to it later changes what the same handler hands
    // back.
    QVariant newKey = key(2, 11);
    frame->SetOnAddNode([&](QVariant& id) {
        EXPECT_TRUE(cf::isNull(id));
        frame->rows.append({2, 11, "新", 1.0, QVariant(), 2, 1});
        id = newKey;
        return true;
    });
    frame->GotoBH(2);
    QTest::keyClick(frame->DBGridEh1, Qt::Key_Insert); // acAdd by its shortcut
    EXPECT_EQ(frame->CurrentBH(), 11);
    newKey = QVariant();
    frame->GotoBH(5);
    frame->acAdd->execute(); // the handler leaves Null: the previous record stays
    EXPECT_EQ(frame->CurrentBH(), 5);

    frame->acEdit->execute();
    EXPECT_EQ(edited, QVariantList{key(1, 5)});
    QTest::keyClick(frame->DBGridEh1, Qt::Key_Delete);
    EXPECT_EQ(deleted, QVariantList{key(1, 5)});
    // Counting the refresh calls is how the test tells a reload from none, as the records look the
    // same either way.
    const int before = frame->refreshes;
    frame->acDel->execute(); // false: no reload
    EXPECT_EQ(frame->refreshes, before);
    QTest::keyClick(frame->DBGridEh1, Qt::Key_F5);
    EXPECT_EQ(frame->refreshes, before + 1);

    // Multi-select: nothing selected disables view, edit and delete; with three, the first acts.
    frame->SetOnOpenNode([](const QVariant&) { return true; });
    frame->SetMultiSelect(true);
    frame->DBGridEh1->invalidate();
    clickTitle(frame, "_Select"); // one key selected by switching on: the title clears it
    ASSERT_EQ(frame->SelectedCount(), 0);
    TActionList::runUpdatePass();
    EXPECT_FALSE(frame->acOpen->isEnabled());
    EXPECT_FALSE(frame->acEdit->isEnabled());
    EXPECT_FALSE(frame->acDel->isEnabled());
    // Clicked in the order 4, 2, 9: the target is the key selected first, rule 4, and not the one
    // that stands highest in the list.
    for (int r : {4, 2, 9})
        clickCell(frame, cellOf(frame, "_Select", r));
    ASSERT_EQ(frame->SelectedCount(), 3);
    TActionList::runUpdatePass();
    EXPECT_TRUE(frame->acEdit->isEnabled());
    edited.clear();
    deleted.clear();
    // The edit handler returns true, so a reload lies between the two actions; the selection and
    // its order survive it, and the deletion gets the same key.
    frame->acEdit->execute();
    frame->acDel->execute();
    EXPECT_EQ(edited, QVariantList{key(1, 4)});
    EXPECT_EQ(deleted, QVariantList{key(1, 4)});
}

TEST_F(ListFrameTest, VerificationColumnsAndModes)
{
    Load();
    // The state column is frozen too, so the count must rise by one with it and fall back when it
    // goes.
    const int frozen = frame->FrozenCols();
    frame->SetVerifyEnabled(true);
    EXPECT_TRUE(frame->VerifyEnabled());
    EXPECT_EQ(frame->ColumnNames().mid(0, 1), QStringList{"state"});
    EXPECT_EQ(frame->FindColumn("state", false)->titleCaption(), "状态");
    EXPECT_EQ(frame->FindColumn("VC_LLR", false)->titleCaption(), "修改人");
    // The fixture's recordset has no VC_FHR field; the column is made all the same.
    EXPECT_EQ(frame->FindColumn("VC_FHR", false)->titleCaption(), "复核人");
    EXPECT_EQ(frame->FrozenCols(), frozen + 1);
    EXPECT_TRUE(frame->acVerify->isVisible());
    EXPECT_TRUE(frame->acUnVerify->isVisible());
    EXPECT_FALSE(frame->acUndo->isVisible());
    for (TAction* a : {frame->acVerify, frame->acUnVerify, frame->acUndo})
        EXPECT_FALSE(a->isEnabled());
    frame->GotoBH(3);
    // Record 3 has state 2, which the column shows as a caption.
    EXPECT_EQ(frame->FindColumn("state", false)->displayText(), "新增");

    frame->SetVerifyModes({vmUndo, vmUnVerify});
    EXPECT_TRUE(frame->acUndo->isVisible());
    // Taking away the last mode switches verification off and removes its columns.
    frame->SetVerifyModes({});
    EXPECT_FALSE(frame->VerifyEnabled());
    EXPECT_EQ(frame->FindColumn("state", false), nullptr);
    EXPECT_EQ(frame->FindColumn("VC_FHR", false), nullptr);
    EXPECT_EQ(frame->FrozenCols(), frozen);
    EXPECT_FALSE(frame->acVerify->isVisible());
    frame->SetVerifyModes({vmUndo}); // ignored while off
    EXPECT_TRUE(frame->VerifyModes().isEmpty());
    frame->SetVerifyEnabled(true); // no modes: stays off
    EXPECT_FALSE(frame->VerifyEnabled());

    // With multi-select on, the state column comes right behind "_Select".
    TTestFrame f2;
    f2.SetbShowSerialNO(true);
    f2.SetMultiSelect(true);
    f2.SetVerifyEnabled(true);
    // The serial number comes first, then the selection, then the state, and each of the three
    // adds one frozen column. This holds without any data loaded.
    EXPECT_EQ(f2.ColumnNames().mid(0, 3), (QStringList{"_SerialNO", "_Select", "state"}));
    EXPECT_EQ(f2.FrozenCols(), 3);
    f2.SetVerifyEnabled(false);
    EXPECT_EQ(f2.FrozenCols(), 2);
    EXPECT_EQ(f2.FindColumn("VC_LLR", false), nullptr);
}

TEST_F(ListFrameTest, CtrlCCopiesTheShownText)
{
    Load();
    frame->GotoBH(2);
    TDBGridEh* g = frame->DBGridEh1;
    // Ctrl+C takes the cell of the selected column in the current record, so both are set before
    // the key is pressed.
    g->setSelectedColumn(g->findColumn("L_TS"));
    g->setFocus();
    QTest::keyClick(g, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "十一天"); // the caption, not the code 11
    g->setSelectedColumn(g->findColumn("VC_NAME"));
    QTest::keyClick(g, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "abc");
    // A column without a field copies nothing.
    frame->SetMultiSelect(true);
    g->setSelectedColumn(g->findColumn("_Select"));
    QTest::keyClick(g, Qt::Key_C, Qt::ControlModifier);
    // Still the text of the copy before: had the key copied an empty text, "abc" would be gone.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "abc");
}

TEST_F(ListFrameTest, DoubleClickRunsTheDefaultItem)
{
    Load();
    QVariantList opened, edited;
    frame->SetOnOpenNode([&](const QVariant& id) {
        opened << id;
        return true;
    });
    frame->SetOnEditNode([&](const QVariant& id) {
        edited << id;
        return false;
    });
    // Row 0 is the title row, where a double click must not open the current record.
    clickCell(frame, {frame->DBGridEh1->cellColOf(frame->FindColumn("VC_NAME", false)), 0}, Qt::LeftButton,
              Qt::NoModifier, true);
    EXPECT_TRUE(opened.isEmpty());
    clickCell(frame, cellOf(frame, "VC_NAME", 3), Qt::LeftButton, Qt::NoModifier, true);
    EXPECT_EQ(opened, QVariantList{key(1, 3)});
    EXPECT_TRUE(edited.isEmpty());
    QTest::keyClick(frame->DBGridEh1, Qt::Key_Return); // acOpen's shortcut
    EXPECT_EQ(opened.size(), 2);
    QTest::keyClick(frame->DBGridEh1, Qt::Key_F2); // the menu item's own shortcut runs acEdit
    EXPECT_EQ(edited, QVariantList{key(1, 3)});
    edited.clear();
    // Takes out the entry made by the Return key, so that a size of 1 at the end means the last
    // double click opened nothing.
    opened.removeLast();
    // Moves the default away from NacOpen. The double click follows the menu's default item, so it
    // now edits.
    frame->NacEdit->setDefault(true);
    clickCell(frame, cellOf(frame, "VC_NAME", 6), Qt::LeftButton, Qt::NoModifier, true);
    EXPECT_EQ(edited, QVariantList{key(2, 6)});
    EXPECT_EQ(opened.size(), 1);
}

// Two frames lie on top of each other on one form with the same shortcuts; the key must reach only
// the one in front.
TEST_F(ListFrameTest, FrameBroughtToFrontOwnsTheShortcuts)
{
    auto* second = new TTestFrame(form);
    second->setGeometry(0, 0, 900, 420);
    second->show();
    int adds1 = 0, adds2 = 0;
    // The comma expression counts the call and returns false, so that no reload follows.
    frame->SetOnAddNode([&](QVariant&) { return ++adds1, false; });
    second->SetOnAddNode([&](QVariant&) { return ++adds2, false; });
    Load();
    second->RefreshList();
    frame->BringToFront();
    // Nothing may have the focus here; the form is then the receiver, and the shortcut is found
    // from there.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form, Qt::Key_Insert);
    EXPECT_EQ(adds1, 1);
    EXPECT_EQ(adds2, 0);
    second->raise(); // raised by other means: the same
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form, Qt::Key_Insert);
    EXPECT_EQ(adds2, 1);
    // The lists of a form are ordered from the front, and raise() alone has moved this one to the
    // first place.
    EXPECT_EQ(TActionList::listsOf(form).first(), second->ActionList1);
    // acClose closes the form around the frame.
    frame->acClose->execute();
    EXPECT_FALSE(form->isVisible());
}

// ---------------------------------------------------------------- multi-select

TEST_F(ListFrameTest, MultiSelectOnAndOff)
{
    Load();
    frame->GotoBH(6);
    const int frozen = frame->FrozenCols();
    frame->SetMultiSelect(true);
    EXPECT_TRUE(frame->MultiSelect());
    // Switching multi-select on takes the current record as the first selected key.
    EXPECT_EQ(frame->Selected(), keysOf({6}));
    TColumnEh* sel = frame->FindColumn("_Select", false);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(sel->index(), 0);
    EXPECT_EQ(sel->titleCaption(), "选择");
    EXPECT_TRUE(sel->checkboxes());
    EXPECT_EQ(sel->width(), 30);
    EXPECT_EQ(frame->FrozenCols(), frozen + 1);
    // The tick is not a field of the data set: it is worked out for each cell from the selected
    // keys.
    EXPECT_EQ(frame->DBGridEh1->columnCellParams(sel, 6).checkState, Qt::Checked);
    EXPECT_EQ(frame->DBGridEh1->columnCellParams(sel, 5).checkState, Qt::Unchecked);
    frame->SetMultiSelect(false);
    // Null and not an empty list while multi-select is off, which is why the fixture's Selected()
    // checks it first.
    EXPECT_EQ(frame->SelectedKeys(), nullptr);
    EXPECT_EQ(frame->FindColumn("_Select", false), nullptr);
    EXPECT_EQ(frame->FrozenCols(), frozen);
    // The mouse handler has to go as well, or clicks would still be treated as selecting.
    EXPECT_FALSE(frame->DBGridEh1->onMouseDown);

    frame->SetbShowSerialNO(true);
    frame->SetMultiSelect(true);
    // The selection column lines up behind the serial number although it is otherwise put in
    // front.
    EXPECT_EQ(frame->ColumnNames().mid(0, 2), (QStringList{"_SerialNO", "_Select"}));
}

TEST_F(ListFrameTest, MouseSelectionRules)
{
    frame->SetMultiSelect(true);
    Load();
    // The steps build on each other, each starting from the selection and anchor the one before
    // left. A shift click replaces the selection by the range from the anchor: with {3} selected
    // and anchor 5, a click on 8 gives 5 to 8 and drops 3. Clicks on "_Select" toggle one record
    // and leave the anchor alone, so it stays at 7 through both of them.
    const struct {
        const char* what;
        int recNo;
        const char* column;
        Qt::MouseButton button;
        Qt::KeyboardModifiers mods;
        std::initializer_list<int> selected;
        // Record number from which a shift click spans its range; -1 when there is none.
        int anchor;
    } steps[] = {
        {"plain click", 3, "VC_NAME", Qt::LeftButton, Qt::NoModifier, {3}, 3},
        {"ctrl adds", 5, "VC_NAME", Qt::LeftButton, Qt::ControlModifier, {3, 5}, 5},
        {"ctrl again removes", 5, "VC_NAME", Qt::LeftButton, Qt::ControlModifier, {3}, 5},
        {"shift from the anchor", 8, "VC_NAME", Qt::LeftButton, Qt::ShiftModifier, {5, 6, 7, 8}, 5},
        {"shift backwards", 2, "VC_NAME", Qt::LeftButton, Qt::ShiftModifier, {2, 3, 4, 5}, 5},
        {"right click clears the anchor", 9, "VC_NAME", Qt::RightButton, Qt::NoModifier, {2, 3, 4, 5}, -1},
        {"first shift only sets the anchor", 7, "VC_NAME", Qt::LeftButton, Qt::ShiftModifier, {2, 3, 4, 5}, 7},
        {"right click on _Select toggles", 9, "_Select", Qt::RightButton, Qt::NoModifier, {2, 3, 4, 5, 9}, 7},
        {"left click on _Select toggles", 3, "_Select", Qt::LeftButton, Qt::NoModifier, {2, 4, 5, 9}, 7},
        {"plain click replaces", 10, "VC_NAME", Qt::LeftButton, Qt::NoModifier, {10}, 10},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        clickCell(frame, cellOf(frame, s.column, s.recNo), s.button, s.mods);
        // Every click moves the cursor too, the right button and clicks that deselect included.
        EXPECT_EQ(frame->ds->recNo(), s.recNo);
        EXPECT_EQ(frame->Selected(), keysOf(s.selected));
        EXPECT_EQ(frame->AnchorRow(), s.anchor);
    }
    // Titles do not select.
    clickTitle(frame, "VC_NAME");
    EXPECT_EQ(frame->Selected(), keysOf({10}));

    // In this mode a plain click toggles its record and leaves the others selected: 4 joins 10,
    // and then the second click takes 10 out.
    frame->SetMultiSelectEx(true);
    clickCell(frame, cellOf(frame, "VC_NAME", 4));
    EXPECT_EQ(frame->Selected(), keysOf({10, 4}));
    clickCell(frame, cellOf(frame, "VC_NAME", 10));
    EXPECT_EQ(frame->Selected(), keysOf({4}));
}

TEST_F(ListFrameTest, SelectAllAndNoneOnTheTitle)
{
    frame->SetMultiSelect(true);
    Load();
    clickCell(frame, cellOf(frame, "_Select", 2));
    ASSERT_EQ(frame->Selected(), keysOf({2}));
    // The title clears the selection when there is one, even a partial one, and selects everything
    // only when there is none.
    clickTitle(frame, "_Select");
    EXPECT_EQ(frame->SelectedCount(), 0);
    frame->ds->setFilter("L_ZTBH = 2");
    frame->ds->setFiltered(true);
    frame->GotoBH(8);
    // Nothing is selected now, so this click selects all, meaning the records the filter lets
    // through: 6 to 10.
    clickTitle(frame, "_Select");
    EXPECT_EQ(frame->Selected(), keysOf({6, 7, 8, 9, 10}));
    EXPECT_EQ(frame->CurrentBH(), 8); // the cursor stays
    EXPECT_EQ(frame->AnchorRow(), -1);
}

TEST_F(ListFrameTest, CanSelectVetoOnEveryPath)
{
    // The handler refers to this variable, so the test changes the forbidden key without setting a
    // new handler. A Null key forbids none of the records.
    QVariant forbidden = key(1, 4);
    frame->SetOnCanSelect([&](const QVariant& id, bool& can) {
        // The frame passes true in, so a handler only has to speak up when it refuses.
        EXPECT_TRUE(can);
        if (cf::variantEquals(id, forbidden))
            can = false;
    });
    frame->SetMultiSelect(true);
    Load();
    clickTitle(frame, "_Select");
    EXPECT_EQ(frame->SelectedCount(), 9);
    EXPECT_FALSE(frame->IsSelected(key(1, 4)));
    clickTitle(frame, "_Select");
    // Toggle, plain click and ctrl click in turn, each on the forbidden record and each without
    // effect.
    clickCell(frame, cellOf(frame, "_Select", 4));
    clickCell(frame, cellOf(frame, "VC_NAME", 4));
    clickCell(frame, cellOf(frame, "VC_NAME", 4), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(frame->SelectedCount(), 0);
    clickCell(frame, cellOf(frame, "VC_NAME", 3));
    clickCell(frame, cellOf(frame, "VC_NAME", 5), Qt::LeftButton, Qt::ShiftModifier);
    // A range skips the forbidden record instead of being refused as a whole.
    EXPECT_EQ(frame->Selected(), keysOf({3, 5}));
    frame->GotoBH(4);
    frame->SetMultiSelect(false);
    frame->SetMultiSelect(true); // the current record is not taken either
    EXPECT_EQ(frame->SelectedCount(), 0);

    // Selected while allowed, then forbidden: the next reload removes it.
    forbidden = QVariant();
    clickCell(frame, cellOf(frame, "VC_NAME", 4));
    ASSERT_EQ(frame->Selected(), keysOf({4}));
    forbidden = key(1, 4);
    frame->RefreshList();
    // The reload asks the handler again for keys already selected, although the record itself is
    // still there.
    EXPECT_EQ(frame->SelectedCount(), 0);
}

TEST_F(ListFrameTest, PruningOnReload)
{
    frame->SetMultiSelect(true);
    Load();
    clickTitle(frame, "_Select");
    ASSERT_EQ(frame->SelectedCount(), 10);
    frame->GotoBH(6);
    frame->RemoveRow(3);
    frame->RemoveRow(9);
    frame->RefreshList();
    EXPECT_EQ(frame->Selected(), keysOf({1, 2, 4, 5, 6, 7, 8, 10}));
    // The cursor is found again by key: with rule 3 gone, rule 6 is now record 5.
    EXPECT_EQ(frame->CurrentBH(), 6);
    // A reload that leaves the data set closed has no records, so no key can stay selected.
    frame->closeOnRefresh = true;
    frame->RefreshList();
    EXPECT_EQ(frame->SelectedCount(), 0);
    EXPECT_TRUE(cf::isNull(frame->GetCurrentNodeID()));
}

// Pruning keeps exactly the keys whose records are still there, whatever form a key takes; the
// look-up of all keys at once (no veto) agrees with the record-by-record one a veto needs.
TEST_F(ListFrameTest, PruningKeepsTheKeysStillThereInAnyForm)
{
    // Keys match by value and not by type: texts, a whole number held as a double and a list of
    // strings all name existing records.
    const QList<QVariant> kept = {key(1, 2), QVariantList{QStringLiteral("2"), QStringLiteral("7")},
                                  QVariantList{2.0, 8}, QStringList{QStringLiteral("1"), QStringLiteral("5")}};
    // One removed record and one that never existed, followed by keys that cannot fit two integer
    // fields: Null, too few parts, a fraction, a text that is no number, a Null part and a bare
    // number.
    const QList<QVariant> gone = {key(1, 3),
                                  key(1, 99),
                                  QVariant(),
                                  QVariantList{1},
                                  QVariantList{1.5, 2},
                                  QVariantList{QStringLiteral("a"), 2},
                                  QVariantList{QVariant(), 2},
                                  7};
    for (const bool veto : {false, true}) {
        frame->rows = fixtureRows();
        // This veto handler allows everything, so both ways must give the same result; its mere
        // presence selects the record-by-record look-up.
        frame->SetOnCanSelect(veto ? TCanSelectEvent([](const QVariant&, bool& can) { can = true; })
                                   : TCanSelectEvent());
        frame->SetMultiSelect(true);
        Load();
        // Switching on may have taken the current record, and the first round leaves its keys
        // behind.
        frame->ClearSelected();
        // Keys to drop stand before and after those to keep, so the pruning has to remove from
        // both ends and leave the order of the others alone.
        for (const QVariant& k : gone.mid(0, 2) + kept + gone.mid(2))
            frame->AddSelected(k);
        frame->RemoveRow(3);
        frame->RefreshList();
        EXPECT_EQ(frame->Selected(), kept) << (veto ? "veto" : "no veto");
    }
}

TEST_F(ListFrameTest, SerialNumbers)
{
    frame->SetSortEnabled(true);
    Load();
    const int frozen = frame->FrozenCols();
    frame->SetbShowSerialNO(true);
    // Found although the case differs from "_SerialNO": column names are looked up without regard
    // to case.
    TColumnEh* sn = frame->FindColumn("_serialno", false);
    ASSERT_NE(sn, nullptr);
    EXPECT_EQ(sn->index(), 0);
    EXPECT_EQ(sn->titleCaption(), "序号");
    EXPECT_EQ(sn->width(), 30);
    EXPECT_EQ(sn->minWidth(), 30);
    EXPECT_EQ(sn->maxWidth(), 30);
    // Minimum and maximum are both 30, so the new width is brought back to 30.
    sn->setWidth(80);
    EXPECT_EQ(sn->width(), 30);
    EXPECT_TRUE(sn->alignment() & Qt::AlignHCenter);
    EXPECT_EQ(frame->FrozenCols(), frozen + 1);
    EXPECT_FALSE(frame->DBGridEh1->showIndicator());
    // While serial numbers show, titles do not act as buttons and a click does not sort, although
    // SortEnabled still reports true.
    EXPECT_FALSE(frame->DBGridEh1->titleButtons());
    EXPECT_TRUE(frame->SortEnabled());
    clickTitle(frame, "L_BH");
    EXPECT_EQ(frame->ds->sort(), "");

    // The frame draws the record number into the serial column.
    QImage img(30, 20, QImage::Format_ARGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        TCellParams params = frame->DBGridEh1->cellParams(sn, 7);
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.setFont(params.font);
        // The handler is called directly on an image, which keeps the rest of the grid's painting
        // out of the comparison.
        frame->DBGridEh1->onDrawColumnCell(QRect(0, 0, 30, 20), sn, &p, params);
    }
    QImage ref(30, 20, QImage::Format_ARGB32);
    ref.fill(Qt::white);
    {
        QPainter p(&ref);
        p.setPen(Qt::black);
        // The images are compared pixel by pixel, so the reference has to use the very font the
        // frame was given.
        p.setFont(frame->DBGridEh1->cellParams(sn, 7).font);
        // The margins leave a text area 25 wide and 17 high, starting at (2, 1), with the number
        // centred in it.
        p.drawText(QRect(0, 0, 30, 20).adjusted(2, 1, -3, -2), int(Qt::AlignHCenter | Qt::AlignVCenter), "7");
    }
    EXPECT_EQ(img, ref);

    frame->SetbShowSerialNO(false);
    EXPECT_EQ(frame->FindColumn("_SerialNO", false), nullptr);
    EXPECT_EQ(frame->FrozenCols(), frozen);
    EXPECT_FALSE(frame->DBGridEh1->showIndicator());
}

// The test plays the host: it publishes a block with four colours under the name made from the
// handle, then lets the module attach to it.
TEST_F(ListFrameTest, RowColoursFromTheHostBlock)
{
    const qint64 handle = TestBlockHandle(3);
    cf::TSharedMemoryBlock host;
    const QString name = QStringLiteral("GlobalMemoryVariantOf%1").arg(handle);
    ASSERT_TRUE(host.attach(name, TSharedSettingsBlock::Size));
    auto put = [&](int offset, QRgb rgb) {
        // The block holds colours in TColor form, whose byte order differs from QRgb, so they are
        // converted before the four bytes are copied.
        const quint32 v = colorToTColor(QColor(rgb));
        memcpy(static_cast<char*>(host.data()) + offset, &v, 4);
    };
    put(TSharedSettingsBlock::RowColorOffset, qRgb(255, 255, 255));
    put(TSharedSettingsBlock::AltRowColorOffset, qRgb(230, 240, 255));
    put(TSharedSettingsBlock::SelRowColorOffset, qRgb(255, 220, 120));
    put(TSharedSettingsBlock::UnverifiedFontColorOffset, qRgb(200, 0, 0));
    // Settings attached earlier have to go first, so that the colours come from this block.
    ReleaseSharedSettings();
    AttachSharedSettings(handle);

    frame->SetbShowSerialNO(true);
    frame->SetMultiSelect(true);
    frame->SetVerifyEnabled(true);
    Load();
    clickCell(frame, cellOf(frame, "VC_NAME", 3));
    TDBGridEh* g = frame->DBGridEh1;
    TColumnEh* nameCol = g->findColumn("VC_NAME");
    TColumnEh* sn = g->findColumn("_SerialNO");
    // The background alternates with the record number, and the selected colour goes before both.
    // The font has the unverified colour in each listed state except 1.
    const struct {
        int recNo;
        QRgb background;
        QRgb font;
        bool boldSerial;
    } rows[] = {
        {1, qRgb(255, 255, 255), qRgb(200, 0, 0), false}, // odd, state 0
        {2, qRgb(230, 240, 255), qRgb(0, 0, 0), false},   // even, state 1
        {3, qRgb(255, 220, 120), qRgb(200, 0, 0), true},  // selected, state 2
        {4, qRgb(230, 240, 255), qRgb(200, 0, 0), false}, // state 3
        {7, qRgb(255, 255, 255), qRgb(0, 0, 0), false},   // state 1
        {6, qRgb(230, 240, 255), qRgb(200, 0, 0), false}, // state 5
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.recNo);
        // The Selected flag is passed for every record although only record 3 is in the selection:
        // with multi-select on, the keys decide and the flag is ignored.
        const TCellParams p = g->cellParams(nameCol, r.recNo, TGridDrawStateFlag::Selected);
        EXPECT_EQ(p.background.rgb(), r.background);
        EXPECT_EQ(p.fontColor.rgb(), r.font);
        EXPECT_EQ(g->cellParams(sn, r.recNo).font.bold(), r.boldSerial);
        EXPECT_FALSE(p.font.bold());
    }
    // Without multi-select the grid's own selection state decides.
    frame->SetMultiSelect(false);
    // Record 5 is odd and would be white; the flag alone now gives it the selected colour.
    EXPECT_EQ(g->cellParams(nameCol, 5, TGridDrawStateFlag::Selected).background.rgb(), qRgb(255, 220, 120));
    EXPECT_EQ(g->cellParams(nameCol, 5).background.rgb(), qRgb(255, 255, 255));
    // The module lets go first, then the host, and the name is removed last, so that a later run
    // does not find this block.
    ReleaseSharedSettings();
    host.release();
    cf::TSharedMemoryBlock::unlink(name);
}

TEST_F(ListFrameTest, ABlockTheModuleHadToCreateLeavesTheGridItsOwnColours)
{
    // Made from the process id so that test processes running side by side rarely share a block:
    // id 123456 gives 910000 + 23456 = 933456.
    const qint64 handle = 910000 + QCoreApplication::applicationPid() % 100000;
    const QString name = QStringLiteral("GlobalMemoryVariantOf%1").arg(handle);
    // A block left by a run that broke off would be found as if a host had published it.
    cf::TSharedMemoryBlock::unlink(name);
    frame->SetVerifyEnabled(true);
    Load();
    TDBGridEh* g = frame->DBGridEh1;
    TColumnEh* nameCol = g->findColumn("VC_NAME");
    ReleaseSharedSettings(); // no block: the grid's own colours
    // The grid's own look, noted as the reference before the module attaches.
    QList<TCellParams> own;
    for (int recNo = 1; recNo <= 4; ++recNo)
        own << g->cellParams(nameCol, recNo, TGridDrawStateFlag::Selected);
    AttachSharedSettings(handle); // nobody published it: the module creates it, all zeros
    for (int recNo = 1; recNo <= 4; ++recNo) {
        SCOPED_TRACE(recNo);
        const TCellParams p = g->cellParams(nameCol, recNo, TGridDrawStateFlag::Selected);
        EXPECT_EQ(p.background, own[recNo - 1].background);
        EXPECT_EQ(p.fontColor, own[recNo - 1].fontColor);
        EXPECT_NE(p.background.rgb(), qRgb(0, 0, 0));
    }
    ReleaseSharedSettings();
    cf::TSharedMemoryBlock::unlink(name);
}

// ---------------------------------------------------------------- sorting and columns

TEST_F(ListFrameTest, TitleClickSorting)
{
    frame->SetSortEnabled(true);
    Load();
    frame->GotoBH(4);
    TDBGridEh* g = frame->DBGridEh1;
    // A click on the column already sorted by turns the direction round; a click on another column
    // takes over the present direction. After L_ZTBH DESC, VC_NAME therefore starts with DESC, and
    // L_ZTBH comes back with ASC because VC_NAME was last turned to ASC.
    const struct {
        const char* field;
        const char* sort;
        TSortMarker marker;
    } clicks[] = {
        {"L_ZTBH", "L_ZTBH ASC", TSortMarker::Up},      {"L_ZTBH", "L_ZTBH DESC", TSortMarker::Down},
        {"VC_NAME", "VC_NAME DESC", TSortMarker::Down}, {"VC_NAME", "VC_NAME ASC", TSortMarker::Up},
        {"L_ZTBH", "L_ZTBH ASC", TSortMarker::Up},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.sort);
        clickTitle(frame, c.field);
        EXPECT_EQ(frame->ds->sort(), c.sort);
        // The marker of the column sorted before must go: only the clicked one may carry one.
        for (TColumnEh* col : g->columns().toList())
            EXPECT_EQ(col->sortMarker(), col->fieldName() == c.field ? c.marker : TSortMarker::None);
        EXPECT_EQ(frame->CurrentBH(), 4);
    }
    frame->SetMultiSelect(true);
    clickTitle(frame, "_Select"); // no field: no sort
    EXPECT_EQ(frame->ds->sort(), "L_ZTBH ASC");
    // Switching off keeps the present order; titles merely stop changing it.
    frame->SetSortEnabled(false);
    EXPECT_FALSE(g->titleButtons());
    clickTitle(frame, "L_BH");
    EXPECT_EQ(frame->ds->sort(), "L_ZTBH ASC");
}

TEST_F(ListFrameTest, ColumnVisibilityMenu)
{
    Load();
    int kept = 0;
    // The second argument names the owner, by which the test can later tell whether this very
    // handler is in place again.
    frame->PopupMenu1->onPopup.set([&](TPopupMenu*) { ++kept; }, &kept);
    frame->SetColVisibility(true);
    TPopupMenu* m = frame->PopupMenu1;
    m->preparePopup(frame->DBGridEh1);
    // Prepared a second time to show that the items are filled in anew and not added once more:
    // the count below stays 14.
    m->preparePopup(frame->DBGridEh1);
    // The frame puts its own handler in place but still calls the one it found.
    EXPECT_EQ(kept, 2);
    TMenuItem* show = m->find("显示");
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(m->count(), 14); // 12 items, one separator, "显示"
    EXPECT_EQ(m->item(12)->caption(), "-");
    EXPECT_EQ(show->count(), 6);
    EXPECT_EQ(show->item(2)->caption(), "名称");
    // The tag is the position of the column, which ties the sub-item to it.
    EXPECT_EQ(show->item(2)->tag(), 2);
    EXPECT_TRUE(show->item(2)->isChecked());

    // A real click on a sub-item hides its column.
    QTimer::singleShot(50, [&] {
        // Fires while popup() below is waiting in its menu loop, the only time the menu is open.
        auto* top = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(top, nullptr);
        QAction* showAction = show->menuAction();
        QTest::mouseClick(top, Qt::LeftButton, {}, top->actionGeometry(showAction).center());
        // The submenu opens as a result of the click above, so its item can be clicked only a
        // little later.
        QTimer::singleShot(50, [&, top] {
            auto* sub = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(sub, nullptr);
            ASSERT_NE(sub, top);
            QTest::mouseClick(sub, Qt::LeftButton, {}, sub->actionGeometry(show->item(2)->menuAction()).center());
        });
    });
    m->popup(frame->DBGridEh1->mapToGlobal(QPoint(50, 50)), frame->DBGridEh1);
    EXPECT_FALSE(frame->FindColumn("VC_NAME", false)->visible());
    m->preparePopup(frame->DBGridEh1);
    EXPECT_FALSE(show->item(2)->isChecked());

    // The last visible column stays.
    for (TColumnEh* c : frame->DBGridEh1->columns().toList())
        c->setVisible(c->fieldName() == "L_BH");
    // Brings the ticks in line with the visibility just changed directly on the columns.
    m->preparePopup(frame->DBGridEh1);
    // Item 1 is L_BH, now the only visible column, and hiding it would leave an empty grid; the
    // click is ignored.
    show->item(1)->click();
    EXPECT_TRUE(frame->FindColumn("L_BH", false)->visible());
    show->item(0)->click();
    EXPECT_TRUE(frame->FindColumn("L_ZTBH", false)->visible());

    // Off: the kept handler is back and the items are hidden; on again shows them.
    frame->SetColVisibility(false);
    EXPECT_TRUE(m->onPopup.isOwnedBy(&kept));
    EXPECT_FALSE(show->isVisible());
    EXPECT_FALSE(m->item(12)->isVisible());
    frame->SetColVisibility(true);
    m->preparePopup(frame->DBGridEh1);
    EXPECT_TRUE(show->isVisible());
    EXPECT_TRUE(m->item(12)->isVisible());
    // Switching off hid the items and switching on shows the same ones, so none has been added.
    EXPECT_EQ(m->count(), 14);
}

TEST(ListFrameLifetime, ForeignPopupMenuOutlivesTheFrame)
{
    // A grid given a menu that is not the frame's own: the menu keeps working after the frame is gone.
    QWidget host;
    TPopupMenu menu(&host);
    int kept = 0;
    menu.onPopup.set([&](TPopupMenu*) { ++kept; }, &kept);
    auto* f = new TTestFrame(&host);
    // Given to the grid before column visibility is switched on, so that the frame hooks into this
    // menu and not into its own.
    f->DBGridEh1->setPopupMenu(&menu);
    f->SetColVisibility(true);
    f->RefreshList();
    menu.preparePopup(f->DBGridEh1);
    TMenuItem* show = menu.find("显示");
    ASSERT_NE(show, nullptr);
    ASSERT_GT(show->count(), 0);
    // The menu belongs to the host widget and stays, so the frame has to take its handler out and
    // put the kept one back as it goes.
    delete f;
    ASSERT_TRUE(menu.onPopup.isOwnedBy(&kept));
    menu.preparePopup(&host);
    // One call while the frame was alive and passed it on, one directly afterwards.
    EXPECT_EQ(kept, 2);
    EXPECT_FALSE(show->isVisible());
    // The sub-items stay in the menu, but their handlers would reach for columns that no longer
    // exist, so they must be empty.
    for (TMenuItem* it : show->items())
        EXPECT_FALSE(it->onClick);
}

// Pictures for a person to look at: only when CF_SCREENSHOT_DIR names a directory (run under a display).
TEST_F(ListFrameTest, Screenshots)
{
    const QString dir = qEnvironmentVariable("CF_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "CF_SCREENSHOT_DIR not set";
    const qint64 handle = TestBlockHandle(4);
    cf::TSharedMemoryBlock host;
    const QString name = QStringLiteral("GlobalMemoryVariantOf%1").arg(handle);
    ASSERT_TRUE(host.attach(name, TSharedSettingsBlock::Size));
    auto put = [&](int offset, QRgb rgb) {
        const quint32 v = colorToTColor(QColor(rgb));
        memcpy(static_cast<char*>(host.data()) + offset, &v, 4);
    };
    put(TSharedSettingsBlock::RowColorOffset, qRgb(255, 255, 255));
    put(TSharedSettingsBlock::AltRowColorOffset, qRgb(232, 242, 254));
    put(TSharedSettingsBlock::SelRowColorOffset, qRgb(255, 226, 140));
    put(TSharedSettingsBlock::UnverifiedFontColorOffset, qRgb(192, 0, 0));
    ReleaseSharedSettings();
    AttachSharedSettings(handle);

    form->resize(860, 330);
    frame->setGeometry(0, 0, 860, 330);
    frame->SetbShowSerialNO(true);
    frame->SetMultiSelect(true);
    frame->SetVerifyEnabled(true);
    Load();
    clickCell(frame, cellOf(frame, "VC_NAME", 3));
    clickCell(frame, cellOf(frame, "VC_NAME", 5), Qt::LeftButton, Qt::ShiftModifier);
    // Adds record 8 to the range 3 to 5, so the picture shows selected rows both together and
    // apart.
    clickCell(frame, cellOf(frame, "_Select", 8));
    QApplication::processEvents();
    EXPECT_TRUE(form->grab().save(dir + "/listframe.png"));

    TSelectForm dlg;
    const QList<int> map = frame->FillFindForm(dlg);
    dlg.SetupConditionRow(1);
    dlg.zd(1)->SetValue("VC_NAME");
    dlg.tj(1)->SetValue("4");
    dlg.Edit(1)->setText("ABC");
    dlg.ToolButton1Click();
    dlg.zd(2)->SetValue("N_JE");
    dlg.tj(2)->SetValue("6");
    dlg.cEdit(2)->SetValue(100);
    dlg.ToolButton1Click();
    dlg.zd(3)->SetValue("D_RQ");
    dlg.tj(3)->SetValue("7");
    dlg.show();
    QApplication::processEvents();
    EXPECT_TRUE(dlg.grab().save(dir + "/filterdialog.png"));
    ReleaseSharedSettings();
    host.release();
    cf::TSharedMemoryBlock::unlink(name);
}

TEST_F(ListFrameTest, ReloadBindsTheDataSetItReturns)
{
    Load();
    auto* other = new TADODataSet(frame);
    // The handler hands back a data set other than the one the list was showing, and the frame has
    // to move over to it.
    frame->SetOnRefresh([&](TDataSet*& d) {
        other->setRecordset(makeRecordset(fixtureRows().mid(0, 3)));
        d = other;
    });
    frame->RefreshList();
    EXPECT_EQ(frame->DataSet(), other);
    EXPECT_EQ(frame->DBGridEh1->dataSet(), other);
    EXPECT_EQ(frame->DBGridEh1->model()->rowCount(), 3);
    EXPECT_FALSE(frame->ds->controlsDisabled()); // the one suspended at the start is resumed
    // The grid lets go of the data set before it is deleted, as the frame outlives it here.
    frame->DBGridEh1->setDataSource(nullptr);
    delete other;
}

TEST(ListFrameKeys, WideDecimalKeysAreReadExactly)
{
    // Two keys that the field view would both show as 1.2346: read from the recordset they differ.
    TFieldDef k;
    k.name = "N_KEY";
    k.type = TFieldType::BCD;
    k.precision = 18;
    k.scale = 6;
    TFieldDef n;
    n.name = "VC_NAME";
    TRecordsetPtr rs = TRecordset::create({k, n});
    // The first two keys differ only in the sixth decimal, which four decimals cannot show.
    rs->appendRow({1.234567, "a"});
    rs->appendRow({1.234568, "b"});
    rs->appendRow({2.5, "c"});
    TBaseListFrame f;
    auto* ds = new TADODataSet(&f);
    f.SetOnRefresh([&](TDataSet*& d) {
        ds->setRecordset(rs);
        d = ds;
    });
    f.SetLookField("N_KEY");
    f.SetMultiSelect(true);
    f.RefreshList();
    ds->setRecNo(2);
    EXPECT_EQ(f.GetCurrentNodeID().toDouble(), 1.234568);
    f.RefreshList();
    // A rounded key would fit record 1 as well and could bring the cursor there instead.
    EXPECT_EQ(ds->recNo(), 2);
    // This frame is not shown, so there is no title to click; its handler is called directly.
    f.DBGridEh1->onTitleClick(f.FindColumn("_Select", false)); // select all
    EXPECT_EQ(f.SelectedCount(), 3);
    EXPECT_TRUE(f.IsSelected(1.234567));
    EXPECT_TRUE(f.IsSelected(1.234568));
    f.RefreshList(); // pruning finds every exact key
    // Were the keys rounded on either side, the first two would merge or go missing, and fewer
    // than three would be left.
    EXPECT_EQ(f.SelectedCount(), 3);
}

// The editor opened from the rule list inside the container window: after a save the list stands on
// the new or changed rule; a view or a cancelled edit does not reload.
#include "editor_test_util.h"
#include "list/vqCarryForward_Container.h"
#include "list/vqCarryForward_List.h"
#include <cfdata/dataset.h>
#include <cfui/Action.h>
#include <cfui/Grid.h>
#include <cfui/ToolBar.h>
#include <tuvolib/vqComboBook.h>

using namespace edtest;

namespace {

// SetUp leaves every test with the container shown and a filled list for account set 3. A test
// hands its editor steps to WhenEditor before the click that opens the editor, because the checks
// right after that click already expect the save or cancel to be over.
class EditorListTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        window = CreateCarryForwardContainer();
        window->show();
        QApplication::processEvents();
        window->cbztbh->SetValue(QStringLiteral("3"));
        // Keeps the event loop running for 50 ms, so that work the selector's change leaves
        // pending can finish before the list is checked.
        QTest::qWait(50);
        // A fatal failure here skips the test body, which is why the helpers below use Frame()
        // without a null check.
        ASSERT_TRUE(Frame());
        ASSERT_GT(Frame()->DataSet()->recordCount(), 0);
    }
    void TearDown() override
    {
        // The window goes first, while everything the base class set up still exists.
        delete window;
        EditorTest::TearDown();
    }

    // Null when no node is selected or the node's frame is of another type. It is looked up on
    // each call, so no pointer is kept across a change of node.
    TFrameCF_List* Frame() const
    {
        TYwlbNode* n = window->SelectedNode();
        return n ? qobject_cast<TFrameCF_List*>(n->Frame.data()) : nullptr;
    }
    QVariantList Current() const { return Frame()->GetCurrentNodeID().toList(); }
    QString CurrentSummary() const
    {
        return cf::toText(Frame()->DataSet()->findField(QStringLiteral("VC_ZY")).value());
    }
    // A click on a record's summary cell, as the user makes it.
    void ClickRecord(int recNo)
    {
        TFrameCF_List* f = Frame();
        f->DataSet()->setRecNo(recNo);
        QApplication::processEvents();
        TDBGridEh* grid = f->DBGridEh1;
        TColumnEh* col = grid->findColumn(QStringLiteral("VC_ZY"));
        // Record numbers count from 1, so record 2 lies at firstDataRow() + 1. The rectangle is in
        // grid coordinates and is mapped below, because the click is sent to the viewport.
        const QRect r = grid->cellRect(TGridCoord{grid->cellColOf(col), grid->firstDataRow() + recNo - 1});
        ASSERT_FALSE(r.isEmpty());
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                          grid->viewport()->mapFrom(grid, r.center()));
    }
    void ClickTool(TToolButton* b)
    {
        QTest::qWait(30); // idle updating enables the buttons
        // On a disabled button this leaves only the helper; the test goes on, and its own checks
        // then miss the call.
        ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        Click(b);
    }
    // Counts since rec().calls was last cleared, so a test clears it just before the action it
    // measures.
    int Reloads() const { return int(rec().of(QStringLiteral("QSKZDJZ_List")).size()); }

    TCarryForward_Container* window = nullptr;
};

} // namespace

TEST_F(EditorListTest, AddedRuleBecomesCurrent)
{
    WhenEditor([](TCFDetailFrm* d) {
        EXPECT_EQ(d->cbZT->Value(), QStringLiteral("3")) << "the selector's account set";
        d->cbbAccCode->SetValue(QStringLiteral("300301"));
        d->cbbJFKM->SetValue(QStringLiteral("102101"));
        d->cbbDFKM->SetValue(QStringLiteral("300301"));
        Retype(d->edtZY, QStringLiteral("列表中新建的规则"));
        Click(d->BBtnOK);
    });
    ClickTool(window->btnAdd);
    const QList<TCall> adds = rec().of(QStringLiteral("QSKJZ_Item_Add"));
    ASSERT_EQ(adds.size(), 1);
    // The add call returns the new rule's number; with the account set it forms the key the list
    // must stand on.
    EXPECT_EQ(Current(), QVariantList({3, adds.at(0).result}));
    EXPECT_EQ(CurrentSummary(), QStringLiteral("列表中新建的规则"));
}

TEST_F(EditorListTest, EditedRuleStaysCurrentAndCancelDoesNotReload)
{
    ClickRecord(2);
    const QVariantList key = Current();
    ASSERT_EQ(key.size(), 2);
    WhenEditor([](TCFDetailFrm* d) {
        Retype(d->edtZY, QStringLiteral("列表中修改的规则"));
        Click(d->BBtnOK);
    });
    rec().calls.clear();
    ClickTool(window->btnEdit);
    ASSERT_EQ(rec().of(QStringLiteral("QSKJZ_Item_Update")).size(), 1) << messageTexts().join('|').toStdString();
    EXPECT_GE(Reloads(), 1);
    EXPECT_EQ(Current(), key);
    EXPECT_EQ(CurrentSummary(), QStringLiteral("列表中修改的规则"));

    WhenEditor([](TCFDetailFrm* d) {
        Retype(d->edtZY, QStringLiteral("不保存"));
        Click(d->BBtnCancel);
    });
    // Without this the reload of the saved edit above would be counted against the cancel.
    rec().calls.clear();
    ClickTool(window->btnEdit);
    EXPECT_EQ(Reloads(), 0);
    EXPECT_EQ(Current(), key);
    EXPECT_EQ(CurrentSummary(), QStringLiteral("列表中修改的规则"));
}

TEST_F(EditorListTest, ViewNeverReloads)
{
    ClickRecord(1);
    const QVariantList key = Current();
    WhenEditor([](TCFDetailFrm* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("清算款结转设置_查看"));
        Click(d->BBtnCancel);
    });
    rec().calls.clear();
    ClickTool(window->BtnOpen);
    // Opening the view does fetch the rule once, so the zero reloads below come from a recorder
    // that was working.
    EXPECT_TRUE(rec().of(QStringLiteral("QSKJZ_Item")).size() == 1);
    EXPECT_EQ(Reloads(), 0);
    EXPECT_EQ(Current(), key);
}

TEST_F(EditorListTest, CopiedRuleBecomesCurrent)
{
    ClickRecord(1);
    // Taken before the copy, since the current record moves to the new rule afterwards.
    const QVariantList source = Current();
    WhenEditor([](TCFDetailFrm* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("清算款结转设置_复制"));
        Retype(d->edtZY, QStringLiteral("列表中复制的规则"));
        Click(d->BBtnOK);
    });
    // The action is executed directly, so the wait that ClickTool makes for idle updating is
    // repeated here.
    QTest::qWait(30);
    ASSERT_TRUE(Frame()->actCopy->execute());
    const QList<TCall> adds = rec().of(QStringLiteral("QSKJZ_Item_Add"));
    ASSERT_EQ(adds.size(), 1) << messageTexts().join('|').toStdString();
    // The saved document still names the source rule's number; the copy's own number comes back as
    // the call's result.
    EXPECT_TRUE(adds.at(0).document.contains(QStringLiteral("ItemID=\"%1\"").arg(source.at(1).toInt())));
    EXPECT_EQ(Current(), QVariantList({3, adds.at(0).result}));
    EXPECT_EQ(CurrentSummary(), QStringLiteral("列表中复制的规则"));
}

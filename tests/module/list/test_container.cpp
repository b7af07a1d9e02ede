// The container window with the rule list, against the real server on SQLite with demo data.
#include "container_fixture.h"

#include "list/vqCarryForward_Container.h"
#include "list/vqCarryForward_List.h"
#include <cfdata/XlsxReader.h>
#include <cfdata/dataset.h>
#include <cfrules/RuleCodes.h>
#include <cfui/Action.h>
#include <cfui/Grid.h>
#include <cfui/Menu.h>
#include <cfui/ToolBar.h>
#include <tuvolib/RepActions.h>
#include <tuvolib/vqComboBook.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <pugixml.hpp>

using namespace cflisttest;

namespace {

// Reads one attribute of the root element. A root without that attribute gives an empty string, as
// pugixml returns empty text for an absent attribute, so a comparison with an empty expected value
// cannot tell absent from empty.
QString Attr(const QString& doc, const char* name)
{
    pugi::xml_document d;
    const QByteArray u = doc.toUtf8();
    // Text that does not parse yields a marker no test expects as a value, so a broken document
    // shows up in the failure output instead of passing for an empty attribute.
    if (!d.load_buffer(u.constData(), size_t(u.size())))
        return QStringLiteral("<unparsed>");
    return QString::fromUtf8(d.document_element().attribute(name).value());
}

// Number of rules the server lists for a FundID, asked the way the list asks.
int RuleCount(const QString& fund)
{
    QVariant data;
    QString message;
    BussinessMethod(QStringLiteral("QSKZDJZ_List"), QStringLiteral("<param FundID=\"%1\"/>").arg(fund), data, message);
    TRecordsetPtr rs;
    XmlToRecordSet(data.toString(), rs);
    // A null recordset counts as -1, which keeps an unreadable answer apart from a list of 0
    // rules.
    return rs ? rs->recordCount() : -1;
}

// Adds nothing itself. It names the suite and is the base that CopyToTest and RightsTest extend
// with their own set-up or parameters.
class ContainerTest : public ContainerWindowTest {};

// Follows the category tree from its initial single node through added groups, refused selections
// and a rebuild. The steps build on each other: node stays the selected category until the rebuild
// deletes it.
TEST_F(ContainerTest, OneCategoryNodeSelectedAndTheNavigationPanelHidden)
{
    ASSERT_EQ(window->tvYwlb->topLevelItemCount(), 1);
    auto* node = static_cast<TYwlbNode*>(window->tvYwlb->topLevelItem(0));
    EXPECT_EQ(node->text(0), QStringLiteral("清算款结转"));
    EXPECT_EQ(node->YwlbID, 3101);
    EXPECT_EQ(window->SelectedNode(), node);
    EXPECT_FALSE(window->Panel1->isVisible());
    ASSERT_TRUE(Frame());
    EXPECT_EQ(Frame()->parentWidget(), window);
    EXPECT_TRUE(Frame()->isVisible());

    // Collapsing is refused; group nodes cannot be selected.
    int calls = 0;
    // The factory lambda captures nothing, so it cannot see the local calls directly. A static
    // pointer is reachable without a capture and is aimed at this run's counter.
    static int* counter = nullptr;
    counter = &calls;
    TShowFrameFunc factory = [](QWidget*, int32_t, TParamProviderCode, void*) -> QWidget* {
        ++*counter;
        return nullptr;
    };
    // The bar in the path separates group levels, so "A|B" makes a top group A holding a group B,
    // and C goes below B.
    window->AddYwlbCategory(QStringLiteral("A|B"), QStringLiteral("C"), 1, factory);
    // The blanks around " A|B " must not create a second pair of groups: D has to join C under the
    // existing B, which is why B is expected to have 2 children and the tree 2 top-level items.
    window->AddYwlbCategory(QStringLiteral(" A|B "), QStringLiteral("D"), 2, factory);
    // A category with a null factory gets no node under A. A keeps B as its single child, and E
    // does not appear.
    window->AddYwlbCategory(QStringLiteral("A"), QStringLiteral("E"), 3, nullptr);
    ASSERT_EQ(window->tvYwlb->topLevelItemCount(), 2);
    QTreeWidgetItem* a = window->tvYwlb->topLevelItem(1);
    ASSERT_EQ(a->text(0), QStringLiteral("A"));
    ASSERT_EQ(a->childCount(), 1);
    QTreeWidgetItem* b = a->child(0);
    EXPECT_EQ(b->text(0), QStringLiteral("B"));
    ASSERT_EQ(b->childCount(), 2);
    EXPECT_EQ(b->child(0)->text(0), QStringLiteral("C"));
    EXPECT_EQ(b->child(1)->text(0), QStringLiteral("D"));
    window->tvYwlb->expandAll();
    // The item has to be expanded first, otherwise the check that it is still expanded after
    // collapseItem would prove nothing about the refusal.
    window->tvYwlb->collapseItem(a);
    EXPECT_TRUE(a->isExpanded());
    window->tvYwlb->setCurrentItem(b);
    EXPECT_EQ(window->SelectedNode(), node);
    // A factory that gives no frame leaves the buttons on the old frame and is asked again next time.
    window->tvYwlb->setCurrentItem(b->child(0));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(window->btnAdd->action(), static_cast<TBaseListFrame*>(node->Frame.data())->acAdd);
    // Qt emits no change when the current item is set to the item that is already current, so the
    // selection goes back to node and then returns. The second visit raises calls from 1 to 2
    // because the null result of the first was not kept as a frame.
    window->tvYwlb->setCurrentItem(node);
    window->tvYwlb->setCurrentItem(b->child(0));
    EXPECT_EQ(calls, 2);

    // Rebuilding (the host's RefreshYwlb) discards the nodes, not their frames.
    QPointer<QWidget> oldFrame = node->Frame.data();
    // node dangles after this call and must not be used again. That is why its frame was stored
    // beforehand in a QPointer, which turns null if the widget is destroyed and so proves that the
    // old frame outlives its node.
    static_cast<IYwlbContainer*>(window)->RefreshYwlb();
    EXPECT_EQ(window->tvYwlb->topLevelItemCount(), 1);
    EXPECT_TRUE(oldFrame);
    EXPECT_NE(Frame(), oldFrame.data());
    // The search covers direct children of the window, where the old frame and the one made for
    // the rebuilt node now sit side by side, hence 2.
    EXPECT_EQ(window->findChildren<TFrameCF_List*>(Qt::FindDirectChildrenOnly).size(), 2);
    EXPECT_EQ(qobject_cast<IYwlbContainer*>(window)->GetYwlbStatus(), 0);
}

// Compares action pointers, not captions: a button that shares the frame's action object also
// shares its enabled state and its handler. The click at the end checks that the wiring works in
// practice.
TEST_F(ContainerTest, ToolbarButtonsRunTheFramesActions)
{
    TFrameCF_List* f = Frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(window->BtnOpen->action(), f->acOpen);
    EXPECT_EQ(window->btnAdd->action(), f->acAdd);
    EXPECT_EQ(window->btnEdit->action(), f->acEdit);
    EXPECT_EQ(window->btnDel->action(), f->acDel);
    EXPECT_EQ(window->btnRefresh->action(), f->acRefresh);
    EXPECT_EQ(window->btnClose->action(), f->acClose);
    EXPECT_EQ(window->btnCopyTo->action(), f->actCopy);
    EXPECT_EQ(window->N_copy->action(), f->actCopyTo);
    EXPECT_EQ(window->btnExcel->action(), f->actExcel);
    // The list publishes no print action: the window's own stays.
    EXPECT_EQ(window->btnPrint->action(), window->FPrintAction);
    EXPECT_EQ(window->FPrintAction->objectName(), QStringLiteral("actReportPrint"));
    // The window's own print action still has to know what to print, so it is expected to point at
    // the current frame and to carry the category's caption as its title.
    EXPECT_EQ(window->FPrintAction->source(), f);
    EXPECT_EQ(window->FPrintAction->title(), QStringLiteral("清算款结转"));
    EXPECT_EQ(window->FExcelAction->objectName(), QStringLiteral("actExportExcel"));
    EXPECT_EQ(f->actCopyTo->caption(), QStringLiteral("复制到账套"));
    EXPECT_EQ(f->actCopy->imageIndex(), window->btnCopyTo->imageIndex());
    EXPECT_EQ(window->btnCopyTo->dropdownMenu(), window->Pm_copyto);

    // A button click reaches the frame: refresh reloads through the server.
    SelectFund(QStringLiteral("1"));
    // SelectFund itself causes a list request. Clearing the record after it leaves the click's
    // request as the one counted.
    rec->calls.clear();
    QTest::mouseClick(window->btnRefresh, Qt::LeftButton);
    ASSERT_EQ(rec->callsOf(QStringLiteral("QSKZDJZ_List")).size(), 1);
}

TEST_F(ContainerTest, AccountSetChangeReloadsTheSameFrame)
{
    TFrameCF_List* f = Frame();
    SelectFund(QStringLiteral("1"));
    EXPECT_EQ(f->DataSet()->recordCount(), 6);
    rec->calls.clear();
    SelectFund(QStringLiteral("3"));
    const auto lists = rec->callsOf(QStringLiteral("QSKZDJZ_List"));
    // One change of the selector must cost exactly one list request. The frame pointer, compared
    // below, shows that the rows were replaced inside the existing frame and no second frame was
    // built.
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(Attr(lists[0].document, "FundID"), QStringLiteral("3"));
    EXPECT_EQ(Frame(), f);
    EXPECT_EQ(f->DataSet()->recordCount(), 3);
    EXPECT_EQ(window->findChildren<TFrameCF_List*>().size(), 1);
    // The account-set column shows code, "_" and name.
    EXPECT_EQ(f->GetZTBHCaption(QStringLiteral("3")), QStringLiteral("3_华岳价值精选"));
    // A text that is not a single known code has no caption: both the list "3,5" and the unknown
    // code 99 give an empty string. The export names depend on this.
    EXPECT_EQ(f->GetZTBHCaption(QStringLiteral("3,5")), QString());
    EXPECT_EQ(f->GetZTBHCaption(QStringLiteral("99")), QString());
}

TEST_F(ContainerTest, WindowMessageSelectsTheAccountSet)
{
    SelectFund(QStringLiteral("1"));
    rec->calls.clear();
    // Message 9998 carries a usable account set, 2, so the unchanged selector shows that the
    // message number decides and not the value.
    TWindowMessageEvent other(9998, 2);
    QCoreApplication::sendEvent(window, &other);
    EXPECT_EQ(window->cbztbh->GetValue(), QStringLiteral("1"));
    EXPECT_TRUE(rec->callsOf(QStringLiteral("QSKZDJZ_List")).isEmpty());

    // With message 9999 the second argument becomes the selector's value, 2, and the list is
    // requested for it once, just as after a choice by hand.
    TWindowMessageEvent select(9999, 2);
    QCoreApplication::sendEvent(window, &select);
    EXPECT_EQ(window->cbztbh->GetValue(), QStringLiteral("2"));
    const auto lists = rec->callsOf(QStringLiteral("QSKZDJZ_List"));
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(Attr(lists[0].document, "FundID"), QStringLiteral("2"));
    EXPECT_EQ(Frame()->DataSet()->recordCount(), 6);

    // Posted the way a host posts it.
    QCoreApplication::postEvent(window, new TWindowMessageEvent(9999, 4));
    // Qt's queue owns a posted event and deletes it after delivery, which is why that one was
    // allocated with new while the sent ones live on the stack. Nothing reaches the window until
    // the queue is processed here.
    QApplication::processEvents();
    EXPECT_EQ(window->cbztbh->GetValue(), QStringLiteral("4"));
}

TEST_F(ContainerTest, ProviderAnswers)
{
    SelectFund(QStringLiteral("5"));
    QString p;
    // The thunk is the form in which a frame calls the provider: the window goes in as the context
    // argument. Given an empty text it has to build a whole document with the root param.
    ASSERT_TRUE(TCarryForward_Container::ProvideParamsThunk(window, &p));
    EXPECT_EQ(Attr(p, "FundID"), QStringLiteral("5"));
    pugi::xml_document d;
    d.load_string(p.toUtf8().constData());
    EXPECT_STREQ(d.document_element().name(), "param");

    p = QStringLiteral("<param/>");
    ASSERT_TRUE(window->ProvideParams(p));
    EXPECT_EQ(Attr(p, "FundID"), QStringLiteral("5"));
    // A document that already has a root is extended and not rebuilt: FundID is added to it and
    // the attribute Other keeps its value x.
    p = QStringLiteral("<Params Other=\"x\"/>");
    ASSERT_TRUE(window->ProvideParams(p));
    EXPECT_EQ(Attr(p, "FundID"), QStringLiteral("5"));
    EXPECT_EQ(Attr(p, "Other"), QStringLiteral("x"));

    // No account set: false and the text untouched; the list keeps its rows and asks nothing.
    const int rows = Frame()->DataSet()->recordCount();
    // The row count was taken first, because the point is that clearing the selector and then
    // refreshing leaves those same rows in place.
    window->cbztbh->SetValue(QString());
    ASSERT_EQ(window->cbztbh->GetValue(), QString());
    p = QStringLiteral("<param/>");
    EXPECT_FALSE(window->ProvideParams(p));
    EXPECT_EQ(p, QStringLiteral("<param/>"));
    rec->calls.clear();
    Frame()->RefreshList();
    EXPECT_TRUE(rec->calls.isEmpty());
    EXPECT_EQ(Frame()->DataSet()->recordCount(), rows);
    // Adding needs an account set: without one the editor is not opened.
    QVariant newId;
    EXPECT_FALSE(Frame()->DoAddNode(newId));
    EXPECT_TRUE(newId.isNull());
    // A frame without a provider never loads.
    TFrameCF_List lone;
    // The lone frame has no window behind it, so its provider call reports false. The list treats
    // that as having nothing to ask the server for.
    EXPECT_FALSE(lone.CallParamProvider(p));
}

TEST_F(ContainerTest, DeleteOneRule)
{
    SelectFund(QStringLiteral("3"));
    const QList<int> ids = RuleIds(QStringLiteral("3"));
    ASSERT_EQ(ids.size(), 3);
    SelectRule(3, ids[1]);
    // Enabled states are computed in the update pass, which a running event loop does when idle. A
    // test has to trigger it by hand after changing the selection, or isEnabled would still show
    // the earlier state.
    TActionList::runUpdatePass();
    ASSERT_TRUE(Frame()->acDel->isEnabled());

    {
        // The first run answers the confirmation with 2 and expects that no deletion is sent. The
        // braces end this recorder before the next one is created, so each run has its own list of
        // boxes.
        BoxRecorder cancel(2);
        rec->calls.clear();
        Frame()->acDel->execute();
        ASSERT_EQ(cancel.boxes.size(), 1);
        EXPECT_TRUE(rec->callsOf(QStringLiteral("QSKJZ_Item_Del")).isEmpty());
    }
    BoxRecorder boxes;
    rec->calls.clear();
    Frame()->acDel->execute();
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("请确认是否删除当前所选的记录？"));
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("确认删除"));
    EXPECT_EQ(boxes.boxes[0].flags, 289);
    // The order matters: the deletion has to come first and the list request after it, or the
    // reload would still bring the deleted rule.
    ASSERT_GE(rec->calls.size(), 2);
    EXPECT_EQ(rec->calls[0].method, QStringLiteral("QSKJZ_Item_Del"));
    // QString::arg replaces each %1 in the text with the same value. With rule 12 the document
    // reads ItemID="12" and ztbh_ItemID="'3_12'", so the rule is named both alone and joined to
    // its account set.
    EXPECT_EQ(rec->calls[0].document,
              QStringLiteral("<Param FundID=\"3\" ItemID=\"%1\" ztbh_ItemID=\"'3_%1'\"/>").arg(ids[1]));
    EXPECT_GE(rec->calls[0].result, 0);
    EXPECT_EQ(rec->calls[1].method, QStringLiteral("QSKZDJZ_List"));
    EXPECT_EQ(Frame()->DataSet()->recordCount(), 2);
    EXPECT_EQ(RuleIds(QStringLiteral("3")), (QList<int>{ids[0], ids[2]}));
}

TEST_F(ContainerTest, DeleteTwoOfThreeWhereOneAccountSetLacksTheRight)
{
    // clerk: change only on 1-4, change and delete on 5 and 6.
    Open(QStringLiteral("clerk"));
    SelectFund(QStringLiteral("<全部>"));
    // The positions differ per account set: first rule of 5, second of 6, third of 1. QList::value
    // gives 0 for an index out of range instead of stopping, and such a rule would then fail at
    // the selection.
    const int id5 = RuleIds(QStringLiteral("5")).value(0);
    const int id6 = RuleIds(QStringLiteral("6")).value(1);
    const int id1 = RuleIds(QStringLiteral("1")).value(2);
    SelectRule(5, id5);
    // Control adds a row to the selection, while the plain call before it starts a new one. The
    // account set without the right is put in the middle so that leaving it out must not disturb
    // the pairing of the other two.
    SelectRule(1, id1, Qt::ControlModifier);
    SelectRule(6, id6, Qt::ControlModifier);
    ASSERT_EQ(Frame()->SelectedCount(), 3);
    TActionList::runUpdatePass();
    // One deletable row among the selected ones is enough to enable deleting, whereas edit and
    // view need exactly one selected row and are therefore off with three.
    EXPECT_TRUE(Frame()->acDel->isEnabled());
    EXPECT_FALSE(Frame()->acEdit->isEnabled());
    EXPECT_FALSE(Frame()->acOpen->isEnabled());

    BoxRecorder boxes;
    rec->calls.clear();
    Frame()->acDel->execute();
    ASSERT_EQ(boxes.boxes.size(), 1);
    // The prompt counts what will be deleted, 2, and not what is selected, 3.
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("当前选择的记录有2条可删除，请确认是否批量删除？"));
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("批量删除"));
    EXPECT_EQ(boxes.boxes[0].flags, 289);
    const auto del = rec->callsOf(QStringLiteral("QSKJZ_Item_Del"));
    ASSERT_EQ(del.size(), 1);
    // The lists correspond by position. With rule 20 in set 5 and rule 26 in set 6 the document
    // holds FundID="5,6", ItemID="20,26" and ztbh_ItemID="'5_20','6_26'". Account set 1 appears in
    // none of them.
    EXPECT_EQ(
        del[0].document,
        QStringLiteral("<Param FundID=\"5,6\" ItemID=\"%1,%2\" ztbh_ItemID=\"'5_%1','6_%2'\"/>").arg(id5).arg(id6));
    EXPECT_GE(del[0].result, 0);
    ASSERT_EQ(rec->calls.last().method, QStringLiteral("QSKZDJZ_List"));
    EXPECT_FALSE(RuleIds(QStringLiteral("5")).contains(id5));
    EXPECT_FALSE(RuleIds(QStringLiteral("6")).contains(id6));
    EXPECT_TRUE(RuleIds(QStringLiteral("1")).contains(id1));
    // The reload prunes the deleted keys from the selection.
    EXPECT_EQ(Frame()->SelectedCount(), 1);
    EXPECT_TRUE(Frame()->IsSelected(QVariantList{1, id1}));
}

// The recorder's failing map makes a named server method fail with a given message. The test walks
// through load, deletion and the look-up before a copy, and clears the map between them so that
// one injected failure does not leak into the next.
TEST_F(ContainerTest, ServerFailuresAreShownAndLoseNothing)
{
    SelectFund(QStringLiteral("2"));
    const int rows = Frame()->DataSet()->recordCount();
    ASSERT_GT(rows, 0);
    BoxRecorder boxes;

    // A failing load keeps the records shown.
    rec->failing.insert(QStringLiteral("QSKZDJZ_List"), QStringLiteral("列表失败"));
    Frame()->RefreshList();
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("列表失败"));
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("获取自动结转定义列表"));
    EXPECT_EQ(boxes.boxes[0].flags, 16);
    EXPECT_EQ(Frame()->DataSet()->recordCount(), rows);
    // Without a message nothing is shown.
    rec->failing[QStringLiteral("QSKZDJZ_List")] = QString();
    // The method still fails, now with an empty message. The box count stays at 1, the box from
    // the first failure.
    Frame()->RefreshList();
    EXPECT_EQ(boxes.boxes.size(), 1);
    rec->failing.clear();

    // A failing deletion is reported and nothing is reloaded; the selection stays.
    SelectRule(2, RuleIds(QStringLiteral("2")).value(0));
    rec->failing.insert(QStringLiteral("QSKJZ_Item_Del"), QStringLiteral("删除失败"));
    boxes.boxes.clear();
    rec->calls.clear();
    Frame()->acDel->execute();
    // Two boxes are expected: index 0 is the confirmation, which is answered with consent, and
    // index 1 is the server's error.
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_EQ(boxes.boxes[1].text, QStringLiteral("删除失败"));
    EXPECT_EQ(boxes.boxes[1].title, QStringLiteral("删除账户数据"));
    EXPECT_EQ(boxes.boxes[1].flags, 48);
    EXPECT_TRUE(rec->callsOf(QStringLiteral("QSKZDJZ_List")).isEmpty());
    EXPECT_EQ(Frame()->SelectedCount(), 1);
    // The rows on screen could be stale, so the server is asked as well whether the rule survived.
    EXPECT_EQ(RuleCount(QStringLiteral("2")), rows);
    rec->failing.clear();

    // A failing look-up for an identical rule is shown, and the copy is attempted anyway.
    const int id = RuleIds(QStringLiteral("2")).value(2);
    SelectRule(2, id);
    rec->failing.insert(QStringLiteral("QSKJZ_IFSAME"), QStringLiteral("查重失败"));
    boxes.boxes.clear();
    rec->calls.clear();
    const int before = RuleCount(QStringLiteral("5"));
    // The targets are passed as GBK bytes, hence the conversion. The result is 0 although a box
    // was shown, because a failed look-up does not stop the copy, and the count of account set 5
    // grows by one.
    EXPECT_EQ(Frame()->DoCopyToFunds(UnicodeToGbk(QStringLiteral("5"))), 0);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("获取结转定义是否已存在"));
    EXPECT_EQ(boxes.boxes[0].flags, 16);
    EXPECT_EQ(rec->callsOf(QStringLiteral("QSKJZ_Item_Copy")).size(), 1);
    EXPECT_EQ(RuleCount(QStringLiteral("5")), before + 1);
    rec->failing.clear();
}

TEST_F(ContainerTest, EditorHooksOpenTheEditorAndReloadOnlyAfterASave)
{
    SelectFund(QStringLiteral("1"));
    const QList<int> ids = RuleIds(QStringLiteral("1"));
    SelectRule(1, ids[1]);
    SelectRule(1, ids[3], Qt::ControlModifier);
    // Puts the current row on a rule that is not selected: ids[1] and ids[3] are ticked, ids[2] is
    // current. Edit and view must be off because of the two ticks, while copy stays on because it
    // does not look at them.
    Frame()->DataSet()->setRecNo(RecNoOf(1, ids[2])); // copy takes the current row, whatever the selection
    struct Step {
        TAction* action;
        bool enabled;
    } steps[] = {{Frame()->acAdd, true}, {Frame()->acEdit, false}, {Frame()->acOpen, false}, {Frame()->actCopy, true}};
    for (const Step& st : steps) {
        TActionList::runUpdatePass();
        EXPECT_EQ(st.action->isEnabled(), st.enabled) << st.action->objectName().toStdString();
    }
    // With one rule selected edit and view are offered too.
    SelectRule(1, ids[1]);
    for (TAction* a : {Frame()->acAdd, Frame()->acEdit, Frame()->acOpen, Frame()->actCopy}) {
        QString opened;
        // A modal dialog blocks execute in its own event loop, so the code that closes it has to
        // be queued beforehand. The timer fires inside that loop. If no dialog comes up, opened
        // stays empty and the comparison below fails.
        QTimer::singleShot(0, [&] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                opened = QString::fromLatin1(dialog->metaObject()->className());
                dialog->reject();
            }
        });
        // Cleared for each action, so that a list request caused by the selection above is not
        // mistaken for a reload after the cancelled dialog.
        rec->calls.clear();
        TActionList::runUpdatePass();
        ASSERT_TRUE(a->isEnabled()) << a->objectName().toStdString();
        a->execute();
        EXPECT_EQ(opened, QStringLiteral("TCFDetailFrm")) << a->objectName().toStdString();
        // Cancelled: nothing saved, so nothing is reloaded.
        EXPECT_TRUE(rec->callsOf(QStringLiteral("QSKZDJZ_List")).isEmpty()) << a->objectName().toStdString();
    }
    EXPECT_EQ(RuleIds(QStringLiteral("1")), ids);
}

// A provider of a fixed document, for FundID values the selector cannot hold.
QString g_fixedDocument;
// Always reports success and ignores its context argument, so it can be installed with a null
// context. The document must be set before the frame asks for it.
bool FixedProvider(void*, QString* p)
{
    *p = g_fixedDocument;
    return true;
}

// The first half checks how the file name follows from FundID, the second reads the file of
// account set 3 back through two independent readers. The temporary directory lives to the end of
// the test, so the file can still be read after the environment variable is removed.
TEST_F(ContainerTest, ExportNamesAndTheFileReadBack)
{
    QTemporaryDir out;
    // Exports go to the directory named by this variable. encodeName turns the path into the bytes
    // the platform uses for file names.
    qputenv("CF_EXPORT_DIR", QFile::encodeName(out.path()));
    SelectFund(QStringLiteral("3"));
    TFrameCF_List* f = Frame();
    f->actExcel->execute();
    EXPECT_TRUE(QFile::exists(out.filePath(QStringLiteral("清算款结转_3_华岳价值精选.xlsx"))))
        << QDir(out.path()).entryList().join(',').toStdString();
    const QString file = out.filePath(QStringLiteral("清算款结转_3_华岳价值精选.xlsx"));
    ASSERT_TRUE(QFile::exists(file)) << QDir(out.path()).entryList().join(',').toStdString();

    SelectFund(QStringLiteral("<全部>"));
    f->actExcel->execute();
    EXPECT_TRUE(QFile::exists(out.filePath(QStringLiteral("清算款结转_全部.xlsx"))))
        << QDir(out.path()).entryList().join(',').toStdString();

    // The real provider is kept so that it can be put back once the artificial FundID values have
    // been exported.
    const TParamProviderEvent own = f->FParamProvider;
    f->FParamProvider = {&FixedProvider, nullptr};
    g_fixedDocument = QStringLiteral("<param FundID=\"3,5\"/>");
    // A list of several codes has no single caption, so the name is the category alone, without an
    // underscore.
    f->actExcel->execute();
    EXPECT_TRUE(QFile::exists(out.filePath(QStringLiteral("清算款结转.xlsx"))))
        << QDir(out.path()).entryList().join(',').toStdString();
    g_fixedDocument = QStringLiteral("<param FundID=\"99\"/>");
    // One code that is not known still gets the underscore, followed by an empty caption. That
    // gives a name ending in "_", different from the one for a list of codes.
    f->actExcel->execute();
    EXPECT_TRUE(QFile::exists(out.filePath(QStringLiteral("清算款结转_.xlsx"))))
        << QDir(out.path()).entryList().join(',').toStdString();
    f->FParamProvider = own;
    qunsetenv("CF_EXPORT_DIR");

    // The workbook: title, column titles as the grid shows them, account-set captions, every rule.
    QProcess py;
    // The script prints each row of the active sheet as one line with its cells joined by bars and
    // empty cells left blank. openpyxl is a reader outside this code base, so a mistake shared by
    // the project's own writer and reader would still be noticed.
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import sys, openpyxl\n"
                             "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                             "for row in ws.iter_rows(values_only=True):\n"
                             "    print('|'.join('' if v is None else str(v) for v in row))\n"),
              file});
    ASSERT_TRUE(py.waitForFinished(60000));
    const QStringList lines = QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The process may finish within the time limit and still have failed, for example because
    // openpyxl cannot be imported, so the exit code is checked and Python's error output is shown.
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    ASSERT_GE(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("清算款结转"))) << lines[0].toStdString();
    const QString header = lines[1];
    // The whole specification text is upper-cased, so the days title reads "天数(T+N)".
    for (const char* title : {"账套", "摘要", "科目模式", "对应科目", "余额处理条件", "天数(T+N)", "结转频度"})
        EXPECT_TRUE(header.contains(QString::fromUtf8(title))) << title;
    EXPECT_FALSE(header.contains(QStringLiteral("L_BH")));
    int rows = 0;
    // Index 0 is the title and 1 the column headings, so the rules start at 2. Rows are recognised
    // by the account set's caption, and their number has to match the server's count.
    for (int i = 2; i < lines.size(); ++i)
        if (lines[i].contains(QStringLiteral("3_华岳价值精选")))
            ++rows;
    EXPECT_EQ(rows, RuleCount(QStringLiteral("3")));

    // A second sheet lists every balance condition with the caption the rules library gives it; the
    // first sheet is still the one the list's lines above were read from.
    cf::XlsxWorkbook book;
    QString error;
    ASSERT_TRUE(cf::readXlsx(file, book, &error)) << error.toStdString();
    ASSERT_EQ(book.sheets.size(), 2);
    EXPECT_EQ(book.sheets[0].rows.size(), lines.size());
    EXPECT_TRUE(book.sheets[0].rows.value(0).cell(0).text.startsWith(QStringLiteral("清算款结转")));
    const cf::XlsxSheet& conditions = book.sheets[1];
    EXPECT_EQ(conditions.name, QStringLiteral("余额处理条件"));
    // One heading row plus the codes 0 to 10 make 12 rows.
    ASSERT_EQ(conditions.rows.size(), 12);
    EXPECT_EQ(conditions.rows[0].cell(0).text, QStringLiteral("代码"));
    EXPECT_EQ(conditions.rows[0].cell(1).text, QStringLiteral("名称"));
    const struct {
        const char* code;
        const char* caption;
    } expected[] = {
        {"0", "全部"},       {"1", "借方"}, {"3", "银行间债券、回购清算金额"}, {"5", "按管理人风险准备金比例结转"},
        {"8", "负数(买差)"}, {"10", "应付"}};
    for (const auto& e : expected) {
        // The heading occupies row 0, so a code stands one row below its number: code 3 is in row
        // 4, and code 10 in row 11, the last one.
        const int r = QString::fromUtf8(e.code).toInt() + 1;
        EXPECT_EQ(conditions.rows[r].cell(0).text, QString::fromUtf8(e.code)) << e.code;
        EXPECT_EQ(conditions.rows[r].cell(1).text, QString::fromUtf8(e.caption)) << e.code;
        // The literal captions above pin the wording, and this comparison ties the sheet to the
        // rules library. A changed caption in the library therefore fails the literal check even
        // though sheet and library still agree.
        EXPECT_EQ(conditions.rows[r].cell(1).text, cfrules::conditionCaption(QString::fromUtf8(e.code))) << e.code;
    }
}

// Copying rules of account set 1 (its rules are the six demo rules in order).
class CopyToTest : public ContainerTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because it creates the window in which the account set
        // is selected.
        ContainerTest::SetUp();
        SelectFund(QStringLiteral("1"));
        ids = RuleIds(QStringLiteral("1"));
        // In GoogleTest a fatal failure in SetUp keeps the test body from running, so the tests
        // may use ids[0] to ids[5] without checking the size.
        ASSERT_EQ(ids.size(), 6);
        // The wait form's history is compared as a complete list, so entries from earlier copies
        // have to be gone before a test starts.
        ClearWaitFormHistory();
    }
    // ruleIndex counts from 0, so demo rule 5 is index 4. The record is cleared after the
    // selection, which leaves the requests of the copy itself. The tests see -1 when a check stops
    // the whole copy and 0 when the copying was carried out.
    int CopyTo(int ruleIndex, const QString& targets)
    {
        SelectRule(1, ids[ruleIndex]);
        rec->calls.clear();
        return Frame()->DoCopyToFunds(UnicodeToGbk(targets));
    }
    QList<int> ids;
};

TEST_F(CopyToTest, MissingSubjectStopsBeforeCopying)
{
    BoxRecorder boxes;
    const int before = RuleCount(QStringLiteral("8"));
    // Demo rule 5 uses 2203, which account set 8 lacks.
    EXPECT_EQ(CopyTo(4, QStringLiteral("8")), -1);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("账套[8]下没有科目代码2203,请维护后再复制"));
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("提示"));
    EXPECT_EQ(boxes.boxes[0].flags, 48);
    const auto checks = rec->callsOf(QStringLiteral("QSKJZ_NotExistKM"));
    // All targets are checked in one request. It is sent before the wait form opens, which is why
    // the history is expected to be empty when the check finds a subject lacking.
    ASSERT_EQ(checks.size(), 1);
    EXPECT_EQ(checks[0].document, QStringLiteral("<Param FundID=\"1\" ItemID=\"%1\" ToFundID=\"8\" />").arg(ids[4]));
    EXPECT_TRUE(rec->callsOf(QStringLiteral("QSKJZ_Item_Copy")).isEmpty());
    EXPECT_TRUE(WaitFormHistory().isEmpty());
    EXPECT_EQ(RuleCount(QStringLiteral("8")), before);
}

TEST_F(CopyToTest, LeafMismatchStopsBeforeCopying)
{
    BoxRecorder boxes;
    // Demo rule 1 uses 300301, bottom-level in 1 but not in 8.
    EXPECT_EQ(CopyTo(0, QStringLiteral("8")), -1);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("判断科目是否为底级科目"));
    EXPECT_EQ(boxes.boxes[0].flags, 48);
    // The message is compared by its beginning and its end, and the text between the two is left
    // open. The beginning names the target and the subject, the end says which side has the
    // bottom-level subject.
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(
        QStringLiteral("目标账套[8]中科目代码[300301]与复制账套中科目是否底级科目不一致\r\n"
                       "如在 复制账套  [1] 中 [300301]")))
        << boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(boxes.boxes[0].text.endsWith(
        QStringLiteral("为底级科目,而在 目标账套  [8] 中为非 底级科目,如要复制请改为同等科目模式！")));
    EXPECT_TRUE(rec->callsOf(QStringLiteral("QSKJZ_Item_Copy")).isEmpty());
    EXPECT_TRUE(WaitFormHistory().isEmpty());
}

TEST_F(CopyToTest, DuplicateInTheSecondTargetIsReportedByFullName)
{
    BoxRecorder boxes;
    const int before3 = RuleCount(QStringLiteral("3"));
    const int before8 = RuleCount(QStringLiteral("8"));
    // Demo rule 2 exists in account set 8 already.
    EXPECT_EQ(CopyTo(1, QStringLiteral("3,8")), 0);
    // The first entry marks the start, then one entry follows per target in the order given. The
    // duplicate in 8 is recorded as failed without undoing the copy into 3, and the call as a
    // whole returns 0.
    EXPECT_EQ(WaitFormHistory(),
              (QStringList{QStringLiteral("开始复制数据到新的账套"), QStringLiteral("复制到账套[3]成功"),
                           QStringLiteral("复制到账套[8]失败!")}));
    // The wait form and the busy cursor have to be gone on this path too, where one of the targets
    // was refused.
    EXPECT_FALSE(WaitFormShowing());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("以下账套有存在相同的损益结转设置，没有全部复制：\r"
                                                  "沧海港股通精选股票型证券投资基金\r"));
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("提示"));
    EXPECT_EQ(boxes.boxes[0].flags, 48);
    // The checks see the whole target text, the copy one target.
    EXPECT_EQ(Attr(rec->callsOf(QStringLiteral("QSKJZ_NotExistKM")).value(0).document, "ToFundID"),
              QStringLiteral("3,8"));
    const auto copies = rec->callsOf(QStringLiteral("QSKJZ_Item_Copy"));
    // Two targets but one copy request: the duplicate is found before anything is sent for account
    // set 8. The copy names 3 alone, unlike the earlier check, which carried the full text "3,8".
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies[0].document, QStringLiteral("<Param FundID=\"1\" ItemID=\"%1\" ToFundID=\"3\" />").arg(ids[1]));
    EXPECT_EQ(Attr(rec->callsOf(QStringLiteral("QSKJZ_GETZTBHFULLNAME")).value(0).document, "FundID"),
              QStringLiteral("8"));
    EXPECT_EQ(RuleCount(QStringLiteral("3")), before3 + 1);
    EXPECT_EQ(RuleCount(QStringLiteral("8")), before8);
}

TEST_F(CopyToTest, CleanCopyThroughTheSelectionDialog)
{
    BoxRecorder boxes;
    const int before = RuleCount(QStringLiteral("4"));
    SelectRule(1, ids[2]);
    rec->calls.clear();
    // The host's selection dialog (it arrives with the rules' own account set ticked): tick only
    // account set 4 and press OK; the copy runs inside the dialog.
    bool driven = false;
    // Queued before execute, because the dialog runs its own event loop and control returns here
    // after it has closed. The references captured by the lambda are still valid then, as execute
    // has not returned when it runs.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        // Without a dialog the lambda leaves driven false, and the assertion after execute reports
        // it.
        if (!dialog)
            return;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("清算款结转复制到账套"));
        auto* list = dialog->findChild<QTreeWidget*>();
        if (list)
            for (QTreeWidgetItemIterator it(list); *it; ++it)
                (*it)->setCheckState(0, (*it)->text(0) == QStringLiteral("4") ? Qt::Checked : Qt::Unchecked);
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("确定")) {
                // Set before the click, since the click runs the whole copy before it returns.
                driven = true;
                QTest::mouseClick(b, Qt::LeftButton);
            }
    });
    Frame()->actCopyTo->execute();
    ASSERT_TRUE(driven);
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_EQ(WaitFormHistory(),
              (QStringList{QStringLiteral("开始复制数据到新的账套"), QStringLiteral("复制到账套[4]成功")}));
    const auto copies = rec->callsOf(QStringLiteral("QSKJZ_Item_Copy"));
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies[0].document, QStringLiteral("<Param FundID=\"1\" ItemID=\"%1\" ToFundID=\"4\" />").arg(ids[2]));
    EXPECT_EQ(rec->calls.last().method, QStringLiteral("QSKZDJZ_List")); // the list reloads
    EXPECT_EQ(RuleCount(QStringLiteral("4")), before + 1);
}

// Which of the frame's actions are enabled for a user, a selector value and a selection.
struct RightsCase {
    const char* user;
    const char* fund;
    // The index refers to the rules of that account set in list order and is turned into a rule
    // number when the test runs, so the table does not depend on the numbers the database assigns.
    QList<QPair<int, int>> rows; // account set, index of its rule; empty: nothing selected
    // copy covers two actions, the copy in the editor and the copy to other account sets, which
    // the test expects to be enabled together.
    bool open, add, edit, del, copy, excel;
};

class RightsTest : public ContainerTest, public ::testing::WithParamInterface<RightsCase> {};

TEST_P(RightsTest, ActionsFollowTheRights)
{
    const RightsCase& c = GetParam();
    // The set-up has already opened a window. Opening again with the user of the case replaces it,
    // so frames and rules must be fetched after this point.
    Open(QString::fromUtf8(c.user));
    SelectFund(QString::fromUtf8(c.fund));
    bool first = true;
    for (const auto& r : c.rows) {
        // The first row starts a new selection and later rows are added with Control. With an
        // empty list the loop does nothing, which is the case of no selection.
        SelectRule(r.first, RuleIds(QString::number(r.first)).value(r.second),
                   first ? Qt::KeyboardModifiers{} : Qt::ControlModifier);
        first = false;
    }
    TActionList::runUpdatePass();
    TFrameCF_List* f = Frame();
    EXPECT_EQ(f->acOpen->isEnabled(), c.open);
    EXPECT_EQ(f->acAdd->isEnabled(), c.add);
    EXPECT_EQ(f->acEdit->isEnabled(), c.edit);
    EXPECT_EQ(f->acDel->isEnabled(), c.del);
    EXPECT_EQ(f->actCopy->isEnabled(), c.copy);
    EXPECT_EQ(f->actCopyTo->isEnabled(), c.copy);
    EXPECT_EQ(f->actExcel->isEnabled(), c.excel);
}

// The rows differ from a neighbour in one condition. For the clerk under all account sets, rows of
// 1 and 5 allow deleting because 5 grants it, while rows of 1 and 2 do not. Copying needs a
// selection but no right to change the source, so it is on even for the viewer.
INSTANTIATE_TEST_SUITE_P(Users, RightsTest,
                         ::testing::Values(
                             //          user      fund     rows             open   add    edit   del    copy   excel
                             RightsCase{"admin", "1", {{1, 0}}, true, true, true, true, true, true},
                             RightsCase{"admin", "1", {}, false, true, false, false, false, true},
                             RightsCase{"admin", "1", {{1, 0}, {1, 1}}, false, true, false, true, true, true},
                             RightsCase{"clerk", "1", {{1, 0}}, true, true, true, false, true, true},
                             RightsCase{"clerk", "5", {{5, 0}}, true, true, true, true, true, true},
                             RightsCase{"clerk", "7", {{7, 0}}, true, false, false, false, true, true},
                             RightsCase{"clerk", "<全部>", {{1, 0}, {5, 0}}, false, false, false, true, true, true},
                             RightsCase{"clerk", "<全部>", {{1, 0}, {2, 0}}, false, false, false, false, true, true},
                             RightsCase{"viewer", "2", {{2, 0}}, true, false, false, false, true, true}));

// A frame whose rows carry no account-set code takes its rights from the window's grant.
QWidget* PlainFrameFactory(QWidget* owner, int32_t, TParamProviderCode, void*)
{
    // The frame belongs to the owner and the data set to the frame, so Qt's parent chain deletes
    // both, and the refresh handler can hold a plain pointer to the data set.
    auto* frame = new TBaseListFrame(owner);
    auto* ds = new TADODataSet(frame);
    auto rs = TRecordset::create({TFieldDef{QStringLiteral("ID"), TFieldType::Integer},
                                  TFieldDef{QStringLiteral("NAME"), TFieldType::WideString}});
    for (int i = 1; i <= 3; ++i)
        rs->appendRow({i, QStringLiteral("行%1").arg(i)});
    ds->setRecordset(rs);
    // The key is ID alone. The base frame therefore has no account set to look up for a row,
    // unlike the rule list, whose key is L_ZTBH;L_BH.
    frame->SetLookField(QStringLiteral("ID"));
    frame->SetOnRefresh([ds](TDataSet*& d) { d = ds; });
    // The edit and delete handlers answer false and change nothing. They are set so that the
    // actions have something to run and their enabled state depends on the rights.
    frame->SetOnEditNode([](const QVariant&) { return false; });
    frame->SetOnDelNode([](const QVariant&) { return false; });
    AlignClient(frame, owner);
    return frame;
}

TEST_F(ContainerTest, RowsWithoutAccountSetUseTheWindowsGrant)
{
    struct Case {
        const char* user;
        bool multi;
        bool allowed;
    } cases[] = {{"clerk", false, true}, {"clerk", true, true}, {"viewer", false, false}, {"viewer", true, false}};
    for (const Case& c : cases) {
        Open(QString::fromUtf8(c.user));
        window->AddYwlbCategory(QStringLiteral("测试"), QStringLiteral("无账套"), 9, &PlainFrameFactory);
        // Top-level item 0 is the built-in category, so the added group is item 1 and its first
        // child is the new category.
        QTreeWidgetItem* node = window->tvYwlb->topLevelItem(1)->child(0);
        window->tvYwlb->setCurrentItem(node);
        auto* f = qobject_cast<TBaseListFrame*>(window->SelectedNode()->Frame.data());
        ASSERT_TRUE(f);
        f->SetMultiSelect(c.multi); // on: the current row becomes the selection
        TActionList::runUpdatePass();
        EXPECT_EQ(f->acEdit->isEnabled(), c.allowed) << c.user << c.multi;
        EXPECT_EQ(f->acDel->isEnabled(), c.allowed) << c.user << c.multi;
        QVariant v;
        // The window answers with a list of keys. It starts with 1, the ID of the first row, both
        // with multiple selection on and without it.
        window->FrameMultiSelectAction(f, v, QStringLiteral("Copy"));
        EXPECT_EQ(v.toList().value(0).toInt(), 1);
        // v still holds the list from the call above, so a null result shows that an unknown
        // request clears the variable and does not just leave it alone.
        window->FrameMultiSelectAction(f, v, QStringLiteral("print"));
        EXPECT_TRUE(v.isNull());
    }
}

// The update handlers keep their answer over ticked rows; each thing it depends on must drop it.
TEST_F(ContainerTest, KeptAnswersFollowTicksRowsGrantsAndAccountSets)
{
    Open(QStringLiteral("clerk")); // deletes in account set 5, not in 1
    SelectFund(TvqComboBook::AllSelectText);
    TFrameCF_List* f = Frame();
    const int in1 = RuleIds(QStringLiteral("1")).value(0), in5 = RuleIds(QStringLiteral("5")).value(0);
    // Folds state and reason into one text, so a comparison catches a wrongly enabled button as
    // well as one disabled for the wrong reason. The update pass comes first because the answer is
    // computed there.
    auto del = [&] {
        TActionList::runUpdatePass();
        return f->acDel->isEnabled() ? QStringLiteral("on") : f->acDel->disabledReason();
    };
    const QString lacking1 = QStringLiteral("没有账套[1]的删除权限");
    SelectRule(1, in1);
    EXPECT_EQ(del(), lacking1);
    SelectRule(5, in5, Qt::ControlModifier);
    EXPECT_EQ(del(), QStringLiteral("on")) << "tick added";
    // Control on a row that is already selected takes it out again. The next call ticks it once
    // more as the starting point for the deletion of the row.
    SelectRule(5, in5, Qt::ControlModifier);
    EXPECT_EQ(del(), lacking1) << "tick removed";
    SelectRule(5, in5, Qt::ControlModifier);
    ASSERT_EQ(del(), QStringLiteral("on"));

    // The row of set 5 leaves the rows while its tick may stay.
    TDataSet* ds = f->DataSet();
    // deleteRecord works on the current record, so the row has to be located first. This takes the
    // row out of the loaded records and not off the server: the same rule is selected again
    // further down after account set 5 has been loaded.
    ASSERT_TRUE(ds->locate(QStringLiteral("L_ZTBH;L_BH"), QVariantList{5, in5}));
    ds->deleteRecord();
    EXPECT_EQ(del(), lacking1) << "row deleted";

    // The clerk is granted deleting in set 1 and the selector reads the sets again.
    {
        // A second server object on the same database stands in for an administrator changing the
        // rights while the clerk's window stays open.
        cfserver::BusinessServer admin;
        QString error;
        ASSERT_TRUE(admin.open(SharedDemoDatabase().url(), &error)) << error.toStdString();
        // With the value 3 the clerk can delete in account set 1, and with the value 1 set below
        // the reason for refusing is back.
        ASSERT_TRUE(admin.grantBook(QStringLiteral("clerk"), 1, 3, &error)) << error.toStdString();
        // Changing the database alone is not enough for the window. The selector has to read the
        // account sets again before the new right can show in the action.
        window->cbztbh->Reload();
        EXPECT_EQ(del(), QStringLiteral("on")) << "grant changed";
        // The demo database is shared, so the grant is put back here, or tests that rely on the
        // clerk's rights in account set 1 could fail depending on their order.
        ASSERT_TRUE(admin.grantBook(QStringLiteral("clerk"), 1, 1, &error)) << error.toStdString();
        window->cbztbh->Reload();
        EXPECT_EQ(del(), lacking1) << "grant restored";
    }

    // Another account set loads other rows, ticked anew.
    SelectFund(QStringLiteral("5"));
    SelectRule(5, in5);
    EXPECT_EQ(del(), QStringLiteral("on")) << "account set switched";
    // Going back to account set 1 checks that the answer kept for set 5 is not reused for rows
    // loaded afterwards.
    SelectFund(QStringLiteral("1"));
    SelectRule(1, in1);
    EXPECT_EQ(del(), lacking1) << "account set switched back";
}

// Calls the exported factory directly with a plain widget as owner, without the container window.
// The frames must therefore work with no provider, and the category number passed, 3101 or 0,
// makes no difference to what is checked.
TEST(FrameFactory, TwoCallsGiveTwoIndependentFrames)
{
    QWidget owner;
    owner.resize(400, 300);
    QWidget* a = ShowCarryForwardFrame(&owner, 3101, nullptr, nullptr);
    QWidget* b = ShowCarryForwardFrame(&owner, 0, nullptr, nullptr);
    owner.show();
    // The geometry is compared below, so show and layout events have to be delivered first.
    QApplication::processEvents();
    ASSERT_TRUE(qobject_cast<TFrameCF_List*>(a));
    ASSERT_TRUE(qobject_cast<TFrameCF_List*>(b));
    EXPECT_NE(a, b);
    for (QWidget* f : {a, b}) {
        EXPECT_EQ(f->objectName(), QString());
        EXPECT_EQ(f->parentWidget(), &owner);
        EXPECT_EQ(f->geometry(), owner.rect());
        // No provider: nothing loads.
        QString p;
        EXPECT_FALSE(static_cast<TFrameCF_List*>(f)->CallParamProvider(p));
    }
    auto* fa = static_cast<TFrameCF_List*>(a);
    // Separate data sets mean that loading or moving in one frame does not affect the other.
    EXPECT_NE(fa->ADODataSet1, static_cast<TFrameCF_List*>(b)->ADODataSet1);
    EXPECT_EQ(fa->LookField(), QStringLiteral("L_ZTBH;L_BH"));
    EXPECT_TRUE(fa->MultiSelect());
    EXPECT_FALSE(fa->acUndo->isVisible());
    EXPECT_FALSE(fa->acFind->isVisible());
    // The container finds these actions through properties of the frame. acCopyTo is published
    // this way and acPrint is not, which is why the window keeps its own print action for this
    // list.
    EXPECT_EQ(fa->property("acCopyTo").value<QObject*>(), fa->actCopyTo);
    EXPECT_FALSE(fa->property("acPrint").isValid());
    // The copy items follow the base items directly; items of added features may come after them.
    EXPECT_EQ(fa->NCopy->menuIndex(), fa->NacFind->menuIndex() + 1);
    EXPECT_EQ(fa->NCopyTo->menuIndex(), fa->NCopy->menuIndex() + 1);
    // Leaves room for other items after the copy items, but the import item has to follow the
    // precheck item directly.
    EXPECT_GT(fa->NPrecheck->menuIndex(), fa->NCopyTo->menuIndex());
    EXPECT_EQ(fa->NImport->menuIndex(), fa->NPrecheck->menuIndex() + 1);
}

} // namespace

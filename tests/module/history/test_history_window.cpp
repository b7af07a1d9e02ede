// The history window from the rule list, against the real server on SQLite with demo data, driven
// with real key presses and clicks: the comparison marks exactly the changed fields with the list's
// captions, the export writes them, and a restore puts the list on the restored rule.
#include "TabWalk.h"
#include "container_fixture.h"

#include "history/RuleHistoryForm.h"
#include <cfdata/XlsxReader.h>
#include <cfui/Menu.h>

#include <QAbstractItemModelTester>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

using namespace cflisttest;

namespace {

// A full save document for rule 1 of account set 1, with some fields replaced.
QString RuleDoc(const QHash<QString, QString>& changes)
{
    // A list of pairs rather than a hash, so the attributes come out in this order on every run.
    QList<std::pair<QString, QString>> attrs = {
        {"ItemID", "1"},
        {"FundID", "1"},
        {"l_ywlb", "3101"},
        {"vc_jzlx", "01"},
        {"vc_jzzq", "04"},
        {"l_ts", "0"},
        {"vc_JYRLX", "01"},
        {"l_rqlx", "0"},
        {"l_kmms", "1"},
        {"vc_dykm", "300301"},
        {"vc_jfkm", "102101"},
        {"vc_dfkm", "300301"},
        {"vc_zy", "上交所清算款结转至备付金"},
        {"l_yezfbz", "1"},
    };
    QString doc = QStringLiteral("<Param");
    // A field missing from changes keeps the value above, while an empty string replaces it:
    // {"vc_JYRLX", ""} gives vc_JYRLX="". Keys that are not in the list are ignored. Values are
    // inserted without escaping, so they must hold no quotes, ampersands or angle brackets.
    for (const auto& [k, v] : attrs)
        doc += QStringLiteral(" %1=\"%2\"").arg(k, changes.value(k, v));
    return doc + QStringLiteral("/>");
}

// One save of the rule and the fields the comparison of that change marks (修改时间 aside: two saves
// within one second keep it).
struct Edit {
    const char* user;
    // Differences from RuleDoc's defaults, not from the previous save. Each save carries the whole
    // rule, so a later edit has to repeat the earlier changes or it would undo them.
    QHash<QString, QString> changes;
    // Compared as a list, so the titles must stand in the order of the comparison's rows.
    QStringList marked;
};

// Opening the history window blocks the caller until it closes, so a test passes its steps to
// WithHistoryWindow instead of writing them after the opening key or click. Saves and deletions
// that only prepare data go through Call, past the list, which then has to be refreshed or opened
// again to show them.
class HistoryWindowTest : public ContainerWindowTest {
protected:
    // Runs inside the modal history window opened by open(); false when none opened.
    bool WithHistoryWindow(const std::function<void()>& open, const std::function<void(TRuleHistoryForm*)>& drive)
    {
        bool opened = false;
        // Queued before open() runs, so it fires inside the modal window's own event loop. The
        // lambda captures by reference, which works because open() returns only after the window
        // has closed.
        QTimer::singleShot(0, [&] {
            auto* form = qobject_cast<TRuleHistoryForm*>(QApplication::activeModalWidget());
            if (!form)
                return;
            // Set before the steps run, so a failed assertion inside them is not also reported as
            // a window that never opened.
            opened = true;
            drive(form);
            // An ASSERT in the steps returns only from their lambda, so control still arrives
            // here. Closing a window that was left open is what lets open() return; without it the
            // test would hang. A window that has already closed itself is left alone.
            if (form->isVisible())
                form->reject();
        });
        open();
        return opened;
    }
    static void ClickRow(QTableView* view, int row)
    {
        // visualRect is already in viewport coordinates, so the centre needs no mapping. The cell
        // in column 0 stands for the row.
        const QRect r = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    }
    // Calls the business method directly and drops the returned data. The callers take a result of
    // 0 or more as success; message is filled in only when a pointer is passed.
    static int Call(const QString& method, const QString& doc, QString* message = nullptr)
    {
        QVariant data;
        QString m;
        const int r = BussinessMethod(method, doc, data, m);
        if (message)
            *message = m;
        return r;
    }
};

} // namespace

TEST_F(HistoryWindowTest, ComparisonMarksExactlyTheChangedFieldsWithTheListsCaptions)
{
    // Oldest first, each compared with the state the one before it left. The second repeats the
    // new summary, so only its three other fields are marked. The third saves the same values
    // under another user, which leaves just 修改人. The fourth is by that same user again, so 修改人 is
    // not marked, only the six fields it changes.
    const QList<Edit> edits = {
        {"admin", {{"vc_zy", "上交所清算款结转（月末）"}}, {"摘要"}},
        {"admin",
         {{"vc_zy", "上交所清算款结转（月末）"}, {"l_rqlx", "1"}, {"vc_JYRLX", ""}, {"l_ts", "3"}},
         {"日期类型", "交易日类型", "天数(T+N)"}},
        {"clerk",
         {{"vc_zy", "上交所清算款结转（月末）"}, {"l_rqlx", "1"}, {"vc_JYRLX", ""}, {"l_ts", "3"}},
         {"修改人"}},
        {"clerk",
         {{"vc_zy", "上交所清算款结转（月末）"},
          {"l_rqlx", "1"},
          {"vc_JYRLX", ""},
          {"l_ts", "3"},
          {"l_kmms", "2"},
          {"vc_dykm", "3003"},
          {"vc_jfkm", "3003"},
          {"vc_dfkm", "100201"},
          {"vc_jzzq", "03"},
          {"l_yezfbz", "0"}},
         {"科目模式", "对应科目", "借方科目", "贷方科目", "余额处理条件", "结转频度"}},
    };
    for (const Edit& e : edits) {
        // Opened again for each save, so that the change is recorded under that edit's user.
        Open(QString::fromUtf8(e.user));
        QString message;
        ASSERT_GE(Call("QSKJZ_Item_Update", RuleDoc(e.changes), &message), 0) << message.toStdString();
    }
    Open(QStringLiteral("clerk"));
    SelectFund(QStringLiteral("1"));
    // Puts the list on rule 1 of account set 1, the rule RuleDoc saves, so that the window opens
    // on its changes.
    SelectRule(1, 1);

    const bool opened = WithHistoryWindow(
        [&] { QTest::keyClick(Frame()->DBGridEh1, Qt::Key_H, Qt::ControlModifier); },
        [&](TRuleHistoryForm* form) {
            // The testers watch the three models through all the clicks below and end the run at
            // the first breach of the item model contract, such as rows changed without the
            // matching signals.
            QAbstractItemModelTester changesTester(form->ChangesModel,
                                                   QAbstractItemModelTester::FailureReportingMode::Fatal);
            QAbstractItemModelTester compareTester(form->CompareModel,
                                                   QAbstractItemModelTester::FailureReportingMode::Fatal);
            QAbstractItemModelTester deletedTester(form->DeletedModel,
                                                   QAbstractItemModelTester::FailureReportingMode::Fatal);
            EXPECT_EQ(form->windowTitle(), QStringLiteral("修改历史"));
            EXPECT_EQ(form->tabPages->currentWidget(), form->tabChanges);
            // Fatal, because the loop below uses the row number to index edits.
            ASSERT_EQ(form->ChangesModel->rowCount(), edits.size());
            // Newest first; each change compared when its row is clicked.
            for (int row = 0; row < edits.size(); ++row) {
                // The window lists newest first and edits is oldest first: with four edits, row 0
                // is edits[3] and row 3 is edits[0].
                const Edit& e = edits[edits.size() - 1 - row];
                ClickRow(form->tvChanges, row);
                const auto* m = form->ChangesModel;
                EXPECT_EQ(m->data(m->index(row, 1)).toString(), QString::fromUtf8(e.user) == "clerk"
                                                                    ? QStringLiteral("核算员张敏")
                                                                    : QStringLiteral("系统管理员"));
                EXPECT_EQ(m->data(m->index(row, 2)).toString(), QStringLiteral("修改"));
                QStringList marked = form->CompareModel->changedTitles();
                // Whether the time differs depends on the clock, so it is taken out before the
                // exact comparison.
                marked.removeAll(QStringLiteral("修改时间"));
                EXPECT_EQ(marked, e.marked) << "row " << row;
                // Checked in both directions: a changed row has the text in column 3 and a font of
                // its own, an unchanged row has neither.
                for (int r = 0; r < form->CompareModel->rowCount(); ++r) {
                    const bool changed = form->CompareModel->isChanged(r);
                    EXPECT_EQ(form->CompareModel->data(form->CompareModel->index(r, 3)).toString(),
                              changed ? QStringLiteral("已修改") : QString());
                    EXPECT_EQ(form->CompareModel->data(form->CompareModel->index(r, 0), Qt::FontRole).isValid(),
                              changed);
                }
            }
            // The last comparison shown is the oldest change; the newest shows the list's captions.
            ClickRow(form->tvChanges, 0);
            // Finds a row by its title in column 0; column 1 holds the value before the change and
            // column 2 the value after. The marker for a missing title keeps an absent row apart
            // from an empty value.
            auto text = [&](const QString& title, int column) {
                for (int r = 0; r < form->CompareModel->rowCount(); ++r)
                    if (form->CompareModel->data(form->CompareModel->index(r, 0)).toString() == title)
                        return form->CompareModel->data(form->CompareModel->index(r, column)).toString();
                return QStringLiteral("<none>");
            };
            // The fourth edit takes l_kmms from 1 to 2, vc_jzzq from 04 to 03 and l_yezfbz from 1
            // to 0; the checks expect the captions of these codes, not the codes.
            EXPECT_EQ(text("科目模式", 1), QStringLiteral("底级科目模式"));
            EXPECT_EQ(text("科目模式", 2), QStringLiteral("非底级科目模式"));
            EXPECT_EQ(text("结转频度", 1), QStringLiteral("按日结转"));
            EXPECT_EQ(text("结转频度", 2), QStringLiteral("按月结转"));
            EXPECT_EQ(text("对应科目", 2), QStringLiteral("3003 证券清算款"));
            // This edit leaves the date type alone, so the check also shows that unchanged fields
            // are listed with their values.
            EXPECT_EQ(text("日期类型", 2), QStringLiteral("自然日"));
            EXPECT_EQ(text("账套", 2), Frame()->GetZTBHCaption(QStringLiteral("1")));
            EXPECT_EQ(text("修改人", 2), QStringLiteral("核算员张敏"));
            // The condition by its caption, the time to the second, the rule by its summary, not its number.
            EXPECT_EQ(text("余额处理条件", 1), QStringLiteral("借方"));
            EXPECT_EQ(text("余额处理条件", 2), QStringLiteral("全部"));
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                            .match(text("修改时间", 2))
                            .hasMatch())
                << text("修改时间", 2).toStdString();
            EXPECT_EQ(form->lblRule->text(), QStringLiteral("账套：%1    规则：上交所清算款结转（月末）")
                                                 .arg(Frame()->GetZTBHCaption(QStringLiteral("1"))));

            // Export through the list's export action: one row per changed field, the title above.
            QTemporaryDir out;
            // Sends the export to the temporary folder under a name the test can work out. The
            // variable is cleared right after the click, since the folder is deleted when out goes
            // out of scope and a later export must not look for it.
            qputenv("CF_EXPORT_DIR", QFile::encodeName(out.path()));
            QTest::mouseClick(form->btnExport, Qt::LeftButton);
            qunsetenv("CF_EXPORT_DIR");
            // The name is made of the title, the account set's caption and the rule's summary.
            const QString file =
                out.filePath(QStringLiteral("清算款结转修改历史_") + Frame()->GetZTBHCaption(QStringLiteral("1")) +
                             QStringLiteral("_上交所清算款结转（月末）.xlsx"));
            cf::XlsxWorkbook book;
            QString error;
            ASSERT_TRUE(cf::readXlsx(file, book, &error)) << error.toStdString();
            // A workbook without sheets yields an empty sheet here, so the size check below fails
            // instead of an index running out of range.
            const QList<cf::XlsxRow>& rows = book.sheets.value(0).rows;
            ASSERT_GE(rows.size(), 3);
            EXPECT_EQ(rows[0].cell(0).text, QStringLiteral("清算款结转修改历史"));
            EXPECT_EQ(rows[1].cell(4).text, QStringLiteral("字段"));
            int fieldRows = 0;
            for (const Edit& e : edits)
                fieldRows += int(e.marked.size());
            // The number of time rows cannot be known in advance, so it is counted in the file
            // itself. The marked fields give 1 + 3 + 1 + 6 = 11, and the rows after the title and
            // the header must be those 11 plus the time rows.
            int modifiedTimeRows = 0;
            for (int i = 2; i < rows.size(); ++i)
                modifiedTimeRows += rows[i].cell(4).text == QStringLiteral("修改时间");
            EXPECT_EQ(rows.size() - 2, fieldRows + modifiedTimeRows);
            EXPECT_EQ(rows[2].cell(2).text, QStringLiteral("修改"));
        });
    // The checks above run only if the window opened; without this line a window that never came
    // up would pass.
    EXPECT_TRUE(opened);
}

TEST_F(HistoryWindowTest, RestoreFromTheDeletedRulesPutsTheListOnTheRestoredRule)
{
    Open(QStringLiteral("clerk")); // may change and delete in account set 5
    SelectFund(QStringLiteral("5"));
    TDataSet* ds = Frame()->DataSet();
    // One rule is deleted and another must remain, because the window is to be opened from a rule
    // and not from an empty list.
    ASSERT_GE(ds->recordCount(), 2);
    ds->first();
    // Number and summary are read before the deletion, as the record is gone from the list after
    // the refresh.
    const int deletedId = ds->fieldByName(QStringLiteral("L_BH")).value().toInt();
    const QString summary = ds->fieldByName(QStringLiteral("VC_ZY")).value().toString();
    // Both places take the same number: rule 12 would give ItemID="12" and ztbh_ItemID="'5_12'".
    ASSERT_GE(Call("QSKJZ_Item_Del",
                   QStringLiteral("<Param FundID=\"5\" ItemID=\"%1\" ztbh_ItemID=\"'5_%1'\"/>").arg(deletedId)),
              0);
    // The deletion went past the list, so the list still shows the rule until it is refreshed. The
    // rule then under the cursor is selected as the one to open the window from.
    Frame()->RefreshList();
    SelectRule(5, ds->fieldByName(QStringLiteral("L_BH")).value().toInt());

    BoxRecorder boxes;
    // First a refusal (as when a subject is gone): its message, the window stays, nothing reloads.
    rec->failing.insert(QStringLiteral("QSKJZ_Item_Restore"), QStringLiteral("[借方科目]102101在账套[5]中不存在"));
    // Used for both the refused and the accepted restore. Finding exactly one deleted rule the
    // second time also shows that the refusal left it there.
    auto restoreFromMenu = [&](TRuleHistoryForm* form) {
        QTest::mouseClick(form->tabPages->tabBar(), Qt::LeftButton, {},
                          form->tabPages->tabBar()->tabRect(form->tabPages->indexOf(form->tabDeleted)).center());
        ASSERT_EQ(form->tabPages->currentWidget(), form->tabDeleted);
        ASSERT_EQ(form->DeletedModel->rowCount(), 1);
        ClickRow(form->tvDeleted, 0);
        EXPECT_EQ(form->DeletedModel->change(0)->rule, deletedId);
        // The comparison shows the rule as it was deleted, whole, with nothing marked.
        EXPECT_EQ(form->CompareModel->data(form->CompareModel->index(1, 1)).toString(), summary);
        // A deleted rule has no later state to compare with, so its values stand in column 1 and
        // no title counts as changed.
        EXPECT_EQ(form->CompareModel->changedTitles(), QStringList());
        ASSERT_TRUE(form->btnRestore->isEnabled());
        QTest::mouseClick(form->btnRestore, Qt::LeftButton);
    };
    bool stayed = false;
    ASSERT_TRUE(WithHistoryWindow([&] { Frame()->NHistory->click(); },
                                  [&](TRuleHistoryForm* form) {
                                      restoreFromMenu(form);
                                      // Has to be read here, because WithHistoryWindow closes a
                                      // window that is still visible as soon as these steps
                                      // return.
                                      stayed = form->isVisible();
                                  }));
    EXPECT_TRUE(stayed);
    // One box asks before the restore and one reports the refusal; more would mean something else
    // had spoken up.
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("恢复")); // the confirmation
    EXPECT_EQ(boxes.boxes[1].title, QStringLiteral("恢复已删除的规则"));
    EXPECT_EQ(boxes.boxes[1].flags, 48);

    // With the failure removed the call goes through. Clearing the recorded calls as well keeps
    // the refused attempt out of the count below.
    rec->failing.clear();
    rec->calls.clear();
    ASSERT_TRUE(WithHistoryWindow([&] { Frame()->NHistory->click(); }, restoreFromMenu));
    const auto restores = rec->callsOf(QStringLiteral("QSKJZ_Item_Restore"));
    ASSERT_EQ(restores.size(), 1);
    EXPECT_EQ(restores[0].document, QStringLiteral("<Param FundID=\"5\" ItemID=\"%1\"/>").arg(deletedId));
    const int newId = restores[0].result;
    // The restored rule comes back under a new, higher number, so the list has to look for the
    // number the call returned and not for the deleted one.
    ASSERT_GT(newId, deletedId);
    // The list reloaded and stands on the restored rule.
    EXPECT_EQ(rec->calls.last().method, QStringLiteral("QSKZDJZ_List"));
    EXPECT_EQ(Frame()->GetCurrentNodeID(), QVariant(QVariantList{5, newId}));
    EXPECT_EQ(ds->fieldByName(QStringLiteral("VC_ZY")).value().toString(), summary);
}

TEST_F(HistoryWindowTest, EnterOnTheFocusedRestoreGivesTheListItsKeysBackOnTheRestoredRule)
{
    Open(QStringLiteral("clerk"));
    SelectFund(QStringLiteral("5"));
    TDataSet* ds = Frame()->DataSet();
    ds->last();
    const int deletedId = ds->fieldByName(QStringLiteral("L_BH")).value().toInt();
    ASSERT_GE(Call("QSKJZ_Item_Del",
                   QStringLiteral("<Param FundID=\"5\" ItemID=\"%1\" ztbh_ItemID=\"'5_%1'\"/>").arg(deletedId)),
              0);
    Frame()->RefreshList();
    // The test is about focus coming back, so the window is made active and the grid focused
    // before the history window opens.
    window->activateWindow();
    Frame()->DBGridEh1->setFocus(Qt::OtherFocusReason);
    // Starting on the first record means the list has to move to reach the restored rule.
    ds->first();
    BoxRecorder boxes;
    rec->calls.clear();
    ASSERT_TRUE(WithHistoryWindow([&] { QTest::keyClick(Frame()->DBGridEh1, Qt::Key_H, Qt::ControlModifier); },
                                  [&](TRuleHistoryForm* form) {
                                      form->tabPages->setCurrentWidget(form->tabDeleted);
                                      ASSERT_EQ(form->DeletedModel->rowCount(), 1);
                                      // Setting the current row is enough to enable the restore
                                      // button, which the next line depends on.
                                      form->tvDeleted->setCurrentIndex(form->DeletedModel->index(0, 0));
                                      ASSERT_TRUE(form->btnRestore->isEnabled());
                                      // The key is sent to the button that holds the focus, as for
                                      // a user who got there with Tab and never touched the mouse.
                                      form->btnRestore->setFocus(Qt::TabFocusReason);
                                      QTest::keyClick(form->btnRestore, Qt::Key_Return); // then OK in the box
                                  }));
    const auto restores = rec->callsOf(QStringLiteral("QSKJZ_Item_Restore"));
    ASSERT_EQ(restores.size(), 1);
    const int newId = restores[0].result;
    EXPECT_EQ(Frame()->GetCurrentNodeID(), QVariant(QVariantList{5, newId}));
    // The window system hands activation back in its own time, so this waits for it before the
    // focus is read.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(QApplication::activeWindow(), window);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    // The focus may sit on the grid or on a widget inside it; either way the keys get to the list.
    EXPECT_TRUE(focus == Frame()->DBGridEh1 || Frame()->DBGridEh1->isAncestorOf(focus));
    // Keys reach the list: a move from the restored rule.
    const int at = ds->recNo();
    // Moves toward a neighbour that exists: at record 3 of 3 the key is Up, at 2 of 3 it is Down.
    // A fixed Down on the last record would have nowhere to go.
    QTest::keyClick(focus, at < ds->recordCount() ? Qt::Key_Down : Qt::Key_Up);
    EXPECT_NE(ds->recNo(), at);
}

TEST_F(HistoryWindowTest, WithoutARuleTheWindowShowsTheAccountSetsDeletedRulesAndItsChangesWithinDates)
{
    Open(QStringLiteral("clerk"));
    SelectFund(QStringLiteral("6"));
    // All numbers are collected before the first deletion. The rules are then deleted in this
    // order, so the last number belongs to the newest deletion.
    QList<int> ids;
    TDataSet* ds = Frame()->DataSet();
    for (ds->first(); !ds->eof(); ds->next())
        ids << ds->fieldByName(QStringLiteral("L_BH")).value().toInt();
    ASSERT_FALSE(ids.isEmpty());
    for (int id : ids)
        ASSERT_GE(Call("QSKJZ_Item_Del",
                       QStringLiteral("<Param FundID=\"6\" ItemID=\"%1\" ztbh_ItemID=\"'6_%1'\"/>").arg(id)),
                  0);
    Frame()->RefreshList();
    // An empty list leaves no current rule, and this is what makes the key below open the window
    // for the whole account set.
    ASSERT_EQ(ds->recordCount(), 0);

    ASSERT_TRUE(WithHistoryWindow([&] { QTest::keyClick(Frame()->DBGridEh1, Qt::Key_H, Qt::ControlModifier); },
                                  [&](TRuleHistoryForm* form) {
                                      // With no rule to show changes for, the window starts on the
                                      // deleted rules.
                                      EXPECT_EQ(form->tabPages->currentWidget(), form->tabDeleted);
                                      EXPECT_EQ(form->DeletedModel->rowCount(), ids.size());
                                      EXPECT_EQ(form->DeletedModel->change(0)->rule,
                                                ids.last()); // the newest deletion first
                                      EXPECT_TRUE(form->pnlDates->isVisible());
                                      // Within the dates the window starts with, each deletion
                                      // counts as one change of the account set, and there are no
                                      // others.
                                      EXPECT_EQ(form->ChangesModel->rowCount(), ids.size());
                                      // Dates after today: nothing changed then.
                                      form->dtFrom->setDate(form->dtTo->date().addDays(1));
                                      // dtTo still held its old date when dtFrom was set from it.
                                      // With today as T the range becomes T+1 to T+2, which stays
                                      // in order.
                                      form->dtTo->setDate(form->dtTo->date().addDays(2));
                                      QTest::mouseClick(form->btnQuery, Qt::LeftButton);
                                      EXPECT_EQ(form->ChangesModel->rowCount(), 0);
                                  }));
}

TEST_F(HistoryWindowTest, TabReachesEveryButtonWithItsFocusShown)
{
    Open(QStringLiteral("clerk"));
    SelectFund(QStringLiteral("5"));
    TDataSet* ds = Frame()->DataSet();
    // Deleting a rule gives the deleted page a row to select, without which the restore button
    // could not be enabled.
    ds->last();
    const int deletedId = ds->fieldByName(QStringLiteral("L_BH")).value().toInt();
    ASSERT_GE(Call("QSKJZ_Item_Del",
                   QStringLiteral("<Param FundID=\"5\" ItemID=\"%1\" ztbh_ItemID=\"'5_%1'\"/>").arg(deletedId)),
              0);
    Frame()->RefreshList();
    ds->first();
    // Read after the refresh, so it is a rule that still exists.
    const qint64 rule = ds->fieldByName(QStringLiteral("L_BH")).value().toLongLong();
    struct Case {
        const char* name;
        // 0 opens the window for the account set instead of a single rule.
        qint64 rule;
        bool onDeleted; // 恢复 enabled there
    };
    const Case cases[] = {{"a rule's changes", rule, false},
                          {"a rule's window on the deleted rules", rule, true},
                          {"the account set's, with dates", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built directly and shown with show(), which does not block, so the walk can run here in
        // the test without a timer. Each case gets a new window, so no focus or selection carries
        // over.
        TRuleHistoryForm form(window, Frame()->DBGridEh1, 5, c.rule);
        if (c.onDeleted) {
            form.tabPages->setCurrentWidget(form.tabDeleted);
            form.tvDeleted->setCurrentIndex(form.DeletedModel->index(0, 0));
        }
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        // These two checks make sure the case really has the buttons it is meant to cover: restore
        // enabled only with a deleted rule selected, the query button visible only for the account
        // set.
        ASSERT_EQ(form.btnRestore->isEnabled(), c.onDeleted);
        ASSERT_EQ(form.btnQuery->isVisible(), c.rule == 0);
        // The walk starts from the list of the page being shown.
        QTableView* list = c.onDeleted ? form.tvDeleted : form.tvChanges;
        TabWalk walk = WalkWithTab(&form, list);
        // The walk yields names in tab order, so they are sorted to compare which buttons were
        // reached and not in what order.
        walk.reached.sort();
        EXPECT_EQ(walk.reached.join(QLatin1Char(',')).toStdString(),
                  PressableButtons(&form).join(QLatin1Char(',')).toStdString());
        // Reaching a button is not enough; it must also look focused, and those that do not are
        // named in the message.
        EXPECT_TRUE(walk.unmarked.isEmpty()) << "focus not shown on " << walk.unmarked.join(',').toStdString();
    }
}

TEST_F(HistoryWindowTest, TheMenuItemComesAfterTheListsOwnItems)
{
    SelectFund(QStringLiteral("1"));
    TFrameCF_List* f = Frame();
    // Compares positions instead of fixing one, so items added elsewhere in the menu do not break
    // the test.
    EXPECT_GT(f->NHistory->menuIndex(), f->NCopyTo->menuIndex());
    EXPECT_EQ(f->NHistory->caption(), QStringLiteral("修改历史"));
    EXPECT_EQ(cfkeys::toText(f->NHistory->shortcutCode()), QStringLiteral("Ctrl+H"));
}

// Changes of the account set itself (no rule) read as what they did, not as a rule's edit.
TEST(HistoryDescriptions, AccountSetChangesSayWhatChanged)
{
    const struct {
        const char* op;
        // An empty before stands for something that did not exist yet: the first parameter case
        // reads 无 → 12.5, the next one, with 10 before, reads 10 → 12.5. A changed account set is
        // described by its new values alone.
        QVariantMap before, after;
        const char* says;
    } cases[] = {
        {"账套新增",
         {},
         {{"vc_name", "远航成长"}, {"vc_fullname", "远航成长混合型证券投资基金"}},
         "新增账套[远航成长]：远航成长混合型证券投资基金"},
        {"账套修改",
         {{"vc_name", "远航"}},
         {{"vc_name", "远航成长"}, {"vc_fullname", "远航成长基金"}, {"vc_booktype", "管理账套"}},
         "修改账套：远航成长（远航成长基金，管理账套）"},
        {"账套参数", {}, {{"vc_param", "FYJS_GLRFXZBJBL"}, {"vc_value", "12.5"}}, "账套参数FYJS_GLRFXZBJBL：无 → 12.5"},
        {"账套参数",
         {{"vc_value", "10"}},
         {{"vc_param", "FYJS_GLRFXZBJBL"}, {"vc_value", "12.5"}},
         "账套参数FYJS_GLRFXZBJBL：10 → 12.5"},
        {"科目导入",
         {},
         {{"source", "chart.csv"}, {"subjects", 21}, {"added", 3}, {"removed", 1}, {"changed", 2}},
         "导入科目 chart.csv：共21个科目（新增3，删除1，修改2）"},
        {"科目复制",
         {},
         {{"from", 1}, {"subjects", 21}, {"added", 21}, {"removed", 0}, {"changed", 0}},
         "从账套[1]复制科目：共21个科目（新增21，删除0，修改0）"},
    };
    // Left as constructed, with no list behind it: the expected texts are made up from the
    // operation and the before and after values.
    const cfhistory::TListCaptions captions;
    for (const auto& c : cases) {
        // A new change for each case, with its rule left unset, so nothing from the previous case
        // remains and the change belongs to the account set itself.
        cfhistory::TChange change;
        change.operation = QString::fromUtf8(c.op);
        change.fund = 1;
        change.before = c.before;
        change.after = c.after;
        EXPECT_EQ(cfhistory::Describe(captions, change), QString::fromUtf8(c.says)) << c.op;
    }
}

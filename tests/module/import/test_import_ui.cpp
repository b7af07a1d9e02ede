// The rule list's import from Excel and its copy pre-check in the container, on the demo data: a
// workbook the export wrote imports unchanged into an emptied account set; the pre-check's report
// copies exactly its ready pairs. The windows' models are checked by Qt's model tester.
#include "container_fixture.h"

#include "common/vqPubUtils.h"
#include "import/RuleImportForm.h"
#include "precheck/CopyPrecheckForm.h"
#include <cfdata/rowsetxml.h>
#include <cfui/Grid.h>
#include <cfui/Menu.h>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <functional>

using namespace cflisttest;

namespace {

// Runs check on the first modal window of type W once it is shown, then closes it.
template <typename W> void WhenShown(std::function<void(W*)> check)
{
    // The call that opens a modal window does not return until the window closes, so the check has
    // to be queued first. The zero timer fires inside the window's own event loop. Call this
    // before the call that opens the window, and once per window.
    QTimer::singleShot(0, [check] {
        W* w = qobject_cast<W*>(QApplication::activeModalWidget());
        if (!w) {
            ADD_FAILURE() << "the window was not shown";
            return;
        }
        // A failed ASSERT inside check returns from check only, so the click on btnClose still
        // runs and the blocked call can return to the test.
        check(w);
        w->btnClose->click();
    });
}

void Shot(QWidget* w, const char* name)
{
    // Without CF_SHOT_DIR no picture is written, and the test's results are the same either way.
    const QString dir = qEnvironmentVariable("CF_SHOT_DIR");
    if (!dir.isEmpty())
        w->grab().save(dir + QLatin1Char('/') + QLatin1String(name));
}

// Reads an account set's rules through the same list call that the deletions below use. The
// account set and the identifier L_BH are left out of the texts, so a rule copied into another set
// compares equal to its source. Order counts when two results are compared.
QList<QStringList> RulesOf(const QString& fund)
{
    QVariant data;
    QString message;
    // EXPECT rather than ASSERT, because gtest's ASSERT needs a function that returns void.
    EXPECT_GE(CallBusinessWide(QStringLiteral("QSKZDJZ_List"), QStringLiteral("<param FundID=\"%1\"/>").arg(fund), data,
                               message),
              0);
    QList<QStringList> out;
    TRecordsetPtr rs = AnswerRecordset(data);
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
        QStringList r;
        for (const char* f :
             {"VC_ZY", "L_KMMS", "VC_DYKM", "VC_JFKM", "VC_DFKM", "VC_YEZFBZ", "L_RQLX", "vc_JYRLX", "L_TS", "VC_JZZQ"})
            r << cf::toText(rs->value(QLatin1String(f)));
        out << r;
    }
    return out;
}

} // namespace

class ImportUiTest : public ContainerWindowTest {};

TEST_F(ImportUiTest, ActionsSitAfterTheListsOwnItems)
{
    TFrameCF_List* f = Frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->actImport->caption(), QStringLiteral("从Excel导入"));
    EXPECT_EQ(f->actPrecheck->caption(), QStringLiteral("复制预检"));
    // The menu item must carry the very same action object, not one that merely has the same
    // caption.
    EXPECT_EQ(window->N_precheck->action(), f->actPrecheck);
    // The list's columns are the ones an import reads (titles and fixed pick lists).
    for (const cfrules::RuleColumn& c : cfrules::ruleListColumns()) {
        TColumnEh* col = f->FindColumn(c.field, false);
        ASSERT_TRUE(col) << c.field.toStdString();
        EXPECT_EQ(col->titleCaption().toLower(), c.title.toLower()); // the grid shows titles as its spec gives them
        // Only columns with a fixed pick list are compared here. Those filled from a dictionary
        // are skipped, as are those without keys.
        if (c.dictionary.isEmpty() && !c.keys.isEmpty()) {
            EXPECT_EQ(col->keys(), c.keys);
            EXPECT_EQ(col->picks(), c.captions);
        }
    }
}

TEST_F(ImportUiTest, WorkbookTheExportWroteImportsUnchangedIntoAnEmptyAccountSet)
{
    TFrameCF_List* f = Frame();
    SelectFund(QStringLiteral("1"));
    QTemporaryDir out;
    // The variable sends the export into the temporary folder. It is set only around the export
    // and removed right after, so that it does not reach later exports in the same process.
    qputenv("CF_EXPORT_DIR", QFile::encodeName(out.path()));
    f->actExcelExecute(nullptr);
    qunsetenv("CF_EXPORT_DIR");
    // The file name carries the account set's caption, not its number, so it is put together from
    // the same caption lookup.
    const QString file =
        out.filePath(QStringLiteral("清算款结转_") + f->GetZTBHCaption(QStringLiteral("1")) + QStringLiteral(".xlsx"));
    ASSERT_TRUE(QFile::exists(file)) << QDir(out.path()).entryList().join(',').toStdString();

    // Empty account set 2.
    {
        QVariant data;
        QString message;
        ASSERT_GE(
            CallBusinessWide(QStringLiteral("QSKZDJZ_List"), QStringLiteral("<param FundID=\"2\"/>"), data, message),
            0);
        TRecordsetPtr rs = AnswerRecordset(data);
        // Three parallel lists with one entry per rule, joined with commas for the delete call.
        // Identifiers 5 and 7 would give FundID "2,2", ItemID "5,7" and ztbh_ItemID "'2_5','2_7'".
        QStringList f2, ids, pairs;
        for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
            const QString id = cf::toText(rs->value(QStringLiteral("L_BH")));
            f2 << QStringLiteral("2");
            ids << id;
            pairs << QStringLiteral("'2_%1'").arg(id);
        }
        ASSERT_GE(CallBusinessWide(QStringLiteral("QSKJZ_Item_Del"),
                                   QStringLiteral("<Param FundID=\"%1\" ItemID=\"%2\" ztbh_ItemID=\"%3\"/>")
                                       .arg(f2.join(','), ids.join(','), pairs.join(',')),
                                   data, message),
                  0)
            << message.toStdString();
    }
    // The comparison with account set 1 at the end holds only if set 2 starts empty, so the test
    // stops here otherwise.
    ASSERT_TRUE(RulesOf("2").isEmpty());
    SelectFund(QStringLiteral("2"));
    int shown = 0, firstAdded = 0;
    // Capturing locals by reference is sound because the check runs while ImportFromFile is still
    // on the stack. The counter shows afterwards that the check really ran.
    WhenShown<TRuleImportForm>([&](TRuleImportForm* w) {
        ++shown;
        // The tester watches the model through the changes that follow, and in Fatal mode a broken
        // model rule ends the run at once. It is gone before the window is closed.
        QAbstractItemModelTester tester(w->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        // The workbook names account set 1; the user puts its rules into the selected set instead.
        ASSERT_TRUE(w->cbIntoSelected->isVisible());
        for (const cfrules::ImportRow& r : w->model()->rows())
            EXPECT_EQ(r.fund, QStringLiteral("1"));
        // Ticking the box redirects the rows to the selected set 2 and updates them at once, so
        // their status can be read on the next lines without waiting.
        w->cbIntoSelected->click();
        ASSERT_EQ(w->model()->rowCount(), 6);
        for (const cfrules::ImportRow& r : w->model()->rows())
            EXPECT_EQ(r.status, QStringLiteral("ready")) << r.row << " " << r.reason.toStdString();
        EXPECT_TRUE(w->cbAllOrNothing->isChecked());
        w->btnImport->click();
        for (const cfrules::ImportRow& r : w->model()->rows())
            EXPECT_EQ(r.status, QStringLiteral("added"));
        // firstAdded holds the account set and then the rule's identifier. value(1) yields an
        // empty variant, and so 0, if the list is shorter, instead of failing on the index.
        firstAdded = w->firstAdded().toList().value(1).toInt();
        EXPECT_EQ(firstAdded, int(w->model()->rows().first().id));
        // Once the rows are added the button is off, so a second press cannot add them again.
        EXPECT_FALSE(w->btnImport->isEnabled());
    });
    EXPECT_TRUE(f->ImportFromFile(file));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(RulesOf("2"), RulesOf("1"));
    // The list stands on the first new rule (the lowest new identifier).
    const QVariantList key = f->GetCurrentNodeID().toList();
    // The list's node key has the same layout as firstAdded: account set first, rule identifier
    // second.
    EXPECT_EQ(cf::toText(key.value(0)), QStringLiteral("2"));
    EXPECT_EQ(key.value(1).toInt(), firstAdded);
}

TEST_F(ImportUiTest, BadRowsShowTheirReasonAndDamagedFilesAreRefused)
{
    TFrameCF_List* f = Frame();
    SelectFund(QStringLiteral("3"));
    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("bad.xlsx"));
    {
        QFile x(bad);
        ASSERT_TRUE(x.open(QIODevice::WriteOnly));
        // Plain text under an .xlsx name: the refusal has to come from the content, since the
        // extension looks right.
        x.write("账套,摘要\n");
    }
    BoxRecorder boxes;
    EXPECT_FALSE(f->ImportFromFile(bad));
    // ASSERT, because the next lines index the first box.
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("不是Excel工作簿"))) << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("从Excel导入"));

    // Account set 1's export, imported into 3 that holds some of those rules already.
    SelectFund(QStringLiteral("1"));
    QTemporaryDir out;
    qputenv("CF_EXPORT_DIR", QFile::encodeName(out.path()));
    f->actExcelExecute(nullptr);
    qunsetenv("CF_EXPORT_DIR");
    SelectFund(QStringLiteral("3"));
    // Counted before the import, so the last check does not depend on how many rules set 3 holds.
    const int before = int(RulesOf("3").size());
    WhenShown<TRuleImportForm>([&](TRuleImportForm* w) {
        QAbstractItemModelTester tester(w->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        w->cbIntoSelected->click(); // account set 1's rules, checked against set 3
        int duplicates = 0;
        for (const cfrules::ImportRow& r : w->model()->rows())
            duplicates += r.status == QLatin1String("duplicate") ? 1 : 0;
        // Three of the rows already exist in set 3. As cbAllOrNothing is left as the window sets
        // it, these three are enough to hold back the remaining rows too.
        EXPECT_EQ(duplicates, 3);
        w->resize(1100, 360);
        Shot(w, "import_preview.png");
        w->btnImport->click(); // all or nothing: nothing added
        EXPECT_TRUE(w->lblSummary->text().contains(QStringLiteral("没有导入任何规则")));
        // Nothing was added, so the button stays on and the user can change the options and try
        // again.
        EXPECT_TRUE(w->btnImport->isEnabled());
    });
    // The result is true only in the cases where rules were added. Here the window was shown, yet
    // the call reports false.
    EXPECT_FALSE(f->ImportFromFile(out.filePath(QStringLiteral("清算款结转_") + f->GetZTBHCaption(QStringLiteral("1")) +
                                                QStringLiteral(".xlsx"))));
    EXPECT_EQ(RulesOf("3").size(), before);
}

TEST_F(ImportUiTest, PrecheckReportCopiesExactlyTheReadyPairs)
{
    TFrameCF_List* f = Frame();
    SelectFund(QStringLiteral("1"));
    // Both targets are counted before copying, so the closing sum works whatever they already
    // hold.
    const int in3 = int(RulesOf("3").size()), in8 = int(RulesOf("8").size());
    // Every rule of account set 1 checked.
    TColumnEh* select = f->FindColumn(QStringLiteral("_Select"), false);
    ASSERT_TRUE(select);
    // The title of the selection column, as a press on it runs it.
    struct Title : TBaseListFrame {
        // A protected member's address may be taken only through a derived class. The pointer
        // still has the type of the class that declares the method, so it can be called on the
        // frame itself.
        static auto click() { return &Title::GridTitleClick; }
    };
    // A press on the title with rows already checked is expected to clear them, so it takes a
    // second press to check them all. With nothing checked one press is enough, and the count must
    // then be 6.
    if (f->SelectedCount() > 0)
        (f->*Title::click())(select);
    (f->*Title::click())(select);
    ASSERT_EQ(f->SelectedCount(), 6);
    int ready = 0, shown = 0;
    WhenShown<TCopyPrecheckForm>([&](TCopyPrecheckForm* w) {
        ++shown;
        QAbstractItemModelTester tester(w->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        // 6 checked rules times the 2 targets 3 and 8 make 12 pairs.
        ASSERT_EQ(w->model()->rowCount(), 12); // every rule against both targets
        QSet<QString> kinds;
        for (const TPrecheckPair& p : w->model()->pairs()) {
            kinds.insert(p.status);
            // Counted before the copy, because the copy changes the status of these pairs.
            ready += p.status == QLatin1String("ready") ? 1 : 0;
        }
        EXPECT_TRUE(kinds.contains(QStringLiteral("ready")));
        EXPECT_TRUE(kinds.contains(QStringLiteral("missing")) || kinds.contains(QStringLiteral("leaf")));
        w->resize(1100, 420);
        Shot(w, "precheck_report.png");
        w->btnCopyReady->click();
        int copied = 0;
        for (const TPrecheckPair& p : w->model()->pairs()) {
            copied += p.status == QLatin1String("copied") ? 1 : 0;
            EXPECT_NE(p.status, QStringLiteral("ready"));
        }
        // Together with the check that no pair is still ready, this shows that the ready pairs
        // became copied and that no other pair did.
        EXPECT_EQ(copied, ready);
        Shot(w, "precheck_after_copy.png");
    });
    EXPECT_EQ(f->DoPrecheckFunds("3,8"), 0);
    EXPECT_EQ(shown, 1);
    EXPECT_GT(ready, 0);
    // One new rule per ready pair: the two sets together grow by exactly that number, which proves
    // the copy in the stored data and not just in the report.
    EXPECT_EQ(RulesOf("3").size() + RulesOf("8").size(), size_t(in3 + in8 + ready));
}

namespace {

QString Fixture(const char* name)
{
    return qEnvironmentVariable("CF_SOURCE_DIR") + QStringLiteral("/tests/fixtures/") + QString::fromUtf8(name);
}

// What the preview shows of its rows, one text per row.
QStringList PreviewRows(TRuleImportForm* w)
{
    // Takes the displayed text cell by cell, so two previews are equal only if the user would see
    // the same in both.
    QStringList out;
    for (int r = 0; r < w->model()->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < w->model()->columnCount(); ++c)
            cells << w->model()->index(r, c).data().toString();
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// Finds the rules by their VC_ZY text, because the identifiers given at import are not known to
// the caller. Rules with other texts are left alone.
void DeleteRules(const QString& fund, const QStringList& summaries)
{
    QVariant data;
    QString message;
    ASSERT_GE(CallBusinessWide(QStringLiteral("QSKZDJZ_List"), QStringLiteral("<param FundID=\"%1\"/>").arg(fund), data,
                               message),
              0);
    TRecordsetPtr rs = AnswerRecordset(data);
    QStringList funds, ids, pairs;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
        if (!summaries.contains(cf::toText(rs->value(QStringLiteral("VC_ZY")))))
            continue;
        const QString id = cf::toText(rs->value(QStringLiteral("L_BH")));
        funds << fund;
        ids << id;
        pairs << QStringLiteral("'%1_%2'").arg(fund, id);
    }
    // With no match there is nothing to name in the delete call, so it is not made.
    if (ids.isEmpty())
        return;
    ASSERT_GE(CallBusinessWide(QStringLiteral("QSKJZ_Item_Del"),
                               QStringLiteral("<Param FundID=\"%1\" ItemID=\"%2\" ztbh_ItemID=\"%3\"/>")
                                   .arg(funds.join(','), ids.join(','), pairs.join(',')),
                               data, message),
              0)
        << message.toStdString();
}

} // namespace

// A workbook whose 账套 column names two account sets, as .xlsx and as the .xls LibreOffice Calc saved
// of it: both preview alike, each row with its own set, and the rows for another set than the selected
// one are imported there only after a question.
TEST_F(ImportUiTest, MixedAccountSetColumnAndTheOldFormat)
{
    TFrameCF_List* f = Frame();
    SelectFund(QStringLiteral("1"));
    const QStringList summaries = {QStringLiteral("旧表导入一"), QStringLiteral("旧表导入二"),
                                   QStringLiteral("旧表导入三")};
    const int in1 = int(RulesOf("1").size()), in2 = int(RulesOf("2").size());
    QStringList shownXlsx, shownXls;
    BoxRecorder boxes(2); // the question: 取消
    WhenShown<TRuleImportForm>([&](TRuleImportForm* w) {
        QAbstractItemModelTester tester(w->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Taken before the import button is pressed, since importing changes what the rows show.
        shownXlsx = PreviewRows(w);
        ASSERT_EQ(w->model()->rowCount(), 3);
        EXPECT_EQ(w->model()->index(0, 2).data().toString(), f->GetZTBHCaption(QStringLiteral("1")));
        EXPECT_EQ(w->model()->index(1, 2).data().toString(), f->GetZTBHCaption(QStringLiteral("2")));
        EXPECT_EQ(w->model()->rows().at(1).status, QStringLiteral("ready"))
            << w->model()->rows().at(1).reason.toStdString();
        EXPECT_TRUE(w->cbIntoSelected->isVisible());
        // Set 1 is selected and only the second row names set 2, hence one row.
        EXPECT_EQ(w->RowsForOtherSets(), 1);
        EXPECT_TRUE(w->lblSummary->text().contains(QStringLiteral("其中1行按工作簿的[账套]列导入到其他账套")))
            << w->lblSummary->text().toStdString();
        w->resize(1100, 300);
        Shot(w, "import_two_sets.png");
        // Declined: nothing is imported, the window stays for another choice.
        w->btnImport->click();
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_TRUE(boxes.boxes[0].text.contains(f->GetZTBHCaption(QStringLiteral("2"))))
            << boxes.boxes[0].text.toStdString();
        EXPECT_EQ(boxes.boxes[0].flags, 289);
        // An invalid variant means that no rule was added.
        EXPECT_FALSE(w->firstAdded().isValid());
        EXPECT_TRUE(w->btnImport->isEnabled());
    });
    EXPECT_FALSE(f->ImportFromFile(Fixture("rules_old.xlsx")));
    EXPECT_EQ(RulesOf("1").size(), in1);
    EXPECT_EQ(RulesOf("2").size(), in2);

    // The .xls: the same preview; confirmed, each row goes into the set it names.
    boxes.setAnswer(1);
    // Emptied so that the count of 1 below refers to this import's question alone.
    boxes.boxes.clear();
    WhenShown<TRuleImportForm>([&](TRuleImportForm* w) {
        shownXls = PreviewRows(w);
        // Only two of the three rows get added, so the import must be allowed to go ahead without
        // the third.
        w->cbAllOrNothing->setChecked(false);
        w->btnImport->click();
        EXPECT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(w->model()->rows().at(0).status, QStringLiteral("added"));
        EXPECT_EQ(w->model()->rows().at(1).status, QStringLiteral("added"));
    });
    EXPECT_TRUE(f->ImportFromFile(Fixture("rules_old.xls")));
    EXPECT_EQ(shownXls, shownXlsx);
    EXPECT_EQ(RulesOf("1").size(), in1 + 1);
    EXPECT_EQ(RulesOf("2").size(), in2 + 1);
    // Removes the imported rules again, because other tests count on exactly 6 rules in account
    // set 1.
    DeleteRules(QStringLiteral("1"), summaries);
    DeleteRules(QStringLiteral("2"), summaries);
}

// The preview window from the rule list ("结转预览", F9) and from the schedule ("预览此日"): the lines
// grouped by rule, the reasons in their own column, rules that post nothing in grey, the totals, its
// model checked by Qt, its export read back. Real server on SQLite with demo data.
#include "container_fixture.h"

#include "QtPrinters.h"

#include "common/vqPubUtils.h"
#include "preview/RulePreviewForm.h"
#include "schedule/RuleScheduleForm.h"
#include <cfdata/XlsxReader.h>
#include <cfdata/dataset.h>
#include <cfui/Grid.h>
#include <cfui/Menu.h>
#include <tuvolib/RepActions.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

using namespace cflisttest;

namespace {

// Runs f on the modal dialog of type T once it shows (at most five seconds), then closes it.
template <class T, class F> void OnModal(F f)
{
    // Both objects live on the heap because OnModal returns before the dialog exists. The timer's
    // handler is what frees them.
    auto* timer = new QTimer;
    auto* started = new QElapsedTimer;
    started->start();
    // Everything is captured by value, f included, since the locals of OnModal are gone by the
    // first tick. What f itself refers to stays with the caller.
    QObject::connect(timer, &QTimer::timeout, [timer, started, f] {
        if (auto* form = qobject_cast<T*>(QApplication::activeModalWidget())) {
            f(form);
            form->reject();
        } else if (started->elapsed() < 5000) {
            // No dialog of type T is active yet, so the timer keeps ticking and the handler tries
            // again 20 ms later.
            return;
        }
        // Reached after the dialog was handled or after the five seconds ran out. The timer is
        // inside its own signal here, so it is deleted later and not at once.
        timer->stop();
        timer->deleteLater();
        delete started;
    });
    // The ticks need a running event loop, which the modal dialog brings along. So OnModal has to
    // be called before the action that opens the dialog.
    timer->start(20);
}

class PreviewWindowTest : public ContainerWindowTest {
protected:
    // The base fixture goes first, because the lines after it use its window. A fatal failure in
    // here keeps the test body from running.
    void SetUp() override
    {
        ContainerWindowTest::SetUp();
        window->resize(1200, 640);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    static QString Text(TDBGridEh* grid, const char* field, int recNo) { return CellText(grid, field, recNo); }
    // Asks the grid for the cell's parameters instead of looking at painted pixels, so the window
    // need not be shown. Record numbers start at 1.
    static QColor Colour(TDBGridEh* grid, const char* field, int recNo)
    {
        return grid->cellParams(grid->findColumn(QLatin1String(field)), recNo).fontColor;
    }
    // Balances of account set 1 on a date, through the business method (the fixture signs in as admin).
    static void Import(const QString& date, const QString& rows)
    {
        QVariant data;
        QString message;
        const int r =
            BussinessMethod(QStringLiteral("QSKJZ_Balance_Import"),
                            QStringLiteral(R"(<Param FundID="1" Date="%1">%2</Param>)").arg(date, rows), data, message);
        // ASSERT_GE returns from this helper alone; the calling test goes on after a refused
        // import, with the failure recorded.
        ASSERT_GE(r, 0) << message.toStdString();
    }
};

TEST_F(PreviewWindowTest, PopupItemComesAfterTheListsOwnItemsOnF9)
{
    TFrameCF_List* list = Frame();
    ASSERT_TRUE(list);
    TPopupMenu* menu = list->PopupMenu1;
    const TMenuItem* item = menu->find(QStringLiteral("结转预览"));
    ASSERT_TRUE(item);
    // -1 stands for "not in the menu"; the loop compares item pointers, not captions.
    int at = -1, copyTo = -1, schedule = -1;
    for (int i = 0; i < menu->count(); ++i) {
        if (menu->item(i) == item)
            at = i;
        if (menu->item(i) == list->NCopyTo)
            copyTo = i;
        if (menu->item(i) == list->NSchedule)
            schedule = i;
    }
    // Without this check a missing copy item would stay at -1 and any found position would pass
    // the next comparison.
    EXPECT_GE(copyTo, 0);
    EXPECT_GT(at, copyTo);
    EXPECT_GT(at, schedule);
    EXPECT_EQ(cfkeys::toText(item->shortcutCode()), QStringLiteral("F9"));
}

TEST_F(PreviewWindowTest, TickedRulesOrTheWholeAccountSetOnTheNextRunOfTheFirst)
{
    SelectFund(QStringLiteral("1"));
    const QList<int> ids = RuleIds(QStringLiteral("1"));
    ASSERT_GE(ids.size(), 3);
    // The -1 and the invalid date remain if the dialog never came up, so the comparisons below
    // fail instead of passing on leftovers.
    struct Seen {
        int rules = -1;
        QDate date;
        QString title;
    };
    // Arms the handler, then presses F9. The result is read when keyClick returns, which relies on
    // the dialog running modally inside the key press.
    auto openAndClose = [&] {
        Seen seen;
        OnModal<TRulePreviewForm>([&](TRulePreviewForm* form) {
            seen.rules = form->RuleCount();
            seen.date = form->edtDate->date();
            seen.title = form->windowTitle();
        });
        // Cleared for each opening, so that the counts and documents checked afterwards belong to
        // this one preview.
        rec->calls.clear();
        QTest::keyClick(Frame()->DBGridEh1, Qt::Key_F9);
        return seen;
    };
    // Nothing ticked: every rule of the account set, on the date the server chose.
    Frame()->DBGridEh1->setFocus();
    Seen seen = openAndClose();
    EXPECT_EQ(seen.title, QStringLiteral("结转预览"));
    EXPECT_EQ(seen.rules, ids.size());
    ASSERT_EQ(rec->callsOf(QStringLiteral("QSKJZ_Preview")).size(), 1);
    // With neither ItemID nor RunDate in the request, both the rules and the date are left to the
    // server.
    EXPECT_EQ(rec->callsOf(QStringLiteral("QSKJZ_Preview"))[0].document, QStringLiteral(R"(<Param FundID="1"/>)"));
    // That date is the next run of the account set's first rule.
    QVariant data;
    QString message;
    // The server's date, not the local clock, is the start; with Count="1" the answer is then the
    // first run from that day on.
    const QDate today = GetServerDate().date();
    ASSERT_GE(CallBusinessWide(QStringLiteral("QSKJZ_Schedule"),
                               QStringLiteral(R"(<Param FundID="1" ItemID="%1" FromDate="%2" Count="1"/>)")
                                   .arg(ids[0])
                                   .arg(today.toString(Qt::ISODate)),
                               data, message),
              0);
    TRecordsetPtr runs = AnswerRecordset(data);
    ASSERT_TRUE(runs && runs->recordCount() == 1);
    EXPECT_EQ(seen.date.toString(Qt::ISODate), runs->value(QStringLiteral("D_JZRQ")).toString());

    // Two ticked rules.
    SelectRule(1, ids[0]);
    // The Ctrl modifier adds this rule to the selection and keeps the first one ticked.
    SelectRule(1, ids[2], Qt::ControlModifier);
    ASSERT_EQ(Frame()->SelectedCount(), 2);
    seen = openAndClose();
    EXPECT_EQ(seen.rules, 2);
    ASSERT_EQ(rec->callsOf(QStringLiteral("QSKJZ_Preview")).size(), 1);
    // The two lists pair up by position, so the account set is repeated for each rule: rules 11
    // and 13 would give FundID="1,1" ItemID="11,13".
    EXPECT_EQ(rec->callsOf(QStringLiteral("QSKJZ_Preview"))[0].document,
              QStringLiteral(R"(<Param FundID="1,1" ItemID="%1,%2"/>)").arg(ids[0]).arg(ids[2]));
}

TEST_F(PreviewWindowTest, LinesGroupedByRuleReasonsInGreyTotalsAndTheWorkbook)
{
    const QList<int> ids = RuleIds(QStringLiteral("1"));
    ASSERT_GE(ids.size(), 5);
    // Rule 3 (monthly, mode 2 over 3003, the whole balance) and rule 5 (yearly) on a month's last day.
    Import(QStringLiteral("2030-01-31"),
           QStringLiteral(R"(<Row Code="300301" Credit="100"/><Row Code="300302" Debit="0.05"/>)"
                          R"(<Row Code="30030301" Debit="1234567.89"/>)"));
    auto* form = new TRulePreviewForm(window);
    // Attached before Load, so the model's changes while it fills are checked too. In Fatal mode a
    // broken model rule ends the program.
    QAbstractItemModelTester tester(form->DBGridEh1->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    BoxRecorder boxes;
    // Each node is a pair of account set and rule number.
    const QVariantList nodes = {QVariantList{1, ids[2]}, QVariantList{1, ids[4]}};
    ASSERT_TRUE(form->Load(nodes, QDate(2030, 1, 31)));
    EXPECT_TRUE(boxes.boxes.isEmpty());
    TDBGridEh* g = form->DBGridEh1;
    // Three lines of rule 3, the reason of rule 5, the totals.
    ASSERT_EQ(form->ADODataSet1->recordCount(), 5);
    EXPECT_EQ(Text(g, "L_BH", 1), QString::number(ids[2]));
    EXPECT_EQ(Text(g, "L_BH", 2), QString()); // the rule's columns on its first line only
    EXPECT_EQ(Text(g, "VC_ZY", 1), QStringLiteral("证券清算款按月结转"));
    // The balance condition by caption, with the account set's ratio where it names it.
    EXPECT_EQ(Text(g, "VC_YEZFBZMC", 1), QStringLiteral("全部"));
    EXPECT_EQ(Text(g, "VC_YEZFBZMC", 4), QStringLiteral("按余额倒减管理人风险准备金(15%)结转"));
    EXPECT_EQ(Text(g, "D_YERQ", 1), QStringLiteral("2030-01-31"));
    EXPECT_EQ(Text(g, "VC_JFKMMC", 1), QStringLiteral("300301 上交所清算款"));
    EXPECT_EQ(Text(g, "VC_DFKMMC", 1), QStringLiteral("100201 活期存款"));
    EXPECT_EQ(Text(g, "N_JE", 1), QStringLiteral("100.00"));
    // The balance is signed and the amount is not: the imported credit of 100 shows as -100.00
    // here and as 100.00 in N_JE.
    EXPECT_EQ(Text(g, "N_YE", 1), QStringLiteral("-100.00"));
    EXPECT_EQ(Text(g, "N_JE", 2), QStringLiteral("0.05"));
    EXPECT_EQ(Text(g, "N_JE", 3), QStringLiteral("1234567.89"));
    EXPECT_EQ(Text(g, "VC_SM", 4), QStringLiteral("2030-01-31 不是结转日（下次结转日 2031-01-20）"));
    EXPECT_EQ(Colour(g, "VC_SM", 4), QColor(0x8a, 0x8a, 0x8a));
    // The counterpart to the grey check: a line that posts must not be grey, or colouring the
    // whole grid would pass.
    EXPECT_NE(Colour(g, "N_JE", 1), QColor(0x8a, 0x8a, 0x8a));
    EXPECT_EQ(Text(g, "VC_ZY", 5), QStringLiteral("合计"));
    // The amounts are added up without regard to side: 100.00 + 0.05 + 1234567.89 = 1234667.94.
    EXPECT_EQ(Text(g, "N_JE", 5), QStringLiteral("1234667.94"));
    EXPECT_EQ(form->TotalsText(), QStringLiteral("2条规则中1条结转，共3条分录，金额合计 1234667.94"));
    EXPECT_EQ(form->lblTotals->text(), form->TotalsText());

    // Another date from the box: not a run of rule 3 either.
    form->edtDate->setDate(QDate(2030, 1, 30));
    // Setting the date is followed by a click, and the checks below expect the grid, the run date
    // and the counts to belong to the new day.
    form->btnPreview->click();
    EXPECT_EQ(form->RunDate(), QDate(2030, 1, 30));
    EXPECT_EQ(form->PostingRules(), 0);
    EXPECT_EQ(Text(g, "VC_SM", 1), QStringLiteral("2030-01-30 不是结转日（下次结转日 2030-01-31）"));

    // Export through the one export, to a file without a dialog, and read back.
    ASSERT_TRUE(form->Load(nodes, QDate(2030, 1, 31)));
    QTemporaryDir out;
    // The variable names the folder the export writes to; encodeName turns the path into the bytes
    // the file system uses.
    qputenv("CF_EXPORT_DIR", QFile::encodeName(out.path()));
    form->btnExcel->click();
    // Taken back right after the click, as the environment is shared by all tests in this program.
    qunsetenv("CF_EXPORT_DIR");
    const QString file = out.filePath(QStringLiteral("清算款结转预览.xlsx"));
    ASSERT_TRUE(QFile::exists(file));
    cf::XlsxWorkbook wb;
    QString error;
    ASSERT_TRUE(cf::readXlsx(file, wb, &error)) << error.toStdString();
    ASSERT_EQ(wb.sheets.size(), 1);
    const QList<cf::XlsxRow>& r = wb.sheets[0].rows;
    // Record n of the grid is row n + 1 here: the first line is r[2] and the totals, record 5, are
    // r[6].
    ASSERT_EQ(r.size(), 5 + 2); // the title, the column titles, the rows
    EXPECT_EQ(r[0].cell(0).text, QStringLiteral("结转预览 2030-01-31"));
    EXPECT_EQ(r[1].cell(8).text, QStringLiteral("金额"));
    // The amount has to arrive as a number and not as text, so that it can be calculated with in
    // the workbook.
    EXPECT_EQ(r[2].cell(8).kind, cf::XlsxKind::Number);
    EXPECT_EQ(r[2].cell(8).number, 100.0);
    EXPECT_EQ(r[6].cell(2).text, QStringLiteral("合计"));
    EXPECT_EQ(r[6].cell(8).text, QStringLiteral("1234667.94"));
    delete form;
}

TEST_F(PreviewWindowTest, TheDemoDataPreviewsSomething)
{
    auto* form = new TRulePreviewForm(window);
    BoxRecorder boxes;
    ASSERT_TRUE(form->Load({}, QDate(), QStringLiteral("1")));
    EXPECT_TRUE(boxes.boxes.isEmpty());
    // Lower bounds instead of exact counts, because the date is not fixed and what posts depends
    // on the day the test runs.
    EXPECT_GE(form->RuleCount(), 6);
    EXPECT_GE(form->PostingRules(), 1) << form->TotalsText().toStdString();
    form->resize(1400, 560);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    Shot(form, QStringLiteral("preview-window.png"));
    // Without CF_SHOT_DIR no workbook is written; the checks above do not depend on it.
    const QString dir = qEnvironmentVariable("CF_SHOT_DIR");
    if (!dir.isEmpty())
        form->actExcel->exportToFile(QDir(dir).filePath(QStringLiteral("preview-window.xlsx")));
    delete form;
}

TEST_F(PreviewWindowTest, TheScheduleOffersToPreviewARun)
{
    const QList<int> ids = RuleIds(QStringLiteral("1"));
    ASSERT_GE(ids.size(), 3);
    auto* schedule = new TRuleScheduleForm(window);
    // The explicit QVariant keeps the pair as one element. Bare nested braces could be taken as a
    // copy of the inner list, giving two numbers instead of one node.
    ASSERT_TRUE(schedule->Load(QVariantList{QVariant(QVariantList{1, ids[2]})}, QDate(2030, 1, 15)));
    // The first run of this monthly rule from 15 January on is 31 January, the date expected in
    // the preview below.
    schedule->ADODataSet1->setRecNo(1);
    ASSERT_TRUE(schedule->btnPreviewDay->isEnabled());
    EXPECT_EQ(schedule->btnPreviewDay->text(), QStringLiteral("预览此日"));
    QDate seen;
    int rules = -1;
    OnModal<TRulePreviewForm>([&](TRulePreviewForm* form) {
        seen = form->RunDate();
        rules = form->RuleCount();
    });
    // Cleared after the schedule has loaded, so just the calls made by the button are counted.
    rec->calls.clear();
    BoxRecorder boxes;
    schedule->btnPreviewDay->click();
    // A message box here means the preview was refused; its text is reported as the reason for the
    // failure.
    for (const auto& b : boxes.boxes)
        ADD_FAILURE() << b.text.toStdString();
    EXPECT_EQ(seen, QDate(2030, 1, 31));
    EXPECT_EQ(rules, 1);
    ASSERT_EQ(rec->callsOf(QStringLiteral("QSKJZ_Preview")).size(), 1);
    EXPECT_EQ(rec->callsOf(QStringLiteral("QSKJZ_Preview"))[0].document,
              QStringLiteral(R"(<Param FundID="1" ItemID="%1" RunDate="2030-01-31"/>)").arg(ids[2]));
    delete schedule;
}

TEST_F(PreviewWindowTest, ARefusedPreviewShowsTheServersMessage)
{
    TRulePreviewForm form;
    BoxRecorder boxes;
    EXPECT_FALSE(form.Load(QVariantList{QVariant(QVariantList{2, 1})}, QDate(2030, 1, 4)));
    // Fatal, because the lines below index the first box.
    ASSERT_EQ(boxes.boxes.size(), 1);
    // Only the part naming the rule is compared, so wording around it may differ.
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("不存在清算款结转记录[1]")))
        << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("结转预览"));
    EXPECT_EQ(boxes.boxes[0].flags, 16);
}

} // namespace

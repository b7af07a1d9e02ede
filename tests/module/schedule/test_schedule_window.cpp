// The schedule window from the rule list ("结转日程"): the ticked rules' next runs with the calendar
// warnings on top, its model checked by Qt, its export; and the container's notice about calendars
// that end too soon. Real server on SQLite with demo data (this year and the next, Monday to Friday).
#include "container_fixture.h"

#include "QtPrinters.h"

#include "common/vqPubUtils.h"
#include "schedule/CalendarWarningBar.h"
#include "schedule/RuleScheduleForm.h"
#include <cfdata/XlsxReader.h>
#include <cfdata/dataset.h>
#include <cfui/Grid.h>
#include <cfui/Menu.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace cflisttest;

namespace {

const int kNextYear = QDate::currentDate().year() + 1;

// Runs SQL on the demo database itself (what an administrator's import would change).
void ChangeDemoDatabase(const QString& sql)
{
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("schedule_raw"));
        raw.setDatabaseName(SharedDemoDatabase().url().mid(7));
        ASSERT_TRUE(raw.open());
        QSqlQuery q(raw);
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString();
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("schedule_raw"));
}

class ScheduleWindowTest : public ContainerWindowTest {
protected:
    void SetUp() override
    {
        ContainerWindowTest::SetUp();
        window->resize(1200, 640);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    static QString Text(TDBGridEh* grid, const char* field, int recNo) { return CellText(grid, field, recNo); }
};

TEST_F(ScheduleWindowTest, PopupItemComesAfterTheListsOwnItems)
{
    TFrameCF_List* list = Frame();
    ASSERT_TRUE(list);
    TPopupMenu* menu = list->PopupMenu1;
    const TMenuItem* item = menu->find(QStringLiteral("结转日程"));
    ASSERT_TRUE(item);
    int at = -1, copyTo = -1;
    for (int i = 0; i < menu->count(); ++i) {
        if (menu->item(i) == item)
            at = i;
        if (menu->item(i) == list->NCopyTo)
            copyTo = i;
    }
    EXPECT_GT(at, copyTo);
    EXPECT_GE(copyTo, 0);
    EXPECT_EQ(item->shortcutCode(), cfkeys::Ctrl + 'J');
    EXPECT_EQ(cfkeys::toText(item->shortcutCode()), QStringLiteral("Ctrl+J"));
}

TEST_F(ScheduleWindowTest, TickedRulesOrTheCurrentOneFromTheServersToday)
{
    SelectFund(QStringLiteral("1"));
    const QList<int> ids = RuleIds(QStringLiteral("1"));
    ASSERT_GE(ids.size(), 3);
    struct Seen {
        int rows = -1;
        QString title;
        bool modal = false;
    };
    auto openAndClose = [&] {
        Seen seen;
        QTimer::singleShot(0, [&] {
            auto* form = qobject_cast<TRuleScheduleForm*>(QApplication::activeModalWidget());
            if (!form)
                return;
            seen.rows = form->ADODataSet1->recordCount();
            seen.title = form->windowTitle();
            seen.modal = form->isModal();
            form->reject();
        });
        rec->calls.clear();
        Frame()->actSchedule->execute();
        return seen;
    };
    // Nothing ticked: the current rule.
    SelectRule(1, ids[1]);
    SelectRule(1, ids[1], Qt::ControlModifier); // unticked again, still the current row
    ASSERT_EQ(Frame()->SelectedCount(), 0);
    Seen seen = openAndClose();
    EXPECT_EQ(seen.rows, TRuleScheduleForm::RunsPerRule);
    EXPECT_EQ(seen.title, QStringLiteral("结转日程"));
    ASSERT_EQ(rec->callsOf(QStringLiteral("QSKJZ_Schedule")).size(), 1);
    const QString today = GetServerDate().date().toString(Qt::ISODate);
    EXPECT_EQ(rec->callsOf(QStringLiteral("QSKJZ_Schedule"))[0].document,
              QStringLiteral(R"(<Param FundID="1" ItemID="%1" FromDate="%2" Count="12"/>)").arg(ids[1]).arg(today));

    // Two ticked rules: twelve runs each, in one call.
    SelectRule(1, ids[0]);
    SelectRule(1, ids[2], Qt::ControlModifier);
    ASSERT_EQ(Frame()->SelectedCount(), 2);
    seen = openAndClose();
    EXPECT_EQ(seen.rows, 2 * TRuleScheduleForm::RunsPerRule);
    ASSERT_EQ(rec->callsOf(QStringLiteral("QSKJZ_Schedule")).size(), 1);
    EXPECT_EQ(rec->callsOf(QStringLiteral("QSKJZ_Schedule"))[0].document,
              QStringLiteral(R"(<Param FundID="1,1" ItemID="%1,%2" FromDate="%3" Count="12"/>)")
                  .arg(ids[0])
                  .arg(ids[2])
                  .arg(today));
}

TEST_F(ScheduleWindowTest, RunsWithPeriodsTheWarningOnTopAndTheExport)
{
    const QList<int> ids = RuleIds(QStringLiteral("1"));
    ASSERT_GE(ids.size(), 3);
    // Rule 1 runs daily on T+0 trading days of "沪深交易日", rule 3 monthly on natural days.
    const QVariantList nodes = {QVariantList{1, ids[0]}, QVariantList{1, ids[2]}};
    auto* form = new TRuleScheduleForm(window);
    QAbstractItemModelTester tester(form->DBGridEh1->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    BoxRecorder boxes;
    ASSERT_TRUE(form->Load(nodes, QDate(kNextYear, 12, 10)));
    EXPECT_TRUE(boxes.boxes.isEmpty());
    ASSERT_EQ(form->ADODataSet1->recordCount(), 24);
    TDBGridEh* g = form->DBGridEh1;
    EXPECT_EQ(Text(g, "D_JZRQ", 1), QStringLiteral("%1-12-10").arg(kNextYear));
    EXPECT_EQ(Text(g, "D_JZRQ", 12), QStringLiteral("%1-12-27").arg(kNextYear)); // weekends skipped
    EXPECT_EQ(Text(g, "VC_JZZQ", 1), QStringLiteral("按日结转"));
    EXPECT_EQ(Text(g, "L_RQLX", 1), QStringLiteral("交易日"));
    EXPECT_EQ(Text(g, "VC_JYRLX", 1), QStringLiteral("沪深交易日"));
    EXPECT_TRUE(Text(g, "L_ZTBH", 1).startsWith(QStringLiteral("1_"))) << Text(g, "L_ZTBH", 1).toStdString();
    // Rule 3 closes December on its last day, then each month (natural days need no calendar).
    EXPECT_EQ(Text(g, "D_QSRQ", 13), QStringLiteral("%1-12-01").arg(kNextYear));
    EXPECT_EQ(Text(g, "D_JSRQ", 13), QStringLiteral("%1-12-31").arg(kNextYear));
    EXPECT_EQ(Text(g, "D_JZRQ", 13), QStringLiteral("%1-12-31").arg(kNextYear));
    EXPECT_EQ(Text(g, "D_JZRQ", 15), QDate(kNextYear + 1, 3, 1).addDays(-1).toString(Qt::ISODate));
    // Each run names its rule's balance condition by caption, as the preview and the history do.
    EXPECT_EQ(Text(g, "VC_YEZFBZMC", 1), QStringLiteral("借方"));
    EXPECT_EQ(Text(g, "VC_YEZFBZMC", 13), QStringLiteral("全部"));

    // The calendar ends 21 days after rule 1's next run: the warning names it and its end.
    ASSERT_EQ(form->Warnings().size(), 1);
    EXPECT_TRUE(form->Warnings()[0].startsWith(QStringLiteral("交易日历[沪深交易日]只维护到 %1-12-31").arg(kNextYear)))
        << form->Warnings()[0].toStdString();
    EXPECT_TRUE(form->lblWarnings->isVisibleTo(form));
    EXPECT_EQ(form->lblWarnings->text(), form->Warnings()[0]);

    // Later the runs beyond the calendar are listed as not computable, with the reason.
    ASSERT_TRUE(form->Load(nodes, QDate(kNextYear, 12, 24)));
    const int rows = form->ADODataSet1->recordCount();
    // The trading days left (the 24th to the 31st less the weekend), then the first day past the calendar.
    int left = 0;
    for (QDate d(kNextYear, 12, 24); d.year() == kNextYear; d = d.addDays(1))
        left += d.dayOfWeek() <= 5 ? 1 : 0;
    ASSERT_EQ(rows, left + 1 + 12);
    EXPECT_EQ(Text(g, "D_JZRQ", left), QStringLiteral("%1-12-31").arg(kNextYear));
    EXPECT_EQ(Text(g, "D_JZRQ", left + 1), QString());
    EXPECT_EQ(Text(g, "VC_SM", left + 1), QStringLiteral("交易日历[沪深交易日]只维护到 %1-12-31").arg(kNextYear));

    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    Shot(form, QStringLiteral("schedule-window.png"));

    // Export through the list's export action, to a file without a dialog.
    QTemporaryDir out;
    qputenv("CF_EXPORT_DIR", QFile::encodeName(out.path()));
    form->btnExcel->click();
    qunsetenv("CF_EXPORT_DIR");
    const QString file = out.filePath(QStringLiteral("清算款结转日程.xlsx"));
    ASSERT_TRUE(QFile::exists(file));
    cf::XlsxWorkbook wb;
    QString error;
    ASSERT_TRUE(cf::readXlsx(file, wb, &error)) << error.toStdString();
    ASSERT_EQ(wb.sheets.size(), 1);
    const QList<cf::XlsxRow>& r = wb.sheets[0].rows;
    ASSERT_EQ(r.size(), rows + 2); // the title, the column titles, the rows
    EXPECT_EQ(r[0].cell(0).text, QStringLiteral("结转日程"));
    EXPECT_EQ(r[1].cell(9).text, QStringLiteral("结转日"));
    EXPECT_EQ(r[2].cell(2).text, QStringLiteral("按日结转"));
    EXPECT_EQ(r[1].cell(11).text, QStringLiteral("余额处理条件"));
    EXPECT_EQ(r[2].cell(11).text, QStringLiteral("借方"));
    delete form;
}

TEST_F(ScheduleWindowTest, ARefusedScheduleShowsTheServersMessage)
{
    TRuleScheduleForm form;
    BoxRecorder boxes;
    EXPECT_FALSE(form.Load(QVariantList{QVariant(QVariantList{2, 1})}, QDate(kNextYear, 1, 4)));
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("不存在清算款结转记录[1]")))
        << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("获取结转日程"));
    EXPECT_EQ(boxes.boxes[0].flags, 16);
}

// Runs last in this program: it takes the calendar of "沪深交易日" away.
TEST_F(ScheduleWindowTest, ZzContainerNoticeNamesACalendarThatIsMissing)
{
    auto* bar = window->findChild<TCalendarWarningBar*>(QStringLiteral("calendarWarning"));
    ASSERT_TRUE(bar);
    SelectFund(QStringLiteral("2"));
    EXPECT_FALSE(bar->isVisibleTo(window)); // the demo calendars reach far beyond the next runs
    ChangeDemoDatabase(QStringLiteral("DELETE FROM cf_calendar_year WHERE vc_jyrlx = '01'"));
    ChangeDemoDatabase(QStringLiteral("DELETE FROM cf_calendar_day WHERE vc_jyrlx = '01'"));
    BoxRecorder boxes;
    SelectFund(QStringLiteral("1"));
    ASSERT_TRUE(bar->isVisibleTo(window));
    EXPECT_TRUE(boxes.boxes.isEmpty()); // a notice, not a message box
    EXPECT_TRUE(bar->Text().startsWith(QStringLiteral("交易日历[沪深交易日]尚未维护"))) << bar->Text().toStdString();
    Shot(window, QStringLiteral("container-warning.png"));
    // Closed by the user it stays closed until the next account set is shown.
    bar->findChild<QToolButton*>(QStringLiteral("btnCloseCalendarWarning"))->click();
    EXPECT_FALSE(bar->isVisibleTo(window));
    SelectFund(QStringLiteral("3"));
    EXPECT_FALSE(bar->isVisibleTo(window)); // account set 3's rules use other calendars
}

} // namespace

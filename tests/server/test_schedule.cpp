// Run dates of rules: a table of hand-worked cases over a small calendar, then the business methods
// that compute schedules and calendar warnings, on SQLite and on PostgreSQL.
#include "Calendar.h"
#include "Schedule.h"
#include "server_test_util.h"

#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <algorithm>

using namespace cfserver::schedule;

namespace {

// A text that is no ISO date gives an invalid QDate without an error, so the literals passed here
// must be real dates.
QDate D(const char* iso)
{
    return QDate::fromString(QLatin1String(iso), Qt::ISODate);
}

// Weekdays of the years, less the holidays.
Calendar calendarOf(int firstYear, int lastYear, const std::vector<QDate>& holidays)
{
    // first and last bound the years covered, whether or not they are trading days. With kHolidays
    // the 2024 calendar lasts to 2024-12-31 although its last trading day is 2024-12-30; a
    // calendar ending is judged against last, not against the last entry of days.
    Calendar cal;
    cal.first = dayOf(QDate(firstYear, 1, 1));
    cal.last = dayOf(QDate(lastYear, 12, 31));
    // Years are added in rising order, which keeps days sorted across the turn of the year.
    for (int y = firstYear; y <= lastYear; ++y)
        for (const QDate& d : cfserver::weekdaysOf(y, holidays))
            cal.days.push_back(dayOf(d));
    return cal;
}

// 2024 is a leap year; 2024-09-30 and 2024-12-31 close quarters on holidays, 2025-01-01 too.
const std::vector<QDate> kHolidays = {D("2024-01-01"), D("2024-09-30"), D("2024-10-01"), D("2024-12-31"),
                                      D("2025-01-01"), D("2025-05-01"), D("2025-05-02")};

const Calendar& calendar2024To2025()
{
    // Built on first use and then shared by the cases, so callers get a const reference and must
    // not expect a calendar of their own.
    static const Calendar c = calendarOf(2024, 2025, kHolidays);
    return c;
}
const Calendar& calendar2024Only()
{
    // Its end makes runs that fall after 2024-12-31 come out as "!ends".
    static const Calendar c = calendarOf(2024, 2024, kHolidays);
    return c;
}
const Calendar& calendar2025Only()
{
    // Its start makes a period of 2024 come out as "!starts".
    static const Calendar c = calendarOf(2025, 2025, kHolidays);
    return c;
}

// One run as text: "start..end run", "start..end !ends" (the calendar ends), "!starts", "!none".
std::string show(const Run& r)
{
    // The period is known even where the run is not, so it is written for every gap. The date is
    // read only for Gap::None.
    std::string s = dateOf(r.periodStart).toString(Qt::ISODate).toStdString() + ".." +
                    dateOf(r.periodEnd).toString(Qt::ISODate).toStdString() + " ";
    switch (r.gap) {
    case Gap::None:
        return s + dateOf(r.date).toString(Qt::ISODate).toStdString();
    case Gap::NoCalendar:
        return s + "!none";
    case Gap::CalendarEnds:
        return s + "!ends";
    case Gap::CalendarStarts:
        return s + "!starts";
    }
    // Reached only by a gap value outside the four above. The text then stops after the period,
    // which no expected entry does, so such a run fails its case.
    return s;
}

// One row of the table: a plan, the calendar to use, the day to start from and how many runs to
// ask for.
struct Case {
    const char* name;
    const char* frequency; // "04" daily, "03" monthly, "02" quarterly, "01" yearly
    bool trading;
    int n;
    // A function instead of a calendar, so the table can be set up before main without building
    // any calendar; the test calls it when it runs.
    const Calendar* (*calendar)();
    const char* from;
    int count;
    std::vector<std::string> expected; // the first runs; with fewer than count the list must end there
};

// These wrappers turn the references into pointers, the form that nextRuns takes.
const Calendar* trading2()
{
    return &calendar2024To2025();
}
const Calendar* only2024()
{
    return &calendar2024Only();
}
const Calendar* only2025()
{
    return &calendar2025Only();
}
// A null calendar means none is kept. All the natural-day cases use it, which shows that they do
// not read a calendar.
const Calendar* none()
{
    return nullptr;
}

// The start date limits the run, not the period. With n 20 the February run falls on 2024-02-29
// plus 20 days, 2024-03-20: from 03-15 the list still opens with February, from 03-21 with March.
// In trading days from 2024-11-01, September's last trading day is 09-27, as 09-30 is a holiday;
// 20 trading days on is 10-29, already past, so October comes first. Its count starts after 10-31
// and reaches 11-28.
const Case kCases[] = {
    // natural days: the period's last day plus n, weekends and holidays count as any day
    {"MonthlyNaturalLeapFebruaryThenMarchEndingOnSunday",
     "03",
     false,
     0,
     none,
     "2024-02-10",
     2,
     {"2024-02-01..2024-02-29 2024-02-29", "2024-03-01..2024-03-31 2024-03-31"}},
    {"MonthlyNaturalFebruaryOfCommonYear",
     "03",
     false,
     0,
     none,
     "2025-02-01",
     1,
     {"2025-02-01..2025-02-28 2025-02-28"}},
    {"MonthlyNaturalN1AfterLeapDay",
     "03",
     false,
     1,
     none,
     "2024-02-10",
     2,
     {"2024-02-01..2024-02-29 2024-03-01", "2024-03-01..2024-03-31 2024-04-01"}},
    {"MonthlyNaturalN20StillToComeForLastMonth",
     "03",
     false,
     20,
     none,
     "2024-03-15",
     2,
     {"2024-02-01..2024-02-29 2024-03-20", "2024-03-01..2024-03-31 2024-04-20"}},
    {"MonthlyNaturalN20LastMonthPassed", "03", false, 20, none, "2024-03-21", 1, {"2024-03-01..2024-03-31 2024-04-20"}},
    {"QuarterlyNaturalYearEnd",
     "02",
     false,
     0,
     none,
     "2024-11-05",
     2,
     {"2024-10-01..2024-12-31 2024-12-31", "2025-01-01..2025-03-31 2025-03-31"}},
    {"QuarterlyNaturalN1", "02", false, 1, none, "2024-01-15", 1, {"2024-01-01..2024-03-31 2024-04-01"}},
    {"QuarterlyNaturalN20IntoNextYear", "02", false, 20, none, "2025-01-05", 1, {"2024-10-01..2024-12-31 2025-01-20"}},
    {"YearlyNaturalN0",
     "01",
     false,
     0,
     none,
     "2024-06-01",
     2,
     {"2024-01-01..2024-12-31 2024-12-31", "2025-01-01..2025-12-31 2025-12-31"}},
    {"YearlyNaturalN1",
     "01",
     false,
     1,
     none,
     "2024-06-01",
     2,
     {"2024-01-01..2024-12-31 2025-01-01", "2025-01-01..2025-12-31 2026-01-01"}},
    {"YearlyNaturalN20OfLastYear", "01", false, 20, none, "2024-01-10", 1, {"2023-01-01..2023-12-31 2024-01-20"}},
    {"DailyNaturalN0OverLeapDay",
     "04",
     false,
     0,
     none,
     "2024-02-28",
     3,
     {"2024-02-28..2024-02-28 2024-02-28", "2024-02-29..2024-02-29 2024-02-29", "2024-03-01..2024-03-01 2024-03-01"}},
    {"DailyNaturalN1",
     "04",
     false,
     1,
     none,
     "2024-02-28",
     2,
     {"2024-02-27..2024-02-27 2024-02-28", "2024-02-28..2024-02-28 2024-02-29"}},
    {"DailyNaturalN20", "04", false, 20, none, "2024-12-25", 1, {"2024-12-05..2024-12-05 2024-12-25"}},
    {"NaturalDaysNeedNoCalendarBeyondAnyCalendar",
     "03",
     false,
     0,
     none,
     "2030-12-01",
     1,
     {"2030-12-01..2030-12-31 2030-12-31"}},
    // trading days: n trading days after the last trading day on or before the period's end
    {"MonthlyTradingLeapDayThenMarchEndingOnSunday",
     "03",
     true,
     0,
     trading2,
     "2024-02-10",
     2,
     {"2024-02-01..2024-02-29 2024-02-29", "2024-03-01..2024-03-31 2024-03-29"}},
    {"MonthlyTradingN1OverWeekend",
     "03",
     true,
     1,
     trading2,
     "2024-03-01",
     2,
     {"2024-02-01..2024-02-29 2024-03-01", "2024-03-01..2024-03-31 2024-04-01"}},
    {"MonthlyTradingN20SkipsSeptemberThenCrossesTheYear",
     "03",
     true,
     20,
     trading2,
     "2024-11-01",
     3,
     {"2024-10-01..2024-10-31 2024-11-28", "2024-11-01..2024-11-30 2024-12-27", "2024-12-01..2024-12-31 2025-01-29"}},
    {"QuarterlyTradingEndsOnHolidays",
     "02",
     true,
     0,
     trading2,
     "2024-09-01",
     3,
     {"2024-07-01..2024-09-30 2024-09-27", "2024-10-01..2024-12-31 2024-12-30", "2025-01-01..2025-03-31 2025-03-31"}},
    {"QuarterlyTradingN1OverNewYearHolidays",
     "02",
     true,
     1,
     trading2,
     "2024-12-01",
     1,
     {"2024-10-01..2024-12-31 2025-01-02"}},
    {"QuarterlyTradingN20", "02", true, 20, trading2, "2025-04-01", 1, {"2025-01-01..2025-03-31 2025-04-28"}},
    {"YearlyTradingN0ToTheCalendarsEnd",
     "01",
     true,
     0,
     trading2,
     "2024-06-01",
     12,
     {"2024-01-01..2024-12-31 2024-12-30", "2025-01-01..2025-12-31 2025-12-31", "2026-01-01..2026-12-31 !ends"}},
    {"YearlyTradingN1NeedsTheNextYear",
     "01",
     true,
     1,
     trading2,
     "2024-06-01",
     12,
     {"2024-01-01..2024-12-31 2025-01-02", "2025-01-01..2025-12-31 !ends"}},
    {"YearlyTradingN20", "01", true, 20, trading2, "2024-06-01", 1, {"2024-01-01..2024-12-31 2025-01-29"}},
    {"DailyTradingN0FromSaturday",
     "04",
     true,
     0,
     trading2,
     "2024-12-28",
     3,
     {"2024-12-30..2024-12-30 2024-12-30", "2025-01-02..2025-01-02 2025-01-02", "2025-01-03..2025-01-03 2025-01-03"}},
    {"DailyTradingN1OverHolidays",
     "04",
     true,
     1,
     trading2,
     "2024-12-30",
     3,
     {"2024-12-27..2024-12-27 2024-12-30", "2024-12-30..2024-12-30 2025-01-02", "2025-01-02..2025-01-02 2025-01-03"}},
    {"DailyTradingN20", "04", true, 20, trading2, "2024-03-01", 1, {"2024-02-02..2024-02-02 2024-03-01"}},
    {"DailyTradingToTheCalendarsEnd",
     "04",
     true,
     1,
     only2024,
     "2024-12-27",
     12,
     {"2024-12-26..2024-12-26 2024-12-27", "2024-12-27..2024-12-27 2024-12-30", "2024-12-30..2024-12-30 !ends"}},
    {"CalendarEndingEarly",
     "03",
     true,
     2,
     only2024,
     "2024-11-15",
     12,
     {"2024-11-01..2024-11-30 2024-12-03", "2024-12-01..2024-12-31 !ends"}},
    {"FromAfterTheCalendar", "03", true, 0, only2024, "2025-02-01", 12, {"2025-02-01..2025-02-28 !ends"}},
    {"PeriodBeforeTheCalendarIsNotGuessed",
     "03",
     true,
     2,
     only2025,
     "2025-01-02",
     2,
     {"2024-12-01..2024-12-31 !starts", "2025-01-01..2025-01-31 2025-02-04"}},
    {"NoCalendar", "02", true, 1, none, "2024-05-05", 12, {"2024-04-01..2024-06-30 !none"}},
};

class ScheduleCases : public ::testing::TestWithParam<Case> {};

TEST_P(ScheduleCases, RunsAsWorkedOutByHand)
{
    const Case& c = GetParam();
    Plan plan;
    // Fills plan.frequency; the test stops if the code is unknown, since the plan would be
    // unusable.
    ASSERT_TRUE(parseFrequency(QLatin1String(c.frequency), plan.frequency));
    plan.tradingDays = c.trading;
    plan.n = c.n;
    const auto runs = nextRuns(plan, c.calendar(), dayOf(D(c.from)), c.count);
    std::vector<std::string> got;
    got.reserve(runs.size());
    for (const auto& r : runs)
        got.push_back(show(r));
    // A calendar that ends or is missing closes the list with one last entry:
    // YearlyTradingN0ToTheCalendarsEnd asks for 12 runs and gets 3. A period before the calendar
    // does not close it: December 2024 gives "!starts" and January 2025 follows with a date.
    if (int(c.expected.size()) < c.count) {
        EXPECT_EQ(got, c.expected);
    } else {
        ASSERT_EQ(int(got.size()), c.count);
        got.resize(c.expected.size());
        EXPECT_EQ(got, c.expected);
    }
}

// Case names become test names, so they must be unique and made of letters, digits and underscores
// only.
INSTANTIATE_TEST_SUITE_P(Table, ScheduleCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Schedule, TwelveRunsFollowEachOtherWithoutGapsOrRepeats)
{
    // Eight plans, four frequencies in natural and in trading days, each with n 3. Here the
    // natural-day plans are given a calendar too, and must still return 12 runs beyond its end.
    for (const char* f : {"04", "03", "02", "01"}) {
        for (bool trading : {false, true}) {
            Plan plan;
            ASSERT_TRUE(parseFrequency(QLatin1String(f), plan.frequency));
            plan.tradingDays = trading;
            plan.n = 3;
            auto runs = nextRuns(plan, &calendar2024To2025(), dayOf(D("2024-01-20")), 12);
            // Quarters and years run out of the two-year calendar: the list ends with that gap.
            if (runs.size() < 12) {
                ASSERT_FALSE(runs.empty());
                EXPECT_EQ(runs.back().gap, Gap::CalendarEnds) << f;
                // The closing entry carries no run date, so it must go before dates are compared
                // below.
                runs.pop_back();
            }
            for (size_t i = 1; i < runs.size(); ++i) {
                // Strictly later, so two periods may not share a run date.
                EXPECT_GT(runs[i].date, runs[i - 1].date) << f << trading << i;
                // A daily plan in trading days has periods only on trading days, so a Friday is
                // followed by a Monday and the periods do not touch. In the other plans each
                // period starts the day after the one before it ends.
                if (!(trading && plan.frequency == Frequency::Daily)) {
                    EXPECT_EQ(runs[i].periodStart, runs[i - 1].periodEnd + 1) << f << trading << i;
                }
            }
        }
    }
    Frequency f;
    EXPECT_FALSE(parseFrequency(QStringLiteral("05"), f));
}

} // namespace

// --- the business methods ------------------------------------------------------------------------

namespace {

// Unlike the table above, these tests go through the business methods and read their replies, so
// they also cover access, parameters and stored calendars.
class CalendarMethods : public cftest::DemoServerTest {
protected:
    struct Answer {
        int result;
        QString message;
        cftest::Rows rows;
    };
    // The reply is parsed whether or not the call succeeded, so result has to be checked before
    // rows are read.
    Answer call(const QString& user, const QString& method, const QString& doc)
    {
        QString data, message;
        const int r = server.call(user, method, doc, data, message);
        return {r, message, cftest::parseRowset(data)};
    }
    // 2024 of "沪深交易日" with the holidays of the table above.
    void import2024()
    {
        // With Kind "holidays" the Days are the ones to leave out, and the server works out the
        // trading days itself as the remaining weekdays.
        const Answer a = call("admin", "QSKJZ_Calendar_Import",
                              R"(<Param Type="01" Kind="holidays" Years="2024" Source="/tmp/x/2024.csv" )"
                              R"(Days="2024-01-01,2024-09-30,2024-10-01,2024-12-31"/>)");
        // The result is the number of trading days. 2024 has 52 full weeks, 260 weekdays, and two
        // more days, a Monday and a Tuesday: 262. All four holidays fall on weekdays, so 258
        // remain.
        ASSERT_EQ(a.result, 262 - 4) << a.message.toStdString();
    }
};

// The demo calendars cover the current year and the next, so the expected dates below are built
// from this year rather than fixed.
const int kThisYear = QDate::currentDate().year();

TEST_P(CalendarMethods, ScheduleOfListedRulesWithTheReasonWhereTheCalendarEnds)
{
    import2024();
    // Rule 1: daily, T+0 trading days of "01"; rule 3: monthly, natural days.
    const Answer a =
        call("viewer", "QSKJZ_Schedule", R"(<Param FundID="1,1" ItemID="1,3" FromDate="2024-12-27" Count="3"/>)");
    // FundID and ItemID are paired by position, rule 1 of set 1 and rule 3 of set 1, and each pair
    // gives Count rows: 2 times 3.
    ASSERT_EQ(a.result, 6) << a.message.toStdString();
    // A null run means that the field is missing from the row, which is not the same as an empty
    // text.
    struct Row {
        const char *id, *seq, *start, *end, *run, *why;
    };
    // 2024-12-27 is a Friday and 12-31 a holiday, so the daily rule runs on 12-27 and 12-30. The
    // third period is the day after the calendar's end, without a run date but with the reason.
    // This holds only while no calendar of 2025 is stored for type 01.
    const Row expected[] = {
        {"1", "1", "2024-12-27", "2024-12-27", "2024-12-27", ""},
        {"1", "2", "2024-12-30", "2024-12-30", "2024-12-30", ""},
        {"1", "3", "2025-01-01", "2025-01-01", nullptr, "交易日历[沪深交易日]只维护到 2024-12-31"},
        {"3", "1", "2024-12-01", "2024-12-31", "2024-12-31", ""},
        {"3", "2", "2025-01-01", "2025-01-31", "2025-01-31", ""},
        {"3", "3", "2025-02-01", "2025-02-28", "2025-02-28", ""},
    };
    for (int i = 0; i < 6; ++i) {
        const Row& e = expected[i];
        EXPECT_EQ(a.rows.at(i, "L_BH"), QLatin1String(e.id)) << i;
        EXPECT_EQ(a.rows.at(i, "L_XH"), QLatin1String(e.seq)) << i;
        EXPECT_EQ(a.rows.at(i, "D_QSRQ"), QLatin1String(e.start)) << i;
        EXPECT_EQ(a.rows.at(i, "D_JSRQ"), QLatin1String(e.end)) << i;
        // has() tells a missing run date apart from an empty one, which at() alone would not show.
        EXPECT_EQ(a.rows.has(i, "D_JZRQ"), e.run != nullptr) << i;
        if (e.run) {
            EXPECT_EQ(a.rows.at(i, "D_JZRQ"), QLatin1String(e.run)) << i;
        }
        EXPECT_EQ(a.rows.at(i, "VC_SM"), QString::fromUtf8(e.why)) << i;
    }
    // Row 0 is the first run of rule 1, row 3 the first run of rule 3.
    EXPECT_EQ(a.rows.at(0, "VC_ZY"), QStringLiteral("上交所清算款结转至备付金"));
    EXPECT_EQ(a.rows.at(3, "VC_JZZQ"), QStringLiteral("03"));

    // Twelve by default, from the server's today: the demo calendar covers this year and the next.
    const Answer d = call("admin", "QSKJZ_Schedule", R"(<Param FundID="2" ItemID="7"/>)");
    ASSERT_EQ(d.result, 12) << d.message.toStdString();
    // ISO dates sort as text in date order, so strings can be compared directly.
    EXPECT_GE(d.rows.at(0, "D_JZRQ"), QDate::currentDate().toString(Qt::ISODate));
}

TEST_P(CalendarMethods, ScheduleGivesEachRunItsRulesBalanceConditionWithTheCaption)
{
    // Set 1 keeps a risk-reserve ratio of 15: the conditions that name it show it, as in the preview.
    const Answer a = call("viewer", "QSKJZ_Schedule",
                          R"(<Param FundID="1,1,1,1" ItemID="1,2,3,5" FromDate="2026-03-02" Count="2"/>)");
    // Four rules with two runs each.
    ASSERT_EQ(a.result, 8) << a.message.toStdString();
    const struct {
        const char *id, *code, *caption;
    } expected[] = {
        {"1", "1", "借方"},
        {"2", "5", "按管理人风险准备金比例(15%)结转"},
        {"3", "0", "全部"},
        {"5", "6", "按余额倒减管理人风险准备金(15%)结转"},
    };
    // Rows come in pairs per rule, so i / 2 finds the rule: rows 0 and 1 belong to rule 1, rows 6
    // and 7 to rule 5.
    for (int i = 0; i < 8; ++i) {
        const auto& e = expected[i / 2];
        EXPECT_EQ(a.rows.at(i, "L_BH"), QLatin1String(e.id)) << i;
        EXPECT_EQ(a.rows.at(i, "L_YEZFBZ"), QLatin1String(e.code)) << i;
        EXPECT_EQ(a.rows.at(i, "VC_YEZFBZMC"), QString::fromUtf8(e.caption)) << i;
    }
    // The fields before them stay where callers read them.
    const QStringList fields = a.rows.fields;
    // Twelve earlier fields and at least the two for the condition. The names are compared in
    // lower case, so their order is fixed here but not their case.
    ASSERT_GE(fields.size(), 14);
    EXPECT_EQ(fields.mid(0, 12).join(QLatin1Char(',')).toLower(),
              QStringLiteral("l_ztbh,l_bh,vc_zy,vc_jzzq,l_rqlx,vc_jyrlx,l_ts,l_xh,d_qsrq,d_jsrq,d_jzrq,vc_sm"));
}

TEST_P(CalendarMethods, ScheduleRefusesWhatTheUserMayNotSeeOrCannotRead)
{
    const QString before = server.checksum();
    // In turn: a set the clerk may not open, a rule that is not in the set named, two sets against
    // one rule, a day that does not exist, and a count that is too high. Each message is matched
    // by a fragment; for the last two that is the name of the parameter.
    const struct {
        const char *user, *doc, *message;
    } cases[] = {
        {"clerk", R"(<Param FundID="8" ItemID="28"/>)", "无权访问账套"},
        {"admin", R"(<Param FundID="2" ItemID="1"/>)", "不存在清算款结转记录[1]"},
        {"admin", R"(<Param FundID="1,1" ItemID="1"/>)", "个数不一致"},
        {"admin", R"(<Param FundID="1" ItemID="1" FromDate="2024-02-30"/>)", "FromDate"},
        {"admin", R"(<Param FundID="1" ItemID="1" Count="61"/>)", "Count"},
    };
    for (const auto& c : cases) {
        const Answer a = call(c.user, "QSKJZ_Schedule", c.doc);
        EXPECT_LT(a.result, 0) << c.doc;
        EXPECT_TRUE(a.message.contains(QString::fromUtf8(c.message))) << a.message.toStdString();
    }
    EXPECT_EQ(server.checksum(), before);
}

TEST_P(CalendarMethods, UnknownTradingDayTypeIsNotComputable)
{
    if (GetParam() != QLatin1String("sqlite"))
        GTEST_SKIP() << "changes the stored rule directly; SQLite suffices";
    {
        // The inner block ends the life of raw and q before removeDatabase, which needs all users
        // of the connection to be gone.
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("cftest_raw"));
        // mid(7) drops the seven characters in front of the file path. A wrong path would not fail
        // on open, as SQLite creates a new file, but the UPDATE below would find no table.
        raw.setDatabaseName(db->url().mid(7));
        ASSERT_TRUE(raw.open());
        QSqlQuery q(raw);
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE cf_rule SET vc_jyrlx = 'ZZ' WHERE l_bh = 2")));
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("cftest_raw"));
    const Answer a = call("admin", "QSKJZ_Schedule", R"(<Param FundID="1" ItemID="2" FromDate="2026-03-02"/>)");
    // No Count is given, yet one row comes back instead of twelve: a rule that cannot be computed
    // gets a single row with the reason.
    ASSERT_EQ(a.result, 1) << a.message.toStdString();
    EXPECT_FALSE(a.rows.has(0, "D_JZRQ"));
    EXPECT_EQ(a.rows.at(0, "VC_SM"), QStringLiteral("交易日类型[ZZ]不存在，无法按交易日计算"));
    const Answer w = call("admin", "QSKJZ_CalendarCover", R"(<Param FundID="1" FromDate="2026-03-02"/>)");
    ASSERT_GE(w.result, 1) << w.message.toStdString();
    // The warnings are sorted by type, so ZZ stands last whatever other types are reported before
    // it.
    EXPECT_EQ(w.rows.at(w.result - 1, "VC_JYRLX"), QStringLiteral("ZZ"));
}

TEST_P(CalendarMethods, WarningWhenTheCalendarEndsWithinThirtyDaysOfTheNextRun)
{
    const QString next = QString::number(kThisYear + 1);
    // Mid-year nothing is near the end of next year's calendar.
    Answer a = call("clerk", "QSKJZ_CalendarCover",
                    QStringLiteral(R"(<Param FundID="<全部>" FromDate="%1-06-01"/>)").arg(kThisYear));
    ASSERT_EQ(a.result, 0) << a.message.toStdString();
    // In December of next year the daily rules of "01" run within 30 days of the calendar's end.
    a = call("clerk", "QSKJZ_CalendarCover", QStringLiteral(R"(<Param FundID="1" FromDate="%1-12-10"/>)").arg(next));
    // The run on 12-10 is 21 days before 12-31. At least one row is asked for, since set 1 may
    // have rules of further types near their calendar's end.
    ASSERT_GE(a.result, 1) << a.message.toStdString();
    EXPECT_EQ(a.rows.at(0, "VC_JYRLX"), QStringLiteral("01"));
    EXPECT_EQ(a.rows.at(0, "D_WHZ"), next + QStringLiteral("-12-31"));
    // A daily rule with T+0 runs on the start date itself, provided that this is a trading day.
    EXPECT_EQ(a.rows.at(0, "D_XCJZ"), next + QStringLiteral("-12-10"));
    EXPECT_TRUE(a.rows.at(0, "VC_SM").startsWith(QStringLiteral("交易日历[沪深交易日]只维护到 %1-12-31").arg(next)))
        << a.rows.at(0, "VC_SM").toStdString();
    // 31 days before the end: not yet.
    a = call("clerk", "QSKJZ_CalendarCover",
             QStringLiteral(R"(<Param FundID="1" ItemID="1" FromDate="%1-11-30"/>)").arg(next));
    EXPECT_EQ(a.result, 0) << a.message.toStdString();
    a = call("clerk", "QSKJZ_CalendarCover",
             QStringLiteral(R"(<Param FundID="1" ItemID="1" FromDate="%1-12-02"/>)").arg(next));
    // From 12-02 to 12-31 is 29 days, under the limit of 30, so the same rule now gives its
    // warning.
    EXPECT_EQ(a.result, 1) << a.message.toStdString();
    // Only rules counted in trading days need a calendar: rule 3 counts natural days.
    a = call("clerk", "QSKJZ_CalendarCover",
             QStringLiteral(R"(<Param FundID="1" ItemID="3" FromDate="%1-12-20"/>)").arg(next));
    EXPECT_EQ(a.result, 0);
    // Past the calendar the next run cannot be computed at all.
    a = call("clerk", "QSKJZ_CalendarCover",
             QStringLiteral(R"(<Param FundID="1" ItemID="1" FromDate="%1-01-05"/>)").arg(kThisYear + 2));
    ASSERT_EQ(a.result, 1);
    EXPECT_TRUE(a.rows.at(0, "VC_SM").contains(QStringLiteral("已无法计算"))) << a.rows.at(0, "VC_SM").toStdString();
    // A set the clerk may not see is refused, not answered with an empty list that would read as
    // no warning.
    EXPECT_EQ(call("clerk", "QSKJZ_CalendarCover", R"(<Param FundID="8"/>)").result, -1);
}

// Many rules sharing a few plans across account sets (one the clerk may not see, a type without a
// calendar, an unknown type, an unknown frequency): the warnings equal the rule-by-rule computation
// over the rules the list method shows, for "<全部>" and for a list of account sets.
TEST_P(CalendarMethods, WarningsOfRulesSharingPlansEqualTheRuleByRuleComputation)
{
    // Plans written straight to the table, so 25 and 30 days are possible although the rule checks
    // stop at 20. 09 is the unknown frequency and ZZ the unknown type.
    const struct {
        const char* frequency;
        int days;
        const char* type;
    } plans[] = {
        {"04", 0, "01"}, {"04", 7, "01"},  {"03", 2, "02"}, {"03", 25, "01"}, {"02", 1, "02"},
        {"01", 0, "01"}, {"04", 30, "02"}, {"04", 3, "ZZ"}, {"09", 1, "01"},  {"03", 1, "07"},
    };
    // The loops store 3 times 4 times 10 rules, ids 1001 to 1120, so the demo rules must not use
    // these numbers. The three copies put several rules on the same plan within a set, which makes
    // the counts per type greater than one.
    int id = 1000;
    for (int copy = 0; copy < 3; ++copy) {
        for (int book : {1, 2, 3, 8}) {
            for (const auto& p : plans) {
                ++id;
                QString error;
                // Copies the remaining columns from rule 1, so that rule has to exist. l_rqlx is
                // fixed at '0', which makes each new rule count in trading days.
                ASSERT_TRUE(db->rawExec(QStringLiteral("INSERT INTO cf_rule (l_bh, l_ztbh, l_ywlb, vc_jzlx, vc_jzzq, "
                                                       "l_ts, l_rqlx, vc_jyrlx, l_kmms, vc_dykm, vc_jfkm, vc_dfkm, "
                                                       "vc_zy, l_yezfbz, vc_llr, d_modified) SELECT %1, %2, l_ywlb, "
                                                       "vc_jzlx, '%3', %4, '0', '%5', l_kmms, vc_dykm, vc_jfkm, "
                                                       "vc_dfkm, vc_zy, l_yezfbz, vc_llr, d_modified FROM cf_rule "
                                                       "WHERE l_bh = 1")
                                            .arg(id)
                                            .arg(book)
                                            .arg(QLatin1String(p.frequency))
                                            .arg(p.days)
                                            .arg(QLatin1String(p.type)),
                                        &error))
                    << error.toStdString();
            }
        }
    }
    // The demo calendars: weekdays of this year and the next, for the types listed with years.
    const Calendar weekdays = calendarOf(kThisYear, kThisYear + 1, {});
    // Types with at least one year stored. A type without years is listed with an empty L_YEAR and
    // stays out, so its rules are computed with a null calendar.
    QSet<QString> maintained;
    const Answer types = call("admin", "QSKJZ_Calendar_List", R"(<Param/>)");
    for (int i = 0; i < types.result; ++i)
        if (!types.rows.at(i, "L_YEAR").isEmpty())
            maintained.insert(types.rows.at(i, "VC_JYRLX"));
    // Without calendars for 01 and 02 the comparison below would hardly test any computed date.
    ASSERT_TRUE(maintained.contains(QStringLiteral("01")) && maintained.contains(QStringLiteral("02")));

    // All three lie in the last year covered. From 12-05 and 12-20 daily rules without an offset
    // are near the end; from 06-01 they are not, but the yearly one is, since it runs on the last
    // trading day of the year.
    for (const char* from : {"-12-05", "-12-20", "-06-01"}) {
        const QString fromDate = QString::number(kThisYear + 1) + QLatin1String(from);
        for (const char* user : {"clerk", "admin"}) {
            // The expected values are built only from the rules this user is shown, so a warning
            // that counts a rule of a hidden set fails the comparison.
            const Answer rules = call(user, "QSKZDJZ_List", R"(<Param FundID="<全部>"/>)");
            ASSERT_GT(rules.result, 0) << rules.message.toStdString();
            // earliest stays empty when none of the type's rules has a run that can be computed.
            struct Expected {
                qint64 rules = 0;
                QString earliest;
            };
            // A QMap iterates in key order, which is the order the warnings are expected in.
            QMap<QString, Expected> expected;
            QSet<QString> books;
            for (int i = 0; i < rules.result; ++i) {
                books.insert(rules.rows.at(i, "L_ZTBH"));
                if (rules.rows.at(i, "L_RQLX") != QLatin1String("0"))
                    continue;
                Plan plan;
                // A rule with an unknown frequency has no run at all and is left out of the count
                // instead of causing a warning.
                if (!parseFrequency(rules.rows.at(i, "VC_JZZQ"), plan.frequency))
                    continue;
                plan.tradingDays = true;
                plan.n = rules.rows.at(i, "L_TS").toInt();
                const QString type = rules.rows.at(i, "vc_JYRLX");
                // Two runs are asked for because the first may belong to a period before the
                // calendar; the second then serves as the next run.
                const auto runs = nextRuns(plan, maintained.contains(type) ? &weekdays : nullptr,
                                           dayOf(QDate::fromString(fromDate, Qt::ISODate)), 2);
                auto next = std::find_if(runs.begin(), runs.end(),
                                         [](const cfserver::schedule::Run& r) { return r.gap != Gap::CalendarStarts; });
                // A date with 30 or more days left needs no warning. What passes on is a date
                // closer to the end, or a gap for a missing or ended calendar. For a run on 12-07,
                // 24 days are left, so it counts.
                if (next == runs.end() || (next->gap == Gap::None && weekdays.last - next->date >= 30))
                    continue;
                Expected& e = expected[type];
                ++e.rules;
                const QString day = next->gap == Gap::None ? dateOf(next->date).toString(Qt::ISODate) : QString();
                // Rules without a date count in rules but must not touch earliest, as an empty
                // text would sort before any date.
                if (!day.isEmpty() && (e.earliest.isEmpty() || day < e.earliest))
                    e.earliest = day;
            }
            // Naming all the sets the user can see must give the same answer as asking for all of
            // them.
            const QStringList bookList(books.begin(), books.end());
            for (const QString& fund : {QStringLiteral("<全部>"), bookList.join(QLatin1Char(','))}) {
                const Answer a =
                    call(user, "QSKJZ_CalendarCover",
                         QStringLiteral(R"(<Param FundID="%1" FromDate="%2"/>)").arg(fund.toHtmlEscaped(), fromDate));
                const std::string what = std::string(user) + " " + fund.toStdString() + " " + fromDate.toStdString();
                // One row per type. The size must match before the rows are walked side by side
                // with the map.
                ASSERT_EQ(a.result, expected.size()) << what << " " << a.message.toStdString();
                int row = 0;
                for (auto it = expected.cbegin(); it != expected.cend(); ++it, ++row) {
                    EXPECT_EQ(a.rows.at(row, "VC_JYRLX"), it.key()) << what;
                    EXPECT_EQ(a.rows.at(row, "L_GZS"), QString::number(it->rules)) << what << " " << row;
                    EXPECT_EQ(a.rows.at(row, "D_XCJZ"), it->earliest) << what << " " << row;
                }
            }
        }
    }
}

TEST_P(CalendarMethods, ImportReplacesWholeYearsAndTheListingSaysWhereTheyCameFrom)
{
    Answer l = call("viewer", "QSKJZ_Calendar_List", R"(<Param Type="01"/>)");
    // One row for each year stored: this year and the next.
    ASSERT_EQ(l.result, 2) << l.message.toStdString();
    EXPECT_EQ(l.rows.at(0, "L_YEAR"), QString::number(kThisYear));
    EXPECT_EQ(l.rows.at(0, "L_DEMO"), QStringLiteral("1"));
    EXPECT_EQ(l.rows.at(0, "VC_SOURCE"), QStringLiteral("演示数据"));

    // Next year's trading days replace the demo year; the path of the file is not kept.
    const QString next = QString::number(kThisYear + 1);
    // The days are sent out of order on purpose of the later check: the schedule must still run on
    // 01-04 before 01-05. With Kind "trading" the Days are the trading days themselves, and both
    // are taken whatever weekday they fall on.
    Answer a = call("admin", "QSKJZ_Calendar_Import",
                    QStringLiteral(R"(<Param Type="01" Kind="trading" Years="%1" Days="%1-01-05,%1-01-04" )"
                                   R"(Source="C:\x\交易日.csv"/>)")
                        .arg(next));
    ASSERT_EQ(a.result, 2) << a.message.toStdString();
    l = call("viewer", "QSKJZ_Calendar_List", R"(<Param Type="01"/>)");
    // Still two rows, so the import took the place of the demo year and did not add to it.
    ASSERT_EQ(l.result, 2);
    EXPECT_EQ(l.rows.at(1, "L_YEAR"), next);
    EXPECT_EQ(l.rows.at(1, "L_DAYS"), QStringLiteral("2"));
    EXPECT_EQ(l.rows.at(1, "L_DEMO"), QStringLiteral("0"));
    EXPECT_EQ(l.rows.at(1, "VC_KIND"), QStringLiteral("trading"));
    EXPECT_EQ(l.rows.at(1, "VC_LLR"), QStringLiteral("admin"));
    EXPECT_FALSE(l.rows.at(1, "VC_SOURCE").contains(QLatin1Char('/')));
    a = call("admin", "QSKJZ_Schedule",
             QStringLiteral(R"(<Param FundID="1" ItemID="1" FromDate="%1-01-01" Count="3"/>)").arg(next));
    ASSERT_EQ(a.result, 3) << a.message.toStdString();
    EXPECT_EQ(a.rows.at(0, "D_JZRQ"), next + QStringLiteral("-01-04"));
    EXPECT_EQ(a.rows.at(1, "D_JZRQ"), next + QStringLiteral("-01-05"));
    // The year now has only two trading days, so the third run has no date.
    EXPECT_FALSE(a.rows.has(2, "D_JZRQ"));

    // Refusals leave everything as it was.
    const QString before = server.checksum();
    // An import is taken whole or not at all: one malformed date, one day outside the years named,
    // one repeated day or one year left without days refuses all of it, even where the other days
    // are good.
    const struct {
        const char *user, *doc, *message;
    } bad[] = {
        {"clerk", R"(<Param Type="01" Kind="trading" Years="2024" Days="2024-01-02"/>)", "无权维护交易日历"},
        {"admin", R"(<Param Type="09" Kind="trading" Years="2024" Days="2024-01-02"/>)", "交易日类型[09]不存在"},
        {"admin", R"(<Param Type="01" Kind="weekly" Years="2024" Days="2024-01-02"/>)", "Kind"},
        {"admin", R"(<Param Type="01" Kind="trading" Years="2024,2025" Days="2024-01-02,2024-13-01"/>)", "2024-13-01"},
        {"admin", R"(<Param Type="01" Kind="trading" Years="2024" Days="2024-01-02,2025-01-02"/>)", "不在导入的年份"},
        {"admin", R"(<Param Type="01" Kind="trading" Years="2024" Days="2024-01-02,2024-01-02"/>)", "重复"},
        {"admin", R"(<Param Type="01" Kind="trading" Years="2024,2025" Days="2024-01-02"/>)", "2025年没有交易日"},
    };
    for (const auto& c : bad) {
        const Answer r = call(c.user, "QSKJZ_Calendar_Import", c.doc);
        EXPECT_LT(r.result, 0) << c.doc;
        EXPECT_TRUE(r.message.contains(QString::fromUtf8(c.message))) << r.message.toStdString();
    }
    EXPECT_EQ(server.checksum(), before);
    // Every type is listed, one without years as one row without a year.
    l = call("viewer", "QSKJZ_Calendar_List", R"(<Param/>)");
    // Counts rows, not types: type 01 alone takes two of the eight, one for each year.
    EXPECT_EQ(l.result, 8);
}

// Both backends run the same tests, except that UnknownTradingDayTypeIsNotComputable skips itself
// on PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Backends, CalendarMethods,
                         ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql")),
                         [](const auto& info) { return info.param.toStdString(); });

} // namespace

// Trading calendars (import, listing) and what they decide: the run dates of rules and the warnings
// about calendars that end too soon.
#include "Balances.h"
#include "Calendar.h"
#include "CallContext.h"
#include "Handlers.h"

#include <cfrules/RuleCodes.h>

#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <algorithm>
#include <map>
#include <tuple>

namespace cfserver {

namespace {

using schedule::Calendar;
using schedule::Gap;

// The most runs per rule a caller may ask for in Count.
constexpr int kMaxRuns = 60;
// Distance in days between a next run and the last day of its calendar below which calendarCover
// warns.
constexpr int kWarnDays = 30;

QString isoDay(schedule::Day d)
{
    return schedule::dateOf(d).toString(Qt::ISODate);
}

// The day the schedule counts from: FromDate, else the server's today.
schedule::Day fromDay(CallContext& c)
{
    // A missing or blank FromDate falls back to the date part of the server's time, its first ten
    // characters. The years accepted are the same 1900 to 2200 that calendarImport allows.
    const QString text = c.optText("FromDate").trimmed();
    const QDate d = QDate::fromString(text.isEmpty() ? c.serverNow().left(10) : text, Qt::ISODate);
    if (!d.isValid() || d.year() < 1900 || d.year() > 2200)
        throw Refusal(QStringLiteral("参数[FromDate]的日期“%1”不正确（应为 YYYY-MM-DD）").arg(text.left(40)));
    return schedule::dayOf(d);
}

// The next `Count` runs of each listed rule.
int scheduleOf(CallContext& c)
{
    const QList<Rule> rules = c.listedRules();
    const schedule::Day from = fromDay(c);
    int count = 12;
    if (c.hasAttr("Count")) {
        count = int(c.integer("Count"));
        if (count < 1 || count > kMaxRuns)
            throw Refusal(QStringLiteral("参数[Count]应在1到%1之间").arg(kMaxRuns));
    }
    // The year of the start date decides which run of maintained years is loaded for a type.
    Calendars calendars(c.db, schedule::dateOf(from).year());
    RowsetWriter w;
    using T = RowsetWriter::Type;
    // The order of these fields is the order in which values must be set below: begin() writes the
    // first eight, the branches for the dates the next four, and end() the last two. A field added
    // here needs its value at the same place in both branches.
    w.addField(QStringLiteral("L_ZTBH"), T::Int);
    w.addField(QStringLiteral("L_BH"), T::Int);
    w.addField(QStringLiteral("VC_ZY"), T::Text, 100);
    w.addField(QStringLiteral("VC_JZZQ"), T::Text, 2);
    w.addField(QStringLiteral("L_RQLX"), T::Text, 1);
    w.addField(QStringLiteral("VC_JYRLX"), T::Text, 32);
    w.addField(QStringLiteral("L_TS"), T::Int);
    w.addField(QStringLiteral("L_XH"), T::Int);
    w.addField(QStringLiteral("D_QSRQ"), T::Text, 10);
    w.addField(QStringLiteral("D_JSRQ"), T::Text, 10);
    w.addField(QStringLiteral("D_JZRQ"), T::Text, 10);
    w.addField(QStringLiteral("VC_SM"), T::Text, 200);
    // The balance condition after the fields callers already read, as the preview gives it.
    w.addField(QStringLiteral("L_YEZFBZ"), T::Text, 2);
    w.addField(QStringLiteral("VC_YEZFBZMC"), T::Text, 100);
    // Captions by account set and code; only the conditions that name the manager's risk-reserve
    // ratio read the set's, once.
    QHash<std::pair<int, QString>, QString> captions;
    // Rules of sets 7 and 8 with condition "1" share the key {0, "1"}, while with "5" they get {7,
    // "5"} and {8, "5"}, as the ratio may differ. The returned reference points into the hash and
    // is good until the next insert, which cannot come before the following rule.
    const auto captionOf = [&](const Rule& r) -> const QString& {
        const bool named = r.yezfbz == QLatin1String("5") || r.yezfbz == QLatin1String("6");
        const std::pair<int, QString> key{named ? r.ztbh : 0, r.yezfbz};
        auto it = captions.find(key);
        if (it == captions.end())
            it = captions.insert(
                key, cfrules::conditionCaption(r.yezfbz, named ? riskReserveRatio(c.db, r.ztbh) : QString()));
        return *it;
    };
    for (const Rule& r : rules) {
        const RulePlan p = planOf(r);
        const QString& caption = captionOf(r);
        auto end = [&] {
            w.setText(r.yezfbz);
            w.setText(caption);
            w.endRow();
        };
        auto begin = [&](int seq) {
            w.beginRow();
            w.setInt(r.ztbh);
            w.setInt(r.id);
            w.setText(r.zy);
            w.setText(r.jzzq);
            w.setText(r.rqlx);
            w.setText(r.jyrlx);
            w.setInt(r.ts);
            w.setInt(seq);
        };
        // A rule with an unknown frequency still gets one row, with null dates and the reason, so
        // that it does not silently drop out of the list.
        if (!p.ok) {
            begin(1);
            w.setNull();
            w.setNull();
            w.setNull();
            w.setText(QStringLiteral("结转频度[%1]不正确，无法计算").arg(r.jzzq));
            end();
            continue;
        }
        // Calendars are loaded just for plans counted in trading days; for others e stays null.
        // nextRuns gets a null calendar in that case and also when the trading-day type is
        // unknown.
        const Calendars::Entry* e = p.plan.tradingDays ? &calendars.of(r.jyrlx) : nullptr;
        const auto runs = schedule::nextRuns(p.plan, e && !e->caption.isEmpty() ? &e->cal : nullptr, from, count);
        int seq = 0;
        for (const schedule::Run& run : runs) {
            begin(++seq);
            w.setText(isoDay(run.periodStart));
            w.setText(isoDay(run.periodEnd));
            // The period is written either way, since it does not depend on the gap. Exactly one
            // of run date and explanation is filled: a known date has an empty text, a gap has a
            // null date and its reason.
            if (run.gap == Gap::None) {
                w.setText(isoDay(run.date));
                w.setText(QString());
            } else {
                w.setNull();
                w.setText(gapReason(run.gap, r.jyrlx, e ? e->caption : QString(), e ? e->cal : Calendar()));
            }
            end();
        }
    }
    c.data = w.finish();
    return w.rowCount();
}

// Rules counted in trading days, by plan: rules that share a plan share their run dates, so the
// warnings need each plan once with the number of its rules.
using PlanKey = std::tuple<QString, int, QString>; // frequency, days, trading-day type
using PlanCounts = std::map<PlanKey, qint64>;

constexpr int kBooksPerQuery = 500; // bound values per IN list

PlanCounts tradingDayPlans(CallContext& c)
{
    PlanCounts plans;
    // Listed rules are counted one by one here; a whole fund selection is grouped by the database
    // further down. Both ways keep just the rules with l_rqlx "0", those counted in trading days.
    if (c.hasAttr("ItemID")) {
        for (const Rule& r : c.listedRules())
            if (r.rqlx == QLatin1String("0"))
                ++plans[{r.jzzq, r.ts, r.jyrlx}];
        return plans;
    }
    // Adds instead of assigning, because the same plan can come back from several batches of
    // account sets: 3 rules in one and 2 in the next make 5.
    const auto add = [&](Rows& q) {
        while (q.next())
            plans[{q.value(0).toString(), q.value(1).toInt(), q.value(2).toString()}] += q.value(3).toLongLong();
    };
    // %1 takes an optional join and %2 an optional extra condition; with both empty the query
    // counts the rules of all account sets.
    const QString select = QStringLiteral("SELECT r.vc_jzzq, r.l_ts, r.vc_jyrlx, COUNT(*) FROM cf_rule r %1 "
                                          "WHERE r.l_rqlx = '0' %2 GROUP BY r.vc_jzzq, r.l_ts, r.vc_jyrlx");
    const QString fund = c.text("FundID").trimmed();
    // For "all", an administrator gets the rules of every account set, and other users those of
    // the sets cf_user_book links to their login.
    if (fund == QStringLiteral("<全部>")) {
        Rows q = c.super ? c.db.exec(select.arg(QString(), QString()))
                         : c.db.exec(select.arg(QStringLiteral("JOIN cf_user_book b ON b.l_ztbh = r.l_ztbh "
                                                               "AND b.vc_login = ?"),
                                                QString()),
                                     {c.user});
        add(q);
        return plans;
    }
    const QList<int> books = c.bookList(fund, "FundID");
    // 1200 account sets are asked for in batches of 500, 500 and 200. An empty list runs no query
    // and gives no plans.
    for (qsizetype at = 0; at < books.size(); at += kBooksPerQuery) {
        const qsizetype n = std::min<qsizetype>(kBooksPerQuery, books.size() - at);
        QVariantList values;
        values.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            values.append(books[at + i]);
        // One mark plus n - 1 repeats: n = 3 gives "?,?,?", matching the values bound. n is never
        // 0 inside the loop.
        QString marks = QStringLiteral("?");
        marks += QStringLiteral(",?").repeated(n - 1);
        Rows q = c.db.exec(select.arg(QString(), QStringLiteral("AND r.l_ztbh IN (%1)").arg(marks)), values);
        add(q);
    }
    return plans;
}

// Per trading-day type: rules whose next run comes within kWarnDays of the calendar's end (or past it).
int calendarCover(CallContext& c)
{
    const PlanCounts plans = tradingDayPlans(c);
    const schedule::Day from = fromDay(c);
    Calendars calendars(c.db, schedule::dateOf(from).year());
    struct Warning {
        qint64 rules = 0;
        schedule::Day earliest = 0; // earliest next run that is known; 0 when none is
        Gap gap = Gap::None;        // the gap of a rule whose next run is not known
    };
    // A sorted map, so the rows come out in the order of the trading-day types. Types without a
    // warning never get an entry and so have no row.
    QMap<QString, Warning> warnings;
    for (const auto& [key, rules] : plans) {
        const auto& [jzzq, ts, jyrlx] = key;
        // Built by hand because the key holds just the three parts of a plan and no Rule for
        // planOf. tradingDays is fixed, since tradingDayPlans has already kept rules of that kind
        // alone. Plans with an unknown frequency are skipped; QSKJZ_Schedule is where these show
        // up.
        RulePlan p;
        p.ok = schedule::parseFrequency(jzzq, p.plan.frequency);
        p.plan.tradingDays = true;
        p.plan.n = ts;
        if (!p.ok)
            continue;
        const Calendars::Entry& e = calendars.of(jyrlx);
        // Two runs are enough to look past a first one that lies before the calendar begins. If
        // both do, the plan is left out.
        const auto runs = schedule::nextRuns(p.plan, e.caption.isEmpty() ? nullptr : &e.cal, from, 2);
        // A period before the calendar says nothing about its end; the next run after it does.
        const schedule::Run* next = nullptr;
        for (const schedule::Run& run : runs) {
            if (run.gap != Gap::CalendarStarts) {
                next = &run;
                break;
            }
        }
        if (!next)
            continue;
        // With a calendar ending on 2025-12-31, a next run on 2025-12-01 is 30 days away and
        // passes; one on 2025-12-02 is 29 days away and is warned about. A run without a known
        // date goes on to the warning whatever the distance.
        if (next->gap == Gap::None && e.cal.last - next->date >= kWarnDays)
            continue;
        // Plans of one type are merged into one warning. rules grows by the number of rules behind
        // the plan, not by one per plan.
        Warning& wn = warnings[jyrlx];
        wn.rules += rules;
        if (next->gap != Gap::None)
            wn.gap = next->gap;
        else if (wn.earliest == 0 || next->date < wn.earliest)
            wn.earliest = next->date;
    }
    RowsetWriter w;
    using T = RowsetWriter::Type;
    w.addField(QStringLiteral("VC_JYRLX"), T::Text, 32);
    w.addField(QStringLiteral("VC_JYRLXMC"), T::Text, 100);
    w.addField(QStringLiteral("D_WHZ"), T::Text, 10);
    w.addField(QStringLiteral("D_XCJZ"), T::Text, 10);
    w.addField(QStringLiteral("L_GZS"), T::Int);
    w.addField(QStringLiteral("VC_SM"), T::Text, 300);
    for (auto it = warnings.cbegin(); it != warnings.cend(); ++it) {
        const Calendars::Entry& e = calendars.of(it.key());
        const Warning& wn = it.value();
        w.beginRow();
        w.setText(it.key());
        w.setText(e.caption);
        if (e.cal.empty())
            w.setNull();
        else
            w.setText(isoDay(e.cal.last));
        // 0 stands for "no run date known", which gives a null here and the other wording in the
        // text below.
        if (wn.earliest)
            w.setText(isoDay(wn.earliest));
        else
            w.setNull();
        w.setInt(wn.rules);
        QString text;
        // Covers an unknown type as well as one without years: gapReason tells them apart by the
        // empty caption, so passing NoCalendar fits both.
        if (e.caption.isEmpty() || e.cal.empty()) {
            text = gapReason(Gap::NoCalendar, it.key(), e.caption, e.cal) +
                   QStringLiteral("，%1条按交易日结转的规则无法计算结转日").arg(wn.rules);
        } else {
            text = gapReason(Gap::CalendarEnds, it.key(), e.caption, e.cal) +
                   QStringLiteral("，%1条按交易日结转的规则").arg(wn.rules);
            // As soon as one plan of the type has a known date, the text names the earliest such
            // date. The number of rules before it also includes those whose next run lies past the
            // end.
            if (wn.earliest)
                text += QStringLiteral("最早在 %1 结转，距此不足%2天").arg(isoDay(wn.earliest)).arg(kWarnDays);
            else
                text += QStringLiteral("的下次结转日已无法计算");
            text += QStringLiteral("，请及时导入后续的交易日历");
        }
        w.setText(text);
        w.endRow();
    }
    c.data = w.finish();
    return w.rowCount();
}

// Per trading-day type the years maintained; a type without any year has one row without a year.
int calendarList(CallContext& c)
{
    // A type the dictionary does not know is refused, so that a mistyped code is not mistaken for
    // a calendar without years.
    const QString only = c.optText("Type").trimmed();
    if (!only.isEmpty() && tradingTypeCaption(c.db, only).isEmpty())
        throw Refusal(QStringLiteral("交易日类型[%1]不存在").arg(only.left(40)));
    RowsetWriter w;
    using T = RowsetWriter::Type;
    w.addField(QStringLiteral("VC_JYRLX"), T::Text, 32);
    w.addField(QStringLiteral("VC_JYRLXMC"), T::Text, 100);
    w.addField(QStringLiteral("L_YEAR"), T::Int);
    w.addField(QStringLiteral("L_DAYS"), T::Int);
    w.addField(QStringLiteral("VC_KIND"), T::Text, 16);
    w.addField(QStringLiteral("L_DEMO"), T::Int);
    w.addField(QStringLiteral("VC_SOURCE"), T::Text, 200);
    w.addField(QStringLiteral("VC_LLR"), T::Text, 32);
    w.addField(QStringLiteral("D_IMPORTED"), T::DateTime);
    // The outer join starts from the dictionary, which keeps types without any maintained year in
    // the list; their year columns are null.
    const QString sql = QStringLiteral("SELECT d.vc_code, d.vc_caption, y.l_year, y.l_days, y.vc_kind, y.l_demo, "
                                       "y.vc_source, y.vc_llr, y.d_imported FROM cf_dictionary d "
                                       "LEFT JOIN cf_calendar_year y ON y.vc_jyrlx = d.vc_code "
                                       "WHERE d.vc_dict = '10101' %1 ORDER BY d.l_order, y.l_year");
    Rows q = only.isEmpty() ? c.db.exec(sql.arg(QString()))
                            : c.db.exec(sql.arg(QStringLiteral("AND d.vc_code = ?")), {only});
    while (q.next()) {
        w.beginRow();
        w.setText(q.value(0).toString());
        w.setText(q.value(1).toString());
        // Seven nulls for the seven fields from L_YEAR to D_IMPORTED. The number has to follow
        // when fields are added there.
        if (q.value(2).isNull()) {
            for (int i = 0; i < 7; ++i)
                w.setNull();
        } else {
            w.setInt(q.value(2).toLongLong());
            w.setInt(q.value(3).toLongLong());
            w.setText(q.value(4).toString());
            w.setInt(q.value(5).toLongLong());
            w.setText(q.value(6).toString());
            w.setText(q.value(7).toString());
            w.setDateTime(q.value(8).toString());
        }
        w.endRow();
    }
    c.data = w.finish();
    return w.rowCount();
}

// Replaces whole years of a calendar: Kind "trading" lists the trading days, "holidays" the days
// closed besides weekends. Only administrators maintain calendars.
int calendarImport(CallContext& c)
{
    if (!c.super)
        throw Refusal(QStringLiteral("用户[%1]无权维护交易日历").arg(c.user));
    const QString type = c.text("Type").trimmed();
    const QString caption = tradingTypeCaption(c.db, type);
    if (caption.isEmpty())
        throw Refusal(QStringLiteral("交易日类型[%1]不存在").arg(type.left(40)));
    const QString kind = c.text("Kind").trimmed();
    if (kind != QLatin1String("trading") && kind != QLatin1String("holidays"))
        throw Refusal(QStringLiteral("参数[Kind]应为 trading（交易日）或 holidays（休市日）"));
    QList<int> years;
    for (qint64 y : c.integerList("Years")) {
        if (y < 1900 || y > 2200)
            throw Refusal(QStringLiteral("年份[%1]超出范围（1900-2200）").arg(y));
        if (years.contains(int(y)))
            throw Refusal(QStringLiteral("年份[%1]重复").arg(y));
        years.append(int(y));
    }
    QMap<int, std::vector<QDate>> byYear;
    // Gives each named year an entry even if no day is listed for it. A "holidays" import can then
    // fill such a year with all its weekdays, while a "trading" import is refused further down for
    // having no days.
    for (int y : years)
        byYear[y];
    const QString daysText = c.text("Days").trimmed();
    QSet<QDate> seen;
    if (!daysText.isEmpty()) {
        // Empty parts are kept by split, so a stray or trailing comma yields an empty date and is
        // refused.
        for (const QString& part : daysText.split(QLatin1Char(','))) {
            const QString t = part.trimmed();
            const QDate d = QDate::fromString(t, Qt::ISODate);
            // The length is tested as well because ISO parsing may accept a date followed by more
            // text, such as a time.
            if (!d.isValid() || t.size() != 10)
                throw Refusal(QStringLiteral("日期“%1”不正确（应为 YYYY-MM-DD）").arg(t.left(40)));
            // The years to replace are named separately, so a day outside them is an error rather
            // than a silent replacement of another year. This also keeps writeCalendarYear's rule
            // that days lie in their year.
            if (!byYear.contains(d.year()))
                throw Refusal(QStringLiteral("日期%1不在导入的年份内").arg(t));
            if (seen.contains(d))
                throw Refusal(QStringLiteral("日期%1重复").arg(t));
            seen.insert(d);
            byYear[d.year()].push_back(d);
        }
    }
    // Keeps the bare file name without the sender's directories, cut to the 200 characters
    // calendarList declares for it.
    const QString source = QFileInfo(c.optText("Source")).fileName().left(200);
    const QString now = c.serverNow();
    // Two imports of one calendar: one replaces its years after the other, not both at once.
    c.db.lock(QStringLiteral("calendar:") + type);
    // Counts the trading days stored, not the days sent: for "holidays" these are the remaining
    // weekdays, a few hundred for a handful of dates.
    int written = 0;
    for (auto it = byYear.begin(); it != byYear.end(); ++it) {
        std::vector<QDate> days = it.value();
        // Holidays are turned into the weekdays left over, already in order. Trading days are
        // taken as listed, weekends included, and sorted because Days may come in any order.
        if (kind == QLatin1String("holidays"))
            days = weekdaysOf(it.key(), days);
        else
            std::sort(days.begin(), days.end());
        if (days.empty())
            throw Refusal(QStringLiteral("交易日历[%1]%2年没有交易日").arg(caption).arg(it.key()));
        // demo keeps its default of false, so importing a year over demo data also removes the
        // demo mark.
        CalendarYear y;
        y.type = type;
        y.year = it.key();
        y.kind = kind;
        y.source = source;
        y.user = c.user;
        y.imported = now;
        writeCalendarYear(c.db, y, days);
        written += int(days.size());
    }
    return written;
}

} // namespace

// Makes the four handlers callable under these names. The import is the one registered for
// writing, and it checks for an administrator itself.
void addCalendarHandlers(Registry& r)
{
    r.add(QStringLiteral("QSKJZ_Schedule"), scheduleOf, Access::Read);
    r.add(QStringLiteral("QSKJZ_CalendarCover"), calendarCover, Access::Read);
    r.add(QStringLiteral("QSKJZ_Calendar_List"), calendarList, Access::Read);
    r.add(QStringLiteral("QSKJZ_Calendar_Import"), calendarImport, Access::Write);
}

} // namespace cfserver

/*
 * Turns the stored trading days into calendars the schedule can count in, and explains in words
 * why a run date cannot be given. loadCalendar picks one unbroken run of years, and Calendars
 * keeps the result per trading-day type for the length of a call. writeCalendarYear replaces one
 * year in both tables and opens no transaction itself. planOf translates a rule into the plan that
 * is counted through such a calendar.
 */
#include "Calendar.h"

#include "CallContext.h"

#include <algorithm>

namespace cfserver {

using schedule::dayOf;

QString tradingTypeCaption(Database& db, const QString& type)
{
    return db
        .scalar(QStringLiteral("SELECT vc_caption FROM cf_dictionary WHERE vc_dict = '10101' AND vc_code = ?"), {type})
        .toString();
}

schedule::Calendar loadCalendar(Database& db, const QString& type, int year)
{
    QList<int> years;
    Rows q = db.exec(QStringLiteral("SELECT l_year FROM cf_calendar_year WHERE vc_jyrlx = ? ORDER BY l_year"), {type});
    while (q.next())
        years.append(q.value(0).toInt());
    schedule::Calendar cal;
    if (years.isEmpty())
        return cal;
    // Runs of consecutive years; a gap ends what can be counted on.
    QList<std::pair<int, int>> runs;
    // Relies on the ascending order of the query: 2021, 2022 and 2024 become the runs 2021-2022
    // and 2024-2024.
    for (int y : years) {
        if (!runs.isEmpty() && runs.last().second + 1 == y)
            runs.last().second = y;
        else
            runs.append({y, y});
    }
    // The first run that ends in or after the year wins, and the last run is the fallback. With
    // those runs, 2022 picks 2021-2022, 2023 picks 2024, and 2025 falls back to 2024.
    std::pair<int, int> run = runs.last();
    for (const auto& r : runs) {
        if (r.second >= year) {
            run = r;
            break;
        }
    }
    // The bounds are whole calendar years, not the first and last trading day, so a day inside
    // them that is not listed is known to be closed.
    cal.first = dayOf(QDate(run.first, 1, 1));
    cal.last = dayOf(QDate(run.second, 12, 31));
    Rows d = db.exec(QStringLiteral("SELECT d_day FROM cf_calendar_day WHERE vc_jyrlx = ? AND l_year >= ? AND "
                                    "l_year <= ? ORDER BY d_day"),
                     {type, run.first, run.second});
    while (d.next()) {
        const QDate day = QDate::fromString(d.value(0).toString(), Qt::ISODate);
        if (day.isValid())
            cal.days.push_back(dayOf(day));
    }
    return cal;
}

void writeCalendarYear(Database& db, const CalendarYear& y, const std::vector<QDate>& days)
{
    db.exec(QStringLiteral("DELETE FROM cf_calendar_day WHERE vc_jyrlx = ? AND l_year = ?"), {y.type, y.year});
    db.exec(QStringLiteral("DELETE FROM cf_calendar_year WHERE vc_jyrlx = ? AND l_year = ?"), {y.type, y.year});
    db.exec(QStringLiteral("INSERT INTO cf_calendar_year (vc_jyrlx, l_year, l_demo, vc_kind, vc_source, l_days, "
                           "vc_llr, d_imported) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
            {y.type, y.year, y.demo ? 1 : 0, y.kind, y.source, int(days.size()), y.user, y.imported});
    // Many rows per statement: a year is a few hundred rows, sent in a handful of round trips.
    constexpr size_t kBatch = 100;
    for (size_t at = 0; at < days.size(); at += kBatch) {
        const size_t n = std::min(kBatch, days.size() - at);
        QString sql = QStringLiteral("INSERT INTO cf_calendar_day (vc_jyrlx, l_year, d_day) VALUES ");
        QVariantList values;
        for (size_t i = 0; i < n; ++i) {
            sql += i ? QStringLiteral(", (?, ?, ?)") : QStringLiteral("(?, ?, ?)");
            values << y.type << y.year << days[at + i].toString(Qt::ISODate);
        }
        db.exec(sql, values);
    }
}

std::vector<QDate> weekdaysOf(int year, const std::vector<QDate>& holidays)
{
    std::vector<QDate> out;
    // Qt numbers Monday 1 to Sunday 7, so 5 and below are weekdays. The result comes out in
    // ascending order.
    for (QDate d(year, 1, 1); d.year() == year; d = d.addDays(1)) {
        if (d.dayOfWeek() <= 5 && std::find(holidays.begin(), holidays.end(), d) == holidays.end())
            out.push_back(d);
    }
    return out;
}

QString gapReason(schedule::Gap gap, const QString& type, const QString& caption, const schedule::Calendar& cal)
{
    using schedule::Gap;
    // Comes before the gap, because for an unknown type the fault lies in the type and not in how
    // far a calendar reaches.
    if (caption.isEmpty())
        return QStringLiteral("交易日类型[%1]不存在，无法按交易日计算").arg(type);
    switch (gap) {
    case Gap::None:
        return {};
    case Gap::NoCalendar:
        return QStringLiteral("交易日历[%1]尚未维护").arg(caption);
    case Gap::CalendarEnds:
        return QStringLiteral("交易日历[%1]只维护到 %2").arg(caption, schedule::dateOf(cal.last).toString(Qt::ISODate));
    case Gap::CalendarStarts:
        return QStringLiteral("交易日历[%1]从 %2 起维护")
            .arg(caption, schedule::dateOf(cal.first).toString(Qt::ISODate));
    }
    return {};
}

// Unknown types are kept as well, with an empty caption, so they are looked up once too. Loading
// another type may rehash the table and move its entries: use the reference before asking for a
// type not loaded yet.
const Calendars::Entry& Calendars::of(const QString& type)
{
    auto it = m_entries.find(type);
    if (it == m_entries.end()) {
        Entry e;
        e.caption = tradingTypeCaption(m_db, type);
        if (!e.caption.isEmpty())
            e.cal = loadCalendar(m_db, type, m_year);
        it = m_entries.emplace(type, std::move(e));
    }
    return it.value();
}

// ok is false for an unknown frequency code, and the plan must not be counted with then.
RulePlan planOf(const Rule& r)
{
    RulePlan p;
    p.ok = schedule::parseFrequency(r.jzzq, p.plan.frequency);
    p.plan.tradingDays = r.rqlx == QLatin1String("0");
    p.plan.n = r.ts;
    return p;
}

} // namespace cfserver

#pragma once
// Trading calendars in the database: one per trading-day type (codes of dictionary "10101"), kept by
// whole years, each year marked with where it came from (demo data or an imported file).
#include "Database.h"
#include "Schedule.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <vector>

namespace cfserver {

struct Rule;

// Caption of a trading-day type; empty when the dictionary does not know the code.
QString tradingTypeCaption(Database& db, const QString& type);

// The calendar of a type: the run of consecutive maintained years that holds year, else the first run
// after it, else the last run before it; empty when the type has no year at all.
schedule::Calendar loadCalendar(Database& db, const QString& type, int year);

struct CalendarYear {
    QString type;
    int year = 0;
    bool demo = false;
    QString kind;   // "trading": a list of trading days was imported; "holidays": a list of holidays
    QString source; // the file name, or "演示数据"
    QString user;
    QString imported; // yyyy-MM-ddTHH:mm:ss
};
// Replaces the year's trading days (days must lie in that year).
void writeCalendarYear(Database& db, const CalendarYear& year, const std::vector<QDate>& days);

// The weekdays of year that are not holidays.
CFSERVER_EXPORT std::vector<QDate> weekdaysOf(int year, const std::vector<QDate>& holidays = {});

// Why a run date is not known, as the schedule and the warnings say it.
// caption is empty for a type the dictionary does not know.
QString gapReason(schedule::Gap gap, const QString& type, const QString& caption, const schedule::Calendar& cal);

// Calendars of one call, loaded once per trading-day type.
class Calendars {
public:
    Calendars(Database& db, int year) : m_db(db), m_year(year) {}
    struct Entry {
        QString caption; // empty: the dictionary does not know the type
        schedule::Calendar cal;
        // The calendar to count trading days in; null when the type is unknown.
        const schedule::Calendar* calendar() const { return caption.isEmpty() ? nullptr : &cal; }
    };
    const Entry& of(const QString& type);

private:
    Database& m_db;
    int m_year;
    QHash<QString, Entry> m_entries;
};

struct RulePlan {
    bool ok = false; // false: the frequency code is unknown
    schedule::Plan plan;
};
RulePlan planOf(const Rule& r);

} // namespace cfserver

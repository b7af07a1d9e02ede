#pragma once
// When a rule runs: periods by frequency and their run dates, natural days or n trading days after
// the last trading day of the period. Pure functions over a sorted vector of trading days.
#include <cfserver/cfserver_export.h>

#include <QDate>
#include <QString>
#include <vector>

namespace cfserver::schedule {

// Days are Julian day numbers (QDate::toJulianDay) so that a trading calendar is a plain sorted vector.
using Day = qint64;

// The trading days of one trading-day type inside the range it is maintained for.
struct Calendar {
    Day first = 1;         // first maintained day
    Day last = 0;          // last maintained day; last < first: nothing maintained
    std::vector<Day> days; // trading days within [first, last], ascending, no repetitions
    bool empty() const { return last < first; }
};

enum class Frequency { Daily, Monthly, Quarterly, Yearly };
// "04" daily, "03" monthly, "02" quarterly, "01" yearly; false for anything else.
CFSERVER_EXPORT bool parseFrequency(const QString& code, Frequency& out);

struct Plan {
    Frequency frequency = Frequency::Monthly;
    bool tradingDays = false; // date type "0"; "1" counts natural days
    int n = 0;                // T+n
};

// Why a run date cannot be computed; the dates that follow it cannot be either.
enum class Gap {
    None,
    NoCalendar,     // the trading-day type has no calendar at all
    CalendarEnds,   // the calendar ends before the run date is known
    CalendarStarts, // the period lies before the first maintained day
};

struct Run {
    Day periodStart = 0, periodEnd = 0; // the period the run closes
    Day date = 0;                       // the run date; 0 when gap != None
    Gap gap = Gap::None;
};

struct Period {
    Day start, end;
};
// The calendar period of the frequency that holds day d (for Daily the day itself).
CFSERVER_EXPORT Period periodOf(Frequency f, Day d);

// The next runs on or after from, at most count of them. Trading-day plans need cal (null: no calendar).
// A run the calendar cannot reach is returned with its gap and ends the list, except a period before
// the calendar's first day, which is reported and followed by the runs that can be computed.
CFSERVER_EXPORT std::vector<Run> nextRuns(const Plan& plan, const Calendar* cal, Day from, int count);

// The day whose closing balance a run carries: the end of the period it closes, for trading-day plans
// the period's last trading day (so T+n counts n trading days back from the run, as the runs do).
CFSERVER_EXPORT Day balanceDay(const Plan& plan, const Calendar* cal, const Run& run);

// The run on day when day is one; otherwise the first entry of nextRuns from day that is no period
// before the calendar (a later run, or the gap that stops the runs).
CFSERVER_EXPORT Run runOn(const Plan& plan, const Calendar* cal, Day day);

inline Day dayOf(const QDate& d)
{
    return d.toJulianDay();
}
inline QDate dateOf(Day d)
{
    return QDate::fromJulianDay(d);
}

} // namespace cfserver::schedule

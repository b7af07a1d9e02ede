#include "Schedule.h"

#include <algorithm>

namespace cfserver::schedule {

// On false, out keeps the value it had.
bool parseFrequency(const QString& code, Frequency& out)
{
    if (code == QLatin1String("04"))
        out = Frequency::Daily;
    else if (code == QLatin1String("03"))
        out = Frequency::Monthly;
    else if (code == QLatin1String("02"))
        out = Frequency::Quarterly;
    else if (code == QLatin1String("01"))
        out = Frequency::Yearly;
    else
        return false;
    return true;
}

namespace {

// Civil dates and Julian day numbers by integer arithmetic (proleptic Gregorian), without QDate on
// the hot path of 100k rules.
constexpr Day kUnixEpochJulian = 2440588;

Day julianOf(int y, int m, int d)
{
    // January and February count as months of the year before, so a leap day is the last day of
    // the counted year. 1970-01-01 becomes year 1969 with era 4, yoe 369 and doy 306; the sum is
    // then 719468, which leaves exactly kUnixEpochJulian.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return Day(era) * 146097 + doe - 719468 + kUnixEpochJulian;
}

void yearMonthOf(Day julian, int& y, int& m)
{
    const Day z = julian - kUnixEpochJulian + 719468;
    // Integer division truncates towards zero, so a negative z is shifted first to round down to
    // its era.
    const Day era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = int(z - era * 146097);
    // The corrections take the leap days out before dividing. For the last day of an era, doe
    // 146096, this is (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400.
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = int(yoe + era * 400) + (m <= 2);
}

int monthsOf(Frequency f)
{
    return f == Frequency::Monthly ? 1 : f == Frequency::Quarterly ? 3 : 12;
}

// Walks the calendar periods of a monthly, quarterly or yearly frequency.
class Periods {
public:
    Periods(Frequency f, Day d) : m_months(monthsOf(f))
    {
        yearMonthOf(d, m_year, m_month);
        // Goes back to the period's first month: August in a quarterly plan gives (8 - 1) / 3 * 3
        // + 1 = 7.
        m_month = (m_month - 1) / m_months * m_months + 1;
        m_start = julianOf(m_year, m_month, 1);
        advanceEnd();
    }
    Period current() const { return {m_start, m_end}; }
    void next()
    {
        m_start = m_end + 1;
        m_month += m_months;
        if (m_month > 12) {
            m_month -= 12;
            ++m_year;
        }
        advanceEnd();
    }
    void previous()
    {
        m_month -= m_months;
        if (m_month < 1) {
            m_month += 12;
            --m_year;
        }
        // The end comes from the old start, so it must be set before the next line replaces that.
        m_end = m_start - 1;
        m_start = julianOf(m_year, m_month, 1);
    }

private:
    void advanceEnd()
    {
        int y = m_year, m = m_month + m_months;
        if (m > 12) {
            m -= 12;
            ++y;
        }
        m_end = julianOf(y, m, 1) - 1;
    }
    int m_months;
    int m_year = 0, m_month = 0;
    Day m_start = 0, m_end = 0;
};

} // namespace

Period periodOf(Frequency f, Day d)
{
    if (f == Frequency::Daily)
        return {d, d};
    return Periods(f, d).current();
}

namespace {

std::vector<Run> naturalRuns(const Plan& plan, Day from, int count)
{
    std::vector<Run> out;
    out.reserve(size_t(count));
    // The first period whose end plus n reaches from holds from - n.
    if (plan.frequency == Frequency::Daily) {
        for (Day d = from - plan.n; int(out.size()) < count; ++d)
            out.push_back({d, d, d + plan.n, Gap::None});
        return out;
    }
    // With n = 5 and from on 3 May, a monthly walk starts in April, which holds 28 April, and runs
    // on 5 May. March would have run on 5 April, too early.
    for (Periods ps(plan.frequency, from - plan.n); int(out.size()) < count; ps.next()) {
        const Period p = ps.current();
        out.push_back({p.start, p.end, p.end + plan.n, Gap::None});
    }
    return out;
}

std::vector<Run> tradingRuns(const Plan& plan, const Calendar& cal, Day from, int count)
{
    std::vector<Run> out;
    out.reserve(size_t(count) + 1);
    const std::vector<Day>& days = cal.days;
    const qint64 size = qint64(days.size());
    const Frequency f = plan.frequency;
    const auto ends = [&](const Period& p) { out.push_back({p.start, p.end, 0, Gap::CalendarEnds}); };
    // Index of the first trading day on or after from.
    const qint64 first = std::lower_bound(days.begin(), days.end(), std::max(from, cal.first)) - days.begin();
    if (from > cal.last || first == size) {
        ends(periodOf(f, std::max(from, cal.last + 1)));
        return out;
    }
    // A run at or after days[first] comes from an anchor at or after days[first - n].
    qint64 start = first - plan.n;
    // If first is 1 and n is 3, start is -2, an anchor older than the calendar. One gap entry
    // stands for such periods and takes one of the count places.
    if (start < 0) {
        // Periods before the calendar could still run on or after from: that cannot be known.
        Period before{cal.first - 1, cal.first - 1};
        if (f != Frequency::Daily) {
            Periods ps(f, days.front());
            ps.previous();
            before = ps.current();
        }
        out.push_back({before.start, before.end, 0, Gap::CalendarStarts});
        start = 0;
    }
    if (f == Frequency::Daily) {
        for (qint64 i = start; int(out.size()) < count; ++i) {
            if (i >= size || i + plan.n >= size) {
                const Day d = i < size ? days[size_t(i)] : cal.last + 1;
                ends({d, d});
                break;
            }
            if (days[size_t(i + plan.n)] >= from)
                out.push_back({days[size_t(i)], days[size_t(i)], days[size_t(i + plan.n)], Gap::None});
        }
        return out;
    }
    // Anchors only move forward: each search starts where the last one ended.
    auto from_it = days.begin() + start;
    for (Periods ps(f, days[size_t(start)]); int(out.size()) < count; ps.next()) {
        const Period p = ps.current();
        // Trading days later in this period may not be maintained yet, so its last one is unknown.
        if (p.end > cal.last) {
            ends(p);
            break;
        }
        // The last trading day on or before the period's end.
        from_it = std::upper_bound(from_it, days.end(), p.end);
        // A period without a trading day of its own gets the last one before it.
        const qint64 anchor = (from_it - days.begin()) - 1;
        if (anchor < 0) {
            out.push_back({p.start, p.end, 0, Gap::CalendarStarts});
            continue;
        }
        // With 21 days listed, anchor 19 and n = 2 need index 21, one past the end.
        if (anchor + plan.n >= size) {
            ends(p);
            break;
        }
        const Day run = days[size_t(anchor + plan.n)];
        if (run >= from)
            out.push_back({p.start, p.end, run, Gap::None});
    }
    return out;
}

} // namespace

std::vector<Run> nextRuns(const Plan& given, const Calendar* cal, Day from, int count)
{
    if (count <= 0)
        return {};
    Plan plan = given;
    // A negative n would look up days before the anchor, so it counts as 0.
    plan.n = std::max(plan.n, 0);
    if (!plan.tradingDays)
        return naturalRuns(plan, from, count);
    if (!cal || cal->empty()) {
        const Period p = periodOf(plan.frequency, from);
        return {Run{p.start, p.end, 0, Gap::NoCalendar}};
    }
    return tradingRuns(plan, *cal, from, count);
}

Day balanceDay(const Plan& plan, const Calendar* cal, const Run& run)
{
    if (!plan.tradingDays || !cal)
        return run.periodEnd;
    const auto it = std::upper_bound(cal->days.begin(), cal->days.end(), run.periodEnd);
    return it == cal->days.begin() ? run.periodEnd : *(it - 1);
}

Run runOn(const Plan& plan, const Calendar* cal, Day day)
{
    // A period before the calendar is followed by the runs it can compute; a second one cannot be.
    for (const Run& r : nextRuns(plan, cal, day, 2)) {
        if (r.gap != Gap::CalendarStarts)
            return r;
    }
    return Run{0, 0, 0, Gap::CalendarStarts};
}

} // namespace cfserver::schedule

// The schedule of 100k rules, 12 run dates each, over a trading calendar of 26 years, beside a plain
// loop over the same sorted vector of trading days that computes the same dates without any checks.
#include "BenchRatios.h"
#include "Schedule.h"

#include <QDate>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <vector>

namespace {

using namespace cfserver::schedule;

constexpr int kRules = 100000;
constexpr int kRuns = 12;

struct Fixture {
    Calendar cal;
    std::vector<Plan> plans;
    Day from = dayOf(QDate(2026, 1, 15));
    Fixture()
    {
        cal.first = dayOf(QDate(2020, 1, 1));
        cal.last = dayOf(QDate(2045, 12, 31));
        for (Day d = cal.first; d <= cal.last; ++d) {
            const QDate q = dateOf(d);
            // Weekdays less the first working days of the year and of October.
            const bool closed = (q.month() == 1 && q.day() <= 2) || (q.month() == 10 && q.day() <= 3);
            if (q.dayOfWeek() <= 5 && !closed)
                cal.days.push_back(d);
        }
        const Frequency fs[] = {Frequency::Daily, Frequency::Monthly, Frequency::Quarterly, Frequency::Yearly};
        for (int i = 0; i < kRules; ++i)
            plans.push_back({fs[i % 4], (i / 4) % 2 == 0, (i * 7) % 21});
    }
};

const Fixture& fixture()
{
    static const Fixture f;
    return f;
}

void BM_Schedule100kRules(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        qint64 sum = 0;
        int runs = 0;
        for (const Plan& p : f.plans) {
            for (const Run& r : nextRuns(p, &f.cal, f.from, kRuns)) {
                sum += r.date;
                ++runs;
            }
        }
        if (runs != kRules * kRuns) {
            state.SkipWithError("not every run was computed");
            return;
        }
        benchmark::DoNotOptimize(sum);
    }
}

// First day (Julian) of the month m (1-based, may run past 12) of year y.
Day monthStart(int y, int m)
{
    y += (m - 1) / 12;
    m = (m - 1) % 12 + 1;
    return QDate(y, m, 1).toJulianDay();
}

// The same dates by the plainest means: month arithmetic and binary search, no checks, no gaps.
void plainRuns(const Fixture& f, std::vector<Day>& out)
{
    const std::vector<Day>& days = f.cal.days;
    size_t k = 0;
    for (const Plan& p : f.plans) {
        const int months = p.frequency == Frequency::Monthly ? 1 : p.frequency == Frequency::Quarterly ? 3 : 12;
        const size_t first = size_t(std::lower_bound(days.begin(), days.end(), f.from) - days.begin());
        if (p.frequency == Frequency::Daily) {
            if (!p.tradingDays) {
                for (int j = 0; j < kRuns; ++j)
                    out[k++] = f.from + j;
                continue;
            }
            for (size_t i = first - size_t(p.n), j = 0; j < size_t(kRuns); ++i, ++j)
                out[k++] = days[i + size_t(p.n)];
            continue;
        }
        const QDate s = QDate::fromJulianDay(p.tradingDays ? days[first - size_t(p.n)] : f.from - p.n);
        const int y = s.year();
        int m = (s.month() - 1) / months * months + 1;
        for (int j = 0; j < kRuns; ++j, m += months) {
            const Day end = monthStart(y, m + months) - 1;
            if (p.tradingDays)
                out[k++] =
                    days[size_t(std::upper_bound(days.begin(), days.end(), end) - days.begin()) - 1 + size_t(p.n)];
            else
                out[k++] = end + p.n;
        }
    }
}

void BM_PlainLoopOverSortedDays(benchmark::State& state)
{
    const Fixture& f = fixture();
    std::vector<Day> out(size_t(kRules) * kRuns);
    for (auto _ : state) {
        plainRuns(f, out);
        benchmark::DoNotOptimize(out.data());
    }
}

// Both sides compute the same dates, or the comparison means nothing.
bool sameDates()
{
    const Fixture& f = fixture();
    std::vector<Day> plain(size_t(kRules) * kRuns);
    plainRuns(f, plain);
    size_t k = 0;
    for (const Plan& p : f.plans)
        for (const Run& r : nextRuns(p, &f.cal, f.from, kRuns))
            if (r.date != plain[k++])
                return false;
    return k == plain.size();
}

BENCHMARK(BM_Schedule100kRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopOverSortedDays)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!sameDates()) {
        std::fprintf(stderr, "the plain loop and the schedule disagree\n");
        return 1;
    }
    cfbench::runAndReport({{"schedule of 100k rules x 12 runs / plain loop over sorted trading days",
                            "BM_Schedule100kRules", "BM_PlainLoopOverSortedDays", 3}});
    return 0;
}

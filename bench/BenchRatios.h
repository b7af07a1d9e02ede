#pragma once
// Ratios of scenario to baseline for every benchmark program: the ratio of medians over the
// repetitions, and the lowest and highest ratio of one repetition's pair, so that figures hold
// under --benchmark_repetitions (aggregate rows are never paired with each other).
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace cfbench {

// A scenario whose goal is a time of its own (seconds).
struct Goal {
    const char* what;
    const char* scenario;
    double seconds; // 0: for information
};

struct Pair {
    const char* what;
    const char* scenario; // function names, e.g. "BM_SortByText"
    const char* baseline;
    double target;              // 0: for information
    const char* less = nullptr; // a scenario whose time the scenario's includes and the baseline's does not (a start)
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations <= 0)
                continue;
            const double seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            const std::string& name = r.run_name.function_name;
            if (r.run_type == Run::RT_Iteration)
                m_times[name].push_back(seconds);
            else if (r.aggregate_name == "median")
                m_medians[name] = seconds; // only aggregates reported: the median is all there is
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Seconds per iteration of each repetition (empty when the benchmark did not run).
    std::vector<double> times(const std::string& name) const
    {
        const auto it = m_times.find(name);
        if (it != m_times.end())
            return it->second;
        const auto m = m_medians.find(name);
        return m != m_medians.end() ? std::vector<double>{m->second} : std::vector<double>{};
    }

    static double median(std::vector<double> v)
    {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    // Prints one line per pair that ran; returns the number of pairs over their target.
    int printRatios(const std::vector<Pair>& pairs, int width = 70) const
    {
        std::printf("\n%-*s %8s %17s %8s\n", width, "ratio of medians (min-max over repetitions)", "median", "min-max",
                    "target");
        int over = 0;
        for (const Pair& p : pairs) {
            std::vector<double> s = times(p.scenario);
            const std::vector<double> b = times(p.baseline);
            if (p.less) { // repetition by repetition, or its median where the counts differ
                const std::vector<double> l = times(p.less);
                if (l.empty())
                    continue;
                for (size_t i = 0; i < s.size(); ++i)
                    s[i] -= l.size() == s.size() ? l[i] : median(l);
            }
            if (s.empty() || b.empty() || median(b) <= 0)
                continue;
            const double ratio = median(s) / median(b);
            double lo = ratio, hi = ratio;
            const size_t n = std::min(s.size(), b.size());
            if (n > 1) {
                lo = 1e300;
                hi = 0;
                for (size_t i = 0; i < n; ++i) {
                    if (b[i] <= 0)
                        continue;
                    lo = std::min(lo, s[i] / b[i]);
                    hi = std::max(hi, s[i] / b[i]);
                }
            }
            if (p.target > 0) {
                const bool ok = ratio <= p.target;
                over += ok ? 0 : 1;
                std::printf("%-*s %7.2fx %7.2fx-%6.2fx %6.1fx %s\n", width, p.what, ratio, lo, hi, p.target,
                            ok ? "ok" : "OVER");
            } else {
                std::printf("%-*s %7.2fx %7.2fx-%6.2fx %7s\n", width, p.what, ratio, lo, hi, "info");
            }
        }
        return over;
    }

    // Prints the median and the range over repetitions of each scenario that ran, against its goal.
    int printTimes(const std::vector<Goal>& goals, int width = 70) const
    {
        std::printf("\n%-*s %8s %17s %8s\n", width, "time (min-max over repetitions)", "median", "min-max", "goal");
        int over = 0;
        for (const Goal& g : goals) {
            const std::vector<double> t = times(g.scenario);
            if (t.empty())
                continue;
            const double m = median(t);
            const double lo = *std::min_element(t.begin(), t.end()), hi = *std::max_element(t.begin(), t.end());
            if (g.seconds > 0) {
                const bool ok = m <= g.seconds;
                over += ok ? 0 : 1;
                std::printf("%-*s %7.3fs %7.3fs-%7.3fs %6.2fs %s\n", width, g.what, m, lo, hi, g.seconds,
                            ok ? "ok" : "OVER");
            } else {
                std::printf("%-*s %7.3fs %7.3fs-%7.3fs %7s\n", width, g.what, m, lo, hi, "info");
            }
        }
        return over;
    }

private:
    std::map<std::string, std::vector<double>> m_times;
    std::map<std::string, double> m_medians;
};

// The end of every benchmark program's main, after benchmark::Initialize and the program's own set-up: runs
// the benchmarks the command line chooses, then prints the times against their goals and the ratios against
// their targets. Returns how many are over.
inline int runAndReport(const std::vector<Pair>& pairs, const std::vector<Goal>& goals = {})
{
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const int over = goals.empty() ? 0 : reporter.printTimes(goals);
    return over + reporter.printRatios(pairs);
}

} // namespace cfbench

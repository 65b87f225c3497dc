// SPDX-License-Identifier: MIT
#ifndef VELTRAC_RATIO_REPORTER_H
#define VELTRAC_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

// Prints every run as the console reporter does, keeps all runs of each benchmark, and then
// prints the ratios that a program asks for, from the medians: this library against its floor.
// Programs register each benchmark and its floor alternately, several times over, so that a
// drift of the machine's speed during the run touches both alike.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Colours only on a terminal, as Google Benchmark's own --benchmark_color=auto does.
    RatioReporter()
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular)
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.aggregate_name.empty() && !run.error_occurred)
                m_runs[run.benchmark_name()].push_back(run);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Median real time per iteration, in the benchmark's unit.
    double medianTime(const std::string &name) const
    {
        return median(name, [](const Run &run) { return run.GetAdjustedRealTime(); });
    }

    // Median throughput, from the items a benchmark says it processed.
    double medianRate(const std::string &name) const
    {
        return median(name, [](const Run &run) {
            const auto counter = run.counters.find("items_per_second");
            return counter == run.counters.end() ? 0.0 : counter->second.value;
        });
    }

    // "what / floor" for times: lower is better.
    void timeRatio(const char *label, const std::string &what, const std::string &floor,
                   const char *target) const
    {
        print(label, medianTime(what), medianTime(floor), target);
    }

    // The same for throughputs: higher is better.
    void rateRatio(const char *label, const std::string &what, const std::string &floor,
                   const char *target) const
    {
        print(label, medianRate(what), medianRate(floor), target);
    }

private:
    double median(const std::string &name, const std::function<double(const Run &)> &value) const
    {
        const auto found = m_runs.find(name);
        if (found == m_runs.end())
            return 0.0;
        std::vector<double> values;
        for (const Run &run : found->second)
            values.push_back(value(run));
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    static void print(const char *label, double what, double floor, const char *target)
    {
        if (what <= 0.0 || floor <= 0.0)
            std::printf("  %-48s     n/a\n", label);
        else
            std::printf("  %-48s %7.3f   (%s)\n", label, what / floor, target);
    }

    std::map<std::string, std::vector<Run>> m_runs;
};

#endif // VELTRAC_RATIO_REPORTER_H

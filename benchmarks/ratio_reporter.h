// SPDX-License-Identifier: MIT
#ifndef VELTRAC_RATIO_REPORTER_H
#define VELTRAC_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

// Google Benchmark runs each benchmark several times, in random order among the others, and
// reports the median of the repetitions; this reporter prints what the console reporter
// prints, keeps those medians, and then prints the ratios a program asks for: this library
// against its floor.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // benchmark::Initialize() with five repetitions, interleaved, aggregates shown, unless the
    // command line says otherwise (a later flag wins). False on an argument it does not know.
    static bool initialize(int argc, char *argv[])
    {
        static char repetitions[] = "--benchmark_repetitions=5";
        static char interleaving[] = "--benchmark_enable_random_interleaving=true";
        static char aggregatesOnly[] = "--benchmark_display_aggregates_only=true";
        std::vector<char *> args {argv[0], repetitions, interleaving, aggregatesOnly};
        args.insert(args.end(), argv + 1, argv + argc);
        args.push_back(nullptr);
        int count = int(args.size()) - 1;
        benchmark::Initialize(&count, args.data());
        return !benchmark::ReportUnrecognizedArguments(count, args.data());
    }

    // Colours only on a terminal, as Google Benchmark's own --benchmark_color=auto does.
    RatioReporter()
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular)
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.aggregate_name == "median" && !run.error_occurred)
                m_medians[run.run_name.str()] = run;
            // A single repetition has no aggregates: the run is its own median.
            if (run.aggregate_name.empty() && run.repetitions <= 1 && !run.error_occurred)
                m_medians[run.run_name.str()] = run;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // "what / floor" for median times: lower is better.
    void timeRatio(const char *label, const std::string &what, const std::string &floor,
                   const char *target) const
    {
        print(label, time(what), time(floor), target);
    }

    // The same for median throughputs: higher is better.
    void rateRatio(const char *label, const std::string &what, const std::string &floor,
                   const char *target) const
    {
        print(label, rate(what), rate(floor), target);
    }

private:
    double time(const std::string &name) const
    {
        const auto found = m_medians.find(name);
        return found == m_medians.end() ? 0.0 : found->second.GetAdjustedRealTime();
    }

    double rate(const std::string &name) const
    {
        const auto found = m_medians.find(name);
        if (found == m_medians.end())
            return 0.0;
        const auto counter = found->second.counters.find("items_per_second");
        return counter == found->second.counters.end() ? 0.0 : counter->second.value;
    }

    static void print(const char *label, double what, double floor, const char *target)
    {
        if (what <= 0.0 || floor <= 0.0)
            std::printf("  %-48s     n/a\n", label);
        else
            std::printf("  %-48s %7.3f   (%s)\n", label, what / floor, target);
    }

    std::map<std::string, Run> m_medians;
};

#endif // VELTRAC_RATIO_REPORTER_H

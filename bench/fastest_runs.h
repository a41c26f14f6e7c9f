// What the benchmark programs share: running the benchmarks picked on the command line, shown as
// usual, while keeping the fastest time of each for the ratios each program prints after.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace rk::bench {

// Shows the runs as usual and keeps the fastest time of each benchmark.
class FastestRunReporter final : public benchmark::ConsoleReporter {
public:
    FastestRunReporter() : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            const double time = run.GetAdjustedRealTime();
            auto [it, inserted] = fastest.try_emplace(name, time);
            if (!inserted)
                it->second = std::min(it->second, time);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> fastest; // by benchmark function, in the unit each benchmark asks for
};

// Runs the benchmarks of the command line; the fastest time of each, or nothing when the command
// line holds an argument the library does not know.
inline std::optional<std::map<std::string, double>> run_benchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return std::nullopt;
    FastestRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return std::move(reporter.fastest);
}

// Prints every benchmark's time as a ratio to the time of `baseline` ("a memcpy of ..." says
// `baseline_text`), with the goal of those `goals` names. Nothing when the baseline did not run.
inline void print_ratios(const std::map<std::string, double>& fastest, const std::string& baseline,
                         const char* baseline_text, const std::map<std::string, double>& goals)
{
    const auto base = fastest.find(baseline);
    if (base == fastest.end() || base->second <= 0)
        return;
    std::printf("\nRatios to %s (%.1f us):\n", baseline_text, base->second);
    for (const auto& [name, time] : fastest) {
        if (name == baseline)
            continue;
        const double ratio = time / base->second;
        std::printf("  %-32s %9.1f us  %6.2f x", name.c_str(), time, ratio);
        if (auto goal = goals.find(name); goal != goals.end())
            std::printf("  (goal: at most %.0f x, %s)", goal->second, ratio <= goal->second ? "met" : "NOT met");
        std::printf("\n");
    }
}

} // namespace rk::bench

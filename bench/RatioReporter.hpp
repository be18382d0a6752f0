#pragma once
// A console reporter that also keeps, per benchmark, the real time of one iteration (the median
// when repetitions were asked for) and its counters, so that a program can print the ratio of our
// code to its peer at the end of the run.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace vantrel::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name != "median") continue;
                medians_.insert(name);
            } else if (medians_.count(name)) {
                continue;
            }
            times_[name] = run.GetAdjustedRealTime();
            for (const auto& [counter, value] : run.counters) counters_[name][counter] = value.value;
        }
    }

    // In the benchmark's own time unit.
    std::optional<double> time(const std::string& benchmark) const {
        const auto found = times_.find(benchmark);
        if (found == times_.end()) return std::nullopt;
        return found->second;
    }

    std::optional<double> counter(const std::string& benchmark, const std::string& name) const {
        const auto found = counters_.find(benchmark);
        if (found == counters_.end()) return std::nullopt;
        const auto value = found->second.find(name);
        if (value == found->second.end()) return std::nullopt;
        return value->second;
    }

    // ours / peer, or nothing when either is missing or the peer's value is not positive.
    static std::optional<double> ratio(std::optional<double> ours, std::optional<double> peer) {
        if (!ours || !peer || *peer <= 0) return std::nullopt;
        return *ours / *peer;
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, std::map<std::string, double>> counters_;
    std::set<std::string> medians_;
};

// The main program of a benchmark against a peer: reads the library's command-line options, runs
// the selected benchmarks through a RatioReporter and hands it to `summarise` for the ratio lines.
// Returns 1 for options the library does not know, else 0.
inline int runAndSummarise(int argc, char** argv, const std::function<void(const RatioReporter&)>& summarise) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    summarise(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace vantrel::bench

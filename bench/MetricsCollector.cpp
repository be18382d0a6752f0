// One status collection after priming, in CPU time of the whole process (the parts run on worker
// threads), against its floor: the same sources read once, one after the other, with no logic and
// no threads. A status view that refreshes every two seconds should spend well under 1 % of a core,
// so one collection should cost well under 5 ms.
#include <benchmark/benchmark.h>

#include "features/status/MetricsCollector.hpp"

namespace {

void BM_Collect(benchmark::State& state) {
    vantrel::MetricsCollector collector;
    collector.collect();  // priming: the one-off sensor search and the first address list
    for (auto _ : state) benchmark::DoNotOptimize(collector.collect());
}
BENCHMARK(BM_Collect)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// The floor: every source a collection reads, read once on this thread.
void BM_SourcesOnly(benchmark::State& state) {
    const auto sources = vantrel::MetricSources::system();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sources->processorTicks());
        benchmark::DoNotOptimize(sources->physicalMemory());
        benchmark::DoNotOptimize(sources->vmStatistics());
        benchmark::DoNotOptimize(sources->memoryPressureLevel());
        benchmark::DoNotOptimize(sources->bootTime());
        benchmark::DoNotOptimize(sources->volumeCapacity("/"));
        benchmark::DoNotOptimize(sources->powerSources());
        benchmark::DoNotOptimize(sources->smartBatteryProperties());
        benchmark::DoNotOptimize(sources->blockStorageStatistics());
        benchmark::DoNotOptimize(sources->interfaceCounters());
    }
}
BENCHMARK(BM_SourcesOnly)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The busiest-process list against its peer: `ps -axo pid=,pcpu=,comm=` alone, the listing that
// ProcessMonitor::top runs before it reads each process's resident memory. With 1,000 extra
// processes sleeping beside the benchmark, the ratio shows what the 1,000+ usage reads cost on top
// of the listing. Also one MetricsService refresh tick in CPU time (the collection it awaits).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "RatioReporter.hpp"
#include "core/MainQueue.hpp"
#include "core/ProcessRunner.hpp"
#include "features/status/MetricsCollector.hpp"
#include "features/status/MetricsService.hpp"
#include "features/status/ProcessMonitor.hpp"

namespace {

// 1,000 children that sleep until the benchmark program ends.
class Sleepers {
public:
    explicit Sleepers(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::pause();
                _exit(0);
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Sleepers() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> pids_;
};

Sleepers& sleepers() {
    static Sleepers s(1000);
    return s;
}

void BM_ProcessMonitorTop(benchmark::State& state) {
    sleepers();
    size_t listed = 0;
    for (auto _ : state) listed = vantrel::ProcessMonitor::top(vantrel::ProcessMonitor::SortMode::memory, 1 << 20).size();
    state.counters["processes"] = static_cast<double>(listed);
}
BENCHMARK(BM_ProcessMonitorTop)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_PsListingOnly(benchmark::State& state) {
    sleepers();
    for (auto _ : state)
        benchmark::DoNotOptimize(vantrel::ProcessRunner::runBlocking("/bin/ps", {"-axo", "pid=,pcpu=,comm="}, 15));
}
BENCHMARK(BM_PsListingOnly)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// One refresh of the live status service: collection on a worker, result applied on the queue.
void BM_MetricsServiceTick(benchmark::State& state) {
    vantrel::MainQueue queue;
    vantrel::MetricsCollector collector;
    collector.collect();  // priming
    vantrel::MetricsService service(queue, [&collector] { return collector.collect(); });
    service.subscribe();
    int64_t expected = 0;
    for (auto _ : state) {
        ++expected;
        if (expected > 1) {
            // Force the next tick by hand: the timer's cadence is not what is measured.
            service.unsubscribe();
            service.subscribe();
        }
        queue.runUntil([&] { return service.sampleCounter() >= expected && !service.isRefreshing(); },
                       std::chrono::seconds(30));
    }
}
BENCHMARK(BM_MetricsServiceTick)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    using vantrel::bench::RatioReporter;
    const int status = vantrel::bench::runAndSummarise(argc, argv, [](const RatioReporter& reporter) {
        const auto ours = reporter.time("BM_ProcessMonitorTop");
        const auto peer = reporter.time("BM_PsListingOnly");
        if (const auto ratio = RatioReporter::ratio(ours, peer))
            std::printf("ProcessMonitor::top / ps listing alone: %.2fx (median of 7)\n", *ratio);
    });
    return status;
}

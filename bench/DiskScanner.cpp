// Storage analysis against the disk-usage tools a Linux user can install, on the same tree in one
// run: DiskScanner::scan (each child of the folder measured over its whole subtree) against
// `gdu -n -p` and `du -s -B1`. The tree has 400,000 files in 20,020 folders (20 children of the
// root, 1,000 folders each, 20 files per folder; a quarter of the files hold a few hundred bytes,
// the rest are empty). It is generated once and kept in $TMPDIR (or /tmp) for later runs; the
// first walk warms the cache for every side. Repetitions of the three are interleaved in random
// order, so a burst of load on the shared machine does not fall on one side only. Goals: at most
// 0.6 of gdu's and 0.5 of du's wall time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GeneratedTree.hpp"
#include "RatioReporter.hpp"
#include "core/ProcessRunner.hpp"
#include "core/ScanCoverage.hpp"
#include "features/analyze/DiskScanner.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kChildren = 20;
constexpr int kFoldersPerChild = 1000;
constexpr int kFilesPerFolder = 20;
constexpr const char* kMarker = ".vantrel-bench-complete";

struct Tree {
    std::string root;
    int64_t expectedBytes = 0;  // find's sum of st_blocks × 512 over the regular files
    bool ok = false;
};

const vantrel::bench::TreeShape kShape{"child", kChildren, kFoldersPerChild, kFilesPerFolder, ".dat", 0};

int64_t sumOf(const std::vector<vantrel::DiskScanner::Entry>& rows) {
    int64_t total = 0;
    for (const auto& row : rows) total += row.sizeBytes;
    return total;
}

const Tree& tree() {
    static const Tree t = [] {
        Tree out;
        out.root = (fs::temp_directory_path() / "vantrel-bench-disk-400k").string();
        const auto start = std::chrono::steady_clock::now();
        if (!fs::exists(fs::path(out.root) / kMarker)) {
            std::error_code ignored;
            fs::remove_all(out.root, ignored);
            fs::create_directories(out.root);
            if (!vantrel::bench::writeTree(out.root, kShape)) {
                std::fprintf(stderr, "could not generate the tree in %s\n", out.root.c_str());
                return out;
            }
            std::ofstream(fs::path(out.root) / kMarker) << "";
            ::sync();
        }
        const auto made = std::chrono::steady_clock::now();
        const auto find = vantrel::bench::allocatedBytesByFind(out.root, 2);
        out.expectedBytes = find.value_or(0);
        const int64_t ours = sumOf(vantrel::DiskScanner::scan(out.root, true));
        out.ok = find && ours == out.expectedBytes;
        std::printf("tree: %d files in %d folders in %s (ready in %.1f s); allocated %lld bytes (find: %lld)\n",
                    kChildren * kFoldersPerChild * kFilesPerFolder, kChildren * kFoldersPerChild + kChildren + 1,
                    out.root.c_str(), std::chrono::duration<double>(made - start).count(), static_cast<long long>(ours),
                    static_cast<long long>(out.expectedBytes));
        return out;
    }();
    return t;
}

void BM_DiskScannerScan(benchmark::State& state) {
    const Tree& t = tree();
    if (!t.ok) {
        state.SkipWithError("the tree could not be generated or measured correctly");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const double before = vantrel::bench::selfCpuSeconds();
        // No size cache: every run measures the whole tree, as the peers do.
        vantrel::DiskScanner::Token token;
        vantrel::ScanCoverageRecorder recorder([] { return true; });
        const auto rows = vantrel::DiskScanner::scan(t.root, true, &token, nullptr, &recorder);
        cpu += vantrel::bench::selfCpuSeconds() - before;
        if (sumOf(rows) != t.expectedBytes) state.SkipWithError("wrong total");
        benchmark::DoNotOptimize(rows);
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000 / static_cast<double>(state.iterations()));
}

void runPeer(benchmark::State& state, const std::string& program, const std::vector<std::string>& arguments) {
    const Tree& t = tree();
    if (!t.ok) {
        state.SkipWithError("the tree could not be generated or measured correctly");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const double before = vantrel::bench::childCpuSeconds();
        const auto out = vantrel::ProcessRunner::runBlocking(program, arguments, 600);
        cpu += vantrel::bench::childCpuSeconds() - before;
        if (!out.succeeded()) state.SkipWithError((program + " could not run").c_str());
        benchmark::DoNotOptimize(out);
    }
    // The peer's own processor time (user and system, all its threads).
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000 / static_cast<double>(state.iterations()));
}

void BM_Gdu(benchmark::State& state) { runPeer(state, "/usr/bin/gdu", {"-n", "-p", tree().root}); }
void BM_Du(benchmark::State& state) { runPeer(state, "/usr/bin/du", {"-s", "-B1", tree().root}); }

BENCHMARK(BM_DiskScannerScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Gdu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Du)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    using vantrel::bench::RatioReporter;
    // Repetitions of the three alternate unless the caller says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool given = false;
    for (int i = 1; i < argc; ++i) given = given || std::string(argv[i]).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    if (!given) args.push_back(interleave.data());
    int count = static_cast<int>(args.size());
    return vantrel::bench::runAndSummarise(count, args.data(), [](const RatioReporter& reporter) {
        const auto ours = reporter.time("BM_DiskScannerScan");
        const auto oursCpu = reporter.counter("BM_DiskScannerScan", "cpu_ms");
        for (const char* peer : {"BM_Gdu", "BM_Du"}) {
            const auto theirs = reporter.time(peer);
            const auto theirCpu = reporter.counter(peer, "cpu_ms");
            const double goal = std::string(peer) == "BM_Gdu" ? 0.6 : 0.5;
            if (const auto ratio = RatioReporter::ratio(ours, theirs))
                std::printf("\nwall: scan %.1f ms, %s %.1f ms: ratio %.2f (goal: at most %.1f)\n", *ours, peer + 3,
                            *theirs, *ratio, goal);
            if (const auto ratio = RatioReporter::ratio(oursCpu, theirCpu))
                std::printf("processor: scan %.1f ms, %s %.1f ms: ratio %.2f\n", *oursCpu, peer + 3, *theirCpu, *ratio);
        }
    });
}

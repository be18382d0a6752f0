// Folder sizing against `du -s -B1` on the same tree, in one run. The tree has 200,000 files in
// 10,100 folders (a quarter of the files hold data, the rest are empty; a thousand symbolic links
// on top), generated once with folder-relative calls and removed at the end. Both sides see a warm
// cache: the tree is walked once before timing starts. The physical limit is one directory read per
// folder and one status query per entry, which both sides pay; the goal is a ratio of at most 1.0.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "GeneratedTree.hpp"
#include "RatioReporter.hpp"
#include "core/FileSizing.hpp"
#include "core/ProcessRunner.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kTopFolders = 100;
constexpr int kFoldersPerTop = 100;
constexpr int kFilesPerFolder = 20;
constexpr int kLinks = 1000;

struct Tree {
    std::string root;
    int64_t expectedBytes = 0;  // find's sum of st_blocks × 512 over the regular files
    bool ok = false;
};

const vantrel::bench::TreeShape kShape{"top", kTopFolders, kFoldersPerTop, kFilesPerFolder, ".cache",
                                       kLinks / kTopFolders};

bool treeMade = false;

const Tree& tree() {
    static const Tree t = [] {
        treeMade = true;
        Tree out;
        out.root = (fs::temp_directory_path() / ("vantrel-bench-sizing-" + std::to_string(::getpid()))).string();
        fs::create_directories(out.root);
        const auto start = std::chrono::steady_clock::now();
        if (!vantrel::bench::writeTree(out.root, kShape)) {
            std::fprintf(stderr, "could not generate the tree in %s\n", out.root.c_str());
            return out;
        }
        ::sync();
        const auto made = std::chrono::steady_clock::now();
        const auto find = vantrel::bench::allocatedBytesByFind(out.root);
        out.expectedBytes = find.value_or(0);
        // A first walk warms the cache for both sides.
        const int64_t ours = vantrel::FileSizing::allocatedSize(out.root);
        out.ok = find && ours == out.expectedBytes;
        std::printf("tree: %d files, %d folders, %d links in %s, generated in %.1f s; allocated %lld bytes (find: %lld)\n",
                    kTopFolders * kFoldersPerTop * kFilesPerFolder, kTopFolders * kFoldersPerTop + kTopFolders, kLinks,
                    out.root.c_str(), std::chrono::duration<double>(made - start).count(),
                    static_cast<long long>(ours), static_cast<long long>(out.expectedBytes));
        return out;
    }();
    return t;
}

void BM_AllocatedSize(benchmark::State& state) {
    const Tree& t = tree();
    if (!t.ok) {
        state.SkipWithError("the tree could not be generated or measured correctly");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const double before = vantrel::bench::selfCpuSeconds();
        const int64_t total = vantrel::FileSizing::allocatedSize(t.root);
        seconds += vantrel::bench::selfCpuSeconds() - before;
        if (total != t.expectedBytes) state.SkipWithError("wrong total");
        benchmark::DoNotOptimize(total);
    }
    state.counters["cpu_ms"] = benchmark::Counter(seconds * 1000 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_AllocatedSize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);

void BM_DuSummarize(benchmark::State& state) {
    const Tree& t = tree();
    if (!t.ok) {
        state.SkipWithError("the tree could not be generated or measured correctly");
        return;
    }
    double childSeconds = 0;
    for (auto _ : state) {
        const double before = vantrel::bench::childCpuSeconds();
        const auto out = vantrel::ProcessRunner::runBlocking("/usr/bin/du", {"-s", "-B1", t.root}, 600);
        childSeconds += vantrel::bench::childCpuSeconds() - before;
        if (!out.succeeded()) state.SkipWithError("du could not run");
        benchmark::DoNotOptimize(out);
    }
    // du's own processor time (user and system), which this thread's CPU column cannot see.
    state.counters["cpu_ms"] = benchmark::Counter(childSeconds * 1000 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DuSummarize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    using vantrel::bench::RatioReporter;
    const int status = vantrel::bench::runAndSummarise(argc, argv, [](const RatioReporter& reporter) {
        const auto ours = reporter.time("BM_AllocatedSize");
        const auto peer = reporter.time("BM_DuSummarize");
        if (const auto ratio = RatioReporter::ratio(ours, peer))
            std::printf("\nallocatedSize %.1f ms, du -s -B1 %.1f ms on the same tree: ratio %.2f (goal: at most 1.0)\n",
                        *ours, *peer, *ratio);
        const auto oursCpu = reporter.counter("BM_AllocatedSize", "cpu_ms");
        const auto peerCpu = reporter.counter("BM_DuSummarize", "cpu_ms");
        if (const auto ratio = RatioReporter::ratio(oursCpu, peerCpu))
            std::printf("processor time: allocatedSize %.1f ms, du %.1f ms: ratio %.2f\n", *oursCpu, *peerCpu, *ratio);
    });
    if (status != 0 || !treeMade) return status;  // bad options, or the filter left both benchmarks out
    std::error_code ignored;
    fs::remove_all(tree().root, ignored);
    return tree().ok ? 0 : 1;
}

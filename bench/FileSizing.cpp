// Folder sizing against `du -s -B1` on the same tree, in one run. The tree has 200,000 files in
// 10,100 folders (a quarter of the files hold data, the rest are empty; a thousand symbolic links
// on top), generated once with folder-relative calls and removed at the end. Both sides see a warm
// cache: the tree is walked once before timing starts. The physical limit is one directory read per
// folder and one status query per entry, which both sides pay; the goal is a ratio of at most 1.0.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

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

bool writeTree(const std::string& root) {
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return false;
    const std::string payload(700, 'v');
    int fileNumber = 0;
    for (int top = 0; top < kTopFolders; ++top) {
        const std::string topName = "top" + std::to_string(top);
        if (::mkdirat(rootFd, topName.c_str(), 0755) != 0) return false;
        const int topFd = ::openat(rootFd, topName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (topFd < 0) return false;
        for (int sub = 0; sub < kFoldersPerTop; ++sub) {
            const std::string subName = "folder" + std::to_string(sub);
            if (::mkdirat(topFd, subName.c_str(), 0755) != 0) return false;
            const int subFd = ::openat(topFd, subName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (subFd < 0) return false;
            for (int f = 0; f < kFilesPerFolder; ++f, ++fileNumber) {
                const std::string name = "file" + std::to_string(f) + ".cache";
                const int fd = ::openat(subFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0) return false;
                if (fileNumber % 4 == 0) {
                    const size_t bytes = 100 + static_cast<size_t>(fileNumber % 7) * 100;
                    if (::write(fd, payload.data(), bytes) != static_cast<ssize_t>(bytes)) return false;
                }
                ::close(fd);
            }
            if (sub < kLinks / kTopFolders) (void)::symlinkat("file0.cache", subFd, "link");
            ::close(subFd);
        }
        ::close(topFd);
    }
    ::close(rootFd);
    return true;
}

bool treeMade = false;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Processor time, user and system, of this process and of its waited-for children. On a shared
// machine wall time swings with other people's load; processor time much less so.
double selfCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}
double childCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

const Tree& tree() {
    static const Tree t = [] {
        treeMade = true;
        Tree out;
        out.root = (fs::temp_directory_path() / ("vantrel-bench-sizing-" + std::to_string(::getpid()))).string();
        fs::create_directories(out.root);
        const auto start = std::chrono::steady_clock::now();
        if (!writeTree(out.root)) {
            std::fprintf(stderr, "could not generate the tree in %s\n", out.root.c_str());
            return out;
        }
        ::sync();
        const auto made = std::chrono::steady_clock::now();
        const auto find =
            vantrel::ProcessRunner::runBlocking("/usr/bin/find", {out.root, "-type", "f", "-printf", "%b\n"}, 600);
        std::istringstream lines(find.stdout);
        int64_t blocks = 0;
        for (int64_t b = 0; lines >> b;) blocks += b;
        out.expectedBytes = blocks * 512;
        // A first walk warms the cache for both sides.
        const int64_t ours = vantrel::FileSizing::allocatedSize(out.root);
        out.ok = find.succeeded() && ours == out.expectedBytes;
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
        const double before = selfCpuSeconds();
        const int64_t total = vantrel::FileSizing::allocatedSize(t.root);
        seconds += selfCpuSeconds() - before;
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
        const double before = childCpuSeconds();
        const auto out = vantrel::ProcessRunner::runBlocking("/usr/bin/du", {"-s", "-B1", t.root}, 600);
        childSeconds += childCpuSeconds() - before;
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

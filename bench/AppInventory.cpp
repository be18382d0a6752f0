// The application inventory against `du -s -B1` over the same bundles, in one run. 200 generated
// application bundles of 500 files each (Info.plist, an executable, resources in nested folders)
// lie in one Applications folder. The inventory lists them, reads each Info.plist and measures
// each bundle on all cores. It is set against two peers: one du process over every bundle (one
// core), and du on all cores (the bundles split among one du process per core, as xargs -P runs
// them), which is the like-for-like comparison. Both du forms must print one line per bundle.
// Every side sees a warm cache: the bundles are walked once before timing starts, and repetitions
// are interleaved in random order. Goal: a ratio of at most 1.0 against du on all cores.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.hpp"
#include "core/OperationLog.hpp"
#include "core/PathProtection.hpp"
#include "core/ProcessRunner.hpp"
#include "core/SafeFileDeleter.hpp"
#include "features/uninstall/AppInventory.hpp"
#include "platform/Trash.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kBundles = 200;
constexpr int kFilesPerBundle = 500;  // Info.plist and the executable included
constexpr int kResourceFolders = 10;

struct Fixture {
    std::string root;  // holds Applications/ and home/
    std::string applications;
    int64_t expectedBytes = 0;
    bool ok = false;
};

bool writeFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return written;
}

bool writeBundles(const std::string& applications) {
    const std::string payload(3000, 'r');
    for (int b = 0; b < kBundles; ++b) {
        const std::string name = "App" + std::to_string(b);
        const std::string bundle = applications + "/" + name + ".app";
        std::error_code error;
        fs::create_directories(bundle + "/Contents/MacOS", error);
        if (error) return false;
        const std::string info = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>"
                                 "<key>CFBundleIdentifier</key><string>com.bench." + name + "</string>"
                                 "<key>CFBundleName</key><string>" + name + "</string>"
                                 "<key>CFBundleShortVersionString</key><string>1." + std::to_string(b) + "</string>"
                                 "</dict></plist>\n";
        if (!writeFile(bundle + "/Contents/Info.plist", info)) return false;
        if (!writeFile(bundle + "/Contents/MacOS/" + name, std::string(20000, 'x'))) return false;
        for (int folder = 0; folder < kResourceFolders; ++folder) {
            const std::string dir = bundle + "/Contents/Resources/group" + std::to_string(folder);
            fs::create_directories(dir, error);
            if (error) return false;
            for (int f = 0; f < (kFilesPerBundle - 2) / kResourceFolders + (folder < (kFilesPerBundle - 2) % kResourceFolders); ++f) {
                const size_t bytes = 200 + static_cast<size_t>((b + f) % 11) * 250;
                if (!writeFile(dir + "/resource" + std::to_string(f) + ".dat", payload.substr(0, bytes))) return false;
            }
        }
    }
    return true;
}

vantrel::OperationLog& quietLog() {
    static vantrel::OperationLog* log = new vantrel::OperationLog(std::nullopt, false);
    return *log;
}

bool fixtureMade = false;

const Fixture& fixture() {
    static const Fixture f = [] {
        fixtureMade = true;
        Fixture out;
        out.root = (fs::temp_directory_path() / ("vantrel-bench-apps-" + std::to_string(::getpid()))).string();
        out.applications = out.root + "/Applications";
        fs::create_directories(out.applications);
        fs::create_directories(out.root + "/home");
        if (!writeBundles(out.applications)) {
            std::fprintf(stderr, "could not generate the bundles in %s\n", out.applications.c_str());
            return out;
        }
        ::sync();
        // A bundle's size is what its regular files occupy; folders themselves add nothing, so du's
        // total (which counts the folders' own blocks too) is not the figure to check against.
        const auto find = vantrel::ProcessRunner::runBlocking(
            "/usr/bin/find", {out.applications, "-mindepth", "2", "-type", "f", "-printf", "%b\n"}, 600);
        std::istringstream lines(find.stdout);
        int64_t blocks = 0;
        for (int64_t b = 0; lines >> b;) blocks += b;
        out.expectedBytes = blocks * 512;
        out.ok = find.succeeded();
        std::printf("%d bundles of %d files in %s; find: %lld bytes in the bundles' files\n", kBundles,
                    kFilesPerBundle, out.applications.c_str(), static_cast<long long>(out.expectedBytes));
        return out;
    }();
    return f;
}

void BM_AppInventoryScan(benchmark::State& state) {
    const Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("the bundles could not be generated");
        return;
    }
    const std::string home = f.root + "/home";
    const vantrel::SafeFileDeleter deleter(vantrel::Trash(home, vantrel::Trash::currentUserID()),
                                           vantrel::PathProtection(home, [] { return std::vector<std::string>{}; },
                                                                   [] { return std::vector<std::string>{}; }),
                                           quietLog());
    vantrel::AppInventory::Sources sources;
    sources.roots = {f.applications};
    sources.currentUserID = vantrel::Trash::currentUserID();
    const vantrel::AppInventory inventory(sources);
    (void)inventory.scan(deleter);  // warm cache
    for (auto _ : state) {
        const auto apps = inventory.scan(deleter);
        int64_t total = 0;
        for (const auto& app : apps) total += app.sizeBytes;
        if (apps.size() != static_cast<size_t>(kBundles) || !apps.front().bundleID) state.SkipWithError("wrong inventory");
        if (total != f.expectedBytes) state.SkipWithError("sizes differ from the files' allocated blocks");
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_AppInventoryScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);

void BM_DuSummarize(benchmark::State& state) {
    const Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("the bundles could not be generated");
        return;
    }
    std::vector<std::string> arguments = {"-s", "-B1"};
    for (int b = 0; b < kBundles; ++b) arguments.push_back(f.applications + "/App" + std::to_string(b) + ".app");
    for (auto _ : state) {
        const auto out = vantrel::ProcessRunner::runBlocking("/usr/bin/du", arguments, 600);
        if (!out.succeeded()) state.SkipWithError("du could not run");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DuSummarize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);

// The same du over the same bundles, split among one process per core.
void BM_DuAllCores(benchmark::State& state) {
    const Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("the bundles could not be generated");
        return;
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::string list = f.root + "/bundles.list";
    {
        std::FILE* out = std::fopen(list.c_str(), "wb");
        if (!out) return state.SkipWithError("cannot write the bundle list");
        for (int b = 0; b < kBundles; ++b) {
            const std::string bundle = f.applications + "/App" + std::to_string(b) + ".app";
            std::fwrite(bundle.c_str(), 1, bundle.size() + 1, out);  // NUL-separated
        }
        std::fclose(out);
    }
    const std::string perProcess = std::to_string((kBundles + cores - 1) / cores);
    const std::string script =
        "xargs -0 -P " + std::to_string(cores) + " -n " + perProcess + " du -s -B1 < '" + list + "'";
    for (auto _ : state) {
        const auto out = vantrel::ProcessRunner::runBlocking("/bin/sh", {"-c", script}, 600);
        if (!out.succeeded()) state.SkipWithError("du could not run");
        state.PauseTiming();
        const auto lines = std::count(out.stdout.begin(), out.stdout.end(), '\n');
        state.ResumeTiming();
        if (lines != kBundles) state.SkipWithError("du did not measure every bundle");
    }
}
BENCHMARK(BM_DuAllCores)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    using vantrel::bench::RatioReporter;
    // Repetitions of the sides alternate unless the caller says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given = given || std::string(argv[i]).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    if (!given) args.push_back(interleave.data());
    int count = static_cast<int>(args.size());
    const int status = vantrel::bench::runAndSummarise(count, args.data(), [&](const RatioReporter& reporter) {
        const auto ours = reporter.time("BM_AppInventoryScan");
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        if (const auto ratio = RatioReporter::ratio(ours, reporter.time("BM_DuAllCores")))
            std::printf("\nAppInventory::scan (all cores) %.1f ms, du -s -B1 on all %u cores %.1f ms over the same %d "
                        "bundles: ratio %.2f (goal: at most 1.0)\n",
                        *ours, cores, *reporter.time("BM_DuAllCores"), kBundles, *ratio);
        if (const auto ratio = RatioReporter::ratio(ours, reporter.time("BM_DuSummarize")))
            std::printf("AppInventory::scan (all cores) %.1f ms, one du -s -B1 process (one core) %.1f ms: ratio %.2f "
                        "(for reference only: not like for like)\n",
                        *ours, *reporter.time("BM_DuSummarize"), *ratio);
    });
    std::error_code ignored;
    if (fixtureMade) fs::remove_all(fixture().root, ignored);
    return status;
}

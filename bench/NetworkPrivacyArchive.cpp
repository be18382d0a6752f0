// The privacy audit's archive reader on hostile sizes, against Python's plistlib loading the same
// file in the same run. Two binary keyed archives written by plistlib: "large", about 50 MB of
// records with long paths, and "many", one million objects (half records, half texts they refer
// to). Ours reads the file, parses it and extracts the rules; the peer only parses. The ratio of
// the medians and the process's peak resident memory are printed at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <filesystem>

#include "RatioReporter.hpp"
#include "core/ProcessRunner.hpp"
#include "core/Uuid.hpp"
#include "features/optimize/NetworkPrivacyAuditor.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& workFolder() {
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() / ("vantrel-bench-archive-" + vantrel::Uuid::random().string());
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

constexpr const char* generator = R"(
import plistlib, sys
kind, path = sys.argv[1], sys.argv[2]
objects = ["$null"]
if kind == "large":
    # ~50 MB: records with their texts inline, long executable paths.
    pad = "x" * 180
    for i in range(200000):
        objects.append({"SigningIdentifier": "com.example.app%d" % (i % 5000),
                        "Path": "/Applications/App%d.app/Contents/MacOS/%s%d" % (i % 5000, pad, i),
                        "DenyMulticast": i % 3 == 0, "MulticastPreferenceSet": i % 4 != 0})
else:
    # One million objects: each record refers to its two texts.
    for i in range(333333):
        base = len(objects)
        objects.append({"SigningIdentifier": plistlib.UID(base + 1), "Path": plistlib.UID(base + 2),
                        "DenyMulticast": i % 2 == 0, "MulticastPreferenceSet": True})
        objects.append("com.example.app%d" % (i % 9000))
        objects.append("/Applications/A%d.app/Contents/MacOS/A" % i)
root = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": plistlib.UID(1)}, "$objects": objects}
with open(path, "wb") as f:
    plistlib.dump(root, f, fmt=plistlib.FMT_BINARY)
print(len(objects))
)";

const std::string& archive(const std::string& kind) {
    static std::map<std::string, std::string> made;
    auto found = made.find(kind);
    if (found != made.end()) return found->second;
    const std::string path = (workFolder() / (kind + ".plist")).string();
    auto out = vantrel::ProcessRunner::runBlocking("/usr/bin/python3", {"-c", generator, kind, path}, 600);
    if (!out.succeeded()) {
        std::fprintf(stderr, "could not write the %s archive: %s\n", kind.c_str(), out.stderr.c_str());
        std::exit(1);
    }
    std::fprintf(stderr, "%s archive: %lld bytes, %s objects\n", kind.c_str(),
                 static_cast<long long>(fs::file_size(path)), out.stdout.c_str());
    return made.emplace(kind, path).first->second;
}

double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void ours(benchmark::State& state, const std::string& kind) {
    const std::string& path = archive(kind);
    size_t rules = 0;
    for (auto _ : state) {
        auto loaded = vantrel::NetworkPrivacyAuditor::loadRules(path);
        if (!loaded) {
            state.SkipWithError(loaded.error().description.c_str());
            return;
        }
        rules = loaded->size();
        benchmark::DoNotOptimize(rules);
    }
    state.counters["rules"] = static_cast<double>(rules);
    state.counters["peakRSS_MB"] = peakResidentMegabytes();
}

void peer(benchmark::State& state, const std::string& kind) {
    const std::string& path = archive(kind);
    for (auto _ : state) {
        auto out = vantrel::ProcessRunner::runBlocking(
            "/usr/bin/python3", {"-c", "import plistlib,sys; plistlib.load(open(sys.argv[1],'rb'))", path}, 600);
        if (!out.succeeded()) {
            state.SkipWithError("python3 failed");
            return;
        }
    }
}

void BM_Ours_large(benchmark::State& s) { ours(s, "large"); }
void BM_Plistlib_large(benchmark::State& s) { peer(s, "large"); }
void BM_Ours_many(benchmark::State& s) { ours(s, "many"); }
void BM_Plistlib_many(benchmark::State& s) { peer(s, "many"); }
BENCHMARK(BM_Ours_large)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Plistlib_large)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Ours_many)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Plistlib_many)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    const int status = vantrel::bench::runAndSummarise(argc, argv, [](const vantrel::bench::RatioReporter& r) {
        for (const char* kind : {"large", "many"}) {
            const auto ratio = vantrel::bench::RatioReporter::ratio(r.time(std::string("BM_Ours_") + kind),
                                                                     r.time(std::string("BM_Plistlib_") + kind));
            if (ratio) std::printf("%s archive: ours / plistlib = %.2f\n", kind, *ratio);
        }
        std::printf("peak resident memory of this process: %.0f MB\n", peakResidentMegabytes());
    });
    fs::remove_all(workFolder());
    return status;
}

// The privacy audit's archive reader on hostile sizes, against Python's plistlib reading the same
// file in the same run. Two binary keyed archives written by plistlib: "large", about 50 MB of
// records with long paths, and "many", one million objects (half records, half texts they refer
// to). Both sides do the same work: read the file, parse it and extract the rules (signing
// identifier, path, the two decisions, references resolved). The peer is timed inside Python, from
// opening the file to the last rule, so the interpreter's start-up is not counted against it; it
// prints its time, the number of rules and a digest of the sorted rules, which must equal ours in
// every repetition. Repetitions of all four are interleaved in random order. The ratio of the
// medians and the process's peak resident memory are printed at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

#include "RatioReporter.hpp"
#include "core/ProcessRunner.hpp"
#include "core/Uuid.hpp"
#include "features/optimize/NetworkPrivacyAuditor.hpp"
#include "platform/Sha256.hpp"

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

// The rules as sorted lines "identifier TAB path-or-- TAB denied TAB set", hashed: the form both
// sides print, so their results can be compared without shipping every rule across.
std::string digestOf(const std::vector<vantrel::NetworkPrivacyAuditor::Rule>& rules) {
    std::vector<std::string> lines;
    lines.reserve(rules.size());
    for (const auto& rule : rules)
        lines.push_back(rule.signingIdentifier + "\t" + rule.executablePath.value_or("-") + "\t" +
                        (rule.isDenied ? "1" : "0") + "\t" + (rule.preferenceWasSet ? "1" : "0"));
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += "\n";
        text += lines[i];
    }
    return vantrel::Sha256::hexDigest(text);
}

struct KnownRules {
    size_t rules = 0;
    std::string digest;
};

// Our reading of the archive, taken once before any timing: what every repetition of either side
// must come back with.
const KnownRules& expectedRules(const std::string& kind) {
    static std::map<std::string, KnownRules> known;
    auto found = known.find(kind);
    if (found != known.end()) return found->second;
    KnownRules expected;
    if (auto loaded = vantrel::NetworkPrivacyAuditor::loadRules(archive(kind))) {
        expected.rules = loaded->size();
        expected.digest = digestOf(*loaded);
    }
    return known.emplace(kind, expected).first->second;
}

constexpr const char* peerScript = R"(
import hashlib, plistlib, sys, time
path = sys.argv[1]
start = time.perf_counter()
with open(path, "rb") as f:
    root = plistlib.load(f)
objects = root["$objects"]
def value(v):
    return objects[v.data] if isinstance(v, plistlib.UID) else v
rules = []
for o in objects:
    if isinstance(o, dict) and "SigningIdentifier" in o:
        p = value(o.get("Path"))
        if p == "$null":
            p = None
        rules.append((value(o["SigningIdentifier"]), p, bool(value(o.get("DenyMulticast", False))),
                      bool(value(o.get("MulticastPreferenceSet", False)))))
elapsed = time.perf_counter() - start
lines = sorted("%s\t%s\t%d\t%d" % (s, "-" if p is None else p, d, m) for s, p, d, m in rules)
print(elapsed, len(rules), hashlib.sha256("\n".join(lines).encode()).hexdigest())
)";

double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void ours(benchmark::State& state, const std::string& kind) {
    const std::string& path = archive(kind);
    const KnownRules& expected = expectedRules(kind);
    if (expected.rules == 0) return state.SkipWithError("the archive gave no rules");
    size_t rules = 0;
    for (auto _ : state) {
        auto loaded = vantrel::NetworkPrivacyAuditor::loadRules(path);
        if (!loaded) {
            state.SkipWithError(loaded.error().description.c_str());
            return;
        }
        rules = loaded->size();
        state.PauseTiming();
        const bool same = rules == expected.rules && digestOf(*loaded) == expected.digest;
        state.ResumeTiming();
        if (!same) return state.SkipWithError("the rules differ from the first reading");
    }
    state.counters["rules"] = static_cast<double>(rules);
    state.counters["peakRSS_MB"] = peakResidentMegabytes();
}

void peer(benchmark::State& state, const std::string& kind) {
    const std::string& path = archive(kind);
    const KnownRules& expected = expectedRules(kind);
    if (expected.rules == 0) return state.SkipWithError("the archive gave no rules");
    for (auto _ : state) {
        auto out = vantrel::ProcessRunner::runBlocking("/usr/bin/python3", {"-c", peerScript, path}, 600);
        if (!out.succeeded()) return state.SkipWithError("python3 failed");
        double seconds = 0;
        size_t rules = 0;
        char digest[65] = {};
        if (std::sscanf(out.stdout.c_str(), "%lf %zu %64s", &seconds, &rules, digest) != 3)
            return state.SkipWithError("python3 printed no result");
        state.SetIterationTime(seconds);
        if (rules != expected.rules || expected.digest != digest)
            return state.SkipWithError("plistlib's rules differ from ours");
    }
}

void BM_Ours_large(benchmark::State& s) { ours(s, "large"); }
void BM_Plistlib_large(benchmark::State& s) { peer(s, "large"); }
void BM_Ours_many(benchmark::State& s) { ours(s, "many"); }
void BM_Plistlib_many(benchmark::State& s) { peer(s, "many"); }
BENCHMARK(BM_Ours_large)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Plistlib_large)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Ours_many)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Plistlib_many)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    // Repetitions of the sides alternate unless the caller says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given = given || std::string(argv[i]).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    if (!given) args.push_back(interleave.data());
    int count = static_cast<int>(args.size());
    const int status = vantrel::bench::runAndSummarise(count, args.data(), [](const vantrel::bench::RatioReporter& r) {
        for (const char* kind : {"large", "many"}) {
            const auto ratio = vantrel::bench::RatioReporter::ratio(r.time(std::string("BM_Ours_") + kind),
                                                                     r.time(std::string("BM_Plistlib_") + kind));
            if (ratio)
                std::printf("%s archive: ours / plistlib (both reading and extracting the rules in-process) = %.2f\n",
                            kind, *ratio);
        }
        std::printf("peak resident memory of this process: %.0f MB\n", peakResidentMegabytes());
    });
    fs::remove_all(workFolder());
    return status;
}

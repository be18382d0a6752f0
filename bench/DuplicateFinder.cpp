// Duplicate search against rmlint and jdupes on the same generated tree, in one run, hot cache.
// The tree is a Linux home (no Library folder) with the five user folders that a search of such a
// home walks by default (Downloads, Documents, Desktop, Pictures, Videos), the folders each peer is
// given too: many small files, duplicate groups of two to four copies, files of equal size but
// different content, files that share their first 64 KiB (and
// some their last 64 KiB as well, so only a full read tells them apart), files of a size nobody
// else has, and hidden copies that every side is told to skip. findDuplicates includes its walk.
// Each peer is set to skip hidden files and files under 1,000,000 bytes, and the sets of duplicate
// files found by all three are checked to agree before any time counts. The limit is sha256sum
// over the files that have to be read in full, on all cores.
//
// VANTREL_BENCH_DUPLICATES_SCALE (default 1) scales the number of files of every kind.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.hpp"
#include "core/ProcessRunner.hpp"
#include "features/duplicates/DuplicateFinder.hpp"

namespace {

namespace fs = std::filesystem;
using vantrel::DuplicateFinder;
using GroupSet = std::set<std::set<std::string>>;

const char* const kFolders[] = {"Downloads", "Documents", "Desktop", "Pictures", "Videos"};

struct Tree {
    std::string root;
    std::vector<std::string> folders;
    GroupSet expected;  // what our search found when the tree was made
    std::string fullReadList;  // NUL-separated files that must be read in full
    int64_t files = 0;
    int64_t bytes = 0;
    int64_t fullReadBytes = 0;
    bool ok = false;
};

uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::string randomBytes(size_t size, uint64_t seed) {
    std::string out(size, '\0');
    uint64_t state = seed * 7919 + 1;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint64_t v = splitmix(state);
        std::memcpy(out.data() + i, &v, 8);
    }
    for (; i < size; ++i) out[i] = static_cast<char>(splitmix(state));
    return out;
}

class Generator {
public:
    explicit Generator(std::string root, double scale) : root_(std::move(root)), scale_(scale) {}

    bool write(const std::string& relative, const std::string& content) {
        const std::string path = root_ + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n <= 0) {
                ::close(fd);
                return false;
            }
            done += static_cast<size_t>(n);
        }
        ::close(fd);
        ++files;
        bytes += static_cast<int64_t>(content.size());
        return true;
    }

    // A path in one of the document folders, spread over sub-folders.
    std::string place(const std::string& name) {
        const uint64_t r = splitmix(seed_);
        return std::string(kFolders[r % 5]) + "/d" + std::to_string((r >> 8) % 40) + "/s" +
               std::to_string((r >> 16) % 5) + "/" + name;
    }

    int count(int base) const { return std::max(1, static_cast<int>(base * scale_)); }
    size_t between(size_t low, size_t high) { return low + splitmix(seed_) % (high - low + 1); }

    bool make() {
        int n = 0;
        auto name = [&](const char* kind) { return std::string(kind) + std::to_string(n++) + ".bin"; };
        // Small files, some of them identical: below the size limit, never grouped.
        for (int i = 0; i < count(19'000); ++i)
            if (!write(place(name("small")), randomBytes(between(512, 40'000), i % 17'000 + 1))) return false;
        uint64_t seed = 1'000'000;
        // Duplicate groups of two to four copies.
        for (int g = 0; g < count(170); ++g) {
            const std::string content = randomBytes(between(1'000'000, 6'000'000), ++seed);
            const int copies = 2 + static_cast<int>(splitmix(seed_) % 3);
            for (int c = 0; c < copies; ++c)
                if (!write(place(name("dup")), content)) return false;
            // Hidden copies: a hidden file and a file in a hidden folder, both to be skipped.
            if (g % 10 == 0 && (!write(place(".hidden" + name("dup")), content) ||
                                !write("Documents/.cache/" + name("dup"), content)))
                return false;
        }
        // Pairs of equal size and different content.
        for (int p = 0; p < count(150); ++p) {
            const size_t size = between(1'000'000, 1'600'000);
            if (!write(place(name("samesize")), randomBytes(size, ++seed)) ||
                !write(place(name("samesize")), randomBytes(size, ++seed)))
                return false;
        }
        // Pairs sharing the first 64 KiB; every second pair shares the last 64 KiB too.
        for (int p = 0; p < count(100); ++p) {
            const size_t size = between(1'000'000, 1'400'000);
            std::string a = randomBytes(size, ++seed);
            std::string b = a;
            const size_t at = p % 2 == 0 ? size - 10 : size / 2;
            b[at] = static_cast<char>(b[at] ^ 0x5A);
            if (!write(place(name("prefix")), a) || !write(place(name("prefix")), b)) return false;
        }
        // Large files whose size nobody shares: never read.
        for (int u = 0; u < count(300); ++u)
            if (!write(place(name("unique")), randomBytes(2'000'000 + static_cast<size_t>(u) * 1'001, ++seed)))
                return false;
        return true;
    }

    int64_t files = 0;
    int64_t bytes = 0;

private:
    std::string root_;
    double scale_;
    uint64_t seed_ = 42;
};

// Groups in the fdupes text form: one path per line, a blank line between groups.
GroupSet parseGroups(const std::string& text) {
    GroupSet groups;
    std::set<std::string> current;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            if (current.size() > 1) groups.insert(current);
            current.clear();
        } else {
            current.insert(line);
        }
    }
    if (current.size() > 1) groups.insert(current);
    return groups;
}

GroupSet groupsOf(const std::vector<DuplicateFinder::DuplicateGroup>& found) {
    GroupSet groups;
    for (const auto& g : found) {
        std::set<std::string> members;
        for (const auto& f : g.files) members.insert(f.id);
        groups.insert(members);
    }
    return groups;
}

std::vector<std::string> rmlintArguments(const Tree& t) {
    std::vector<std::string> args = {"-T", "df", "-s", "1000000", "--no-hidden", "-o", "fdupes"};
    args.insert(args.end(), t.folders.begin(), t.folders.end());
    return args;
}

std::vector<std::string> jdupesArguments(const Tree& t) {
    std::vector<std::string> args = {"-r", "-q", "-A", "-X", "size+=:1000000"};
    args.insert(args.end(), t.folders.begin(), t.folders.end());
    return args;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }
double cpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

bool treeMade = false;

const Tree& tree() {
    static const Tree t = [] {
        treeMade = true;
        Tree out;
        const char* scaleText = std::getenv("VANTREL_BENCH_DUPLICATES_SCALE");
        const double scale = scaleText ? std::max(0.01, std::atof(scaleText)) : 1.0;
        out.root = (fs::temp_directory_path() / ("vantrel-bench-duplicates-" + std::to_string(::getpid()))).string();
        for (const char* f : kFolders) out.folders.push_back(out.root + "/" + f);
        fs::create_directories(out.root);
        const auto start = std::chrono::steady_clock::now();
        Generator generator(out.root, scale);
        if (!generator.make()) {
            std::fprintf(stderr, "could not generate the tree in %s\n", out.root.c_str());
            return out;
        }
        out.files = generator.files;
        out.bytes = generator.bytes;
        const auto made = std::chrono::steady_clock::now();

        // Our groups, then the files that share size and partial hash: those are read in full.
        const auto files = DuplicateFinder::walk(out.root);
        out.expected = groupsOf(DuplicateFinder::findDuplicates(out.root, files));
        std::map<std::pair<int64_t, std::string>, std::vector<const DuplicateFinder::FileEntry*>> partial;
        std::map<int64_t, int> sizes;
        for (const auto& f : files)
            if (f.sizeBytes >= DuplicateFinder::minimumDuplicateSize) ++sizes[f.sizeBytes];
        for (const auto& f : files)
            if (f.sizeBytes >= DuplicateFinder::minimumDuplicateSize && sizes[f.sizeBytes] > 1)
                partial[{f.sizeBytes, DuplicateFinder::partialHash(f.url, f.sizeBytes, nullptr).value_or("")}]
                    .push_back(&f);
        for (const auto& [key, members] : partial) {
            if (members.size() < 2) continue;
            for (const auto* f : members) {
                out.fullReadList += f->url;
                out.fullReadList.push_back('\0');
                out.fullReadBytes += f->sizeBytes;
            }
        }

        // Every side must find the same sets of duplicate files.
        const auto rmlint = vantrel::ProcessRunner::runBlocking("/usr/bin/rmlint", rmlintArguments(out), 1200);
        const auto jdupes = vantrel::ProcessRunner::runBlocking("/usr/bin/jdupes", jdupesArguments(out), 1200);
        const GroupSet rmlintGroups = parseGroups(rmlint.stdout);
        const GroupSet jdupesGroups = parseGroups(jdupes.stdout);
        std::printf("tree: %lld files, %.2f GB in %s, generated in %.1f s; %zu duplicate groups; %.2f GB must be "
                    "read in full\n",
                    static_cast<long long>(out.files), static_cast<double>(out.bytes) / 1e9, out.root.c_str(),
                    std::chrono::duration<double>(made - start).count(), out.expected.size(),
                    static_cast<double>(out.fullReadBytes) / 1e9);
        std::printf("groups found: ours %zu, rmlint %zu (%s), jdupes %zu (%s)\n", out.expected.size(),
                    rmlintGroups.size(), rmlintGroups == out.expected ? "same sets" : "DIFFERENT",
                    jdupesGroups.size(), jdupesGroups == out.expected ? "same sets" : "DIFFERENT");
        out.ok = !out.expected.empty() && rmlintGroups == out.expected && jdupesGroups == out.expected;
        return out;
    }();
    return t;
}

void BM_FindDuplicates(benchmark::State& state) {
    const Tree& t = tree();
    if (!t.ok) return state.SkipWithError("the tree could not be generated or the sides disagree");
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuSeconds(RUSAGE_SELF);
        const auto groups = DuplicateFinder::findDuplicates(t.root);
        cpu += cpuSeconds(RUSAGE_SELF) - before;
        // Every repetition must find exactly the sets of files all sides agreed on; the comparison
        // itself is not timed.
        state.PauseTiming();
        const bool same = groupsOf(groups) == t.expected;
        state.ResumeTiming();
        if (!same) state.SkipWithError("findDuplicates found other groups than the agreed ones");
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000 / static_cast<double>(state.iterations()));
}

// `checksGroups`: the peer prints groups in the fdupes form, which must be the agreed ones.
void runPeer(benchmark::State& state, const std::string& program, const std::vector<std::string>& arguments,
             bool checksGroups = true) {
    const Tree& t = tree();
    if (!t.ok) return state.SkipWithError("the tree could not be generated or the sides disagree");
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        const auto out = vantrel::ProcessRunner::runBlocking(program, arguments, 1200);
        cpu += cpuSeconds(RUSAGE_CHILDREN) - before;
        if (out.timedOut || out.launchFailed) state.SkipWithError("the peer could not run");
        state.PauseTiming();
        const bool same = !checksGroups || parseGroups(out.stdout) == t.expected;
        state.ResumeTiming();
        if (!same) state.SkipWithError("the peer found other groups than the agreed ones");
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000 / static_cast<double>(state.iterations()));
}

void BM_Rmlint(benchmark::State& state) { runPeer(state, "/usr/bin/rmlint", rmlintArguments(tree())); }
void BM_Jdupes(benchmark::State& state) { runPeer(state, "/usr/bin/jdupes", jdupesArguments(tree())); }

// sha256sum over exactly the files that must be read in full, one process per core.
void BM_Sha256sumLimit(benchmark::State& state) {
    const Tree& t = tree();
    if (!t.ok) return state.SkipWithError("the tree could not be generated or the sides disagree");
    const std::string list = t.root + ".fullread";
    {
        std::FILE* f = std::fopen(list.c_str(), "wb");
        if (!f) return state.SkipWithError("cannot write the file list");
        std::fwrite(t.fullReadList.data(), 1, t.fullReadList.size(), f);
        std::fclose(f);
    }
    const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    runPeer(state, "/bin/sh", {"-c", "xargs -0 -P " + cores + " -n 16 sha256sum < '" + list + "' > /dev/null"},
            false);
    std::remove(list.c_str());
}

// Several repetitions each, interleaved in random order (see main), so that a burst of load on the
// shared machine does not fall on one side only; the median counts.
BENCHMARK(BM_FindDuplicates)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Rmlint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Jdupes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Sha256sumLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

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
    const int status = vantrel::bench::runAndSummarise(count, args.data(), [](const RatioReporter& reporter) {
        const auto ours = reporter.time("BM_FindDuplicates");
        const auto oursCpu = reporter.counter("BM_FindDuplicates", "cpu_ms");
        struct Peer {
            const char* benchmark;
            const char* name;
            const char* goal;
        };
        for (const Peer& peer : {Peer{"BM_Rmlint", "rmlint", "at most 1.0"}, Peer{"BM_Jdupes", "jdupes", "at most 0.5"},
                                 Peer{"BM_Sha256sumLimit", "sha256sum of the bytes read (limit)", "the floor"}}) {
            if (const auto ratio = RatioReporter::ratio(ours, reporter.time(peer.benchmark)))
                std::printf("findDuplicates %.0f ms, %s %.0f ms: ratio %.2f (goal: %s)\n", *ours, peer.name,
                            *reporter.time(peer.benchmark), *ratio, peer.goal);
            if (const auto ratio = RatioReporter::ratio(oursCpu, reporter.counter(peer.benchmark, "cpu_ms")))
                std::printf("  processor time: ours %.0f ms, %s %.0f ms: ratio %.2f\n", *oursCpu, peer.name,
                            *reporter.counter(peer.benchmark, "cpu_ms"), *ratio);
        }
    });
    if (status != 0 || !treeMade) return status;
    std::error_code ignored;
    fs::remove_all(tree().root, ignored);
    return tree().ok ? 0 : 1;
}

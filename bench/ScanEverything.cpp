// A full scan of every area through the scan-everything coordinator against the same scanners run
// one after another on their own, on one generated home of about 100,000 files: caches, logs, the
// Trash, the five document folders (small files, duplicate pairs, large files), projects with
// node_modules, application bundles and launch agents. Run on their own, the duplicate search and
// the large-file search each walk the document folders; the coordinator walks them once and hands
// the files to both. Both sides are checked to find the same duplicate groups, large files and
// build artifacts before any time counts. Hot cache; the two sides take turns, medians of five.
//
// VANTREL_BENCH_EVERYTHING_SCALE (default 1) scales the number of files of every kind.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "RatioReporter.hpp"
#include "core/AppDefaults.hpp"
#include "core/OperationLog.hpp"
#include "core/PathProtection.hpp"
#include "core/SafeFileDeleter.hpp"
#include "features/optimize/MaintenanceCatalog.hpp"
#include "features/optimize/NetworkPrivacyFindingStore.hpp"
#include "features/status/ScanEverythingCoordinator.hpp"
#include "platform/PreferenceStore.hpp"
#include "platform/Trash.hpp"

namespace {

namespace fs = std::filesystem;
using vantrel::ScanEverythingCoordinator;
using Coordinator = ScanEverythingCoordinator;

// Reads the scale factor from the environment. An unset variable, text that atoi turns into 0,
// zero and negative values all fall back to 1, so "3" gives 3 while "-2" or "abc" give 1.
int scale() {
    const char* text = std::getenv("VANTREL_BENCH_EVERYTHING_SCALE");
    const int value = text ? std::atoi(text) : 1;
    return value > 0 ? value : 1;
}

// The generated tree. root is the per-process temporary folder that main removes, and home is the
// folder below it that the scanners treat as the user's home. files counts every file attempted,
// and ok is false once any write failed.
struct Home {
    std::string root, home;
    int64_t files = 0;
    bool ok = false;
};

// Creates the parent folders first; an error there is ignored and shows up as a failed open. It
// then writes the content in binary and returns the stream's state, so a failed open or write
// gives false.
bool write(const std::string& path, const std::string& content) {
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    std::ofstream out(path, std::ios::binary);
    out << content;
    return static_cast<bool>(out);
}

// Set only when home() actually builds the tree. main then removes the temporary folder only after
// a benchmark made it, and its call to home() returns the built value without building it again.
bool made = false;

// Built once, on first call, through a function-local static, so every run of the benchmark shares
// one tree. The folder name carries the process ID, so two runs at once do not write into the same
// tree.
const Home& home() {
    static const Home h = [] {
        made = true;
        Home out;
        out.root = (fs::temp_directory_path() / ("vantrel-bench-everything-" + std::to_string(::getpid()))).string();
        out.home = out.root + "/home";
        const int k = scale();
        const std::string small(600, 's');
        bool ok = true;
        // A file is counted even when its write fails. Through &&, the first failure turns ok
        // false and stops every later write from being attempted, while the count keeps rising.
        const auto file = [&](const std::string& relative, const std::string& content) {
            ok = ok && write(out.home + "/" + relative, content);
            ++out.files;
        };
        // Caches: 30,000 files in 300 application folders; logs: 5,000; the Trash: 2,000.
        for (int i = 0; i < 30'000 * k; ++i)
            file("Library/Caches/com.example.app" + std::to_string(i % 300) + "/c" + std::to_string(i), small);
        // i % 50 picks one of 50 tool folders, and i keeps each log's name unique.
        for (int i = 0; i < 5'000 * k; ++i) file("Library/Logs/Tool" + std::to_string(i % 50) + "/l" + std::to_string(i) + ".log", small);
        // Each Trash entry is a file under files plus a .trashinfo record of the same name under
        // info.
        for (int i = 0; i < 2'000 * k; ++i) {
            file(".local/share/Trash/files/t" + std::to_string(i), small);
            file(".local/share/Trash/info/t" + std::to_string(i) + ".trashinfo",
                 "[Trash Info]\nPath=/x/t" + std::to_string(i) + "\nDeletionDate=2026-11-01T10:00:00\n");
        }
        // The document folders: 40,000 small files, 100 duplicate pairs of 1.1 MB, 20 large files.
        const char* folders[] = {"Downloads", "Documents", "Desktop", "Pictures", "Movies"};
        // i % 5 picks the folder and i / 500 the subfolder. At scale 1, each of the five folders
        // gets 80 subfolders of 100 files. Appending i makes every small file's content differ, so
        // none of them can form a duplicate group.
        for (int i = 0; i < 40'000 * k; ++i)
            file(std::string(folders[i % 5]) + "/f" + std::to_string(i / 500) + "/d" + std::to_string(i), small + std::to_string(i));
        // Each pair is two identical 1.1 MB files, one in Documents and one in Downloads. The fill
        // letter repeats every 26 pairs, but appending the pair number keeps pairs with the same
        // letter from matching each other. That gives exactly 100 * scale groups, the number
        // BM_AlternatingFullScans checks.
        for (int i = 0; i < 100 * k; ++i) {
            const std::string content(1'100'000, static_cast<char>('a' + i % 26));
            const std::string unique = std::to_string(i);
            file("Documents/pairs/p" + unique + "-a", content + unique);
            file("Downloads/pairs/p" + unique + "-b", content + unique);
        }
        // Twenty files of 3 MB, above the 2 MB threshold that World sets, while the 1.1 MB pairs
        // stay below it. They are not scaled, which is why the check wants exactly 20 large files
        // at any scale.
        for (int i = 0; i < 20; ++i) file("Movies/big/m" + std::to_string(i), std::string(3'000'000, static_cast<char>('A' + i)));
        // Projects: 20 projects with node_modules of 1,000 files each.
        for (int p = 0; p < 20; ++p)
            for (int i = 0; i < 1'000 * k; ++i)
                file("Projects/p" + std::to_string(p) + "/node_modules/m" + std::to_string(i % 40) + "/i" + std::to_string(i) + ".js", small);
        // Applications: 10 bundles of 300 files; launch agents.
        for (int a = 0; a < 10; ++a) {
            // Each bundle holds an Info.plist, a 20,000-byte executable and 298 resources: 300
            // files in all.
            const std::string bundle = "Applications/App" + std::to_string(a) + ".app/Contents/";
            file(bundle + "Info.plist",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                 "<string>com.example.app" + std::to_string(a) + "</string><key>CFBundleExecutable</key><string>App</string>"
                 "</dict></plist>\n");
            file(bundle + "MacOS/App", std::string(20'000, 'x'));
            for (int i = 0; i < 298; ++i) file(bundle + "Resources/r" + std::to_string(i), small);
        }
        // Ten launch-agent property lists, each with a label and a program.
        for (int i = 0; i < 10; ++i)
            file("Library/LaunchAgents/com.example.agent" + std::to_string(i) + ".plist",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Label</key><string>agent" +
                     std::to_string(i) + "</string><key>Program</key><string>/usr/bin/true</string></dict></plist>\n");
        // Recorded after every write. BM_AlternatingFullScans skips with an error when it is
        // false.
        out.ok = ok;
        std::printf("%lld files below %s\n", static_cast<long long>(out.files), out.home.c_str());
        return out;
    }();
    return h;
}

// Everything a scan of the generated home needs: its preferences, a deleter on its own Trash, and
// an operation log that stays off.
struct World {
    // Members are initialised in declaration order. preferences therefore exists before findings
    // takes it, and log and protection exist before deleter takes them, so this order must stay.
    std::shared_ptr<vantrel::InMemoryPreferenceStore> preferences = std::make_shared<vantrel::InMemoryPreferenceStore>();
    vantrel::OperationLog log{std::nullopt, false};
    vantrel::PathProtection protection;
    vantrel::SafeFileDeleter deleter;
    vantrel::NetworkPrivacyFindingStore findings{preferences};

    // protection gets two lists that are always empty. deleter works on a Trash inside the
    // generated home, owned by the current user's ID.
    explicit World(const std::string& home)
        : protection(home, [] { return std::vector<std::string>{}; }, [] { return std::vector<std::string>{}; }),
          deleter(vantrel::Trash(home, vantrel::Trash::currentUserID()), protection, log) {
        preferences->set(vantrel::AppStorageKey::developerToolsEnabled, vantrel::plist::Value(true));
        // Puts the large-file threshold at 2 MB, so the 3 MB movies count as large and the 1.1 MB
        // pairs do not.
        preferences->set(vantrel::AppStorageKey::largeFileThresholdMB, vantrel::plist::Value(int64_t{2}));
        // Installs the store process-wide and overwrites HOME for the rest of the process, so code
        // that reads either one sees the generated home.
        vantrel::AppDefaults::setStore(preferences);
        ::setenv("HOME", home.c_str(), 1);
    }
};

// The counts both sides must agree on. The defaulted == compares all four fields, including
// cleanItems, which BM_AlternatingFullScans never pins to a number.
struct Found {
    size_t groups = 0, large = 0, artifacts = 0, cleanItems = 0;
    bool operator==(const Found&) const = default;
};

// A fresh queue, work coordinator and coordinator are built on every call, so no scan state
// carries over between runs. No feature is disabled.
Found scanThroughCoordinator(World& world, const std::string& home) {
    vantrel::MainQueue queue;
    vantrel::WorkCoordinator coordinator(queue);
    Coordinator::Environment e;
    e.queue = &queue;
    e.coordinator = &coordinator;
    e.isFeatureDisabled = [](const std::string&) { return false; };
    e.preferences = [&world] { return world.preferences; };
    e.findingStore = &world.findings;
    e.scanners = Coordinator::Scanners::system(home, world.deleter, world.log);
    Coordinator scans(e);
    scans.scanEverything(Coordinator::ScanMode::full);
    // scanEverything only starts the work. runUntil drives the queue until isScanning turns false,
    // with one hour as the limit.
    queue.runUntil([&] { return !scans.isScanning().get(); }, std::chrono::hours(1));
    Found found;
    // A result that was never published counts as zero.
    found.groups = scans.duplicateGroups().get() ? scans.duplicateGroups().get()->size() : 0;
    found.large = scans.largeFiles().get() ? scans.largeFiles().get()->size() : 0;
    found.artifacts = scans.purgeArtifacts().get() ? scans.purgeArtifacts().get()->size() : 0;
    // cleanItems sums the items of every clean plan.
    if (const auto& plans = scans.cleanPlans().get())
        for (const auto& [_, plan] : *plans) found.cleanItems += plan.items.size();
    return found;
}

// The same scanners with the same arguments, each on its own, in the coordinator's order.
Found scanOneAfterAnother(World& world, const std::string& home) {
    // The same system scanners, built from the same home, deleter and log as the coordinator gets.
    const auto scanners = Coordinator::Scanners::system(home, world.deleter, world.log);
    Found found;
    vantrel::ScanCoverageRecorder cleanCoverage, appsCoverage, filesCoverage, startupCoverage;
    for (const auto& [_, plan] : scanners.clean(&cleanCoverage, {})) found.cleanItems += plan.items.size();
    const auto apps = scanners.apps(&appsCoverage, [] { return true; });
    // Two separate DuplicateFinder calls: the duplicate search and the large-file search each walk
    // the home on their own.
    found.groups = vantrel::DuplicateFinder::findDuplicates(home, std::nullopt, &filesCoverage).size();
    found.large = vantrel::DuplicateFinder::findLargeFiles(home).size();
    // Only apps for which installedApplication gives an entry reach the privacy audit.
    std::vector<vantrel::NetworkPrivacyAuditor::InstalledApplication> installed;
    for (const auto& app : apps)
        if (auto entry = scanners.installedApplication(app)) installed.push_back(*entry);
    (void)scanners.privacyAudit(installed);
    // maintenance() returns a dry-run callable. Each catalogue task of kind maintenance goes
    // through it once, with no arguments.
    const auto dryRun = scanners.maintenance();
    for (const auto& task : vantrel::MaintenanceCatalog::tasks())
        if (task.kind == vantrel::MaintenanceCatalog::TaskKind::maintenance) (void)dryRun(task.id, {});
    (void)scanners.startup(&startupCoverage);
    found.artifacts = scanners.developer({}).size();
    return found;
}

// Wall time on the steady clock, so a change to the system clock during a scan does not distort
// it.
double milliseconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Sorts a copy. With an even count it returns the upper middle value (four values give index 2),
// and 0 when there are none. With the five iterations used here, index 2 is the true median.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The two sides take turns, so a change in the machine's load falls on both alike.
void BM_AlternatingFullScans(benchmark::State& state) {
    const Home& h = home();
    if (!h.ok) {
        state.SkipWithError("the home could not be generated");
        return;
    }
    World world(h.home);
    // This first scan also fills the file cache, so every timed scan below runs hot.
    const Found expected = scanThroughCoordinator(world, h.home);  // warm cache, and what both must find
    // Groups must equal 100 * scale, large files 20 and artifacts 20, one per project's
    // node_modules. cleanItems is only printed.
    if (expected.groups != static_cast<size_t>(100 * scale()) || expected.large != 20 || expected.artifacts != 20) {
        std::fprintf(stderr, "found %zu groups, %zu large files, %zu artifacts, %zu clean items\n", expected.groups,
                     expected.large, expected.artifacts, expected.cleanItems);
        state.SkipWithError("the coordinator did not find what the home holds");
        return;
    }
    // The separate side must match on all four counts, including cleanItems, before any time
    // counts.
    if (!(scanOneAfterAnother(world, h.home) == expected)) {
        state.SkipWithError("the scanners on their own found something else");
        return;
    }
    std::vector<double> coordinator, separate, walk;
    // Each iteration times the coordinator, the separate scanners and a bare walk in turn. The
    // counters therefore carry the per-side medians, while the library's own time covers all three
    // together.
    for (auto _ : state) {
        Found a, b;
        coordinator.push_back(milliseconds([&] { a = scanThroughCoordinator(world, h.home); }));
        separate.push_back(milliseconds([&] { b = scanOneAfterAnother(world, h.home); }));
        // One DuplicateFinder::walk of the generated home on its own, reported as walkMs.
        walk.push_back(milliseconds([&] { benchmark::DoNotOptimize(vantrel::DuplicateFinder::walk(h.home).size()); }));
        // Every timed result is compared again, so a scan that changes its findings between rounds
        // marks the benchmark as failed.
        if (!(a == expected) || !(b == expected)) state.SkipWithError("results differ between runs");
    }
    state.counters["coordinatorMs"] = median(coordinator);
    state.counters["separateMs"] = median(separate);
    state.counters["walkMs"] = median(walk);
    state.counters["files"] = static_cast<double>(h.files);
}
// Exactly five iterations, so each median below is the middle of five alternating runs.
BENCHMARK(BM_AlternatingFullScans)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    using vantrel::bench::RatioReporter;
    const int status = vantrel::bench::runAndSummarise(argc, argv, [&](const RatioReporter& reporter) {
        const auto ours = reporter.counter("BM_AlternatingFullScans", "coordinatorMs");
        const auto separate = reporter.counter("BM_AlternatingFullScans", "separateMs");
        const auto walk = reporter.counter("BM_AlternatingFullScans", "walkMs");
        // The main ratio is coordinator over separate. RatioReporter::ratio gives nothing when
        // either counter is missing or separateMs is not positive, and then no line is printed.
        if (const auto ratio = RatioReporter::ratio(ours, separate))
            std::printf("\nfull scan through the coordinator %.0f ms, the same scanners one after another %.0f ms "
                        "(medians of alternating runs): ratio %.2f (goal: at most 1.0)\n",
                        *ours, *separate, *ratio);
        if (walk) std::printf("the shared walk of the document folders saves one walk per full scan: %.0f ms\n", *walk);
    });
    std::error_code ignored;
    // Removes the tree only when a benchmark built it; any removal error is ignored.
    if (made) fs::remove_all(home().root, ignored);
    return status;
}

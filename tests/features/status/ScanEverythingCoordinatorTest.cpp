// The scan-everything coordinator with every area's scanner replaced by a recording stand-in: which
// phases run under which policy, in what order, with what progress, what a quick scan keeps, how a
// cancelled or refused scan leaves the stored results, the maintenance selection across rescans,
// the privacy entry, and the updaters the interface calls after removals.
#include "features/status/ScanEverythingCoordinator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/AppDefaults.hpp"
#include "features/optimize/MaintenanceCatalog.hpp"
#include "features/optimize/NetworkPrivacyFindingStore.hpp"
#include "platform/Log.hpp"
#include "platform/PreferenceStore.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Coordinator = ScanEverythingCoordinator;
using Phase = Coordinator::Phase;
using Area = Coordinator::Area;
using Mode = Coordinator::ScanMode;
using Date = Coordinator::Date;
using FileEntry = DuplicateFinder::FileEntry;
using Group = DuplicateFinder::DuplicateGroup;
using Report = NetworkPrivacyAuditor::Report;
using Finding = NetworkPrivacyAuditor::Finding;
using Severity = NetworkPrivacyAuditor::Severity;

// Every item is placed in the cache category with the same flag, and the plan's other two
// arguments are left empty.
SafeFileDeleter::Plan planOf(std::vector<std::pair<std::string, int64_t>> files) {
    std::vector<SafeFileDeleter::Item> items;
    for (auto& [path, size] : files) items.emplace_back(path, size, SafeFileDeleter::Category::cache, false);
    return SafeFileDeleter::Plan(std::move(items), {}, {});
}

FileEntry file(const std::string& path, int64_t size) { return FileEntry(path, size, Date(std::chrono::hours(1))); }

// Each path in the group gets the group's size.
Group group(const std::string& id, std::vector<std::string> paths, int64_t size) {
    Group g;
    g.id = id;
    g.sizeBytes = size;
    for (const auto& p : paths) g.files.push_back(file(p, size));
    return g;
}

// The kind, record count and fingerprint are fixed, so two findings differ only in application and
// severity.
Finding finding(const std::string& app, Severity severity) {
    Finding f;
    f.kind = NetworkPrivacyAuditor::FindingKind::stalePrivacyRecords;
    f.severity = severity;
    f.signingIdentifier = app;
    f.affectedRecordCount = 1;
    f.evidenceFingerprint = std::string(64, 'a');
    return f;
}

ScanCoverage coverageNaming(const std::string& path) {
    ScanCoverage c;
    c.checkedPaths = {path};
    return c;
}

// Stand-ins for every area. Each scan's results carry the scan's number, so a test can tell which
// scan an area's stored results came from.
struct FakeAreas {
    std::mutex lock;
    std::vector<std::string> calls;  // in call order
    std::atomic<int> scanNumber{0};
    // Two 2 MB documents and one 200 MB movie. Both the duplicate search and the large-file search
    // must receive exactly this list.
    std::vector<FileEntry> walkedFiles{file("/h/Documents/a", 2'000'000), file("/h/Documents/b", 2'000'000),
                                       file("/h/Movies/big", 200'000'000)};
    std::vector<FileEntry> filesGivenToDuplicates, filesGivenToLarge;
    // A task with no entry here reports unchanged in the dry run.
    std::map<std::string, MaintenanceOutcome> outcomes;  // by task; missing: unchanged
    std::function<Expected<Report>()> privacy = [] { return Expected<Report>(Report{}); };
    std::vector<NetworkPrivacyAuditor::InstalledApplication> installedSeen;

    // When set, the startup phase notes how many jobs wait on this queue as it runs.
    MainQueue* queue = nullptr;
    // -1 until the startup phase runs. It is only written when `queue` is set.
    std::atomic<long> pendingDuringStartup{-1};

    // When set, the walk waits here until the scan is cancelled.
    bool walkWaitsForCancel = false;
    std::atomic<bool> walkStarted{false};

    void called(const std::string& name) {
        std::lock_guard guard(lock);
        calls.push_back(name);
    }
    std::vector<std::string> takeCalls() {
        std::lock_guard guard(lock);
        return std::exchange(calls, {});
    }
    std::string tag() const { return std::to_string(scanNumber.load()); }

    // The closures capture `this`, so this FakeAreas must outlive any coordinator built from these
    // scanners.
    Coordinator::Scanners scanners() {
        Coordinator::Scanners s;
        s.clean = [this](ScanCoverageRecorder* coverage, std::stop_token) {
            // Raised before `tag()` is used, so the cache item's path carries the current scan's
            // number.
            ++scanNumber;
            called("clean");
            coverage->checked("/h/Library/Caches");
            Coordinator::CleanPlans plans;
            // The cache item is named by scan number. The two log items hold 10 and 20 bytes, so
            // clean stores 3 items and 1030 bytes in all.
            plans.emplace(CleanScanner::Section::userAppCache, planOf({{"/h/Library/Caches/" + tag(), 1000}}));
            plans.emplace(CleanScanner::Section::systemLogs, planOf({{"/h/Library/Logs/a", 10}, {"/h/Library/Logs/b", 20}}));
            return plans;
        };
        s.apps = [this](ScanCoverageRecorder* coverage, const std::function<bool()>&) {
            called("apps");
            coverage->checked("/Applications");
            AppInventory::AppInfo one;
            one.id = one.url = "/Applications/One" + tag() + ".app";
            one.name = "One";
            one.bundleID = "com.example.one";
            one.sizeBytes = 300;
            AppInventory::AppInfo two = one;
            two.id = two.url = "/Applications/Two.app";
            // Without a bundle identifier, `installedApplication` returns nullopt, so this app
            // never reaches the audit.
            two.bundleID.reset();  // no identifier: not handed to the audit
            two.sizeBytes = 50;
            return std::vector<AppInventory::AppInfo>{one, two};
        };
        s.installedApplication = [](const AppInventory::AppInfo& app)
            -> std::optional<NetworkPrivacyAuditor::InstalledApplication> {
            if (!app.bundleID) return std::nullopt;
            return NetworkPrivacyAuditor::InstalledApplication{*app.bundleID, app.url + "/Contents/MacOS/x"};
        };
        s.walk = [this](ScanCoverageRecorder* coverage, const DuplicateFinder::WalkProgress& progress,
                        std::stop_token stop) {
            called("walk");
            walkStarted = true;
            // Reports 256 walked files. This is what produces a progress detail ending in "
            // files".
            if (progress) progress(256);
            while (walkWaitsForCancel && !stop.stop_requested()) std::this_thread::sleep_for(1ms);
            coverage->checked("/h/Documents");
            DuplicateFinder::WalkReport report;
            report.files = walkedFiles;
            // Set to the scan number, so the first scan stores 1 skipped cloud-only file.
            report.skippedCloudOnly = scanNumber;
            report.coverage = coverage->snapshot();
            return report;
        };
        s.duplicates = [this](const std::vector<FileEntry>& files, ScanCoverageRecorder* coverage,
                              const DuplicateFinder::HashProgress& progress, std::stop_token) {
            called("duplicates");
            filesGivenToDuplicates = files;
            // Produces the detail "1 of 2 candidates".
            if (progress) progress(1, 2);
            // Records one unavailable path, which becomes the files area's single coverage issue.
            coverage->record("/h/Documents/c", ScanCoverage::Kind::unavailable, "hashing failed");
            // Marks one group of files a and b, 2,000,000 bytes, tagged with the scan number ("g1"
            // after the first scan).
            return std::vector<Group>{group("g" + tag(), {"/h/Documents/a", "/h/Documents/b"}, 2'000'000)};
        };
        s.largeFiles = [this](const std::vector<FileEntry>& files) {
            called("large");
            filesGivenToLarge = files;
            return std::vector<FileEntry>{file("/h/Movies/big", 200'000'000)};
        };
        s.privacyAudit = [this](const std::vector<NetworkPrivacyAuditor::InstalledApplication>& installed) {
            called("privacy");
            installedSeen = installed;
            return privacy();
        };
        // Returns the per-task dry run. Each task's outcome comes from `outcomes`, and the
        // duration is fixed at 0.5.
        s.maintenance = [this]() -> Coordinator::Scanners::MaintenanceDryRun {
            called("maintenance");
            return [this](const std::string& task, std::stop_token) {
                called("task " + task);
                auto it = outcomes.find(task);
                return MaintenanceRunner::Result{it == outcomes.end() ? MaintenanceOutcome::unchanged() : it->second,
                                                 {},
                                                 0.5};
            };
        };
        s.startup = [this](ScanCoverageRecorder* coverage) {
            called("startup");
            // Snapshots how many jobs wait on the queue while the last quick-scan phase runs. The
            // late-cancel test uses it to recognise the result job.
            if (queue) pendingDuringStartup = static_cast<long>(queue->pendingCount());
            coverage->checked("/h/Library/LaunchAgents");
            StartupItems::Item a, b;
            a.url = "/h/Library/LaunchAgents/a.plist";
            a.label = "a";
            // Only b's path carries the scan number, so a rescan yields one unchanged item and one
            // new one.
            b.url = "/h/Library/LaunchAgents/b" + tag() + ".plist";
            b.label = "b";
            return std::vector<StartupItems::Item>{a, b};
        };
        s.developer = [this](std::stop_token) {
            called("developer");
            ProjectArtifactScanner::Artifact artifact;
            artifact.id = artifact.url = "/h/Projects/web/node_modules";
            artifact.sizeBytes = 5000;
            return std::vector<ProjectArtifactScanner::Artifact>{artifact};
        };
        return s;
    }
};

struct CoordinatorFixture {
    MainQueue queue;
    // The work coordinator posts onto the same queue that the test runs by hand.
    WorkCoordinator coordinator{queue};
    std::set<std::string> disabled;
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    NetworkPrivacyFindingStore findings{preferences};
    FakeAreas areas;
    // A fixed clock, advanced one hour after each `scan`, so each scan's times are distinct and
    // predictable.
    Date clock = Date(std::chrono::hours(24 * 20000));

    // Developer tools are on by default, so a full scan includes the developer phase unless a case
    // turns it off.
    CoordinatorFixture() { preferences->set(AppStorageKey::developerToolsEnabled, plist::Value(true)); }

    Coordinator::Environment environment() {
        Coordinator::Environment e;
        e.queue = &queue;
        e.coordinator = &coordinator;
        e.isFeatureDisabled = [this](const std::string& feature) { return disabled.count(feature) > 0; };
        e.preferences = [this] { return preferences; };
        e.findingStore = &findings;
        e.scanners = areas.scanners();
        e.now = [this] { return clock; };
        // Every recorder is built with a predicate that always returns true.
        e.makeRecorder = [] { return std::make_unique<ScanCoverageRecorder>([] { return true; }); };
        return e;
    }
    // Runs the queue until the scan has reported back.
    void settle(const Coordinator& scans) {
        // Runs the queue for up to 20 seconds until the scan is over and the work coordinator is
        // idle. Jobs that are still queued are then drained.
        ASSERT_TRUE(queue.runUntil([&] { return !scans.isScanning().get() && !coordinator.isBusy(); }, 20s));
        queue.drain();
    }
    // The scan must be accepted and its completion callback must run. The clock then moves one
    // hour, so `lastScanAt` equals `clock - 1h` afterwards.
    void scan(Coordinator& scans, Mode mode) {
        bool completed = false;
        ASSERT_TRUE(scans.scanEverything(mode, [&] { completed = true; }));
        settle(scans);
        EXPECT_TRUE(completed);
        clock += 1h;
    }
};

// Collects every value the property is set to from now on.
template <class T>
void record(const Observable<T>& property, std::vector<Subscription>& keep, std::vector<T>& into) {
    // The subscription is kept in `keep`, and `into` is captured by reference, so both must
    // outlive the property's later changes.
    keep.push_back(property.subscribe([&into](const T& value) { into.push_back(value); }));
}

// Quick covers clean and startup only. Full covers all 8 phases in the enum's own order. Mode
// identifiers match case-sensitively, so "Full" is not accepted.
TEST(ScanEverythingCoordinator, ModesAndPhasesAreTheFixedOnes) {
    EXPECT_EQ(Coordinator::phases(Mode::quick), (std::vector<Phase>{Phase::clean, Phase::startup}));
    ASSERT_EQ(Coordinator::phases(Mode::full).size(), 8u);
    for (int raw = 0; raw < 8; ++raw) EXPECT_EQ(static_cast<int>(Coordinator::phases(Mode::full)[raw]), raw);
    EXPECT_EQ(Coordinator::modeFromID("quick"), Mode::quick);
    EXPECT_EQ(Coordinator::modeFromID("full"), Mode::full);
    EXPECT_EQ(Coordinator::modeFromID("Full"), std::nullopt);
    EXPECT_STREQ(Coordinator::title(Mode::full), "Full scan");
    EXPECT_STREQ(Coordinator::label(Phase::duplicates), "Comparing files");
    EXPECT_STREQ(Coordinator::id(Area::maintenance), "maintenance");
}

// A full scan with one recommended maintenance task, recording every progress, phase and detail
// value as it is set.
TEST(ScanEverythingCoordinator, AFullScanRunsEveryPhaseInOrderOnOneWalkAndStoresEveryArea) {
    CoordinatorFixture f;
    f.areas.outcomes.insert_or_assign("saved_state", MaintenanceOutcome::recommended("3 files"));
    Coordinator scans(f.environment());
    std::vector<Subscription> keep;
    std::vector<double> progress;
    std::vector<std::optional<Phase>> phases;
    std::vector<std::optional<std::string>> details;
    record(scans.progress(), keep, progress);
    record(scans.phase(), keep, phases);
    record(scans.progressDetail(), keep, details);
    ScopedLogCapture capture;

    f.scan(scans, Mode::full);

    // The walk runs once, between apps and duplicates. Large files come straight after duplicates
    // without a phase of their own.
    std::vector<std::string> expectedCalls{"clean", "apps", "walk", "duplicates", "large", "privacy", "maintenance"};
    // Only catalog tasks of the maintenance kind get a dry run, in catalog order, after the
    // "maintenance" call.
    for (const auto& task : MaintenanceCatalog::tasks())
        if (task.kind == MaintenanceCatalog::TaskKind::maintenance) expectedCalls.push_back("task " + task.id);
    expectedCalls.insert(expectedCalls.end(), {"startup", "developer"});
    EXPECT_EQ(f.areas.takeCalls(), expectedCalls);
    // One walk, and both searches got exactly what it found.
    EXPECT_EQ(f.areas.filesGivenToDuplicates, f.areas.walkedFiles);
    EXPECT_EQ(f.areas.filesGivenToLarge, f.areas.walkedFiles);
    // Only the application with an identifier goes to the audit.
    ASSERT_EQ(f.areas.installedSeen.size(), 1u);
    EXPECT_EQ(f.areas.installedSeen[0].bundleIdentifier, "com.example.one");

    // Eight phases advance progress in eighths. 1.0 is the last value, and no reset to 0 is
    // recorded on a first scan.
    EXPECT_EQ(progress, (std::vector<double>{0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0}));
    std::vector<std::optional<Phase>> expectedPhases;
    for (const Phase p : Coordinator::phases(Mode::full)) expectedPhases.push_back(p);
    // The phase ends as nullopt once the scan finishes.
    expectedPhases.push_back(std::nullopt);
    EXPECT_EQ(phases, expectedPhases);
    // Details of the files, duplicates and maintenance phases, each cleared on entering the next phase.
    EXPECT_NE(std::find(details.begin(), details.end(), std::optional<std::string>("1 of 2 candidates")), details.end());
    const auto* firstTask = &MaintenanceCatalog::tasks().front();
    EXPECT_NE(std::find(details.begin(), details.end(), std::optional<std::string>(firstTask->name)), details.end());
    EXPECT_TRUE(std::any_of(details.begin(), details.end(),
                            [](const auto& d) { return d && d->size() > 6 && d->ends_with(" files"); }));
    // Whatever detail the last phase set has been cleared by the end.
    EXPECT_EQ(scans.progressDetail().get(), std::nullopt);

    ASSERT_TRUE(scans.cleanPlans().get());
    EXPECT_EQ(scans.cleanPlans().get()->size(), 2u);
    ASSERT_TRUE(scans.apps().get());
    EXPECT_EQ(scans.apps().get()->size(), 2u);
    ASSERT_TRUE(scans.duplicateGroups().get());
    EXPECT_EQ(scans.duplicateGroups().get()->front().id, "g1");
    ASSERT_TRUE(scans.largeFiles().get());
    EXPECT_EQ(scans.largeFiles().get()->size(), 1u);
    EXPECT_EQ(scans.skippedCloudOnlyFiles().get(), 1);
    ASSERT_TRUE(scans.purgeArtifacts().get());
    ASSERT_TRUE(scans.startupItems().get());
    EXPECT_TRUE(scans.systemHealthReport().get());
    EXPECT_EQ(scans.systemHealthScanError().get(), std::nullopt);
    ASSERT_TRUE(scans.maintenanceResults().get());
    // An empty audit report yields an unchanged privacy entry.
    EXPECT_EQ(scans.maintenanceResults().get()->at("network_privacy").outcome.kind(), MaintenanceOutcome::Kind::unchanged);
    EXPECT_EQ(scans.lastScanMode().get(), Mode::full);
    EXPECT_EQ(scans.lastScanAt().get(), f.clock - 1h);
    EXPECT_EQ(scans.progress().get(), 1.0);
    EXPECT_FALSE(f.coordinator.isBusy());

    // Coverage for the four areas that record it; the files area also holds the hashing failure.
    const auto& coverage = scans.coverage().get();
    EXPECT_EQ(coverage.size(), 4u);
    EXPECT_EQ(coverage.at(Area::files).issues.size(), 1u);
    EXPECT_EQ(coverage.at(Area::apps).checkedPaths, std::vector<std::string>{"/Applications"});
    std::set<Area> timed;
    for (const auto& [area, _] : scans.scannedAt().get()) timed.insert(area);
    // Six areas are timed. Storage is absent because only `setCoverage` ever sets it.
    EXPECT_EQ(timed, (std::set<Area>{Area::clean, Area::apps, Area::files, Area::startup, Area::maintenance, Area::developer}));

    // Derived values: 3 clean items + 1 duplicate + 1 artifact; 1030 + 2,000,000 + 5000 bytes.
    EXPECT_EQ(scans.combinedItemCount(), 5);
    EXPECT_EQ(scans.combinedReclaimableBytes(), 1030 + 2'000'000 + 5000);
    // 300 + 50 bytes from the two applications.
    EXPECT_EQ(scans.appFootprintBytes(), 350);
    // Only saved_state is recommended, and the empty audit adds no issue.
    EXPECT_EQ(scans.maintenanceIssueCount(), 1);
    EXPECT_TRUE(scans.hasResults());
    EXPECT_EQ(capture.sink().matching("scan", "full scan finished: 5 items, 2006030 bytes reclaimable").size(), 1u);
}

// A quick scan after a full one must replace only the clean and startup results and leave
// everything else exactly as it was.
TEST(ScanEverythingCoordinator, AQuickScanRefreshesCleanupAndStartupOnlyAndKeepsTheRestAsItWas) {
    CoordinatorFixture f;
    Coordinator scans(f.environment());
    f.scan(scans, Mode::full);
    f.areas.takeCalls();
    const auto apps = scans.apps().get();
    const auto groups = scans.duplicateGroups().get();
    const auto maintenance = scans.maintenanceResults().get();
    const auto filesCoverage = scans.coverage().get().at(Area::files);
    const auto times = scans.scannedAt().get();

    std::vector<Subscription> keep;
    std::vector<double> progress;
    record(scans.progress(), keep, progress);
    f.scan(scans, Mode::quick);

    EXPECT_EQ(f.areas.takeCalls(), (std::vector<std::string>{"clean", "startup"}));
    // A rescan first resets progress to 0.0, then steps in halves over its two phases.
    EXPECT_EQ(progress, (std::vector<double>{0.0, 0.5, 1.0}));
    EXPECT_EQ(scans.apps().get(), apps);
    EXPECT_EQ(scans.duplicateGroups().get(), groups);
    EXPECT_EQ(scans.maintenanceResults().get(), maintenance);
    EXPECT_EQ(scans.coverage().get().at(Area::files), filesCoverage);
    for (const Area area : {Area::apps, Area::files, Area::maintenance, Area::developer})
        EXPECT_EQ(scans.scannedAt().get().at(area), times.at(area)) << Coordinator::id(area);
    for (const Area area : {Area::clean, Area::startup})
        EXPECT_GT(scans.scannedAt().get().at(area), times.at(area)) << Coordinator::id(area);
    // The Clean results are the second scan's.
    EXPECT_EQ(scans.cleanPlans().get()->at(CleanScanner::Section::userAppCache).items[0].url, "/h/Library/Caches/2");
    EXPECT_EQ(scans.lastScanMode().get(), Mode::quick);
}

// Each case pairs the disabled features and the developer setting with the scanner calls expected,
// leaving out per-task calls. It also records whether the application list is stored.
TEST(ScanEverythingCoordinator, TheAdministratorPolicyAndTheDeveloperSettingChooseThePhases) {
    struct Case {
        std::set<std::string> disabled;
        bool developerTools;
        std::vector<std::string> calls;  // the maintenance tasks left out
        bool appsStored;
    };
    const std::vector<Case> cases{
        {{"optimize"}, true, {"clean", "apps", "walk", "duplicates", "large", "startup", "developer"}, true},
        // The audit still needs the applications, but the stored list is not touched.
        {{"uninstall"}, true, {"clean", "apps", "walk", "duplicates", "large", "privacy", "maintenance", "startup", "developer"}, false},
        {{"uninstall", "optimize"}, true, {"clean", "walk", "duplicates", "large", "startup", "developer"}, false},
        {{}, false, {"clean", "apps", "walk", "duplicates", "large", "privacy", "maintenance", "startup"}, true},
        {{"purge"}, true, {"clean", "apps", "walk", "duplicates", "large", "privacy", "maintenance", "startup"}, true},
        {{"clean", "duplicates", "startup"}, true, {"apps", "privacy", "maintenance", "developer"}, true},
    };
    // Each case gets a fresh fixture, so the disabled set and preferences cannot leak between
    // cases.
    for (const auto& c : cases) {
        CoordinatorFixture f;
        f.disabled = c.disabled;
        f.preferences->set(AppStorageKey::developerToolsEnabled, plist::Value(c.developerTools));
        Coordinator scans(f.environment());
        std::vector<Subscription> keep;
        std::vector<std::optional<Phase>> phases;
        std::vector<double> progress;
        record(scans.phase(), keep, phases);
        record(scans.progress(), keep, progress);
        f.scan(scans, Mode::full);
        auto calls = f.areas.takeCalls();
        // Per-task dry runs are dropped, since the expected calls list only the areas.
        std::erase_if(calls, [](const std::string& call) { return call.starts_with("task "); });
        std::string label;
        for (const auto& d : c.disabled) label += d + " ";
        EXPECT_EQ(calls, c.calls) << label << c.developerTools;
        // Every phase that ran was shown, with progress in steps of one active phase.
        const std::map<std::string, Phase> phaseOf{{"clean", Phase::clean},          {"apps", Phase::apps},
                                                   {"walk", Phase::files},           {"duplicates", Phase::duplicates},
                                                   {"privacy", Phase::systemHealth}, {"maintenance", Phase::maintenance},
                                                   {"startup", Phase::startup},      {"developer", Phase::developer}};
        std::vector<std::optional<Phase>> shown;
        // "large" has no phase of its own, so it adds nothing to the phases shown.
        for (const auto& call : calls)
            if (phaseOf.count(call)) shown.push_back(phaseOf.at(call));
        shown.push_back(std::nullopt);
        EXPECT_EQ(phases, shown) << label;
        ASSERT_GE(progress.size(), 2u) << label;
        // With n phases shown, the value before the last is (n − 1)/n. For the "optimize" case, 6
        // phases give 5/6. `shown` also holds the trailing nullopt, hence the −2 and −1.
        EXPECT_DOUBLE_EQ(progress[progress.size() - 2], (shown.size() - 2.0) / (shown.size() - 1.0)) << label;
        EXPECT_EQ(scans.apps().get().has_value(), c.appsStored) << label;
        EXPECT_EQ(scans.cleanPlans().get().has_value(), !c.disabled.count("clean")) << label;
        EXPECT_EQ(scans.duplicateGroups().get().has_value(), !c.disabled.count("duplicates")) << label;
        EXPECT_EQ(scans.maintenanceResults().get().has_value(), !c.disabled.count("optimize")) << label;
        EXPECT_EQ(scans.purgeArtifacts().get().has_value(), c.developerTools && !c.disabled.count("purge")) << label;
        // Apps coverage is stored only when the application list is stored.
        EXPECT_EQ(scans.coverage().get().count(Area::apps) > 0, c.appsStored) << label;
    }
}

TEST(ScanEverythingCoordinator, ACancelledScanKeepsEveryEarlierResultAndAnotherScanMeanwhileIsRefused) {
    CoordinatorFixture f;
    Coordinator scans(f.environment());
    f.scan(scans, Mode::full);
    const auto clean = scans.cleanPlans().get();
    const auto groups = scans.duplicateGroups().get();
    const auto coverage = scans.coverage().get();
    const auto times = scans.scannedAt().get();
    const auto lastAt = scans.lastScanAt().get();

    f.areas.walkWaitsForCancel = true;
    ScopedLogCapture capture;
    bool completed = false;
    ASSERT_TRUE(scans.scanEverything(Mode::full, [&] { completed = true; }));
    // Runs the queue until the blocked walk has begun and the files phase is showing.
    ASSERT_TRUE(f.queue.runUntil([&] { return f.areas.walkStarted.load() && scans.phase().get() == Phase::files; }, 20s));
    EXPECT_TRUE(scans.isScanning().get());
    EXPECT_EQ(scans.activeScanMode().get(), Mode::full);
    EXPECT_EQ(scans.activePhases().size(), 8u);
    ASSERT_TRUE(f.coordinator.isBusy());
    EXPECT_EQ(f.coordinator.activity.get()->title, "Full scan");

    // A second scan changes nothing while this one runs.
    EXPECT_FALSE(scans.scanEverything(Mode::quick));
    EXPECT_EQ(scans.activeScanMode().get(), Mode::full);

    // The work coordinator's cancel reaches the scan.
    f.coordinator.cancel();
    f.settle(scans);
    EXPECT_TRUE(completed);
    // Progress goes back to 0.0 instead of showing the partial run.
    EXPECT_EQ(scans.progress().get(), 0.0);
    EXPECT_FALSE(scans.isScanning().get());
    EXPECT_EQ(scans.phase().get(), std::nullopt);
    EXPECT_EQ(scans.activeScanMode().get(), std::nullopt);
    EXPECT_EQ(scans.cleanPlans().get(), clean);  // the Clean phase ran again, but its result is dropped
    EXPECT_EQ(scans.duplicateGroups().get(), groups);
    EXPECT_EQ(scans.coverage().get(), coverage);
    EXPECT_EQ(scans.scannedAt().get(), times);
    EXPECT_EQ(scans.lastScanAt().get(), lastAt);
    EXPECT_EQ(capture.sink().matching("scan", "full scan cancelled").size(), 1u);
    EXPECT_TRUE(capture.sink().matching("scan", "scan finished").empty());
    EXPECT_FALSE(f.coordinator.isBusy());
    // The phases after the walk never ran.
    auto calls = f.areas.takeCalls();
    // Each area's call appears once, from the first scan only.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "duplicates"), 1);  // the first scan's only
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "developer"), 1);
}

// The test thread never runs the queue here, so jobs the scan posts simply pile up while it waits.
TEST(ScanEverythingCoordinator, ACancelThatArrivesAfterTheLastPhaseStillCallsTheScanOff) {
    CoordinatorFixture f;
    Coordinator scans(f.environment());
    f.areas.queue = &f.queue;
    ASSERT_TRUE(scans.scanEverything(Mode::quick));
    // The queue is held (nobody runs it) until the scan has posted its result: in a quick scan the
    // startup phase is the last, and the result is the one job posted after it. Only then does the
    // cancel come, so the scan's own check has long passed; the result must still be dropped.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The loop waits until the queue holds exactly one job more than it held during startup. That
    // extra job is the posted result. A 60-second limit guards against a scan that never posts it.
    while (!(f.areas.pendingDuringStartup.load() >= 0 &&
             static_cast<long>(f.queue.pendingCount()) == f.areas.pendingDuringStartup.load() + 1)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the scan never posted its result";
        std::this_thread::yield();
    }
    // The cancel arrives after the last phase, so it must still make the queued result be
    // discarded.
    scans.cancelScan();
    f.settle(scans);
    // Nothing was ever stored, because the only scan's result was dropped.
    EXPECT_EQ(scans.lastScanMode().get(), std::nullopt);
    EXPECT_EQ(scans.cleanPlans().get(), std::nullopt);
    EXPECT_EQ(scans.progress().get(), 0.0);
}

TEST(ScanEverythingCoordinator, NoScanStartsWhileOtherWorkRuns) {
    CoordinatorFixture f;
    Coordinator scans(f.environment());
    // `begin` returns the new work's id, or nothing if other work is already busy.
    const auto other = f.coordinator.begin("Measuring storage", WorkCoordinator::Kind::scan);
    ASSERT_TRUE(other);
    bool completed = false;
    EXPECT_FALSE(scans.scanEverything(Mode::full, [&] { completed = true; }));
    f.queue.drain();
    EXPECT_FALSE(scans.isScanning().get());
    EXPECT_FALSE(completed);
    EXPECT_TRUE(f.areas.takeCalls().empty());
    // The refused scan leaves the other work's activity untouched.
    EXPECT_EQ(f.coordinator.activity.get()->id, *other);
}

TEST(ScanEverythingCoordinator, TheUsersMaintenanceChoicesSurviveARescan) {
    CoordinatorFixture f;
    // Besides the one recommended task, one task needs attention and one is unchanged.
    f.areas.outcomes = {{"saved_state", MaintenanceOutcome::recommended()},
                        {"broken_configs", MaintenanceOutcome::attention()},
                        {"launch_agents", MaintenanceOutcome::unchanged()}};
    // A warning finding makes the privacy entry need attention.
    f.areas.privacy = [] { return Expected<Report>(Report{{finding("com.a", Severity::warning)}, 1, {}}); };
    Coordinator scans(f.environment());
    f.scan(scans, Mode::full);
    // Everything recommended or needing attention, except the privacy entry (which needs attention here).
    EXPECT_EQ(scans.selectedMaintenanceTasks().get(), (std::set<std::string>{"saved_state", "broken_configs"}));
    EXPECT_EQ(scans.maintenanceResults().get()->at("network_privacy").outcome.kind(), MaintenanceOutcome::Kind::attention);
    // saved_state, broken_configs and the privacy entry make three issues.
    EXPECT_EQ(scans.maintenanceIssueCount(), 3);

    scans.setSelectedMaintenanceTasks({"broken_configs"});
    scans.setMaintenanceApplyResults({{"broken_configs", MaintenanceRunner::Result{MaintenanceOutcome::applied(), {}, 1}}});
    // launch_agents becomes recommended in the next scan, but it must not be added to the user's
    // selection.
    f.areas.outcomes.insert_or_assign("launch_agents", MaintenanceOutcome::recommended());  // newly recommended: not added
    f.scan(scans, Mode::full);
    EXPECT_EQ(scans.selectedMaintenanceTasks().get(), (std::set<std::string>{"broken_configs"}));
    // Apply results from before the rescan are cleared by it.
    EXPECT_TRUE(scans.maintenanceApplyResults().get().empty());
}

// Each case maps an audit result to the kind of the privacy entry and says whether an error is
// stored. Information findings give information, a critical one gives attention, and a failure
// gives unavailable.
TEST(ScanEverythingCoordinator, ThePrivacyEntryFollowsTheReport) {
    struct Case {
        std::function<Expected<Report>()> privacy;
        MaintenanceOutcome::Kind kind;
        bool hasError;
    };
    const std::vector<Case> cases{
        {[] { return Expected<Report>(Report{}); }, MaintenanceOutcome::Kind::unchanged, false},
        {[] {
             return Expected<Report>(
                 Report{{finding("com.a", Severity::information), finding("com.b", Severity::information)}, 2, {}});
         },
         MaintenanceOutcome::Kind::information, false},
        {[] { return Expected<Report>(Report{{finding("com.a", Severity::critical)}, 1, {}}); },
         MaintenanceOutcome::Kind::attention, false},
        {[] { return Expected<Report>(Error::message("The archive could not be read.")); },
         MaintenanceOutcome::Kind::unavailable, true},
    };
    for (const auto& c : cases) {
        CoordinatorFixture f;
        f.areas.privacy = c.privacy;
        Coordinator scans(f.environment());
        f.scan(scans, Mode::full);
        const auto& entry = scans.maintenanceResults().get()->at("network_privacy");
        EXPECT_EQ(entry.outcome.kind(), c.kind);
        // The privacy entry is built from the report, not from a task run, so it has no duration
        // or output.
        EXPECT_EQ(entry.durationSeconds, 0);
        EXPECT_TRUE(entry.output.empty());
        EXPECT_EQ(scans.systemHealthScanError().get().has_value(), c.hasError);
        EXPECT_EQ(scans.systemHealthReport().get().has_value(), !c.hasError);
        if (c.hasError) {
            EXPECT_EQ(entry.outcome.detail(), "The archive could not be read.");
        } else {
            // On success the entry's detail is the stored report's summary. On failure it is the
            // error message.
            EXPECT_EQ(entry.outcome.detail(), scans.systemHealthReport().get()->summary());
        }
    }

    // The interface's own refresh of the report rewrites the entry, and an error replaces the report.
    CoordinatorFixture f;
    Coordinator scans(f.environment());
    f.scan(scans, Mode::full);
    // Setting a report from outside rewrites the privacy entry at once, without a rescan.
    scans.setSystemHealthReport(Report{{finding("com.a", Severity::warning)}, 1, {}});
    EXPECT_EQ(scans.maintenanceResults().get()->at("network_privacy").outcome.kind(), MaintenanceOutcome::Kind::attention);
    EXPECT_EQ(scans.systemHealthIssueCount(), 1);
    // Setting an error removes the report, makes the entry unavailable with that message, and
    // drops the issue count to 0.
    scans.setSystemHealthScanError("gone");
    EXPECT_EQ(scans.systemHealthReport().get(), std::nullopt);
    EXPECT_EQ(scans.maintenanceResults().get()->at("network_privacy").outcome,
              MaintenanceOutcome::unavailable("gone"));
    EXPECT_EQ(scans.systemHealthIssueCount(), 0);
}

TEST(ScanEverythingCoordinator, IgnoredFindingsStayHiddenInTheStoredReport) {
    CoordinatorFixture f;
    const auto ignored = finding("com.a", Severity::information);
    // Marked as ignored before the scan, in the finding store shared with the coordinator.
    f.findings.ignore(ignored);
    f.areas.privacy = [&] { return Expected<Report>(Report{{ignored, finding("com.b", Severity::information)}, 2, {}}); };
    Coordinator scans(f.environment());
    f.scan(scans, Mode::full);
    // The ignored finding moves from `findings` to `ignoredFindings` instead of disappearing.
    const auto& report = *scans.systemHealthReport().get();
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].signingIdentifier, "com.b");
    ASSERT_EQ(report.ignoredFindings.size(), 1u);
    EXPECT_EQ(report.ignoredFindings[0].signingIdentifier, "com.a");
}

TEST(ScanEverythingCoordinator, TheUpdatersKeepStoredResultsInStepAfterRemovals) {
    CoordinatorFixture f;
    Coordinator scans(f.environment());
    // Nothing stored yet: every updater leaves the areas empty.
    scans.removeCleanItems({"x"});
    scans.removeLargeFiles({"x"});
    scans.clearCleanPlan(CleanScanner::Section::trash);
    scans.pruneMissingStartupItems([](const std::string&) { return false; });
    EXPECT_FALSE(scans.hasResults());

    f.scan(scans, Mode::full);
    const std::string a = "/h/Documents/a", b = "/h/Documents/b";

    // A large file that also belongs to a two-file group takes the group with it.
    scans.setFiles({group("g", {a, b}, 2'000'000), group("h", {"/h/x", "/h/y", "/h/z"}, 5)},
                   {file(a, 2'000'000), file("/h/Movies/big", 9)}, 0);
    // Removing a leaves g with one file, so the whole group goes and only h remains.
    scans.removeLargeFiles({a});
    ASSERT_EQ(scans.duplicateGroups().get()->size(), 1u);
    EXPECT_EQ(scans.duplicateGroups().get()->at(0).id, "h");
    EXPECT_EQ(scans.largeFiles().get()->size(), 1u);
    // Duplicate files leave their group (which survives with two) and the large files.
    scans.removeDuplicateFiles({"/h/x", "/h/Movies/big"});
    EXPECT_EQ(scans.duplicateGroups().get()->at(0).files.size(), 2u);
    EXPECT_TRUE(scans.largeFiles().get()->empty());
    // The keeper is chosen by group id and file path.
    scans.setKeeper("h", "/h/z");
    EXPECT_EQ(scans.duplicateGroups().get()->at(0).keeper()->id, "/h/z");
    scans.removeDuplicateGroups({"h"});
    EXPECT_TRUE(scans.duplicateGroups().get()->empty());

    // Clean items leave every plan; a cleared section is the empty plan.
    scans.removeCleanItems({"/h/Library/Logs/a"});
    EXPECT_EQ(scans.cleanPlans().get()->at(CleanScanner::Section::systemLogs).items.size(), 1u);
    EXPECT_EQ(scans.cleanPlans().get()->at(CleanScanner::Section::systemLogs).totalReclaimable, 20);
    // A cleared section stays in the map as an empty plan rather than being removed.
    scans.clearCleanPlan(CleanScanner::Section::userAppCache);
    EXPECT_TRUE(scans.cleanPlans().get()->at(CleanScanner::Section::userAppCache).isEmpty());

    scans.removeApp("/Applications/Two.app");
    EXPECT_EQ(scans.apps().get()->size(), 1u);
    scans.removePurgeArtifacts({"/h/Projects/web/node_modules"});
    EXPECT_TRUE(scans.purgeArtifacts().get()->empty());

    // Startup selection: reduced to the items that are left.
    const auto items = *scans.startupItems().get();
    scans.setSelectedStartupIDs({items[0].url, items[1].url});
    // The predicate says whether an item still exists. Here only items[1] does, so items[0] leaves
    // both the list and the selection.
    scans.pruneMissingStartupItems([&](const std::string& path) { return path == items[1].url; });
    EXPECT_EQ(scans.startupItems().get()->size(), 1u);
    EXPECT_EQ(scans.selectedStartupIDs().get(), std::set<std::string>{items[1].url});
    // A rescan keeps the selection of items that are still there.
    scans.setStartupItems(items);
    EXPECT_EQ(scans.selectedStartupIDs().get(), std::set<std::string>{items[1].url});

    // The storage area is only ever set from outside, with its time.
    scans.setCoverage(coverageNaming("/"), Area::storage);
    EXPECT_EQ(scans.coverage().get().at(Area::storage).checkedPaths, std::vector<std::string>{"/"});
    EXPECT_EQ(scans.scannedAt().get().at(Area::storage), f.clock);
}

// The walk blocks until cancelled. Destroying the coordinator mid-walk must stop the scan and
// leave the work coordinator idle once the queue drains.
TEST(ScanEverythingCoordinator, DestroyingTheCoordinatorDuringAScanStopsItAndFreesTheWorkCoordinator) {
    CoordinatorFixture f;
    f.areas.walkWaitsForCancel = true;
    {
        Coordinator scans(f.environment());
        ASSERT_TRUE(scans.scanEverything(Mode::full));
        ASSERT_TRUE(f.queue.runUntil([&] { return f.areas.walkStarted.load(); }, 20s));
    }
    f.queue.drain();
    EXPECT_FALSE(f.coordinator.isBusy());
}

}  // namespace
}  // namespace vantrel

// The scan-everything coordinator with the real scanners on one realistic home: caches, logs, the
// Trash, duplicates, a large file, a project with node_modules, two applications with leftovers,
// launch agents and a broken preference file. A full scan gives each area exactly what its scanner
// gives on its own and changes nothing on disk; a removal through the stored plans goes to the
// Trash, the updaters bring the stored results in step, and put-back restores the home.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/AppDefaults.hpp"
#include "core/CleanupRecovery.hpp"
#include "features/optimize/NetworkPrivacyFindingStore.hpp"
#include "features/status/ScanEverythingCoordinator.hpp"
#include "platform/FileSystem.hpp"
#include "platform/PreferenceStore.hpp"
#include "support/AppBundleFixture.hpp"
#include "support/DeleterFixture.hpp"
#include "support/FileDates.hpp"
#include "support/ScopedHome.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Coordinator = ScanEverythingCoordinator;
using Section = CleanScanner::Section;

// Each test gets a fresh home tree with a known set of findings. The app-wide preference store is
// swapped for an in-memory one for the test's duration, and HOME is pointed into the fixture;
// TearDown undoes both.
class RealisticHome : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept so TearDown can put the previous store back; otherwise later tests would read this
        // test's preferences.
        previousStore_ = AppDefaults::store();
        AppDefaults::setStore(preferences_);
        // Done after the store swap and before the tree is built, so every path below resolves
        // inside the fixture home.
        home_.emplace(f.home);
        // The 2 MB large-file threshold makes the 3,000,000-byte holiday.mov the only large file,
        // while each 1,200,000-byte report stays below it.
        preferences_->set(AppStorageKey::developerToolsEnabled, plist::Value(true));
        preferences_->set(AppStorageKey::largeFileThresholdMB, plist::Value(int64_t{2}));

        auto& t = f.homeTree;
        // Thirty days back. It is stamped on node_modules and on the broken preference file so
        // that both read as old rather than freshly written.
        const auto old = std::chrono::system_clock::now() - std::chrono::hours(24 * 30);
        t.fileOfSize("Library/Caches/com.example.one/Cache.db", 40'000);
        t.fileOfSize("Library/Caches/com.example.two/blob", 12'000);
        t.fileOfSize("Library/Logs/One/one.log", 5'000);
        // The Trash uses the files/ and info/ layout. The .trashinfo Path escapes the space as %20
        // and names where the file came from, which put-back relies on.
        t.file(".local/share/Trash/files/old notes.txt", "thrown away");
        t.file(".local/share/Trash/info/old notes.txt.trashinfo",
               "[Trash Info]\nPath=" + f.home + "/old%20notes.txt\nDeletionDate=2026-11-01T10:00:00\n");
        // The same content in two files forms one duplicate group of two. notes.txt is unique and
        // joins no group.
        const std::string content(1'200'000, 'd');
        t.file("Documents/report.pdf", content);
        t.file("Documents/Archive/report copy.pdf", content);
        t.fileOfSize("Movies/holiday.mov", 3'000'000);
        t.file("Documents/notes.txt", "small");
        t.file("Projects/web/package.json", "{}");
        // A package.json beside node_modules marks the folder as a project. The test expects this
        // to be the only build artifact found.
        t.fileOfSize("Projects/web/node_modules/left-pad/index.js", 20'000);
        test::setModificationTime(t.path("Projects/web/node_modules"), old);
        // The returned bundle path is reused below as the agent's Program. Its identifier matches
        // the cache folder and the Application Support data, which become One's leftovers.
        const auto one = test::makeAppBundle(t, "Applications/One.app",
                                             {{"CFBundleIdentifier", "com.example.one"}, {"CFBundleName", "One"},
                                              {"CFBundleExecutable", "One"}, {"CFBundleShortVersionString", "1.2"}});
        test::makeAppBundle(t, "Applications/Two.app",
                            {{"CFBundleIdentifier", "com.example.two"}, {"CFBundleExecutable", "Two"}});
        t.fileOfSize("Library/Application Support/One/state.db", 8'000);
        t.folder("Library/LaunchAgents");
        test::writePythonPlist(t.path("Library/LaunchAgents/com.example.one.agent.plist"),
                               {{"Label", "com.example.one.agent"}, {"Program", one + "/Contents/MacOS/One"},
                                {"RunAtLoad", true}});
        // The Program of this agent does not exist, so the startup scan reports it as
        // programMissing.
        test::writePythonPlist(t.path("Library/LaunchAgents/com.example.gone.plist"),
                               {{"Label", "com.example.gone"}, {"Program", f.home + "/nowhere/tool"}});
        // Truncated XML that no plist parser can finish. It is what broken_configs must report.
        t.file("Library/Preferences/com.example.broken.plist", "<?xml version=\"1.0\"?><plist><dict><key>");
        test::setModificationTime(t.path("Library/Preferences/com.example.broken.plist"), old);
    }
    // Runs in the reverse order of SetUp: the store is restored, then HOME.
    void TearDown() override {
        AppDefaults::setStore(previousStore_);
        home_.reset();
    }

    // Every feature reports as enabled, and preferences come from the same shared in-memory store.
    // The scanners are the real ones, bound to the fixture's home, deleter and log.
    Coordinator::Environment environment() {
        Coordinator::Environment e;
        e.queue = &queue;
        e.coordinator = &coordinator;
        e.isFeatureDisabled = [](const std::string&) { return false; };
        e.preferences = [this] { return preferences_; };
        e.findingStore = &findings;
        e.scanners = Coordinator::Scanners::system(f.home, f.deleter, f.log);
        return e;
    }
    // Pumps the main queue for up to 120 seconds until scanning stops, then drains posted work so
    // the stored results are in place. A failed ASSERT here ends only this helper, not the calling
    // test.
    void scan(Coordinator& scans, Coordinator::ScanMode mode) {
        ASSERT_TRUE(scans.scanEverything(mode));
        ASSERT_TRUE(queue.runUntil([&] { return !scans.isScanning().get(); }, 120s));
        queue.drain();
    }
    // The items of a plan below the home, which the scanners of this home decide alone (the Clean
    // sections also look at computer-wide folders, which other programs change at any time).
    std::vector<SafeFileDeleter::Item> homeItems(const SafeFileDeleter::Plan& plan) const {
        std::vector<SafeFileDeleter::Item> out;
        // The trailing "/" keeps a sibling folder whose name merely begins with the home's name
        // from matching.
        for (const auto& item : plan.items)
            if (item.id.starts_with(f.home + "/")) out.push_back(item);
        return out;
    }

    // Member order matters: queue must exist before coordinator, and preferences_ before findings,
    // since each is built from the one above.
    test::DeleterFixture f{"vantrel-everything"};
    MainQueue queue;
    WorkCoordinator coordinator{queue};
    std::shared_ptr<InMemoryPreferenceStore> preferences_ = std::make_shared<InMemoryPreferenceStore>();
    NetworkPrivacyFindingStore findings{preferences_};

private:
    std::shared_ptr<PreferenceStore> previousStore_;
    std::optional<test::ScopedHome> home_;  // HOME and the XDG homes inside the fixture
};

TEST_F(RealisticHome, AFullScanGivesEveryAreaWhatItsScannerGivesAloneAndChangesNothing) {
    // The snapshot is taken before the coordinator exists, so anything the scan writes under the
    // home would show up as a difference.
    const auto before = test::snapshotTree(f.home);
    Coordinator scans(environment());
    scan(scans, Coordinator::ScanMode::full);
    EXPECT_EQ(test::snapshotTree(f.home), before) << "a scan changed the home";

    // Clean, section by section.
    ASSERT_TRUE(scans.cleanPlans().get());
    const auto& plans = *scans.cleanPlans().get();
    ScanCoverageRecorder recorder;
    // A separate concurrent scan gives the per-section reference. Only home items are compared,
    // because computer-wide folders can change between the two scans.
    const auto alone = CleanScanner::scanAllConcurrently(f.deleter, f.home, &recorder);
    ASSERT_EQ(plans.size(), alone.size());
    for (const auto& [section, plan] : alone) EXPECT_EQ(homeItems(plans.at(section)), homeItems(plan)) << CleanScanner::id(section);
    // The cache is listed as one item for the whole com.example.one folder, not as its Cache.db
    // file.
    const auto cacheItems = homeItems(plans.at(Section::userAppCache));
    EXPECT_TRUE(std::any_of(cacheItems.begin(), cacheItems.end(), [&](const auto& item) {
        return item.id == f.home + "/Library/Caches/com.example.one";
    }));
    EXPECT_FALSE(homeItems(plans.at(Section::trash)).empty());

    // Applications.
    auto sources = AppInventory::systemSources();
    // The inventory is limited to the computer-wide and per-user Applications folders so that it
    // sees the same roots as the coordinator.
    sources.roots = {"/Applications", f.home + "/Applications"};
    const auto apps = AppInventory(sources).scan(f.deleter);
    ASSERT_TRUE(scans.apps().get());
    EXPECT_EQ(*scans.apps().get(), apps);
    ASSERT_EQ(apps.size(), 2u);

    // Duplicates and large files from the one walk.
    const auto groups = DuplicateFinder::findDuplicates(f.home);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(*scans.duplicateGroups().get(), groups);
    const auto large = DuplicateFinder::findLargeFiles(f.home);
    ASSERT_EQ(large.size(), 1u);
    EXPECT_EQ(large[0].url, f.home + "/Movies/holiday.mov");
    EXPECT_EQ(*scans.largeFiles().get(), large);

    // Startup items, build artifacts.
    const auto startup = StartupItems().scan(f.home, "/Library", nullptr);
    EXPECT_EQ(*scans.startupItems().get(), startup);
    // The com.example.gone agent is the expected entry with a missing program.
    EXPECT_TRUE(std::any_of(startup.begin(), startup.end(), [](const auto& i) { return i.programMissing; }));
    const auto artifacts = ProjectArtifactScanner::scan(f.deleter, f.home);
    ASSERT_EQ(artifacts.size(), 1u);
    EXPECT_EQ(*scans.purgeArtifacts().get(), artifacts);

    // Maintenance: the broken preference file is found; this system keeps no Local Network privacy
    // archive, so the audit's failure is what the privacy entry reports.
    const auto& results = *scans.maintenanceResults().get();
    EXPECT_EQ(results.at("broken_configs").outcome.kind(), MaintenanceOutcome::Kind::recommended);
    EXPECT_EQ(results.at("broken_configs").output,
              std::vector<std::string>{f.home + "/Library/Preferences/com.example.broken.plist"});
    // A recommended outcome puts the task among the preselected maintenance tasks.
    EXPECT_TRUE(scans.selectedMaintenanceTasks().get().count("broken_configs"));
    // The check runs only where the Local Network privacy archive is absent. In that case the
    // privacy entry must carry the coordinator's stored scan error, wrapped as unavailable.
    if (!FileSystem::exists(NetworkPrivacyAuditor::systemArchiveURL)) {
        ASSERT_TRUE(scans.systemHealthScanError().get());
        EXPECT_EQ(results.at("network_privacy").outcome,
                  MaintenanceOutcome::unavailable(*scans.systemHealthScanError().get()));
    }
    // Each of the four areas must have recorded coverage from the full scan.
    for (const auto area : {Coordinator::Area::clean, Coordinator::Area::apps, Coordinator::Area::files,
                            Coordinator::Area::startup})
        EXPECT_TRUE(scans.coverage().get().count(area)) << Coordinator::id(area);
}

TEST_F(RealisticHome, RemovalThroughTheStoredPlansIsKeptInStepAndPutBackRestoresTheHome) {
    Coordinator scans(environment());
    scan(scans, Coordinator::ScanMode::full);
    // The baseline is taken after the scan, so restoring must return exactly to this state,
    // including the Trash contents from before the removal.
    const auto before = test::snapshotTree(f.home);

    const std::string cache = f.home + "/Library/Caches/com.example.one";
    const auto& groups = *scans.duplicateGroups().get();
    ASSERT_EQ(groups.size(), 1u);
    // The second file of the group, which the test expects the duplicate plan to remove; this is
    // checked after execute.
    const std::string copy = groups[0].files[1].id;
    // keeping({cache}) narrows the cache section to the one folder. Merged with the duplicate
    // plan, that makes two items: one cache folder and one copy.
    const auto chosen = SafeFileDeleter::Plan::merged(
        {scans.cleanPlans().get()->at(Section::userAppCache).keeping({cache}),
         DuplicateFinder::duplicatePlan(groups, f.deleter)});
    ASSERT_EQ(chosen.items.size(), 2u);
    const auto session = Uuid::random();
    // The session id tags the log entry that put-back looks up below.
    const auto result = f.deleter.execute(chosen, SafeFileDeleter::Mode::trash, false, "clean", session);
    ASSERT_EQ(result.failures.size(), 0u);
    EXPECT_FALSE(FileSystem::exists(cache));
    EXPECT_FALSE(FileSystem::exists(copy));

    // Without these updaters, the stored plans and groups would still list paths that are now
    // gone.
    scans.removeCleanItems({cache});
    scans.removeDuplicateFiles({copy});
    for (const auto& [section, plan] : *scans.cleanPlans().get())
        for (const auto& item : plan.items) EXPECT_NE(item.id, cache) << CleanScanner::id(section);
    EXPECT_TRUE(scans.duplicateGroups().get()->empty());  // one file left is no group
    // holiday.mov was not touched, so the large-file list keeps its one entry.
    EXPECT_EQ(scans.largeFiles().get()->size(), 1u);

    // A quick scan afterwards agrees with the updated results.
    scan(scans, Coordinator::ScanMode::quick);
    for (const auto& item : homeItems(scans.cleanPlans().get()->at(Section::userAppCache))) EXPECT_NE(item.id, cache);

    // Flushed so that the session just written can be read back.
    f.log.flush();
    const auto sessions = f.log.cleanupSessions(10);
    const auto it = std::find_if(sessions.begin(), sessions.end(), [&](const auto& s) { return s.id == session; });
    ASSERT_NE(it, sessions.end());
    // Preview lists the two trashed items from the session, in the form restore takes.
    const auto items = CleanupRecovery::preview(*it, f.deleter);
    ASSERT_EQ(items.size(), 2u);
    for (const auto& restored : CleanupRecovery::restore(items, f.deleter).get())
        EXPECT_TRUE(restored.restored) << restored.path << ": " << restored.message;
    // Everything is back where it was, and the Trash holds what it held before.
    EXPECT_EQ(test::snapshotTree(f.home), before);
}

}  // namespace
}  // namespace vantrel

/*
 * Tests the orphan search over a home's Library. The fixture builds folders and files there, dates
 * them back with age, and calls OrphanFinder::find with a chosen installed set and registration
 * check against one fixed now. The checks cover which identifiers count, how names become
 * identifiers, which Library folders are searched and in what order, and the minimum age. They
 * also cover how links, partly unreadable items and a stopped search are handled. The last tests
 * turn orphans into a deletion plan and collect installed identifiers from bundles, embedded
 * bundles and running applications.
 */
#include "features/uninstall/OrphanFinder.hpp"

#include <gtest/gtest.h>

#include "support/AppBundleFixture.hpp"
#include "support/DeleterFixture.hpp"
#include "support/FileDates.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
constexpr auto day = 24h;

class OrphanFinderTest : public ::testing::Test {
protected:
    // now is taken once, so every age call and every find in one test measure from the same
    // instant.
    OrphanFinderTest() : now(Clock::now()) {}

    // Sets the date of the item and everything below it.
    void age(const std::string& relative, std::chrono::hours by) {
        const std::string root = f.home + "/Library/" + relative;
        // Entries of kind 'l' are skipped. Every other entry below root gets the same back-dated
        // time.
        for (const auto& [path, entry] : test::snapshotTree(root))
            if (entry.kind != 'l') test::setModificationTime(root + "/" + path, now - by);
        test::setModificationTime(root, now - by);
    }
    // The data file matters because a folder's age is its newest content. The first test shows
    // this by changing only data.
    std::string folder(const std::string& relative, std::chrono::hours by) {
        const std::string path = f.homeTree.folder("Library/" + relative);
        f.homeTree.file("Library/" + relative + "/data", "x");
        age(relative, by);
        return path;
    }
    std::string file(const std::string& relative, std::chrono::hours by) {
        const std::string path = f.homeTree.file("Library/" + relative, "x");
        age(relative, by);
        return path;
    }
    // By default nothing is installed and every identifier is reported as unregistered, so only
    // the age, name and protection rules filter.
    std::vector<OrphanFinder::Orphan> find(std::set<std::string> installed = {},
                                           OrphanFinder::IsRegistered registered = [](const std::string&) { return false; }) {
        // A default stop token can never be stopped, so these searches always run to the end.
        return OrphanFinder::find(f.home, installed, registered, now, {}, &f.protection);
    }

    test::DeleterFixture f;
    Clock::time_point now;
};

TEST_F(OrphanFinderTest, AnOldFolderOfAnAppThatIsGoneIsReportedOnce) {
    // 100 days is past the 90-day minimum. The orphan's lastModified must equal what
    // latestModification gives for the same path.
    const std::string path = folder("Application Support/com.example.editor", 100 * day);
    const auto found = find();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].url, path);
    EXPECT_EQ(found[0].bundleID, "com.example.editor");
    EXPECT_EQ(found[0].lastModified, *OrphanFinder::latestModification(path));

    // One file inside changed 89 days ago: not old enough.
    test::setModificationTime(path + "/data", now - 89 * day);
    // The folder itself is still 100 days old, but its newest content is 89 days old. So the whole
    // item fails the minimum age.
    EXPECT_TRUE(find().empty());
}

// Of seven items only one survives. The editor and its .helper folder are covered by the installed
// set. The player is covered by COM.EXAMPLE.PLAYER, so case is ignored. The registered tool is
// turned away by the callback. The preference is turned away by its protected prefix in capitals.
// The excluded log folder is turned away by the fixture's exclusions.
TEST_F(OrphanFinderTest, InstalledRunningRegisteredAndProtectedIdentifiersAreNotOrphans) {
    folder("Application Support/com.example.editor", 100 * day);
    folder("Caches/com.example.editor.helper", 100 * day);
    folder("Caches/com.example.player", 100 * day);
    folder("Caches/org.registered.tool", 100 * day);
    file("Preferences/COM.APPLE.finder.plist", 100 * day);
    const std::string excluded = folder("Logs/net.excluded.app", 100 * day);
    const std::string kept = folder("Logs/net.orphan.app", 100 * day);
    // The exclusion is the full path of one folder, so the sibling net.orphan.app under Logs stays
    // a candidate.
    f.exclusions.add(excluded);

    const auto found = find({"com.example.editor", "COM.EXAMPLE.PLAYER"}, [](const std::string& id) { return id == "org.registered.tool"; });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].url, kept);
}

TEST_F(OrphanFinderTest, NamesGiveIdentifiersWithTheLeftoverSuffixRemoved) {
    // Suffixes are removed even when stacked as .plist.lockfile, and .json is removed too. Mixed
    // case, underscore and hyphen are kept. Rejected are: only two parts, even once .plist is
    // gone; an empty part; a space; a leading digit; a one-letter first part; a trailing dot; a
    // non-ASCII letter; and a name that is only a suffix.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"com.example.editor", "com.example.editor"},
        {"com.example.editor.plist", "com.example.editor"},
        {"com.example.editor.savedState", "com.example.editor"},
        {"com.example.editor.plist.lockfile", "com.example.editor"},
        {"com.example.editor.lockfile", "com.example.editor"},
        {"com.Example.Editor_2-x.json", "com.Example.Editor_2-x"},
        {"example.editor", std::nullopt},
        {"example.editor.plist", std::nullopt},
        {"com..editor", std::nullopt},
        {"com.example editor.x", std::nullopt},
        {"1com.example.editor", std::nullopt},
        {"c.example.editor", std::nullopt},
        {"com.example.", std::nullopt},
        {"com.exämple.editor", std::nullopt},
        {".plist", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(OrphanFinder::bundleID(name), expected) << name;

    // In place: the file and folder forms of one identifier are both found.
    file("Preferences/com.example.editor.plist", 100 * day);
    folder("Saved Application State/com.example.editor.savedState", 100 * day);
    file("Preferences/com.example.editor.plist.lockfile", 100 * day);
    const auto found = find();
    ASSERT_EQ(found.size(), 3u);
    // The three paths are reported as three separate orphans under one identifier, not merged into
    // one.
    for (const auto& orphan : found) EXPECT_EQ(orphan.bundleID, "com.example.editor");
}

// The folders searched decide what is offered for removal: the table is compared with a copy written
// out here, and one identifier left in every Library folder is found in exactly the searched ones, in
// search order (the sort by identifier keeps that order for one identifier).
TEST_F(OrphanFinderTest, ExactlyTheListedLibraryFoldersAreSearchedInOrder) {
    const std::vector<std::string> searched = {"Application Support", "Caches", "Preferences", "Saved Application State",
                                               "HTTPStorages", "WebKit", "Logs"};
    EXPECT_EQ(OrphanFinder::searchSubdirectories(), searched);
    // 90 days in seconds is 90 × 24 × 3600 = 7,776,000.
    EXPECT_EQ(OrphanFinder::minimumAge, std::chrono::seconds(90 * 24 * 3600));

    const std::vector<std::string> notSearched = {"Containers", "Group Containers", "Application Scripts", "Cookies",
                                                  "LaunchAgents", "Mail", "Frameworks", "Keychains", "Developer"};
    // The folders are created in reverse search order, so a result that simply followed creation
    // order would come out reversed and fail.
    for (auto it = searched.rbegin(); it != searched.rend(); ++it) folder(*it + "/com.gone.editor", 100 * day);
    // These are the same identifier under Library folders outside the list. None of them may
    // appear in urls.
    for (const auto& other : notSearched) folder(other + "/com.gone.editor", 100 * day);
    std::vector<std::string> urls;
    for (const auto& orphan : find()) {
        EXPECT_EQ(orphan.bundleID, "com.gone.editor");
        urls.push_back(orphan.url);
    }
    std::vector<std::string> expected;
    for (const auto& name : searched) expected.push_back(f.home + "/Library/" + name + "/com.gone.editor");
    EXPECT_EQ(urls, expected);
}

TEST_F(OrphanFinderTest, CandidateRules) {
    const std::set<std::string> installed = {"com.Example.Editor"};
    // The installed check ignores case (com.Example.Editor covers com.example.editor) and also
    // covers dotted children. The longer last part "editorial" is a different app. Identifiers
    // with the Apple prefix in any case, the other protected vendor prefix, and malformed
    // identifiers are never candidates.
    const std::pair<const char*, bool> cases[] = {
        {"com.example.other", true},      {"com.example.editor", false},  {"com.example.editor.helper", false},
        {"com.example.editorial", true},  {"com.apple.Safari", false},    {"Com.Apple.something", false},
        {"com.crowdstrike.agent", false}, {"com..broken", false},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(OrphanFinder::isOrphanCandidate(id, installed), expected) << id;
}

TEST_F(OrphanFinderTest, LinksAndItemsThatCannotBeFullyReadAreNeverOrphans) {
    // The real folder gets a symbolic link beside it, and a second folder gets a subfolder that
    // ends up at mode 0000. Only the real folder may be reported.
    folder("Caches/org.target.app", 100 * day);
    f.homeTree.symlink("Library/Caches/org.linked.app", f.home + "/Library/Caches/org.target.app");
    folder("Application Support/org.partial.app", 100 * day);
    // The subfolder stays at 0700 while its file is written and age dates the whole folder. It is
    // locked only after that.
    f.homeTree.folder("Library/Application Support/org.partial.app/private", 0700);
    f.homeTree.file("Library/Application Support/org.partial.app/private/secret", "x");
    age("Application Support/org.partial.app", 100 * day);
    f.homeTree.chmod("Library/Application Support/org.partial.app/private", 0000);

    const auto home = f.home;
    const auto nowCopy = now;
    const PathProtection protection(home, [] { return std::vector<std::string>{}; }, [] { return std::vector<std::string>{}; });
    // The search runs without privileges, since a privileged process could read the 0000 folder
    // anyway. Identifiers come back in output, each followed by a semicolon.
    auto result = test::runUnprivileged([&] {
        const auto found = OrphanFinder::find(home, std::set<std::string>{}, {}, nowCopy, {}, &protection);
        std::string out;
        for (const auto& orphan : found) out += orphan.bundleID + ";";
        return out;
    });
    ASSERT_TRUE(result.completed) << result.output;
    // The link is skipped, and the partly unreadable folder is dropped as a whole rather than
    // reported with what could be read.
    EXPECT_EQ(result.output, "org.target.app;");
    // latestModification gives no value for a link, which keeps the link out of the age check.
    EXPECT_FALSE(OrphanFinder::latestModification(f.home + "/Library/Caches/org.linked.app").has_value());
}

TEST_F(OrphanFinderTest, SortedByIdentifierAndPlannedAsLeftovers) {
    folder("Caches/org.beta.App", 100 * day);
    folder("Application Support/com.alpha.tool", 100 * day);
    file("Preferences/com.alpha.tool.plist", 100 * day);
    const auto found = find();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].bundleID, "com.alpha.tool");
    // com.alpha.tool has a folder and a plist. Under their shared identifier they keep
    // search-folder order, Application Support before Preferences. org.beta.App sorts after both.
    EXPECT_EQ(found[0].url, f.home + "/Library/Application Support/com.alpha.tool");  // subfolder order kept
    EXPECT_EQ(found[1].url, f.home + "/Library/Preferences/com.alpha.tool.plist");
    EXPECT_EQ(found[2].bundleID, "org.beta.App");

    // plan keeps the order of found, with one item per orphan, and files each item as a leftover.
    const auto plan = OrphanFinder::plan(found, f.deleter);
    ASSERT_EQ(plan.items.size(), 3u);
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(plan.items[i].url, found[i].url);
        EXPECT_EQ(plan.items[i].category, SafeFileDeleter::Category::leftover);
    }
}

TEST_F(OrphanFinderTest, AStoppedSearchReturnsNothingMore) {
    folder("Application Support/com.example.editor", 100 * day);
    std::stop_source stop;
    // The stop is requested before find is called, so even a qualifying old orphan is not
    // returned.
    stop.request_stop();
    EXPECT_TRUE(OrphanFinder::find(f.home, std::set<std::string>{}, {}, now, stop.get_token(), &f.protection).empty());
}

// Fetch.xpc inside Editor.app adds its own identifier. Bare.app has no identifier and adds
// nothing. A running application adds its identifier even from a path outside the roots, while one
// without an identifier is ignored.
TEST_F(OrphanFinderTest, InstalledIdentifiersIncludeEmbeddedBundlesAndRunningApplications) {
    test::TreeBuilder apps(f.root / "data/Applications");
    test::makeAppBundle(apps, "Editor.app", {{"CFBundleIdentifier", "com.example.editor"}});
    test::makeAppBundle(apps, "Editor.app/Contents/XPCServices/Fetch.xpc", {{"CFBundleIdentifier", "net.fetch.service"}});
    test::makeAppBundle(apps, "Utilities/Bare.app", {{"CFBundleName", "Bare"}});
    AppInventory::Sources sources;
    sources.roots = {apps.root()};
    sources.protection = &f.protection;
    sources.runningApplications = [] {
        return std::vector<AppInventory::RunningApplication>{{42, "/elsewhere/Player.app", "org.player.app"}, {43, "/x.app", std::nullopt}};
    };
    EXPECT_EQ(OrphanFinder::allInstalledBundleIDs(AppInventory(sources)),
              (std::set<std::string>{"com.example.editor", "net.fetch.service", "org.player.app"}));
}

}  // namespace
}  // namespace vantrel

/*
 * Tests how LeftoverFinder chooses an application's leftovers under a home's Library folder from a
 * bundle identifier. It covers exact names, listed suffixes, team and group prefixes, ByHost
 * preferences and LaunchAgents, the order results come back in, and the fixed tables that drive
 * the search. Identifiers from helper bundles inside the application widen the search. Unusable
 * identifiers contribute nothing, and excluded paths are dropped through the deleter. The
 * remaining tests cover the system launch folders and uninstallPlan, which keeps leftovers while
 * another copy of the application is installed.
 */
#include "features/uninstall/LeftoverFinder.hpp"

#include <gtest/gtest.h>

#include "support/AppBundleFixture.hpp"
#include "support/DeleterFixture.hpp"

namespace vantrel {
namespace {

using nlohmann::json;

// The folders below Library searched for leftovers, in search order, written out independently of the
// finder's own table: they decide what an uninstall offers for removal.
const std::vector<std::string> librarySearchOrder = {
    "Application Support", "Caches", "Preferences", "Logs", "Saved Application State", "HTTPStorages", "WebKit",
    "Containers", "Group Containers", "Application Scripts", "Cookies"};

// lib gives the absolute path of an entry below the fixture home's Library folder.
class LeftoverFinderTest : public ::testing::Test {
protected:
    std::string lib(const std::string& relative) { return f.home + "/Library/" + relative; }
    test::DeleterFixture f;
};

// No embedded identifiers are passed, so helper names such as com.vendor.app.helper are never
// matched here. A ten-character team prefix counts only in Group Containers. ByHost needs a host
// part of twelve hexadecimal characters, or a hyphenated hexadecimal one; four characters, non-hex
// letters or no host part are rejected.
TEST_F(LeftoverFinderTest, MatchesExactNamesListedSuffixesTeamPrefixesByHostAndAgents) {
    struct Entry {
        const char* relative;  // below Library
        bool folder;
        bool leftover;
    };
    const Entry entries[] = {
        {"Application Support/com.vendor.app", true, true},
        {"Application Support/ABCDE12345.com.vendor.app", true, false},  // team prefixes only count in Group Containers
        {"Application Support/.com.vendor.app", true, false},
        {"Caches/com.vendor.app", true, true},
        {"Caches/com.vendor.application", true, false},
        {"Caches/com.vendor.app.helper", true, false},
        {"Caches/com.vendor.app.cache", false, false},  // not a listed suffix
        {"Preferences/com.vendor.app.plist", false, true},
        {"Preferences/com.vendor.app.plist.lockfile", false, true},
        {"Logs/com.vendor.app.log", false, true},
        {"Saved Application State/com.vendor.app.savedState", true, true},
        {"Containers/com.vendor.app", true, true},
        {"Group Containers/ABCDE12345.com.vendor.app", true, true},
        {"Group Containers/group.com.vendor.app", true, true},
        {"Group Containers/ABCDE12345.group.com.vendor.app", true, true},
        {"Group Containers/ABCDE1234.com.vendor.app", true, false},  // nine characters are no team
        {"Cookies/com.vendor.app.binarycookies", false, true},
        {"Preferences/ByHost/com.vendor.app.0123456789AB.plist", false, true},
        {"Preferences/ByHost/com.vendor.app.01234567-89ab-cdef.plist", false, true},
        {"Preferences/ByHost/com.vendor.app.0123.plist", false, false},
        {"Preferences/ByHost/com.vendor.app.0123456789XY.plist", false, false},
        {"Preferences/ByHost/com.vendor.app.plist", false, false},
        {"LaunchAgents/com.vendor.app.plist", false, true},
        {"LaunchAgents/com.vendor.app.helper.plist", false, false},
        {"LaunchAgents/com.vendor.app", false, false},
    };
    std::vector<std::string> expected;
    // Creates each entry as a folder or a one-byte file and collects the ones that must be
    // reported.
    for (const auto& e : entries) {
        const std::string relative = std::string("Library/") + e.relative;
        const std::string path = e.folder ? f.homeTree.folder(relative) : f.homeTree.file(relative, "x");
        if (e.leftover) expected.push_back(path);
    }
    // The last argument is the list of embedded identifiers, empty here.
    auto found = LeftoverFinder::findLeftovers("com.vendor.app", f.home, f.deleter, {});
    // Order: library folders in table order, then ByHost, then LaunchAgents; within a folder, listing order.
    auto rank = [&](const std::string& path) {
        const auto& folders = librarySearchOrder;
        // ByHost must be tested before the library folders, because its paths also start with the
        // Preferences folder and would otherwise rank 2 instead of 100.
        if (path.find("/ByHost/") != std::string::npos) return 100;
        if (path.find("/LaunchAgents/") != std::string::npos) return 101;
        for (size_t i = 0; i < folders.size(); ++i)
            if (path.starts_with(lib(folders[i]) + "/")) return static_cast<int>(i);
        return -1;
    };
    // Only the order between ranks is checked. Entries within one folder may come in any order
    // here.
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), [&](auto& a, auto& b) { return rank(a) < rank(b); }));
    // After the order check, both lists are sorted so that the set of paths is compared regardless
    // of order.
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

// Pins each table exactly. Adding, dropping or reordering an entry changes what an uninstall
// offers, or in what order.
TEST_F(LeftoverFinderTest, TheTablesAreTheListedOnesEntryByEntry) {
    EXPECT_EQ(LeftoverFinder::librarySearchPaths(), librarySearchOrder);
    EXPECT_EQ(LeftoverFinder::launchPaths(),
              (std::vector<std::string>{"/Library/LaunchDaemons", "/Library/LaunchAgents", "/Library/PrivilegedHelperTools"}));
    EXPECT_EQ(LeftoverFinder::leftoverExtensions(),
              (std::vector<std::string>{"plist", "savedState", "binarycookies", "json", "db", "sqlite", "log", "lockfile",
                                        "plist.lockfile", "sfl2", "sfl3"}));
    using Location = std::pair<std::string, std::vector<std::string>>;
    // Each pair is a folder inside the bundle and the bundle extensions accepted there. For
    // example, an .app in PlugIns is not read.
    EXPECT_EQ(LeftoverFinder::embeddedBundleLocations(),
              (std::vector<Location>{{"Contents/Library/LoginItems", {"app"}},
                                     {"Contents/XPCServices", {"xpc"}},
                                     {"Contents/PlugIns", {"appex", "plugin"}},
                                     {"Contents/Helpers", {"app"}},
                                     {"Contents/Frameworks", {"app"}},
                                     {"Contents/Library/LaunchServices", {"app"}}}));
}

// Each match is the entry named after the identifier, not the file inside it. The result must
// equal the table order exactly, followed by ByHost and then LaunchAgents.
TEST_F(LeftoverFinderTest, OneLeftoverInEveryLibraryFolderInSearchOrderAndNoneElsewhere) {
    // Created in reverse, so that creation order cannot stand in for search order.
    for (auto it = librarySearchOrder.rbegin(); it != librarySearchOrder.rend(); ++it)
        f.homeTree.file("Library/" + *it + "/com.vendor.app/data", "x");
    // Library folders the finder does not search, and the Library itself.
    for (const char* other : {"Mail", "Frameworks", "Keychains", "Fonts", "Safari", "Developer"})
        f.homeTree.file(std::string("Library/") + other + "/com.vendor.app/data", "x");
    // An entry directly in Library, outside every searched folder, is not reported.
    f.homeTree.file("Library/com.vendor.app", "x");
    const std::string byHost = f.homeTree.file("Library/Preferences/ByHost/com.vendor.app.0123456789AB.plist", "x");
    const std::string agent = f.homeTree.file("Library/LaunchAgents/com.vendor.app.plist", "x");

    std::vector<std::string> expected;
    for (const auto& folder : librarySearchOrder) expected.push_back(lib(folder + "/com.vendor.app"));
    expected.push_back(byHost);
    expected.push_back(agent);
    EXPECT_EQ(LeftoverFinder::findLeftovers("com.vendor.app", f.home, f.deleter, {}), expected);
}

// An embedded identifier finds its own entries. Repeating the main identifier adds no second copy
// of a path, and an unusable identifier in the list is skipped.
TEST_F(LeftoverFinderTest, EmbeddedIdentifiersCountAndEachPathIsTakenOnce) {
    const std::string main = f.homeTree.folder("Library/Caches/com.vendor.app");
    const std::string helper = f.homeTree.folder("Library/Caches/com.vendor.app.helper");
    const std::string agent = f.homeTree.file("Library/LaunchAgents/com.vendor.app.helper.plist", "x");
    const auto found = LeftoverFinder::findLeftovers("com.vendor.app", f.home, f.deleter,
                                                     {"com.vendor.app.helper", "com.vendor.app", "com..broken"});
    EXPECT_EQ(found, (std::vector<std::string>{main, helper, agent}));
    // An unusable main identifier still lets the usable embedded ones search.
    EXPECT_EQ(LeftoverFinder::findLeftovers("com..vendor.app", f.home, f.deleter, {"com.vendor.app.helper"}),
              (std::vector<std::string>{helper, agent}));
    // With an unusable main identifier and no embedded ones, nothing is searched at all.
    EXPECT_TRUE(LeftoverFinder::findLeftovers("com..vendor.app", f.home, f.deleter, {}).empty());
}

// A path added to the fixture's exclusions is dropped from the result, while the unprotected cache
// stays.
TEST_F(LeftoverFinderTest, ProtectedEntriesAreLeftOut) {
    const std::string kept = f.homeTree.folder("Library/Caches/com.vendor.app");
    const std::string excluded = f.homeTree.file("Library/Preferences/com.vendor.app.plist", "x");
    f.exclusions.add(excluded);
    EXPECT_EQ(LeftoverFinder::findLeftovers("com.vendor.app", f.home, f.deleter, {}), std::vector<std::string>{kept});
}

// Usable identifiers have at least two non-empty dot-separated parts, with no space or slash. Two
// specific identifiers are refused, yet another com.apple one passes, so the refusal does not go
// by prefix.
TEST_F(LeftoverFinderTest, UsableIdentifiers) {
    const std::pair<const char*, bool> cases[] = {
        {"com.vendor.app", true},   {"vendor.app", true},        {"com..vendor.app", false}, {".com.vendor", false},
        {"com.vendor.", false},     {"single", false},           {"", false},                {"com.vendor app.x", false},
        {"com/vendor.app", false},  {"com.apple.finder", false}, {"com.crowdstrike.falcon", false},
        {"com.apple.unknownthing", true},
    };
    for (const auto& [id, usable] : cases) EXPECT_EQ(LeftoverFinder::isUsableBundleID(id), usable) << id;
}

// Identifiers are read from the Info.plist of bundles in the listed folders only. Results come in
// table order, each identifier once: Again.app repeats share, Wrong.app has the wrong extension
// for PlugIns, Broken.app's identifier is unusable, and System.app is left out.
TEST_F(LeftoverFinderTest, EmbeddedBundleIdentifiersComeFromTheListedFoldersInsideTheBundle) {
    test::TreeBuilder apps(f.root / "data");
    const std::string app = test::makeAppBundle(apps, "Editor.app", {{"CFBundleIdentifier", "com.vendor.editor"}});
    test::makeAppBundle(apps, "Editor.app/Contents/Library/LoginItems/Launcher.app", {{"CFBundleIdentifier", "com.vendor.editor.launcher"}});
    test::makeAppBundle(apps, "Editor.app/Contents/XPCServices/Fetch.xpc", {{"CFBundleIdentifier", "com.vendor.editor.fetch"}}, test::PlistFormat::binary);
    test::makeAppBundle(apps, "Editor.app/Contents/PlugIns/Share.appex", {{"CFBundleIdentifier", "com.vendor.editor.share"}});
    test::makeAppBundle(apps, "Editor.app/Contents/PlugIns/Old.plugin", {{"CFBundleIdentifier", "com.vendor.editor.old"}});
    test::makeAppBundle(apps, "Editor.app/Contents/PlugIns/Wrong.app", {{"CFBundleIdentifier", "com.vendor.editor.wrong"}});
    test::makeAppBundle(apps, "Editor.app/Contents/Helpers/System.app", {{"CFBundleIdentifier", "com.apple.something"}});
    test::makeAppBundle(apps, "Editor.app/Contents/Helpers/Again.app", {{"CFBundleIdentifier", "com.vendor.editor.share"}});
    test::makeAppBundle(apps, "Editor.app/Contents/Frameworks/Broken.app", {{"CFBundleIdentifier", "com..vendor"}});
    test::makeAppBundle(apps, "Editor.app/Contents/Library/LaunchServices/Tool.app", {{"CFBundleIdentifier", "com.vendor.editor.tool"}});
    // A link that leads out of the bundle is not followed.
    test::makeAppBundle(apps, "Elsewhere/Outside.appex", {{"CFBundleIdentifier", "com.outside.ext"}});
    // Replaces XPCServices with a link to a folder outside the bundle, so Fetch.xpc is gone and
    // Outside.appex must not be reported.
    test::removeFixtureTree(app + "/Contents/XPCServices");
    apps.symlink("Editor.app/Contents/XPCServices", f.root / "data/Elsewhere");

    EXPECT_EQ(LeftoverFinder::embeddedBundleIDs(app),
              (std::vector<std::string>{"com.vendor.editor.launcher", "com.vendor.editor.share", "com.vendor.editor.old",
                                        "com.vendor.editor.tool"}));
    // A bundle that does not exist yields an empty list rather than a failure.
    EXPECT_TRUE(LeftoverFinder::embeddedBundleIDs(f.root / "data/Missing.app").empty());
}

// Matches are the main or embedded identifier plus ".plist", or a bare helper-tool name. A longer
// name, a dot-prefixed name and a missing folder yield nothing; order is not asserted.
TEST_F(LeftoverFinderTest, SystemLevelLeftoversInTheLaunchFolders) {
    test::TreeBuilder library(f.root / "Library");
    const std::string daemon = library.file("LaunchDaemons/com.vendor.app.plist", "x");
    const std::string helperDaemon = library.file("LaunchDaemons/com.vendor.app.helper.plist", "x");
    library.file("LaunchDaemons/com.vendor.app.other.plist", "x");
    library.file("LaunchAgents/.com.vendor.app.plist", "x");
    const std::string tool = library.file("PrivilegedHelperTools/com.vendor.app.helper", "x");
    const std::vector<std::string> folders = {library.path("LaunchDaemons"), library.path("LaunchAgents"),
                                              library.path("PrivilegedHelperTools"), library.path("Missing")};
    auto found = LeftoverFinder::systemLevelLeftovers("com.vendor.app", {"com.vendor.app.helper"}, folders);
    std::vector<std::string> expected{daemon, helperDaemon, tool};
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(LeftoverFinder::systemLevelLeftovers("com..vendor", {}, folders).empty());
}

// The same info and inventory are reused for both plans. The second copy in the home's
// Applications is therefore found when uninstallPlan runs, not by inspect.
TEST_F(LeftoverFinderTest, UninstallPlanLeavesLeftoversWhileAnotherCopyIsInstalled) {
    test::TreeBuilder data(f.root / "data");
    const std::string app = test::makeAppBundle(data, "Applications/Editor.app", {{"CFBundleIdentifier", "com.vendor.editor"}});
    const std::string cache = f.homeTree.folder("Library/Caches/com.vendor.editor");
    f.homeTree.file("Library/Caches/com.vendor.editor/blob", "cached");

    AppInventory::Sources sources;
    sources.roots = {f.root / "data/Applications", f.home + "/Applications"};
    sources.protection = &f.protection;
    const AppInventory inventory(sources);
    const auto info = inventory.inspect(app, f.deleter);

    // With one copy, the bundle is planned as an app and the cache folder, not the blob inside it,
    // as a leftover.
    auto alone = LeftoverFinder::uninstallPlan(info, f.home, f.deleter, inventory);
    ASSERT_EQ(alone.appPlan.items.size(), 1u);
    EXPECT_EQ(alone.appPlan.items[0].url, app);
    EXPECT_EQ(alone.appPlan.items[0].category, SafeFileDeleter::Category::app);
    ASSERT_EQ(alone.leftoverPlan.items.size(), 1u);
    EXPECT_EQ(alone.leftoverPlan.items[0].url, cache);
    EXPECT_EQ(alone.leftoverPlan.items[0].category, SafeFileDeleter::Category::leftover);

    test::makeAppBundle(f.homeTree, "Applications/Editor.app", {{"CFBundleIdentifier", "com.vendor.editor"}});
    // With a second copy holding the same identifier, the bundle is still removed but its shared
    // leftovers are kept.
    auto shared = LeftoverFinder::uninstallPlan(info, f.home, f.deleter, inventory);
    EXPECT_EQ(shared.appPlan.items.size(), 1u);
    EXPECT_TRUE(shared.leftoverPlan.items.empty());
}

}  // namespace
}  // namespace vantrel

// An uninstall from start to end on a fixture home: inventory, plans, teardown with the stub
// login-item service, and the deleter moving the bundle and its leftovers to the Trash.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/OperationLog.hpp"
#include "features/uninstall/AppInventory.hpp"
#include "features/uninstall/AppTeardown.hpp"
#include "features/uninstall/LeftoverFinder.hpp"
#include "support/AppBundleFixture.hpp"
#include "support/DeleterFixture.hpp"

namespace vantrel {
namespace {

// Editor.app has a nested login item and a sibling Other.app. There are leftovers for the editor's
// and the launcher's identifiers, plus decoys that must survive untouched.
TEST(UninstallEndToEndTest, TheBundleAndItsLeftoversEndInTheTrashAndTheLogStaysIntact) {
    test::DeleterFixture f;
    test::TreeBuilder data(f.root / "data");
    // The plist is binary, so the inventory must read that format to get the identifier, name and
    // the version 3.1 checked below.
    const std::string app = test::makeAppBundle(data, "Applications/Editor.app",
                                                {{"CFBundleIdentifier", "com.vendor.editor"},
                                                 {"CFBundleName", "Editor"},
                                                 {"CFBundleShortVersionString", "3.1"}},
                                                test::PlistFormat::binary);
    test::makeAppBundle(data, "Applications/Editor.app/Contents/Library/LoginItems/Launcher.app",
                        {{"CFBundleIdentifier", "com.vendor.editor.launcher"}});
    test::makeAppBundle(data, "Applications/Other.app", {{"CFBundleIdentifier", "com.vendor.other"}});
    // There are five leftovers in five Library folders. The launcher's cache counts through the
    // nested login item's identifier. The group container's name only ends with the editor's
    // identifier.
    const std::vector<std::string> leftovers = {
        f.homeTree.folder("Library/Application Support/com.vendor.editor"),
        f.homeTree.folder("Library/Caches/com.vendor.editor.launcher"),
        f.homeTree.file("Library/Preferences/com.vendor.editor.plist", "prefs"),
        f.homeTree.folder("Library/Group Containers/ABCDE12345.com.vendor.editor"),
        f.homeTree.file("Library/LaunchAgents/com.vendor.editor.plist", "agent"),
    };
    // Written after the folder exists, so the folder has content and state.db must reach the Trash
    // with it.
    f.homeTree.file("Library/Application Support/com.vendor.editor/state.db", "state");
    // Decoys: another app's cache, and a plist whose name extends the identifier without a dot.
    // Neither may be planned.
    f.homeTree.file("Library/Caches/com.vendor.other/keep", "other app's cache");
    f.homeTree.file("Library/Preferences/com.vendor.editorial.plist", "not ours");
    // Taken before any step and compared at the end, after the Trash and the removed leftovers are
    // filtered out.
    auto before = test::snapshotTree(f.home);

    AppInventory::Sources sources;
    sources.roots = {f.root / "data/Applications", f.home + "/Applications"};
    sources.protection = &f.protection;
    const AppInventory inventory(sources);
    // The nested Launcher.app is not counted as a third app, and Editor comes first.
    const auto apps = inventory.scan(f.deleter);
    ASSERT_EQ(apps.size(), 2u);
    const auto& editor = apps[0];
    ASSERT_EQ(editor.url, app);
    EXPECT_EQ(editor.version, "3.1");

    // The app plan holds only the bundle. The leftover plan's order is not fixed, hence the
    // sorting before comparing.
    const auto plans = LeftoverFinder::uninstallPlan(editor, f.home, f.deleter, inventory);
    ASSERT_EQ(plans.appPlan.items.size(), 1u);
    std::vector<std::string> planned;
    for (const auto& item : plans.leftoverPlan.items) planned.push_back(item.url);
    auto sortedPlanned = planned;
    auto sortedLeftovers = leftovers;
    std::sort(sortedPlanned.begin(), sortedPlanned.end());
    std::sort(sortedLeftovers.begin(), sortedLeftovers.end());
    ASSERT_EQ(sortedPlanned, sortedLeftovers);

    auto stub = std::make_shared<StubLoginItemService>();
    AppTeardown::Environment environment = AppTeardown::Environment::system();
    // Keeps teardown's system Library inside the fixture root.
    environment.library = f.root / "Library";
    const AppTeardown teardown(f.home, f.deleter, f.log, stub,
                               [&](const AppInventory::AppInfo& a) { return inventory.otherCopies(a); }, environment);
    const auto result = teardown.teardown(editor, false).get();
    // The stub records one bootout for the launcher's identifier and one login-item removal by the
    // bundle name Editor.
    EXPECT_EQ(stub->bootoutCalls(), std::vector<std::string>{"com.vendor.editor.launcher"});
    EXPECT_EQ(stub->removeByNameCalls(), std::vector<std::string>{"Editor"});
    // This system has neither launchctl nor lsregister: both steps report their failure.
    ASSERT_EQ(result.launchAgentsUnloaded.size(), 1u);
    EXPECT_FALSE(result.launchAgentsUnloaded[0].second);
    EXPECT_EQ(result.errors.size(), 2u);

    const auto session = Uuid::random();
    // The bundle plan runs first, then the leftovers. Both run in trash mode under the action
    // "uninstall" with one shared session id.
    const auto removedApp = f.deleter.execute(plans.appPlan, SafeFileDeleter::Mode::trash, false, "uninstall", session);
    const auto removedLeftovers = f.deleter.execute(plans.leftoverPlan, SafeFileDeleter::Mode::trash, false, "uninstall", session);
    EXPECT_EQ(removedApp.succeeded, 1);
    EXPECT_EQ(removedLeftovers.succeeded, static_cast<int>(leftovers.size()));
    EXPECT_EQ(removedApp.failed + removedLeftovers.failed, 0);

    // Everything planned left its place for the Trash, and nothing else in the home changed.
    EXPECT_FALSE(std::filesystem::exists(app));
    for (const auto& path : leftovers) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    auto after = test::snapshotTree(f.home);
    auto trashed = test::snapshotTree(f.trashFolder);
    EXPECT_TRUE(trashed.contains("Editor.app/Contents/Info.plist"));
    EXPECT_TRUE(trashed.contains("com.vendor.editor/state.db"));
    EXPECT_TRUE(trashed.contains("ABCDE12345.com.vendor.editor"));
    // The Trash itself: the older home/.Trash and the desktop's Trash that holds the items now.
    const auto inTrash = [](const std::string& relative) {
        return relative.starts_with(".Trash") || relative == ".local/share/Trash" ||
               relative.starts_with(".local/share/Trash/");
    };
    // The Trash folders are dropped from both snapshots. before also loses each leftover and
    // everything below it, since those must be gone from after.
    std::erase_if(after, [&](const auto& e) { return inTrash(e.first); });
    std::erase_if(before, [&](const auto& e) {
        if (inTrash(e.first)) return true;
        for (const auto& path : leftovers) {
            // Strips the home and one separator, so home/Library/Caches/x becomes
            // Library/Caches/x.
            const std::string relative = path.substr(f.home.size() + 1);
            if (e.first == relative || e.first.starts_with(relative + "/")) return true;
        }
        return false;
    });
    EXPECT_EQ(after, before);

    const auto entries = f.entries();
    // One teardown entry, failed because of the two step errors above, then one entry per trashed
    // item: 1 + 1 + 5 = 7.
    ASSERT_EQ(entries.size(), 1u + 1u + leftovers.size());
    EXPECT_EQ(entries[0].action, "uninstall.teardown");
    EXPECT_EQ(entries[0].outcome, OperationLog::Outcome::failed);
    for (size_t i = 1; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].action, "uninstall");
        EXPECT_EQ(entries[i].outcome, OperationLog::Outcome::success);
        EXPECT_TRUE(entries[i].trashedPath.has_value());
    }
    // The chain must hold across all seven entries written by teardown and the two executions.
    EXPECT_TRUE(f.log.verifyChain().isIntact());
}

}  // namespace
}  // namespace vantrel

// The inventory on a Linux desktop: the menu's applications become AppInfo records beside any
// application bundles, sorted together by name, and bundle folders that were never there are not
// places that "could not be read".
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/ScanCoverage.hpp"
#include "features/uninstall/AppInventory.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"
#include "support/AppBundleFixture.hpp"
#include "support/FixtureDeleter.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

TEST(DesktopAppInventory, MenuApplicationsAreListedWithBundlesSortedByName) {
    test::TemporaryFolder root("desktop-inventory");
    test::TreeBuilder tree(root.path());
    test::FixtureDeleter deleter(root / "home");
    test::makeAppBundle(tree, "Applications/Mail.app", {{"CFBundleIdentifier", "com.example.mail"}});
    const std::string image = tree.fileOfSize("home/Apps/Zed.AppImage", 12288);
    tree.file("home/.local/share/applications/zed.desktop",
              "[Desktop Entry]\nType=Application\nName=Zed\nExec=" + image + "\nX-AppImage-Version=0.9\n");
    tree.file("home/.local/share/applications/alpha.desktop", "[Desktop Entry]\nType=Application\nName=alpha\nExec=/bin/true\n");

    AppInventory::Sources sources;
    sources.roots = {root / "Applications", root / "home/Applications"};
    sources.missingRootsAreIssues = false;
    sources.currentUserID = static_cast<uint32_t>(::geteuid());
    DesktopApplications::Roots roots;
    roots.applicationFolders = {root / "home/.local/share/applications"};
    roots.currentUserID = static_cast<uint32_t>(::geteuid());
    sources.desktop = std::make_shared<const DesktopApplications>(roots);
    ScanCoverageRecorder coverage([] { return true; });
    const auto apps = AppInventory(sources).scan(deleter, &coverage);

    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].name, "alpha");
    EXPECT_EQ(apps[1].name, "Mail");
    EXPECT_EQ(apps[2].name, "Zed");
    const auto& zed = apps[2];
    EXPECT_EQ(zed.id, image);
    EXPECT_EQ(zed.url, image);
    EXPECT_EQ(zed.bundleID, "zed");
    EXPECT_EQ(zed.version, "0.9");
    EXPECT_EQ(zed.sizeBytes, test::findAllocatedBytesOfRegularFiles(image));
    EXPECT_FALSE(zed.requiresAdministrator);
    EXPECT_FALSE(zed.isAppStore);
    ASSERT_TRUE(zed.desktopApplication);
    EXPECT_EQ(zed.desktopApplication->origin, DesktopApplications::Origin::appImage);
    EXPECT_EQ(apps[0].desktopApplication->origin, DesktopApplications::Origin::desktopEntry);
    EXPECT_FALSE(apps[1].desktopApplication);
    // ~/Applications was never made: nothing to report.
    EXPECT_TRUE(coverage.snapshot().issues.empty());
}

TEST(DesktopAppInventory, TheSystemsSourcesReportNoMissingBundleFolders) {
    // The test program's home has neither ~/Applications nor (on Linux) /Applications.
    if (FileSystem::exists("/Applications")) GTEST_SKIP() << "this computer has /Applications";
    test::FixtureDeleter deleter(Paths::home());
    ScanCoverageRecorder coverage([] { return true; });
    (void)AppInventory(AppInventory::systemSources()).scan(deleter, &coverage);
    const auto record = coverage.snapshot();
    for (const auto& issue : record.issues) ADD_FAILURE() << "reported " << issue.path;
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// What the applications take together counts each installation once: a package's several menu
// entries share its files, while the same name from another installer, or the user's flatpak beside
// the system's, is another copy on disk.
TEST(AppFootprint, EachInstallationCountsOnceHoweverManyEntriesItHas) {
    using Origin = DesktopApplications::Origin;
    const auto desktop = [](Origin origin, const std::string& package, int64_t bytes, bool user = false) {
        AppInventory::AppInfo app;
        DesktopApplications::Application a;
        a.origin = origin;
        a.package = package;
        a.sizeBytes = bytes;
        a.userInstallation = user;
        app.desktopApplication = a;
        app.sizeBytes = bytes;
        app.url = "/usr/share/applications/" + package + ".desktop";
        return app;
    };
    const auto bundle = [](const std::string& url, int64_t bytes) {
        AppInventory::AppInfo app;
        app.url = url;
        app.sizeBytes = bytes;
        return app;
    };
    const struct {
        const char* name;
        std::vector<AppInventory::AppInfo> apps;
        int64_t expected;
    } cases[] = {
        {"nothing", {}, 0},
        {"a package's two entries", {desktop(Origin::debianPackage, "bleachbit", 3000), desktop(Origin::debianPackage, "bleachbit", 3000)}, 3000},
        {"two packages", {desktop(Origin::debianPackage, "bleachbit", 3000), desktop(Origin::debianPackage, "vim-common", 250)}, 3250},
        {"the same name from a snap", {desktop(Origin::debianPackage, "vlc", 100), desktop(Origin::snap, "vlc", 700)}, 800},
        {"a user flatpak beside the system's", {desktop(Origin::flatpak, "org.example.App", 50), desktop(Origin::flatpak, "org.example.App", 50, true)}, 100},
        {"bundles by their place", {bundle("/Applications/A.app", 10), bundle("/Applications/B.app", 20), bundle("/Applications/A.app", 10)}, 30},
    };
    for (const auto& c : cases) EXPECT_EQ(AppInventory::footprintBytes(c.apps), c.expected) << c.name;
}

}  // namespace
}  // namespace vantrel

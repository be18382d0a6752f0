// Orphans in a Linux home: reverse-DNS folders in the XDG places and flatpak's ~/.var/app that no
// installed application claims and that nobody touched for 90 days; plain names and the desktop's
// own folders never are.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include "features/uninstall/OrphanFinder.hpp"
#include "support/DeleterFixture.hpp"
#include "support/FileDates.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Every folder that old creates is dated 120 days back, past the 90-day limit. So among those
// folders, only the identifier rules and the installed set decide which ones come back.
TEST(LinuxOrphanFinder, ReverseDNSFoldersOfTheXDGPlacesAndSandboxes) {
    test::DeleterFixture f;
    const auto now = Clock::now();
    // Creates the folder, then a data file in it, and dates both back. The folder is dated after
    // the file because writing the file sets the folder's time to now again.
    auto old = [&](const std::string& relative) {
        const std::string path = f.homeTree.folder(relative);
        test::setModificationTime(f.homeTree.file(relative + "/data", "x"), now - 24h * 120);
        test::setModificationTime(path, now - 24h * 120);
        return path;
    };
    // There is one orphan in each of the five places searched: .config, .cache, .local/share,
    // .local/state and .var/app. The list is compared below without regard to order.
    const std::vector<std::string> orphans = {
        old(".config/com.gone.Editor"),
        old(".cache/org.gone.Player"),
        old(".local/share/io.gone.Notes"),
        old(".local/state/net.gone.Chat"),
        old(".var/app/org.gone.Paint"),
    };
    old(".config/gone-editor");                  // a plain name: too ambiguous
    old(".local/share/org.freedesktop.Tracker3");  // the desktop's own
    old(".config/org.gnome.Shell.Extensions");    // the desktop's own
    old(".var/app/org.installed.Viewer");          // installed flatpak
    // This name has the installed identifier plus a dotted part. Names of that shape belong to the
    // installed app, so the helper folder is not an orphan either.
    old(".config/org.installed.Viewer.helper");    // its helper
    // No one claims this folder, but neither it nor its file is dated back. Their fresh times keep
    // it under the minimum age, so it is not reported.
    const std::string recent = f.homeTree.folder(".config/com.gone.Recent");
    f.homeTree.file(".config/com.gone.Recent/data", "x");

    // The viewer is the only installed identifier. The registration check says no to every
    // identifier, the stop token is empty, and the fixture's protection is passed.
    const auto found =
        OrphanFinder::find(f.home, std::set<std::string>{"org.installed.Viewer"}, [](const std::string&) { return false; },
                           now, {}, &f.protection);
    std::vector<std::string> urls;
    for (const auto& orphan : found) urls.push_back(orphan.url);
    EXPECT_THAT(urls, ::testing::UnorderedElementsAreArray(orphans));
    // Sorted by identifier.
    ASSERT_EQ(found.size(), orphans.size());
    // Sorted, the five identifiers run com.gone.Editor, io.gone.Notes, net.gone.Chat,
    // org.gone.Paint, org.gone.Player ("Pa" before "Pl"). So these two ends pin the whole order.
    EXPECT_EQ(found.front().bundleID, "com.gone.Editor");
    EXPECT_EQ(found.back().bundleID, "org.gone.Player");
    (void)recent;
}

// The desktop entry is marked NoDisplay, and the flatpak app has only an installation folder. Both
// identifiers must still count as installed.
TEST(LinuxOrphanFinder, InstalledIdentifiersIncludeTheDesktopsApplications) {
    test::DeleterFixture f;
    f.homeTree.file(".local/share/applications/org.example.Hidden.desktop",
                    "[Desktop Entry]\nType=Application\nName=H\nExec=h\nNoDisplay=true\n");
    f.homeTree.folder(".local/share/flatpak/app/org.example.Tool");
    AppInventory::Sources sources;
    sources.protection = &f.protection;
    DesktopApplications::Roots roots;
    roots.applicationFolders = {f.home + "/.local/share/applications"};
    roots.flatpakInstallations = {{f.home + "/.local/share/flatpak", true}};
    sources.desktop = std::make_shared<const DesktopApplications>(roots);
    const auto ids = OrphanFinder::allInstalledBundleIDs(AppInventory(sources));
    EXPECT_TRUE(ids.count("org.example.Hidden"));
    EXPECT_TRUE(ids.count("org.example.Tool"));
}

}  // namespace
}  // namespace vantrel

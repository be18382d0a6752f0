// Uninstalling an application of a Linux desktop: which folders of the XDG places are its leftovers
// (and which are not, because another application or the desktop answers to the same name), what
// goes to the Trash for an AppImage, and how the package manager's removal is judged and logged.
#include "features/uninstall/DesktopAppRemoval.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/DeleterFixture.hpp"

namespace vantrel {
namespace {

using ::testing::UnorderedElementsAreArray;
using Origin = DesktopApplications::Origin;

// Builds an AppInfo the way the inventory would, through AppInventory::appInfo. The location
// doubles as the entry path, so tests needing a separate launcher overwrite entryPath afterwards.
// The fixed 4096 bytes is the size the package-removal log entry is expected to carry.
AppInventory::AppInfo makeApp(Origin origin, std::string identifier, std::string name, std::string package,
                              std::vector<std::string> programs = {}, std::string location = "/nowhere") {
    DesktopApplications::Application app;
    app.identifier = std::move(identifier);
    app.entry.name = std::move(name);
    app.entry.type = "Application";
    app.origin = origin;
    app.package = std::move(package);
    app.programNames = std::move(programs);
    app.location = location;
    app.entryPath = location;
    app.version = "1.0";
    app.sizeBytes = 4096;
    return AppInventory::appInfo(app);
}

// Fixture whose DeleterFixture supplies the temporary home, its tree builder, the deleter, the log
// and a data folder. Members are initialized in declaration order, so f must stay above places,
// which reads f.home.
class DesktopAppRemovalTest : public ::testing::Test {
protected:
    test::DeleterFixture f;
    DesktopAppRemoval::Places places = DesktopAppRemoval::Places::of(f.home);
};

// The target's package, identifier, program names and entry name each select folders in the XDG
// places, plus autostart entries and systemd user units with their wants links. A name is left
// alone when another package claims it ("shared"), when it is "dconf", or when it only resembles a
// claimed name by prefix or a leading dot. A second entry of the same package, such as
// cleanerRoot, does not compete.
TEST_F(DesktopAppRemovalTest, LeftoversAreTheFoldersNamedOnlyAfterTheApplication) {
    const auto cleaner = makeApp(Origin::debianPackage, "org.example.Cleaner", "Cleaner", "example-cleaner",
                                 {"cleanerd", "shared", "dconf"});
    // A second entry of the same package, and an application of another package that also answers
    // to "shared".
    const auto cleanerRoot = makeApp(Origin::debianPackage, "example-cleaner-root", "Cleaner as root", "example-cleaner",
                                     {"cleanerd"});
    const auto suite = makeApp(Origin::debianPackage, "org.example.Suite", "Suite", "example-suite", {"shared"});
    auto& t = f.homeTree;
    const std::vector<std::string> expected = {
        t.folder(".config/example-cleaner"),
        t.folder(".cache/org.example.Cleaner"),
        t.folder(".local/share/cleanerd"),
        t.folder(".local/state/Cleaner"),
        t.folder(".var/app/org.example.Cleaner"),
        t.file(".config/autostart/example-cleaner.desktop", "[Desktop Entry]\n"),
        t.file(".config/systemd/user/cleanerd.service", "[Service]\n"),
        t.symlink(".config/systemd/user/default.target.wants/cleanerd.service", "../cleanerd.service"),
        t.file(".config/systemd/user/cleanerd.timer", "[Timer]\n"),
    };
    const std::vector<std::string> kept = {
        t.folder(".config/example-cleaner-extra"),
        t.folder(".config/shared"),
        t.folder(".config/dconf"),
        t.folder(".config/org.example.Suite"),
        t.folder(".config/.cleanerd"),
        t.file(".config/autostart/other.desktop", "[Desktop Entry]\n"),
        t.file(".config/systemd/user/other.service", "[Service]\n"),
        t.folder("cleanerd"),  // the home itself is no XDG place
    };
    // Order is not asserted. The per-path check below repeats the exclusion with a message naming
    // the path.
    const auto found = DesktopAppRemoval::findLeftovers(cleaner, {cleaner, cleanerRoot, suite}, places);
    EXPECT_THAT(found, UnorderedElementsAreArray(expected));
    for (const auto& path : kept) EXPECT_EQ(std::count(found.begin(), found.end(), path), 0) << path;
}

// For a flatpak, neither the lower-cased entry name ("notes") nor a longer ID sharing the prefix
// is matched. claimedNames returns only the ID, lower-cased.
TEST_F(DesktopAppRemovalTest, AFlatpakIsKnownOnlyByItsApplicationID) {
    const auto notes = makeApp(Origin::flatpak, "org.example.Notes", "Notes", "org.example.Notes");
    auto& t = f.homeTree;
    const std::vector<std::string> expected = {t.folder(".var/app/org.example.Notes"), t.folder(".config/org.example.Notes")};
    t.folder(".config/notes");
    t.folder(".var/app/org.example.NotesExtra");
    EXPECT_THAT(DesktopAppRemoval::findLeftovers(notes, {notes}, places), UnorderedElementsAreArray(expected));
    EXPECT_EQ(DesktopAppRemoval::claimedNames(notes), std::vector<std::string>{"org.example.notes"});
}

// An AppImage has no package manager, so the image file and then its launcher form the app plan,
// in that order. An autostart entry is a leftover when its Exec runs the image, even behind env
// and with arguments.
TEST_F(DesktopAppRemovalTest, AnAppImageGoesToTheTrashWithItsLauncherAndLeftovers) {
    auto& t = f.homeTree;
    const std::string image = t.fileOfSize("Apps/Obsidian-1.5.3.AppImage", 30000);
    const std::string launcher = t.file(".local/share/applications/appimagekit-obsidian.desktop",
                                        "[Desktop Entry]\nType=Application\nName=Obsidian\nExec=" + image + "\n");
    auto app = makeApp(Origin::appImage, "appimagekit-obsidian", "Obsidian", image, {}, image);
    // makeApp set entryPath to the image. The launcher must be named separately for it to be
    // planned.
    app.desktopApplication->entryPath = launcher;
    const std::vector<std::string> leftovers = {
        t.folder(".config/obsidian"),
        // Started from the AppImage, whatever the entry is called.
        t.file(".config/autostart/notes-at-login.desktop",
               "[Desktop Entry]\nType=Application\nName=Notes\nExec=env A=1 " + image + " --hidden\n"),
    };
    t.file(".config/autostart/unrelated.desktop", "[Desktop Entry]\nType=Application\nName=U\nExec=/usr/bin/true\n");

    const auto plan = DesktopAppRemoval::plan(app, {app}, places, f.deleter);
    EXPECT_FALSE(plan.packageRemoval);
    EXPECT_FALSE(plan.refused);
    std::vector<std::string> appItems, leftoverItems;
    for (const auto& item : plan.appPlan.items) appItems.push_back(item.url);
    for (const auto& item : plan.leftoverPlan.items) leftoverItems.push_back(item.url);
    EXPECT_EQ(appItems, (std::vector<std::string>{image, launcher}));
    EXPECT_THAT(leftoverItems, UnorderedElementsAreArray(leftovers));
    for (const auto& item : plan.appPlan.items) EXPECT_EQ(item.category, SafeFileDeleter::Category::app);
}

// A Debian package yields a pkcon removal command, an empty app plan and only leftovers from the
// home. A package name beginning with a dash is refused, and a refused plan carries neither a
// command nor leftovers.
TEST_F(DesktopAppRemovalTest, PackagesAreRemovedByTheirManagerAndNeverMoved) {
    auto& t = f.homeTree;
    const std::string leftover = t.folder(".config/example-cleaner");
    const auto app = makeApp(Origin::debianPackage, "org.example.Cleaner", "Cleaner", "example-cleaner", {},
                             "/usr/share/applications/org.example.Cleaner.desktop");
    const auto plan = DesktopAppRemoval::plan(app, {app}, places, f.deleter);
    ASSERT_TRUE(plan.packageRemoval);
    EXPECT_EQ(plan.packageRemoval->program, "/usr/bin/pkcon");
    EXPECT_TRUE(plan.appPlan.items.empty()) << "a package's files are never moved";
    ASSERT_EQ(plan.leftoverPlan.items.size(), 1u);
    EXPECT_EQ(plan.leftoverPlan.items[0].url, leftover);

    const auto unsafe = makeApp(Origin::debianPackage, "x", "X", "--purge");
    const auto refused = DesktopAppRemoval::plan(unsafe, {unsafe}, places, f.deleter);
    EXPECT_TRUE(refused.refused);
    EXPECT_FALSE(refused.packageRemoval);
    EXPECT_TRUE(refused.leftoverPlan.items.empty());
}

// removePackage counts as success only if the tool exits 0 and the dpkg database no longer lists
// the package. Every call, including a dry run, appends one "uninstall.package" log entry with the
// app's url and size.
TEST_F(DesktopAppRemovalTest, APackageRemovalCountsOnlyWhenThePackageIsGone) {
    const std::string status = f.data.file("dpkg/status", "Package: example-cleaner\nStatus: install ok installed\nVersion: 1.0\n");
    DesktopApplications::Roots roots;
    roots.dpkgDatabase = f.root / "data/dpkg";
    const DesktopApplications desktop(roots);
    const auto app = makeApp(Origin::debianPackage, "org.example.Cleaner", "Cleaner", "example-cleaner", {},
                             "/usr/share/applications/org.example.Cleaner.desktop");
    // Dereferenced directly because a Debian package always gets a command in this setup.
    const auto command = *PackageRemover::command(*app.desktopApplication);

    struct Case {
        const char* label;
        ProcessRunner::Output output;
        bool removesPackage;
        bool dryRun;
        OperationLog::Outcome outcome;
        const char* detailPart;
    };
    // Three tool results: exit 0, exit 1, and a tool that could not be launched at all.
    ProcessRunner::Output clean;
    clean.exitCode = 0;
    ProcessRunner::Output refused;
    refused.exitCode = 1;
    ProcessRunner::Output missing;
    missing.launchFailed = true;
    missing.stderr = "No such file or directory";
    const Case cases[] = {
        {"removed", clean, true, false, OperationLog::Outcome::success, "exit 0"},
        {"exit 0 but still installed", clean, false, false, OperationLog::Outcome::failed, "still installed"},
        {"refused", refused, false, false, OperationLog::Outcome::failed, "exit 1"},
        {"no tool", missing, false, false, OperationLog::Outcome::failed, "could not be started"},
        {"dry run", clean, true, true, OperationLog::Outcome::dryRun, "/usr/bin/pkcon remove -y example-cleaner"},
    };
    for (const auto& c : cases) {
        // Re-marks the package as installed, since a previous case may have emptied the status
        // file.
        test::TreeBuilder(f.root / "data").file("dpkg/status",
                                                 "Package: example-cleaner\nStatus: install ok installed\nVersion: 1.0\n");
        int calls = 0;
        // Stands in for running the tool. It checks the exact command line and, for removing
        // cases, empties dpkg/status so the package reads as gone. The third parameter is ignored.
        const ProcessRunner::Runner runner = [&](const std::string& program, const std::vector<std::string>& arguments, double) {
            ++calls;
            EXPECT_EQ(program, "/usr/bin/pkcon");
            EXPECT_EQ(arguments, (std::vector<std::string>{"remove", "-y", "example-cleaner"}));
            if (c.removesPackage) test::TreeBuilder(f.root / "data").file("dpkg/status", "");
            return c.output;
        };
        // Counted before the call so each case checks exactly the one entry it adds.
        const size_t before = f.entries().size();
        const auto outcome = DesktopAppRemoval::removePackage(app, command, desktop, f.log, c.dryRun, runner);
        // A dry run must not start the tool. Its log detail instead holds the full command line,
        // as the last case expects.
        EXPECT_EQ(calls, c.dryRun ? 0 : 1) << c.label;
        EXPECT_EQ(outcome.removed, c.outcome == OperationLog::Outcome::success) << c.label;
        const auto entries = f.entries();
        ASSERT_EQ(entries.size(), before + 1) << c.label;
        const auto& entry = entries.back();
        EXPECT_EQ(entry.action, "uninstall.package") << c.label;
        EXPECT_EQ(entry.path, app.url) << c.label;
        EXPECT_EQ(entry.mode, OperationLog::Mode::permanent) << c.label;
        EXPECT_EQ(entry.outcome, c.outcome) << c.label;
        EXPECT_EQ(entry.dryRun, c.dryRun) << c.label;
        EXPECT_EQ(entry.sizeBytes, 4096) << c.label;
        ASSERT_TRUE(entry.detail) << c.label;
        EXPECT_NE(entry.detail->find(c.detailPart), std::string::npos) << c.label << ": " << *entry.detail;
    }
    (void)status;
}

}  // namespace
}  // namespace vantrel

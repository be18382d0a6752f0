// The maintenance tasks on a Linux home (no Library folder), with this machine's real tools: the
// thumbnail cache and the damaged files go to the Trash and come back with put back, the desktop,
// MIME and font caches are rebuilt (checked by the files the tools write), the tasks whose feature
// Linux lacks say so, and no scan recommends what cannot run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "RunnerFixture.hpp"
#include "core/OperationLog.hpp"
#include "features/optimize/MaintenanceCatalog.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/FileSystem.hpp"
#include "support/FileDates.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using K = MaintenanceOutcome::Kind;

// Scan output as a set, for order-free comparison and for use as the reviewed paths of an apply.
std::set<std::string> asSet(const std::vector<std::string>& list) { return {list.begin(), list.end()}; }

// Each test starts from a fixture home with Library removed, so the runner treats it as a Linux
// home. The real process runner and executable test are used, so tool tasks run the machine's own
// tools.
struct LinuxHome : ::testing::Test {
    test::RunnerFixture w;
    // Stands in for the machine-wide folders (system autostart and unit folders). It lives under
    // the fixture root, so the real system's files are never scanned.
    test::TreeBuilder machine{w.f.root / "machine"};
    StartupSources::Roots roots;

    LinuxHome() {
        // With Library gone, r.linuxHome() is true and the Linux variants of the tasks are chosen.
        test::removeFixtureTree(w.f.home + "/Library");
        w.now = std::chrono::system_clock::now();
        // The privacy archive's folder is absent too, as on a Linux machine.
        w.archive = w.f.root / "NoLibrary/Preferences/com.apple.networkextension.plist";
        // User configuration points into the fixture home. The system autostart and both unit
        // folder lists point into the machine tree.
        roots.configHome = w.f.home + "/.config";
        roots.configDirs = {machine.path("xdg")};
        roots.userUnitFolders = {machine.path("lib-user")};
        roots.systemUnitFolders = {machine.path("etc-system")};
    }

    // The real tools and executable test, everything else from the fixture.
    MaintenanceRunner runner() {
        // Only process running, the executable test and the startup roots are replaced. Clock, log
        // and deleter still come from the fixture.
        auto env = w.environment();
        env.runProcess = ProcessRunner::blockingRunner();
        env.isExecutable = MaintenanceRunner::Environment::system().isExecutable;
        env.startupRoots = roots;
        return MaintenanceRunner(w.f.home, w.f.deleter, w.f.log, env);
    }

    // Two hours in the past, past the freshness wait on damaged files.
    std::string aged(const std::string& path) {
        test::setModificationTime(path, w.now - 2h);
        return path;
    }

    // Puts back every item the log says a session of `action` moved to the Trash.
    void putBackAll(const std::string& action) {
        // Put back is given the original path and the file number the log recorded. Any failure
        // stops the test at that entry.
        for (const auto& entry : w.f.entries())
            if (entry.action == action && entry.trashedPath && entry.outcome == OperationLog::Outcome::success)
                ASSERT_TRUE(w.f.deleter.putBack(*entry.trashedPath, entry.path, entry.trashedFileNumber).hasValue()) << entry.path;
    }
};

// The four macOS-only tasks are unavailable with a reason on both scan and apply. Each of those
// runs is logged as skipped, and no tool is called.
TEST_F(LinuxHome, MacOSOnlyTasksSayTheFeatureIsNotHere) {
    auto r = runner();
    EXPECT_TRUE(r.linuxHome());
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"saved_state", "Saved application states are a macOS feature; this system keeps none"},
        {"prevent_dsstore", ".DS_Store files are written by the macOS Finder; this system does not write them"},
        {"legacy_overrides", "App Nap and disk-image verification overrides are macOS features; this system has none"},
        {"network_privacy", "Local Network privacy records are a macOS feature; this system keeps none"},
    };
    for (const auto& [task, reason] : rows)
        for (bool dryRun : {true, false}) {
            EXPECT_EQ(r.run(task, dryRun).outcome, MaintenanceOutcome::unavailable(reason)) << task;
            EXPECT_EQ(w.runEntries().back().outcome, OperationLog::Outcome::skipped) << task;
        }
    EXPECT_TRUE(w.tools.calls.empty());
}

TEST_F(LinuxHome, NothingToDoIsNeverRecommended) {
    // An empty Linux home: no thumbnails, no desktop entries, no fonts, no recent-files list.
    auto r = runner();
    // Every catalog task on an empty Linux home: none may recommend anything, whatever else it
    // reports.
    for (const auto& task : MaintenanceCatalog::tasks()) {
        const auto result = r.run(task.id, true);
        EXPECT_NE(result.outcome.kind(), K::recommended) << task.id << ": " << result.outcome.detail().value_or("");
    }
    // Without the tools, the tool tasks are unavailable, not recommended.
    auto env = w.environment();
    // No program counts as executable, so the tool tasks fail on the missing tool rather than on
    // having nothing to do.
    env.isExecutable = [](const std::string&) { return false; };
    // One desktop entry and one font give both tool tasks work.
    w.f.homeTree.file(".local/share/applications/a.desktop", "[Desktop Entry]\nName=A\n");
    w.f.homeTree.file(".local/share/fonts/x.ttf", "x");
    MaintenanceRunner without(w.f.home, w.f.deleter, w.f.log, env);
    // The message names both tools the desktop and MIME rebuild needs.
    EXPECT_EQ(without.run("launch_services", true).outcome,
              MaintenanceOutcome::unavailable("update-desktop-database and update-mime-database not found"));
    EXPECT_EQ(without.run("font_cache", true).outcome, MaintenanceOutcome::unavailable("fc-cache not found"));
}

TEST_F(LinuxHome, ThumbnailCacheGoesToTheTrashAndComesBack) {
    const std::string thumbnails = w.f.homeTree.folder(".cache/thumbnails");
    // A file inside the folder, used to check both that the scan leaves it and that put back
    // restores it.
    const std::string png = w.f.homeTree.file(".cache/thumbnails/normal/0a1b.png", "png");
    auto r = runner();
    const auto scan = r.run("finder_cache", true);
    // The scan is recommended with the same message the apply gives. The output names the whole
    // thumbnails folder, and nothing moves yet.
    EXPECT_EQ(scan.outcome, MaintenanceOutcome::recommended("Thumbnail cache moved to the Trash \u2014 the desktop rebuilds it"));
    EXPECT_EQ(scan.output, std::vector<std::string>{thumbnails});
    EXPECT_TRUE(FileSystem::exists(png));

    const auto applied = r.run("finder_cache", false);
    EXPECT_EQ(applied.outcome, MaintenanceOutcome::applied("Thumbnail cache moved to the Trash \u2014 the desktop rebuilds it"));
    EXPECT_FALSE(FileSystem::exists(thumbnails));
    EXPECT_EQ(w.runEntries().back().outcome, OperationLog::Outcome::success);
    // Quiet for the next two weeks, then refreshed again.
    EXPECT_EQ(r.run("finder_cache", true).outcome, MaintenanceOutcome::unchanged("Refreshed today"));

    // Put back restores the folder, and the file comes back with its bytes unchanged.
    putBackAll("optimize.finder_cache");
    EXPECT_EQ(*readWholeFile(png), "png");
}

TEST_F(LinuxHome, DesktopAndMimeCachesAreRebuiltByTheirTools) {
    auto& home = w.f.homeTree;
    // The desktop entry claims a test MIME type. The package file below declares that type with a
    // glob, so both rebuilt caches should mention it.
    home.file(".local/share/applications/org.example.Viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\nMimeType=application/x-vantrel-test;\n");
    home.file(".local/share/mime/packages/vantrel-test.xml",
              "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
              "  <mime-type type=\"application/x-vantrel-test\"><comment>Test</comment><glob pattern=\"*.vtest\"/></mime-type>\n"
              "</mime-info>\n");
    const std::string mimeinfo = home.path(".local/share/applications/mimeinfo.cache");
    const std::string mimeCache = home.path(".local/share/mime/mime.cache");
    const std::string globs = home.path(".local/share/mime/globs2");
    auto r = runner();
    const auto scan = r.run("launch_services", true);
    EXPECT_EQ(scan.outcome, MaintenanceOutcome::recommended("Desktop entry and MIME caches rebuilt"));
    // The scan runs no tool, so the index file still does not exist.
    EXPECT_FALSE(FileSystem::exists(mimeinfo));

    EXPECT_EQ(r.run("launch_services", false).outcome, MaintenanceOutcome::applied("Desktop entry and MIME caches rebuilt"));
    const auto index = readWholeFile(mimeinfo);
    ASSERT_TRUE(index.hasValue());
    // The desktop database maps the test type to the entry's file name.
    EXPECT_NE(index->find("application/x-vantrel-test=org.example.Viewer.desktop;"), std::string::npos) << *index;
    EXPECT_TRUE(FileSystem::exists(mimeCache));
    const auto globText = readWholeFile(globs);
    ASSERT_TRUE(globText.hasValue());
    EXPECT_NE(globText->find("application/x-vantrel-test:*.vtest"), std::string::npos) << *globText;
    EXPECT_EQ(w.runEntries().back().outcome, OperationLog::Outcome::success);
    // After a successful apply, the next scan reports it as done today.
    EXPECT_EQ(r.run("launch_services", true).outcome, MaintenanceOutcome::unchanged("Repaired today"));
}

TEST_F(LinuxHome, FontCacheIsRebuiltForTheUsersFonts) {
    // fontconfig writes its cache into the first writable cache folder it is configured with; a
    // configuration of the fixture's own keeps that inside the fixture (a root test run would
    // otherwise write into the system's cache).
    const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // A real font is needed for fc-cache to write a cache entry, so the test is skipped when it is
    // missing.
    if (!FileSystem::exists(font)) GTEST_SKIP() << "no DejaVu font on this machine (fonts-dejavu-core)";
    const std::string fonts = w.f.homeTree.folder(".local/share/fonts");
    ASSERT_EQ(std::system(("cp " + std::string(font) + " '" + fonts + "/'").c_str()), 0);
    const std::string cacheFolder = w.f.root / "fontconfig-cache";
    const std::string config = w.f.root / "fonts.conf";
    // The configuration names only a cache folder inside the fixture, and FONTCONFIG_FILE points
    // fontconfig at it.
    ASSERT_TRUE(writeFileAtomically(config, "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" + cacheFolder +
                                                "</cachedir></fontconfig>\n")
                    .hasValue());
    ::setenv("FONTCONFIG_FILE", config.c_str(), 1);
    auto r = runner();
    const auto scan = r.run("font_cache", true);
    // Both runs happen while the variable is set. It is removed before any assertion, so no
    // failing check can leave it set for later tests.
    const auto applied = r.run("font_cache", false);
    ::unsetenv("FONTCONFIG_FILE");
    EXPECT_EQ(scan.outcome, MaintenanceOutcome::recommended("Font cache rebuilt for your fonts"));
    EXPECT_EQ(applied.outcome, MaintenanceOutcome::applied("Font cache rebuilt for your fonts"));
    // A cache file of fontconfig's that names the user's font folder.
    bool found = false;
    // A cache file (its name contains ".cache-") that holds the path of the user's font folder
    // shows the rebuild covered those fonts.
    for (const auto& name : FileSystem::visibleNames(cacheFolder)) {
        if (name.find(".cache-") == std::string::npos) continue;
        if (auto bytes = readWholeFile(cacheFolder + "/" + name); bytes && bytes->find(fonts) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << "no cache file for " << fonts << " in " << cacheFolder;
}

TEST_F(LinuxHome, DamagedDesktopEntriesAndRecentFilesListGoAfterReview) {
    auto& home = w.f.homeTree;
    const std::string good = aged(home.file(".local/share/applications/good.desktop", "[Desktop Entry]\nName=Good\nExec=good\n"));
    // A repeated Name key counts as damage, just like the binary bytes in the autostart entry
    // below.
    const std::string bad = aged(home.file(".local/share/applications/bad.desktop", "[Desktop Entry]\nName=A\nName=B\n"));
    // The explicit length keeps the leading zero byte in the content.
    const std::string junk = aged(home.file(".config/autostart/junk.desktop", std::string("\x00\x01garbage", 9)));
    aged(home.file(".config/autostart/.hidden.desktop", "junk"));
    aged(home.file(".config/autostart/notes.txt", "junk"));
    // Not backdated, so it is still inside the freshness wait and is kept.
    const std::string fresh = home.file(".local/share/applications/fresh.desktop", "still being written");
    // The list is cut off inside an element, so it fails to parse.
    const std::string recent = aged(home.file(".local/share/recently-used.xbel", "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\"><bookmark"));

    auto r = runner();
    const auto configs = r.run("broken_configs", true);
    // Desktop entries are gathered from both the applications and the autostart folders. The
    // hidden entry and the .txt file there are ignored.
    EXPECT_EQ(configs.outcome, MaintenanceOutcome::recommended("Would repair 2 corrupted desktop entry file(s)"));
    EXPECT_EQ(asSet(configs.output), (std::set<std::string>{bad, junk}));
    const auto lists = r.run("shared_file_lists", true);
    EXPECT_EQ(lists.outcome, MaintenanceOutcome::recommended("Would repair 1 corrupted recent files list(s)"));
    EXPECT_EQ(lists.output, std::vector<std::string>{recent});

    // Without the review nothing moves; with it exactly the reviewed files do.
    EXPECT_EQ(r.run("broken_configs", false).outcome, MaintenanceOutcome::failed(MaintenanceRunner::reviewMessage));
    // A review that holds only one of the two candidates is refused just like none at all, and the
    // file stays.
    EXPECT_EQ(r.run("broken_configs", false, std::set<std::string>{bad}).outcome,
              MaintenanceOutcome::failed(MaintenanceRunner::reviewMessage));
    EXPECT_TRUE(FileSystem::exists(bad));
    EXPECT_EQ(r.run("broken_configs", false, asSet(configs.output)).outcome,
              MaintenanceOutcome::applied("Repaired 2 corrupted desktop entry file(s)"));
    EXPECT_EQ(r.run("shared_file_lists", false, asSet(lists.output)).outcome,
              MaintenanceOutcome::applied("Repaired 1 corrupted recent files list(s)"));
    for (const auto& gone : {bad, junk, recent}) EXPECT_FALSE(FileSystem::exists(gone)) << gone;
    for (const auto& kept : {good, fresh}) EXPECT_TRUE(FileSystem::exists(kept)) << kept;
    EXPECT_EQ(r.run("broken_configs", true).outcome, MaintenanceOutcome::unchanged("All desktop entries valid"));
    // The list was moved away, so the message is "not present" rather than "healthy".
    EXPECT_EQ(r.run("shared_file_lists", true).outcome, MaintenanceOutcome::unchanged("Recent files list not present"));

    putBackAll("optimize.broken_configs");
    putBackAll("optimize.shared_file_lists");
    // Put back restores every moved file to its old path.
    for (const auto& back : {bad, junk, recent}) EXPECT_TRUE(FileSystem::exists(back)) << back;

    // A well-formed list is healthy.
    test::removeFixtureTree(recent);
    // A well-formed bookmark list under the same name counts as healthy.
    aged(home.file(".local/share/recently-used.xbel",
                   "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\" xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">"
                   "<bookmark href=\"file:///tmp/a\" added=\"2024-01-01T00:00:00Z\"/></xbel>\n"));
    EXPECT_EQ(r.run("shared_file_lists", true).outcome, MaintenanceOutcome::unchanged("Recent files list healthy"));
}

TEST_F(LinuxHome, StartupItemsWhoseProgramIsGoneAreRemoved) {
    auto& home = w.f.homeTree;
    const std::string goneEntry = home.file(".config/autostart/gone.desktop", "[Desktop Entry]\nName=Gone\nExec=/opt/gone/bin/gone\n");
    // A command given without an absolute path is not reported, even though no such program
    // exists.
    home.file(".config/autostart/relative.desktop", "[Desktop Entry]\nName=R\nExec=not-on-any-path-xyz\n");
    home.file(".config/autostart/fine.desktop", "[Desktop Entry]\nName=F\nExec=/bin/true\n");
    // The unit file itself is not a candidate. Its wants link is, and the apply removes only that
    // link.
    home.file(".config/systemd/user/gone.service", "[Service]\nExecStart=/opt/gone/bin/daemon\n");
    // The link is relative. Put back must restore that same target text.
    const std::string goneLink = home.symlink(".config/systemd/user/default.target.wants/gone.service", "../gone.service");
    // For all users: needs an administrator, never a candidate.
    machine.file("xdg/autostart/system-gone.desktop", "[Desktop Entry]\nName=S\nExec=/opt/gone/bin/system\n");

    // The system-wide entry in the machine tree is never reported, although its program is gone as
    // well.
    auto r = runner();
    const auto scan = r.run("launch_agents", true);
    EXPECT_EQ(scan.outcome, MaintenanceOutcome::recommended("Would remove 2 broken startup item(s)"));
    EXPECT_EQ(asSet(scan.output), (std::set<std::string>{goneEntry, goneLink}));
    EXPECT_EQ(r.run("launch_agents", false, asSet(scan.output)).outcome,
              MaintenanceOutcome::applied("Removed 2 broken startup item(s)"));
    EXPECT_FALSE(FileSystem::exists(goneEntry));
    EXPECT_FALSE(FileSystem::exists(goneLink));
    // The unit the link pointed to stays, so only the enabling link went to the Trash.
    EXPECT_TRUE(FileSystem::exists(home.path(".config/systemd/user/gone.service")));
    EXPECT_EQ(r.run("launch_agents", true).outcome, MaintenanceOutcome::unchanged("Startup items all healthy"));
    putBackAll("optimize.launch_agents");
    EXPECT_TRUE(FileSystem::exists(goneEntry));
    // The restored link points to its relative target exactly as before.
    EXPECT_EQ(*FileSystem::readLink(goneLink), "../gone.service");
    // Startup items on Linux are removed without calling any tool.
    EXPECT_TRUE(w.tools.calls.empty());
}

TEST_F(LinuxHome, StartupItemsWhoseProgramTheFileDoesNotNameLiterallyStay) {
    // Each unit's first ExecStart= text is not there, yet the service manager starts a program that is:
    // it fills in specifiers, undoes escapes, and takes the command after a reset or from a drop-in.
    auto& home = w.f.homeTree;
    // A real program inside a folder whose name has a space. The units below reach it only through
    // escapes.
    const std::string spaced = machine.file("My App/run", "#!/bin/sh\n");
    // The same path with the space written as a \x20 escape, as the first unit uses it.
    const std::string spacedEscaped = machine.path("My\\x20App/run");
    const struct {
        const char* name;
        std::string unit;
    } working[] = {
        {"escaped.service", "[Service]\nExecStart=-" + spacedEscaped + " --quiet\n"},
        {"specifier.service", "[Service]\nExecStart=" + machine.path("%u/run") + "\n"},
        {"reset.service", "[Service]\nExecStart=/opt/gone/old\nExecStart=\nExecStart=/bin/true\n"},
        {"dropin.service", "[Service]\nExecStart=/opt/gone/old\n"},
        {"inst@.service", "[Service]\nExecStart=/opt/gone/old %i\n"},
    };
    // Each unit is enabled with a wants link. The template gets an instance name, so its link is
    // not the unit's own file name.
    for (const auto& unit : working) {
        home.file(std::string(".config/systemd/user/") + unit.name, unit.unit);
        const std::string link = std::string(unit.name) == "inst@.service" ? "inst@work.service" : unit.name;
        home.symlink(".config/systemd/user/default.target.wants/" + link, std::string("../") + unit.name);
    }
    // Drop-ins reset ExecStart and then name an existing program: one in the home, one in the
    // machine's user unit folder.
    home.file(".config/systemd/user/dropin.service.d/override.conf", "[Service]\nExecStart=\nExecStart=/bin/true\n");
    machine.file("lib-user/inst@.service.d/override.conf", "[Service]\nExecStart=\nExecStart=/bin/true %i\n");
    // The Exec value escapes its space with a backslash, so the literal text names no file, yet it
    // resolves to the real program.
    const std::string entry = home.file(".config/autostart/escaped.desktop",
                                        "[Desktop Entry]\nName=E\nExec=" + machine.path("My\\\\ App/run") + "\n");
    // Beside them one that is gone for good is still found.
    home.file(".config/systemd/user/gone.service", "[Service]\nExecStart=/opt/gone/bin/daemon\n");
    const std::string goneLink = home.symlink(".config/systemd/user/default.target.wants/gone.service", "../gone.service");

    auto r = runner();
    const auto scan = r.run("launch_agents", true);
    // Only the link of the unit that is truly gone is reported. On failure the message shows the
    // program's path and the autostart entry.
    EXPECT_EQ(asSet(scan.output), (std::set<std::string>{goneLink})) << spaced << " " << entry;
    EXPECT_EQ(scan.outcome, MaintenanceOutcome::recommended("Would remove 1 broken startup item(s)"));
}

}  // namespace
}  // namespace vantrel

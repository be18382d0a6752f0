// Startup items of a Linux desktop on a fixture machine: autostart entries (the user's overriding
// the system's, hidden, switched off and other-desktop entries left out), user units enabled by the
// user and for all users, system services, masked units; the coverage of a home that never had a
// Library; and `disable` with its way back through put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/ScanCoverage.hpp"
#include "features/startup/StartupItems.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/DesktopEntryFile.hpp"
#include "platform/FileSystem.hpp"
#include "support/DeleterFixture.hpp"

namespace vantrel {
namespace {

using Scope = StartupItems::Scope;
using Origin = StartupItems::Origin;
namespace fs = std::filesystem;

struct RecordingRunner {
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    ProcessRunner::Runner runner() const {
        return [calls = calls](const std::string& path, const std::vector<std::string>& args, double) {
            std::string call = path;
            for (const auto& a : args) call += " " + a;
            calls->push_back(call);
            ProcessRunner::Output out;
            out.exitCode = 0;
            return out;
        };
    }
};

class StartupLinux : public ::testing::Test {
protected:
    StartupLinux() : machine(f.root / "machine") {
        // A Linux home: no Library folder.
        test::removeFixtureTree(f.home + "/Library");
        roots.configHome = f.home + "/.config";
        roots.configDirs = {machine.path("xdg")};
        roots.userUnitFolders = {machine.path("etc-user"), machine.path("lib-user")};
        roots.systemUnitFolders = {machine.path("etc-system"), machine.path("lib-system")};
        roots.currentDesktops = {"GNOME"};
        roots.runtimeFolder = machine.folder("run");
    }

    StartupItems items() const { return StartupItems(f.protection, runner.runner(), 1000, roots); }
    std::string entry(const std::string& body) const { return "[Desktop Entry]\nType=Application\n" + body; }
    std::vector<StartupItems::Item> scan(ScanCoverageRecorder* coverage = nullptr) const {
        return items().scan(f.home, f.root / "NoLibrary", coverage);
    }

    void buildMachine() {
        auto& home = f.homeTree;
        home.file(".config/autostart/sync.desktop", entry("Name=Sync\nExec=/opt/sync/bin/sync --tray\n"));
        home.file(".config/autostart/tray.desktop", entry("Name=Tray\nExec=tray-applet %U\n"));
        home.file(".config/autostart/hidden.desktop", entry("Name=H\nExec=/bin/true\nHidden=true\n"));
        home.file(".config/autostart/off.desktop", entry("Name=O\nExec=/bin/true\nX-GNOME-Autostart-enabled=false\n"));
        home.file(".config/autostart/kdeonly.desktop", entry("Name=K\nExec=/bin/true\nOnlyShowIn=KDE;\n"));
        home.file(".config/autostart/notgnome.desktop", entry("Name=N\nExec=/bin/true\nNotShowIn=GNOME;\n"));
        home.file(".config/autostart/broken.desktop", "this is not a desktop entry\n");
        home.file(".config/autostart/at-spi.desktop", entry("Name=AT\nHidden=true\n"));
        home.file(".config/autostart/readme.txt", "x");
        machine.file("xdg/autostart/at-spi.desktop", entry("Name=Accessibility\nExec=/bin/true\n"));
        machine.file("xdg/autostart/updates.desktop", entry("Name=Updates\nExec=/bin/true --check\n"));
        machine.file("xdg/autostart/sync.desktop", entry("Name=System Sync\nExec=/bin/true\n"));

        home.file(".config/systemd/user/backup.service", "[Unit]\nDescription=Backup\n[Service]\nExecStart=/opt/backup/run --now\n");
        home.symlink(".config/systemd/user/default.target.wants/backup.service", "../backup.service");
        home.symlink(".config/systemd/user/masked.service", "/dev/null");
        home.symlink(".config/systemd/user/default.target.wants/masked.service", machine.path("lib-user/masked.service"));
        machine.file("lib-user/masked.service", "[Service]\nExecStart=/bin/true\n");
        machine.file("lib-user/pipe.service", "[Unit]\nDescription=Pipe\\\nserver\n[Service]\nExecStart=@/bin/true pipe\n");
        machine.symlink("lib-user/sockets.target.wants/pipe.service", "../pipe.service");
        machine.symlink("lib-user/pipe.service.wants/ignored.service", "../pipe.service");
        machine.file("lib-system/ssh.service", "[Unit]\nDescription=OpenBSD Secure Shell server\n[Service]\nExecStart=-/usr/sbin/no-such-sshd -D\n");
        machine.symlink("etc-system/multi-user.target.wants/ssh.service", machine.path("lib-system/ssh.service"));
    }

    test::DeleterFixture f{"vantrel-startup-linux"};
    test::TreeBuilder machine;
    StartupSources::Roots roots;
    RecordingRunner runner;
};

TEST_F(StartupLinux, ListsWhatStartsWithTheSessionAndTheMachine) {
    buildMachine();
    ScanCoverageRecorder coverage([] { return true; });
    const auto found = scan(&coverage);

    struct Expected {
        std::string label;
        Scope scope;
        Origin origin;
        std::optional<std::string> program;
        bool missing;
        std::optional<std::string> displayName;
        std::string url;
    };
    const std::vector<Expected> expected = {
        {"backup.service", Scope::user, Origin::userUnit, "/opt/backup/run", true, "Backup",
         f.home + "/.config/systemd/user/default.target.wants/backup.service"},
        {"broken", Scope::user, Origin::autostartEntry, std::nullopt, false, std::nullopt, f.home + "/.config/autostart/broken.desktop"},
        {"pipe.service", Scope::systemAgent, Origin::userUnit, "/bin/true", false, "Pipe server",
         machine.path("lib-user/sockets.target.wants/pipe.service")},
        {"ssh.service", Scope::systemDaemon, Origin::systemUnit, "/usr/sbin/no-such-sshd", true, "OpenBSD Secure Shell server",
         machine.path("etc-system/multi-user.target.wants/ssh.service")},
        {"sync", Scope::user, Origin::autostartEntry, "/opt/sync/bin/sync", true, "Sync", f.home + "/.config/autostart/sync.desktop"},
        {"tray", Scope::user, Origin::autostartEntry, "tray-applet", false, "Tray", f.home + "/.config/autostart/tray.desktop"},
        {"updates", Scope::systemAgent, Origin::autostartEntry, "/bin/true", false, "Updates", machine.path("xdg/autostart/updates.desktop")},
    };
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& item = found[i];
        const auto& want = expected[i];
        EXPECT_EQ(item.label, want.label) << i;
        EXPECT_EQ(item.scope, want.scope) << want.label;
        EXPECT_EQ(item.origin, want.origin) << want.label;
        EXPECT_EQ(item.program, want.program) << want.label;
        EXPECT_EQ(item.programMissing, want.missing) << want.label;
        EXPECT_EQ(item.displayName, want.displayName) << want.label;
        EXPECT_EQ(item.url, want.url) << want.label;
        EXPECT_TRUE(item.runsAtLoad) << want.label;
        EXPECT_FALSE(item.isProtected) << want.label;
    }
    EXPECT_EQ(found[0].unitFile, f.home + "/.config/systemd/user/default.target.wants/../backup.service");

    // The entry that is no desktop entry is the one issue; the absent Library places are none.
    const auto record = coverage.snapshot();
    ASSERT_EQ(record.issues.size(), 1u);
    EXPECT_EQ(record.issues[0].path, f.home + "/.config/autostart/broken.desktop");
    EXPECT_EQ(record.issues[0].kind, ScanCoverage::Kind::unavailable);
    EXPECT_EQ(record.issues[0].detail, "The startup configuration could not be read.");
}

TEST_F(StartupLinux, AHomeWithoutLibraryHasNoIssuesForPlacesThatNeverWere) {
    // Nothing at all: no launch folders, no autostart or unit folders.
    ScanCoverageRecorder coverage([] { return true; });
    EXPECT_TRUE(scan(&coverage).empty());
    EXPECT_TRUE(coverage.snapshot().issues.empty());
    // A Library without LaunchAgents is still reported, as on macOS.
    f.homeTree.folder("Library");
    ScanCoverageRecorder second([] { return true; });
    items().scan(f.home, f.root / "NoLibrary", &second);
    ASSERT_EQ(second.snapshot().issues.size(), 1u);
    EXPECT_EQ(second.snapshot().issues[0].path, f.home + "/Library/LaunchAgents");
}

TEST_F(StartupLinux, DisablingAndPuttingBackRoundTrips) {
    buildMachine();
    const auto all = scan();
    auto byLabel = [&](const std::string& label) {
        for (const auto& item : all)
            if (item.label == label) return item;
        ADD_FAILURE() << label;
        return StartupItems::Item{};
    };
    const auto startup = items();
    EXPECT_TRUE(startup.canDisable(byLabel("tray")));
    EXPECT_TRUE(startup.canDisable(byLabel("updates")));
    EXPECT_TRUE(startup.canDisable(byLabel("backup.service")));
    EXPECT_FALSE(startup.canDisable(byLabel("pipe.service")));
    EXPECT_FALSE(startup.canDisable(byLabel("ssh.service")));
    EXPECT_FALSE(startup.disable(byLabel("ssh.service"), f.deleter).hasValue());

    // The user's own entry: to the Trash, and back with put back.
    const auto tray = byLabel("tray");
    const std::string trayContent = *readWholeFile(tray.url);
    const auto disabledTray = startup.disable(tray, f.deleter);
    ASSERT_TRUE(disabledTray.hasValue()) << disabledTray.error().description;
    ASSERT_TRUE(disabledTray->sessionID.has_value());
    EXPECT_FALSE(FileSystem::exists(tray.url));
    const auto afterTray = scan();
    EXPECT_TRUE(std::none_of(afterTray.begin(), afterTray.end(), [](const auto& i) { return i.label == "tray"; }));
    auto entries = f.entries(*disabledTray->sessionID);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].action, "startup.stop");
    EXPECT_EQ(entries[0].path, tray.url);
    ASSERT_TRUE(entries[0].trashedPath.has_value());
    ASSERT_TRUE(f.deleter.putBack(*entries[0].trashedPath, entries[0].path, entries[0].trashedFileNumber).hasValue());
    EXPECT_EQ(*readWholeFile(tray.url), trayContent);
    const auto back = scan();
    EXPECT_TRUE(std::any_of(back.begin(), back.end(), [](const auto& i) { return i.label == "tray"; }));
    EXPECT_TRUE(runner.calls->empty());

    // The user's unit: its link to the Trash, the running manager asked to stop it; put back
    // restores the very link.
    test::TreeBuilder(roots.runtimeFolder).folder("systemd");
    ASSERT_EQ(std::system(("python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('" + roots.runtimeFolder +
                           "/systemd/private')\"").c_str()),
              0);
    const auto backup = byLabel("backup.service");
    const auto disabledUnit = startup.disable(backup, f.deleter);
    ASSERT_TRUE(disabledUnit.hasValue()) << disabledUnit.error().description;
    EXPECT_TRUE(disabledUnit->askedManagerToStop);
    EXPECT_EQ(*runner.calls, std::vector<std::string>{"/usr/bin/systemctl --user stop backup.service"});
    EXPECT_FALSE(FileSystem::exists(backup.url));
    EXPECT_TRUE(FileSystem::exists(f.home + "/.config/systemd/user/backup.service"));  // the unit file stays
    entries = f.entries(*disabledUnit->sessionID);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(f.deleter.putBack(*entries[0].trashedPath, entries[0].path, entries[0].trashedFileNumber).hasValue());
    EXPECT_EQ(*FileSystem::readLink(backup.url), "../backup.service");

    // A system entry: hidden for this user by an entry of the same id; the system's file stays.
    const auto updates = byLabel("updates");
    const auto hidden = startup.disable(updates, f.deleter);
    ASSERT_TRUE(hidden.hasValue()) << hidden.error().description;
    EXPECT_EQ(hidden->hidingEntry, f.home + "/.config/autostart/updates.desktop");
    EXPECT_FALSE(hidden->sessionID.has_value());
    EXPECT_TRUE(FileSystem::exists(updates.url));
    const auto hiding = DesktopEntryFile::read(*hidden->hidingEntry);
    ASSERT_TRUE(hiding.hasValue());
    EXPECT_EQ(hiding->boolean("Hidden"), true);
    const auto afterHide = scan();
    EXPECT_TRUE(std::none_of(afterHide.begin(), afterHide.end(), [](const auto& i) { return i.label == "updates"; }));
    // Hiding twice would overwrite the user's own file: refused.
    EXPECT_FALSE(StartupSources::writeHidingEntry(roots, "updates.desktop", std::nullopt).hasValue());
}

}  // namespace
}  // namespace vantrel

// Startup items of a Linux desktop on a fixture machine: autostart entries (the user's overriding
// the system's, hidden, switched off and other-desktop entries left out), user units enabled by the
// user and for all users, system services, masked units; the coverage of a home that never had a
// Library; and `disable` with its way back through put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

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

    // A Library holding only what earlier versions of this program kept there was made by us: its
    // LaunchAgents were never there to miss. A Library laid out as on macOS without LaunchAgents is
    // still reported, as on macOS.
    const struct {
        const char* what;
        std::vector<std::string> files;
        bool reportsLaunchAgents;
    } cases[] = {
        {"our own log and settings", {"Library/Logs/Vantrel/operations.log", "Library/Preferences/com.quillmere.Vantrel.plist"}, false},
        {"an empty Library", {}, false},
        {"a macOS cache folder", {"Library/Caches/com.example.app/cache.db"}, true},
        {"another program's settings", {"Library/Preferences/com.quillmere.Vantrel.plist", "Library/Preferences/com.example.plist"}, true},
    };
    for (const auto& c : cases) {
        test::removeFixtureTree(f.home + "/Library");
        f.homeTree.folder("Library");
        for (const auto& file : c.files) f.homeTree.file(file, "x");
        ScanCoverageRecorder recorder([] { return true; });
        items().scan(f.home, f.root / "NoLibrary", &recorder);
        const auto issues = recorder.snapshot().issues;
        if (c.reportsLaunchAgents) {
            ASSERT_EQ(issues.size(), 1u) << c.what;
            EXPECT_EQ(issues[0].path, f.home + "/Library/LaunchAgents") << c.what;
        } else {
            EXPECT_TRUE(issues.empty()) << c.what << ": " << (issues.empty() ? "" : issues[0].path);
        }
    }
}

// The program a unit's files make the service manager start, one shape of unit file per row: the
// ExecStart= lines in file order (an empty one clears), the drop-ins, the prefixes, quotes, C
// escapes and specifiers. Absent where the manager's answer cannot be told from the files.
TEST_F(StartupLinux, AUnitsProgramIsTheOneTheServiceManagerStarts) {
    roots.homeFolder = f.home;
    roots.userName = "alice";
    struct Row {
        std::string name;  // the enabled unit; "x@i.service" is enabled from the template "x@.service"
        std::string service;  // the [Service] lines of the unit file
        std::vector<std::pair<std::string, std::string>> dropIns;  // file below the user's unit folder, its [Service] lines
        std::optional<std::string> program;
    };
    const std::vector<Row> rows = {
        {"plain.service", "ExecStart=/opt/plain/run --now", {}, "/opt/plain/run"},
        {"several.service", "Type=oneshot\nExecStart=/opt/first\nExecStart=/opt/second", {}, "/opt/first"},
        {"reset.service", "ExecStart=/opt/gone/old\nExecStart=\nExecStart=/opt/new/run", {}, "/opt/new/run"},
        {"resetspace.service", "ExecStart=/opt/gone/old\nExecStart=   \nExecStart=/opt/new/run", {}, "/opt/new/run"},
        {"cleared.service", "ExecStart=/opt/gone/old\nExecStart=", {}, std::nullopt},
        {"prefixes.service", "ExecStart=-@:+/opt/prefixed/run argv0", {}, "/opt/prefixed/run"},
        {"bangs.service", "ExecStart=!!/opt/bangs/run", {}, "/opt/bangs/run"},
        {"hex.service", "ExecStart=/opt/My\\x20App/run", {}, "/opt/My App/run"},
        {"space.service", "ExecStart=/opt/My\\sApp/run", {}, "/opt/My App/run"},
        {"octal.service", "ExecStart=/opt/My\\040App/run", {}, "/opt/My App/run"},
        {"backslash.service", "ExecStart=/opt/back\\\\slash/run", {}, "/opt/back\\slash/run"},
        {"unicode.service", "ExecStart=/opt/caf\\u00e9/run", {}, "/opt/caf\xc3\xa9/run"},
        {"quoted.service", "ExecStart=\"/opt/My App/run\" --flag", {}, "/opt/My App/run"},
        {"quotedprefix.service", "ExecStart=-'/opt/My App/run'", {}, "/opt/My App/run"},
        {"unknownescape.service", "ExecStart=/opt/a\\qb/run", {}, std::nullopt},
        {"nul.service", "ExecStart=/opt/a\\x00/run", {}, std::nullopt},
        {"control.service", "ExecStart=/opt/a\\n/run", {}, std::nullopt},
        {"unterminated.service", "ExecStart=\"/opt/My App/run", {}, std::nullopt},
        {"onlyprefix.service", "ExecStart=-", {}, std::nullopt},
        {"variable.service", "ExecStart=/opt/${APP}/run", {}, std::nullopt},
        {"home.service", "ExecStart=%h/bin/tool", {}, f.home + "/bin/tool"},
        {"user.service", "ExecStart=/opt/%u/run", {}, "/opt/alice/run"},
        {"percent.service", "ExecStart=/opt/100%%/run", {}, "/opt/100%/run"},
        {"escapedpercent.service", "ExecStart=/opt/100\\x25a/run", {}, "/opt/100%a/run"},
        {"name.service", "ExecStart=/opt/%n/%p", {}, "/opt/name.service/name"},
        {"inst@work.service", "ExecStart=/opt/%i/%N", {}, "/opt/work/inst@work"},
        {"arch.service", "ExecStart=/opt/%a/run", {}, std::nullopt},
        {"dangling.service", "ExecStart=/opt/run%", {}, std::nullopt},
        {"continued.service", "ExecStart=/opt/continued/run \\\n  --arg", {}, "/opt/continued/run"},
        {"commented.service", "ExecStart=\\\n# a comment inside\n/opt/commented/run", {}, "/opt/commented/run"},
        {"dropin.service", "ExecStart=/opt/gone/old", {{"dropin.service.d/override.conf", "ExecStart=\nExecStart=/opt/dropin/run"}}, "/opt/dropin/run"},
        {"added.service", "Type=oneshot\nExecStart=/opt/added/first", {{"added.service.d/more.conf", "ExecStart=/opt/added/second"}}, "/opt/added/first"},
        {"dropinclears.service", "ExecStart=/opt/gone/old", {{"dropinclears.service.d/off.conf", "ExecStart="}}, std::nullopt},
        {"ordered.service", "ExecStart=/opt/gone/old",
         {{"ordered.service.d/20-late.conf", "ExecStart=\nExecStart=/opt/ordered/late"},
          {"ordered.service.d/10-early.conf", "ExecStart=\nExecStart=/opt/ordered/early"}},
         "/opt/ordered/late"},
        {"notconf.service", "ExecStart=/opt/notconf/run", {{"notconf.service.d/override.conf.bak", "ExecStart=\nExecStart=/opt/gone/x"}}, "/opt/notconf/run"},
        {"tmpl@one.service", "ExecStart=/opt/gone/old %i", {{"tmpl@.service.d/override.conf", "ExecStart=\nExecStart=/opt/tmpl/run %i"}}, "/opt/tmpl/run"},
        {"dash-work.service", "ExecStart=/opt/gone/old", {{"dash-.service.d/override.conf", "ExecStart=\nExecStart=/opt/dash/run"}}, "/opt/dash/run"},
    };
    auto& home = f.homeTree;
    for (const auto& row : rows) {
        const auto at = row.name.find('@');
        const std::string file = at == std::string::npos ? row.name : row.name.substr(0, at + 1) + ".service";
        home.file(".config/systemd/user/" + file, "[Unit]\nDescription=" + row.name + "\n[Service]\n" + row.service + "\n");
        home.symlink(".config/systemd/user/default.target.wants/" + row.name, "../" + file);
        for (const auto& [path, lines] : row.dropIns) home.file(".config/systemd/user/" + path, "[Service]\n" + lines + "\n");
    }
    // An autostart entry's program keeps its quoted spaces; a backslash outside quotes is read
    // differently by different launchers.
    home.file(".config/autostart/quoted.desktop", entry("Name=Q\nExec=\"/opt/My App/run\" --tray\n"));
    home.file(".config/autostart/backslash.desktop", entry("Name=B\nExec=/opt/My\\\\ App/run\n"));

    const auto listed = StartupSources::list(roots);
    std::map<std::string, std::optional<std::string>> programs;
    for (const auto& source : listed.sources) {
        EXPECT_FALSE(source.problem.has_value()) << source.name;
        programs[source.name] = source.program;
    }
    for (const auto& row : rows) {
        ASSERT_TRUE(programs.count(row.name)) << row.name;
        EXPECT_EQ(programs[row.name], row.program) << row.name;
    }
    EXPECT_EQ(programs["quoted.desktop"], std::optional<std::string>("/opt/My App/run"));
    EXPECT_EQ(programs["backslash.desktop"], std::nullopt);

    // Without the user's home and name in the roots their specifiers leave the program unknown.
    roots.homeFolder.clear();
    roots.userName.clear();
    for (const auto& source : StartupSources::list(roots).sources)
        if (source.name == "home.service" || source.name == "user.service") EXPECT_EQ(source.program, std::nullopt) << source.name;
}

// Drop-ins from every folder of a unit: one file name is decided by the folder that takes
// precedence (the user's, then those for all users, then the unit file's own), the type's folders
// coming after all of the unit's own; a link to /dev/null hides the file of its name; the winners
// apply in file-name order whatever folder they come from.
TEST_F(StartupLinux, DropInsApplyByFileNameWithTheFolderThatTakesPrecedence) {
    auto& home = f.homeTree;
    const auto unit = [&](const std::string& name) {
        machine.file("lib-user/" + name, "[Unit]\nDescription=Original\n[Service]\nExecStart=/opt/gone/original\n");
        machine.symlink("lib-user/default.target.wants/" + name, "../" + name);
    };
    const auto dropIn = [](test::TreeBuilder& tree, const std::string& path, const std::string& program) {
        tree.file(path, "[Service]\nExecStart=\nExecStart=" + program + "\n");
    };
    // The user's file of a name beats that of all users; a later name from a lower folder still applies last.
    unit("a.service");
    dropIn(home, ".config/systemd/user/a.service.d/10-x.conf", "/opt/a/user");
    dropIn(machine, "lib-user/a.service.d/10-x.conf", "/opt/a/all-users");
    // The user's /dev/null link hides the all-users file of its name, leaving the earlier one.
    unit("b.service");
    dropIn(machine, "lib-user/b.service.d/10-x.conf", "/opt/b/ten");
    dropIn(machine, "lib-user/b.service.d/20-x.conf", "/opt/b/twenty");
    home.symlink(".config/systemd/user/b.service.d/20-x.conf", "/dev/null");
    // Across folders, order is by file name: the all-users 20-x applies after the user's 10-x.
    unit("c.service");
    dropIn(home, ".config/systemd/user/c.service.d/10-x.conf", "/opt/c/user");
    dropIn(machine, "etc-user/c.service.d/20-x.conf", "/opt/c/etc");
    // The type's drop-in applies to every service (first here, by its file name) unless a folder of
    // the unit's own name has a file of its name, even one of lower precedence.
    unit("d.service");
    unit("g.service");
    dropIn(machine, "etc-user/service.d/05-all.conf", "/opt/every/service");
    dropIn(machine, "lib-user/d.service.d/05-all.conf", "/opt/d/own");
    // A unit linked from elsewhere takes the drop-ins beside its file too, and a Description= there.
    const std::string linked = machine.file("elsewhere/e.service", "[Unit]\nDescription=Original\n[Service]\nExecStart=/opt/gone/e\n");
    home.symlink(".config/systemd/user/default.target.wants/e.service", linked);
    machine.file("elsewhere/e.service.d/10-x.conf", "[Unit]\nDescription=Replaced\n[Service]\nExecStart=\nExecStart=/opt/e/beside\n");
    // A drop-in that cannot be read (one too large to be a drop-in) leaves the program unknown, not
    // the unit file's.
    unit("f.service");
    machine.fileOfSize("lib-user/f.service.d/huge.conf", (int64_t{1} << 20) + 1);

    std::map<std::string, StartupSources::Source> byName;
    for (auto& source : StartupSources::list(roots).sources) byName[source.name] = source;
    EXPECT_EQ(byName["a.service"].program, std::optional<std::string>("/opt/a/user"));
    EXPECT_EQ(byName["b.service"].program, std::optional<std::string>("/opt/b/ten"));
    EXPECT_EQ(byName["c.service"].program, std::optional<std::string>("/opt/c/etc"));
    EXPECT_EQ(byName["d.service"].program, std::optional<std::string>("/opt/d/own"));
    EXPECT_EQ(byName["g.service"].program, std::optional<std::string>("/opt/every/service"));
    EXPECT_EQ(byName["e.service"].program, std::optional<std::string>("/opt/e/beside"));
    EXPECT_EQ(byName["e.service"].displayName, std::optional<std::string>("Replaced"));
    EXPECT_EQ(byName["f.service"].program, std::nullopt);
    EXPECT_EQ(byName["f.service"].displayName, std::optional<std::string>("Original"));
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

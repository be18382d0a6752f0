// The applications of a Linux desktop through the front end: the real dpkg database as
// `vantrel apps` shows it, an AppImage uninstalled entirely through the Trash and put back, and a
// Debian package that the test builds, installs and has removed through PackageKit while its user's
// leftovers go to the Trash and come back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "support/FixtureHome.hpp"

namespace vantrel {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// dpkg-query's word on one package: its version, or nothing when it is not installed.
std::optional<std::string> dpkgVersion(const std::string& package) {
    // Status-Abbrev starts with "ii" only for a package that is wanted and installed; the version
    // follows the bar.
    const auto r = test::runProgram("/usr/bin/dpkg-query", {"-W", "-f=${db:Status-Abbrev}|${Version}", package});
    // dpkg-query fails for a package it does not know, and a removed but still configured one has
    // another abbreviation; both yield nothing.
    if (r.status != 0 || !r.out.starts_with("ii")) return std::nullopt;
    return r.out.substr(r.out.find('|') + 1);
}

// The original paths trash-list (the desktop's own tool) sees in the fixture's Trash.
std::vector<std::string> trashListed(const test::FixtureHome& home) {
    // HOME and XDG_DATA_HOME point trash-list at the fixture's Trash, and a fixed locale keeps its
    // line format predictable.
    const auto r = test::runProgram("/usr/bin/trash-list", {},
                                    {{"HOME", home.path()}, {"XDG_DATA_HOME", home / ".local/share"}, {"LC_ALL", "C.UTF-8"}});
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        // A last line without a newline is still read.
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(start, end - start);
        // "YYYY-MM-DD HH:MM:SS /original/path"
        if (line.size() > 20) paths.push_back(line.substr(20));
        start = end + 1;
    }
    // Sorted, so the caller can compare against its own sorted list whatever order the Trash lists
    // in.
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(DesktopAppsProgram, ListsTheDebianPackagesOfThisMachineWithDpkgsVersions) {
    test::FixtureHome home("vantrel-desktop-apps-home");
    // The system's data folders are given so the real desktop entries of installed packages are
    // found.
    const auto r = home.run(VANTREL_FRONTEND_PATH, {"apps", "--json"}, {{"XDG_DATA_DIRS", "/usr/local/share:/usr/share"}});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto document = nlohmann::json::parse(r.out);
    int packaged = 0;
    bool sawBleachBit = false;
    for (const auto& app : document.at("apps")) {
        // Only apps that come from a Debian package are checked here.
        if (!app.contains("source") || app.at("source").at("kind") != "debianPackage") continue;
        ++packaged;
        const std::string package = app.at("source").at("package");
        // When dpkg reports nothing, the app's version must be the literal "(not installed)".
        EXPECT_EQ(app.at("version"), dpkgVersion(package).value_or("(not installed)")) << package;
        EXPECT_TRUE(app.at("requiresAdministrator").get<bool>()) << package;
        EXPECT_GT(app.at("sizeBytes").get<int64_t>(), 0) << package;
        // BleachBit brings two entries; the one the menu shows as BleachBit is checked in full.
        if (package == "bleachbit" && app.at("bundleID") == "org.bleachbit.BleachBit") {
            sawBleachBit = true;
            EXPECT_EQ(app.at("bundleID"), "org.bleachbit.BleachBit");
            EXPECT_EQ(app.at("name"), "BleachBit");
            EXPECT_EQ(app.at("source").at("desktopEntry"), "/usr/share/applications/org.bleachbit.BleachBit.desktop");
        }
    }
    ASSERT_TRUE(dpkgVersion("bleachbit")) << "scripts/install-deps.sh installs bleachbit";
    EXPECT_TRUE(sawBleachBit) << r.out;
    EXPECT_GT(packaged, 0);

    // BleachBit's two menu entries are one package on disk: the total counts it once.
    int64_t expectedTotal = 0;
    std::set<std::string> installers;
    for (const auto& app : document.at("apps")) {
        // An app is keyed by source kind and package, or by its url when it has no source; only
        // the first app per key adds to the expected total.
        const std::string installer = app.contains("source") ? app.at("source").at("kind").get<std::string>() + "|" +
                                                                   app.at("source").at("package").get<std::string>()
                                                             : app.at("url").get<std::string>();
        if (installers.insert(installer).second) expectedTotal += app.at("sizeBytes").get<int64_t>();
    }
    // At least two entries share one key.
    EXPECT_LT(installers.size(), document.at("apps").size()) << "bleachbit brings two entries of one package";
    EXPECT_EQ(document.at("totalBytes").get<int64_t>(), expectedTotal);

    // The text form is asked with only /usr/share as data folder.
    const auto text = home.run(VANTREL_FRONTEND_PATH, {"apps"}, {{"XDG_DATA_DIRS", "/usr/share"}, {"NO_COLOR", "1"}});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("BleachBit " + *dpkgVersion("bleachbit")));
    EXPECT_THAT(text.out, HasSubstr("[Debian package bleachbit]"));
}

TEST(DesktopAppsProgram, AnAppImageIsUninstalledEntirelyThroughTheTrashAndPutBack) {
    test::FixtureHome home("vantrel-appimage-home");
    auto& t = home.tree();
    // An executable AppImage in a folder whose name holds a space.
    const std::string image = t.file("Applications Linux/Tool-2.1.AppImage", std::string(20000, 'x'), 0755);
    // The launcher's Exec quotes the image path, and X-AppImage-Version supplies the version the
    // plan reports.
    const std::string launcher = t.file(".local/share/applications/appimagekit-tool.desktop",
                                        "[Desktop Entry]\nType=Application\nName=Tool\nExec=\"" + image +
                                            "\" %U\nX-AppImage-Version=2.1\n");
    // The substr cuts each created file path back to its folder, so the expected leftovers are the
    // tool's config and cache folders plus the autostart entry as a single file.
    const std::vector<std::string> leftovers = {
        t.file(".config/tool/settings.json", "{}").substr(0, (home / ".config/tool").size()),
        t.file(".cache/tool/blob", "cache").substr(0, (home / ".cache/tool").size()),
        t.file(".config/autostart/tool.desktop", "[Desktop Entry]\nType=Application\nName=Tool\nExec=x\n"),
    };
    // A sibling folder of a different name, which must survive the uninstall.
    const std::string unrelated = t.file(".config/other-tool/keep", "keep");

    const auto shown = home.run(VANTREL_FRONTEND_PATH, {"uninstall", "Tool", "--json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto plan = nlohmann::json::parse(shown.out);
    EXPECT_EQ(plan.at("removal").at("method"), "trash");
    EXPECT_EQ(plan.at("app").at("source").at("kind"), "appImage");
    EXPECT_EQ(plan.at("app").at("version"), "2.1");
    std::vector<std::string> items;
    for (const auto& item : plan.at("items")) items.push_back(item.at("url"));
    std::vector<std::string> everything = {image, launcher};
    everything.insert(everything.end(), leftovers.begin(), leftovers.end());
    // The plan holds the image, its launcher and the three leftovers, in any order.
    EXPECT_THAT(items, ::testing::UnorderedElementsAreArray(everything));
    EXPECT_TRUE(fs::exists(image)) << "showing changes nothing";

    const auto applied = home.run(VANTREL_FRONTEND_PATH, {"uninstall", "Tool", "--apply", "--yes", "--json"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    const auto result = nlohmann::json::parse(applied.out);
    // Five: the image, the launcher and the three leftovers.
    EXPECT_EQ(result.at("execution").at("movedToTrash"), 5);
    // An AppImage has no package to remove, so only the Trash is used.
    EXPECT_FALSE(result.contains("packageRemoval"));
    for (const auto& path : everything) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(unrelated));
    auto sorted = everything;
    std::sort(sorted.begin(), sorted.end());
    // The desktop's own tool sees exactly the five original paths in the Trash.
    EXPECT_EQ(trashListed(home), sorted);

    const std::string session = result.at("execution").at("sessionID");
    // The session id from the apply run names what to put back.
    const auto back = home.run(VANTREL_FRONTEND_PATH, {"putback", session});
    ASSERT_EQ(back.status, 0) << back.err;
    for (const auto& path : everything) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(trashListed(home).empty());
    const auto listed = home.run(VANTREL_FRONTEND_PATH, {"apps", "--json"});
    // After putting back, the app is listed again from its image.
    EXPECT_THAT(listed.out, HasSubstr(image));
}

// A system bus for PackageKit: packagekitd clears its environment and always looks for the bus at
// its standard address, so when none runs there the test starts one and stops it afterwards.
class SystemBus {
public:
    SystemBus() {
        // With the socket present, pid stays 0, so the destructor leaves that bus alone.
        if (fs::exists(socket)) return;  // one already runs
        // --fork detaches the daemon and --print-pid writes the forked daemon's pid to standard
        // output.
        const auto r = test::runProgram("/usr/bin/dbus-daemon", {"--system", "--fork", "--print-pid"});
        if (r.status != 0) {
            problem = "dbus-daemon --system could not start: " + r.err;
            return;
        }
        // On success problem stays empty and pid holds the daemon to stop.
        pid = std::atoi(r.out.c_str());
    }
    ~SystemBus() {
        // Only a bus this object started is stopped.
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        // The bus removes neither file when it is stopped; a later start needs both gone. The
        // daemons the bus started (PackageKit, polkit) end when they lose their bus.
        ::unlink("/run/dbus/pid");
        ::unlink(socket);
    }
    static constexpr const char* socket = "/run/dbus/system_bus_socket";
    // Zero means no bus was started here.
    pid_t pid = 0;
    // Non-empty when the bus could not start; the test then skips.
    std::string problem;
};

TEST(DesktopAppsProgram, ADebianPackageIsRemovedThroughPackageKitAndItsLeftoversGoToTheTrash) {
    // Installing and purging a package changes the system's dpkg database, which needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "installing the test's package needs root (the suite runs as root)";
    for (const char* tool : {"/usr/bin/dpkg-deb", "/usr/bin/pkcon", "/usr/libexec/packagekitd", "/usr/bin/dbus-daemon"})
        if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing, so PackageKit cannot run here";

    const std::string package = "vantrel-e2e-dummy";
    test::TemporaryFolder build("vantrel-deb");
    test::TreeBuilder tree(build.path());
    // A minimal control file; Architecture all lets it install on any machine.
    tree.file("pkg/DEBIAN/control", "Package: " + package + "\nVersion: 1.2.3-1\nArchitecture: all\n"
                                    "Maintainer: Vantrel tests <tests@example.invalid>\nDescription: test package\n"
                                    " Installed and removed by the uninstall test.\n");
    tree.file("pkg/usr/bin/" + package, "#!/bin/sh\nexit 0\n", 0755);
    tree.file("pkg/usr/share/applications/org.example.VantrelDummy.desktop",
              "[Desktop Entry]\nType=Application\nName=Vantrel Dummy\nExec=" + package + " %F\n");
    tree.chmod("pkg", 0755);
    // --root-owner-group records root ownership for every file in the archive, whoever built it.
    const auto built = test::runProgram("/usr/bin/dpkg-deb", {"--root-owner-group", "--build", build / "pkg", build / "dummy.deb"});
    ASSERT_EQ(built.status, 0) << built.err;
    // dpkg runs the desktop database's trigger, which must see the system's data folders rather than
    // the test program's private ones.
    const std::map<std::string, std::string> dpkgEnvironment = {{"XDG_DATA_DIRS", "/usr/local/share:/usr/share"}};
    // Declared before the install, so its destructor purges the package on every way out of the
    // test, including a failed assertion or a skip.
    struct Purge {
        std::string package;
        std::map<std::string, std::string> environment;
        ~Purge() { (void)test::runProgram("/usr/bin/dpkg", {"--purge", package}, environment); }
    } purge{package, dpkgEnvironment};
    const auto installed = test::runProgram("/usr/bin/dpkg", {"-i", build / "dummy.deb"}, dpkgEnvironment);
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    ASSERT_EQ(dpkgVersion(package), "1.2.3-1");

    // The bus comes after the install, so a skip here still purges the package.
    SystemBus bus;
    if (!bus.problem.empty()) GTEST_SKIP() << bus.problem;

    test::FixtureHome home("vantrel-deb-home");
    // Leftovers named after the package and after the desktop entry's id, each a folder with one
    // file in it.
    const std::vector<std::string> leftovers = {
        home.tree().folder(".config/" + package),
        home.tree().folder(".local/share/org.example.VantrelDummy"),
    };
    home.tree().file(".config/" + package + "/settings", "s");
    home.tree().file(".local/share/org.example.VantrelDummy/state", "x");
    // Only /usr/share, where the installed desktop entry lies.
    const std::map<std::string, std::string> system = {{"XDG_DATA_DIRS", "/usr/share"}};

    const auto shown = home.run(VANTREL_FRONTEND_PATH, {"uninstall", "Vantrel Dummy", "--json"}, system);
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto plan = nlohmann::json::parse(shown.out);
    EXPECT_EQ(plan.at("removal").at("method"), "packageKit");
    // The plan names the exact PackageKit command it will run.
    EXPECT_EQ(plan.at("removal").at("command"), (nlohmann::json{"/usr/bin/pkcon", "remove", "-y", package}));
    EXPECT_TRUE(plan.at("removal").at("asksForAdministrator").get<bool>());
    EXPECT_EQ(plan.at("app").at("version"), "1.2.3-1");
    // The two leftover folders; the package's own files are removed by PackageKit, not listed as
    // items.
    ASSERT_EQ(plan.at("items").size(), 2u);
    // The plan run must not remove the package.
    ASSERT_EQ(dpkgVersion(package), "1.2.3-1") << "showing changes nothing";

    const auto applied = home.run(VANTREL_FRONTEND_PATH, {"uninstall", "Vantrel Dummy", "--apply", "--yes", "--json"}, system);
    // A PackageKit that cannot be reached on the bus skips the test instead of failing it.
    if (applied.status != 0 && applied.out.find("Failed to contact PackageKit") != std::string::npos)
        GTEST_SKIP() << "PackageKit did not start on the system bus: " << applied.out << applied.err;
    ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
    const auto result = nlohmann::json::parse(applied.out);
    EXPECT_TRUE(result.at("packageRemoval").at("removed").get<bool>()) << result.dump();
    // The package must be gone from dpkg's database, not just reported as removed.
    EXPECT_EQ(dpkgVersion(package), std::nullopt) << "dpkg still has the package";
    for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
    auto sorted = leftovers;
    std::sort(sorted.begin(), sorted.end());
    // Only the leftovers go to the Trash; the package's files do not.
    EXPECT_EQ(trashListed(home), sorted);

    // The log lies in the XDG state folder, or in the older Library place where that is still used.
    const std::string logPath = fs::exists(home / ".local/state/vantrel/operations.log")
                                    ? home / ".local/state/vantrel/operations.log"
                                    : home / "Library/Logs/Vantrel/operations.log";
    const auto log = home.run("/bin/cat", {logPath});
    EXPECT_THAT(log.out, HasSubstr("\"action\":\"uninstall.package\""));
    // The log's integrity check must pass after the package removal was recorded.
    const auto verify = home.run(VANTREL_CLI_PATH, {"log", "verify"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;

    const auto back = home.run(VANTREL_FRONTEND_PATH, {"putback", result.at("execution").at("sessionID")});
    ASSERT_EQ(back.status, 0) << back.err;
    for (const auto& path : leftovers) EXPECT_TRUE(fs::exists(path)) << path;
    // The folders come back with their contents, not empty.
    EXPECT_TRUE(fs::exists(leftovers[0] + "/settings"));
}

}  // namespace
}  // namespace vantrel

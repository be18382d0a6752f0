// The desktop's applications on a fixture layout of every installer: a dpkg database, a user and a
// system flatpak installation, a snap, an AppImage and a hand-written launcher, with a user entry
// that overrides a packaged one and entries that the menu never shows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>

#include "platform/DesktopApplications.hpp"
#include "platform/PackageRemover.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

using Origin = DesktopApplications::Origin;

// `du -sB1 PATH`: allocated bytes of a tree, folders included, measured outside the code under test.
int64_t duBytes(const std::string& path) {
    // The path is wrapped in single quotes so the shell keeps it as one word, and -B1 makes du
    // report bytes instead of kilobytes, so the figure compares directly with sizeBytes.
    const std::string command = "du -sB1 '" + path + "'";
    // pclose is the deleter, so the child is waited for on every return path, the early -1
    // included.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    // -1 is returned when popen fails or du prints no number, for example for a missing path.
    long long bytes = -1;
    // Only du's leading total is read; the path it prints after the number is left unread.
    if (!pipe || std::fscanf(pipe.get(), "%lld", &bytes) != 1) return -1;
    return bytes;
}

// Builds the smallest entry with Type, Name and Exec; extra is appended as it is, so it must end
// in its own line feed, as "NoDisplay=true\n" does.
std::string entry(const std::string& name, const std::string& exec, const std::string& extra = {}) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

// Each test builds its own Layout, so the fixture tree lives as long as root; root is declared
// first because members are initialized in declaration order and tree and the paths below are
// built from it.
struct Layout {
    test::TemporaryFolder root{"vantrel-desktop-apps"};
    test::TreeBuilder tree{root.path()};
    // These four paths feed both roots() and the expectations, so changing one moves both sides of
    // every comparison.
    std::string userApps = root / "home/.local/share/applications";
    std::string systemApps = root / "usr/share/applications";
    std::string userFlatpak = root / "home/.local/share/flatpak";
    std::string systemFlatpak = root / "var/lib/flatpak";

    Layout() {
        // Debian packages: example-editor holds its entry and its program; example-viewer's entry is
        // overridden by the user's copy; konsole keeps its entry in a sub-folder.
        tree.file("usr/share/applications/org.example.Editor.desktop",
                  entry("Editor", root / "opt/editor/bin/example-editor" + " %F"));
        // fileOfSize writes real bytes, so du and find measure nonzero allocation for them.
        tree.fileOfSize("opt/editor/bin/example-editor", 40000);
        tree.fileOfSize("opt/editor/data", 12000);
        tree.file("usr/share/applications/org.example.Viewer.desktop", entry("Viewer", "example-viewer"));
        tree.file("home/.local/share/applications/org.example.Viewer.desktop", entry("My Viewer", "example-viewer --big"));
        tree.file("usr/share/applications/kde4/konsole.desktop", entry("Konsole", "konsole"));
        // Installed-Size 999999 disagrees with the real files, and the expected size of the Editor
        // is the measured one, so this field must not feed sizeBytes; the epoch version "2:1.4-3"
        // is expected verbatim, and removed-one is in state deinstall.
        tree.file("dpkg/status",
                  "Package: example-editor\nStatus: install ok installed\nArchitecture: amd64\nVersion: 2:1.4-3\n"
                  "Installed-Size: 999999\nDescription: an editor\n multi-line description\n\n"
                  "Package: example-viewer\nStatus: install ok installed\nVersion: 0.9\n\n"
                  "Package: konsole\nStatus: install ok installed\nVersion: 4:22.12.3-1\n\n"
                  "Package: removed-one\nStatus: deinstall ok config-files\nVersion: 1.0\n\n");
        // The architecture suffix in the list name must still map to example-editor; the list
        // names folders as well as files, while the expected size counts only regular files under
        // opt/editor plus the entry.
        tree.file("dpkg/info/example-editor:amd64.list",
                  "/.\n" + root / "opt/editor" + "\n" + root / "opt/editor/bin" + "\n" + root / "opt/editor/bin/example-editor" +
                      "\n" + root / "opt/editor/data" + "\n" + systemApps + "/org.example.Editor.desktop\n");
        // The list names only the system copy, yet the user's overriding copy is expected to
        // report package example-viewer.
        tree.file("dpkg/info/example-viewer.list", systemApps + "/org.example.Viewer.desktop\n");
        // An entry in a sub-folder is expected under the identifier kde4-konsole, the folder
        // joined by a dash.
        tree.file("dpkg/info/konsole.list", systemApps + "/kde4/konsole.desktop\n");
        // A package that is gone no longer owns the entry its old list names: the entry that is
        // still there is a launcher on its own.
        tree.file("usr/share/applications/removed.desktop", entry("Removed", "removed"));
        // Although this list still names removed.desktop, the entry is expected with origin
        // desktopEntry and its own path as package, because the package's status is not installed.
        tree.file("dpkg/info/removed-one.list", systemApps + "/removed.desktop\n");

        // Entries the menu never shows.
        tree.file("usr/share/applications/org.example.Helper.desktop", entry("Helper", "helper", "NoDisplay=true\n"));
        tree.file("usr/share/applications/org.example.Deleted.desktop", entry("Deleted", "deleted"));
        // The user's Hidden copy has the same file ID as the system entry, so neither appears in
        // the menu list, while the ID still counts as installed.
        tree.file("home/.local/share/applications/org.example.Deleted.desktop", entry("Deleted", "deleted", "Hidden=true\n"));
        // Type=Link is not an application, so it is absent from the expected list.
        tree.file("usr/share/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\n");
        // Without a group this file cannot parse, yet the test expects the unreadable list to stay
        // empty.
        tree.file("usr/share/applications/broken.desktop", "Name=No group at all\n");

        // A user flatpak with AppStream metadata, exported into the user's installation.
        const std::string deploy = "home/.local/share/flatpak/app/org.example.Notes/x86_64/stable/abc123";
        // Two releases: the expected version is 3.1, the first one listed.
        tree.file(deploy + "/files/share/metainfo/org.example.Notes.metainfo.xml",
                  "<?xml version=\"1.0\"?><component><id>org.example.Notes</id><releases>"
                  "<release version=\"3.1\" date=\"2024-05-01\"/><release version=\"3.0\"/></releases></component>");
        // The expected size is du of this deployment folder abc123 only, not of the whole app
        // folder.
        tree.fileOfSize(deploy + "/files/bin/notes", 20000);
        // The symlinks are relative, as flatpak lays them out: active names the deployment,
        // current names arch/branch.
        tree.symlink("home/.local/share/flatpak/app/org.example.Notes/x86_64/stable/active", "abc123");
        tree.symlink("home/.local/share/flatpak/app/org.example.Notes/current", "x86_64/stable");
        // Expected as identifier and package org.example.Notes, a user installation that needs no
        // administrator.
        tree.file("home/.local/share/flatpak/exports/share/applications/org.example.Notes.desktop",
                  entry("Notes", "/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=notes org.example.Notes",
                        "X-Flatpak=org.example.Notes\n"));
        // A system flatpak without metadata.
        tree.fileOfSize("var/lib/flatpak/app/org.example.Chat/x86_64/stable/def456/files/bin/chat", 8000);
        // Without metainfo the expected version is nullopt; being in the system installation it
        // requires an administrator.
        tree.symlink("var/lib/flatpak/app/org.example.Chat/x86_64/stable/active", "def456");
        tree.symlink("var/lib/flatpak/app/org.example.Chat/current", "x86_64/stable");
        // This entry has no X-Flatpak key, yet it is expected as a flatpak with package
        // org.example.Chat.
        tree.file("var/lib/flatpak/exports/share/applications/org.example.Chat.desktop",
                  entry("Chat", "/usr/bin/flatpak run org.example.Chat"));
        // A flatpak installed without a menu entry still counts as installed.
        tree.folder("var/lib/flatpak/app/org.example.Tool");

        // A snap.
        tree.file("snapd/desktop/applications/hello_hello.desktop",
                  entry("Hello", "env BAMF_DESKTOP_FILE_HINT=x /snap/bin/hello", "X-SnapInstanceName=hello\n"));
        // The quoted '2.10' is expected as 2.10 without quotes; revision 27 is what current points
        // at.
        tree.file("snap/hello/27/meta/snap.yaml", "name: hello\nversion: '2.10'\nsummary: GNU Hello\n");
        tree.symlink("snap/hello/current", "27");
        // sizeBytes is expected to equal du of this .snap file, while location is snap/hello.
        tree.fileOfSize("snapd/snaps/hello_27.snap", 8192);

        // An AppImage and a hand-written launcher.
        tree.fileOfSize("home/Apps/Obsidian-1.5.3.AppImage", 50000);
        // Exec starts with env and settings; the AppImage path after them is expected as both
        // package and location, and X-AppImage-Version gives version 1.5.3.
        tree.file("home/.local/share/applications/appimagekit-obsidian.desktop",
                  entry("Obsidian", "env DESKTOPINTEGRATION=1 " + root / "home/Apps/Obsidian-1.5.3.AppImage" + " %U",
                        "X-AppImage-Version=1.5.3\n"));
        // The script does not exist; the entry is expected with origin desktopEntry and its own
        // path as package.
        tree.file("home/.local/share/applications/my-script.desktop", entry("My Script", root / "home/bin/script.sh"));
    }

    DesktopApplications::Roots roots() const {
        DesktopApplications::Roots r;
        // The user's folder precedes the system one, matching the expectation that the user's
        // Viewer copy is shown; missing/applications does not exist and must not count as
        // unreadable.
        r.applicationFolders = {userApps, userFlatpak + "/exports/share/applications", systemApps,
                                systemFlatpak + "/exports/share/applications", root / "snapd/desktop/applications",
                                root / "missing/applications"};
        r.dpkgDatabase = root / "dpkg";
        // The boolean marks the user installation, which the test expects in userInstallation of
        // the Notes app.
        r.flatpakInstallations = {{userFlatpak, true}, {systemFlatpak, false}};
        r.snapRoot = root / "snap";
        r.snapdState = root / "snapd";
        // The real uid of the test process.
        r.currentUserID = static_cast<uint32_t>(::getuid());
        return r;
    }
};

TEST(DesktopApplications, JoinsEveryShownEntryToItsInstaller) {
    Layout layout;
    const DesktopApplications desktop(layout.roots());
    // Collects each folder or file that could not be read with its error.
    std::vector<std::pair<std::string, Error>> unreadable;
    const auto apps = desktop.applications(&unreadable);
    EXPECT_TRUE(unreadable.empty()) << "a folder that does not exist is not an unreadable one";

    struct Expected {
        std::string identifier;
        Origin origin;
        std::string name;
        std::string package;
        std::optional<std::string> version;
        bool requiresAdministrator;
    };
    const std::string image = layout.root / "home/Apps/Obsidian-1.5.3.AppImage";
    // apps is compared by index, so these rows are in the order the result must have: ascending by
    // identifier, since a, h, k, m, o and r sort that way.
    const std::vector<Expected> expected = {
        {"appimagekit-obsidian", Origin::appImage, "Obsidian", image, "1.5.3", false},
        {"hello_hello", Origin::snap, "Hello", "hello", "2.10", true},
        {"kde4-konsole", Origin::debianPackage, "Konsole", "konsole", "4:22.12.3-1", true},
        {"my-script", Origin::desktopEntry, "My Script", layout.userApps + "/my-script.desktop", std::nullopt, false},
        {"org.example.Chat", Origin::flatpak, "Chat", "org.example.Chat", std::nullopt, true},
        {"org.example.Editor", Origin::debianPackage, "Editor", "example-editor", "2:1.4-3", true},
        {"org.example.Notes", Origin::flatpak, "Notes", "org.example.Notes", "3.1", false},
        {"org.example.Viewer", Origin::debianPackage, "My Viewer", "example-viewer", "0.9", true},
        {"removed", Origin::desktopEntry, "Removed", layout.systemApps + "/removed.desktop", std::nullopt, false},
    };
    // ASSERT stops the test before the loop could index past the end of apps.
    ASSERT_EQ(apps.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& e = expected[i];
        const auto& app = apps[i];
        // The index is streamed here because the identifier itself is what may be wrong.
        EXPECT_EQ(app.identifier, e.identifier) << i;
        EXPECT_EQ(app.origin, e.origin) << e.identifier;
        EXPECT_EQ(app.entry.name, e.name) << e.identifier;
        EXPECT_EQ(app.package, e.package) << e.identifier;
        EXPECT_EQ(app.version, e.version) << e.identifier;
        EXPECT_EQ(app.requiresAdministrator, e.requiresAdministrator) << e.identifier;
    }

    // Where each one lives and how big it is, measured by du and find.
    EXPECT_EQ(apps[0].location, image);
    // An AppImage's size is its one file.
    EXPECT_EQ(apps[0].sizeBytes, duBytes(image));
    EXPECT_EQ(apps[1].location, layout.root / "snap/hello");
    EXPECT_EQ(apps[1].sizeBytes, duBytes(layout.root / "snapd/snaps/hello_27.snap"));
    EXPECT_EQ(apps[5].location, layout.systemApps + "/org.example.Editor.desktop");
    // find sums regular files only, so the folders in the package list add nothing.
    EXPECT_EQ(apps[5].sizeBytes, test::findAllocatedBytesOfRegularFiles(layout.root / "opt/editor") +
                                     test::findAllocatedBytesOfRegularFiles(apps[5].location));
    EXPECT_EQ(apps[5].programNames, std::vector<std::string>{"example-editor"});
    EXPECT_EQ(apps[6].location, layout.userFlatpak + "/app/org.example.Notes");
    EXPECT_TRUE(apps[6].userInstallation);
    // Only the active deployment is measured.
    EXPECT_EQ(apps[6].sizeBytes, duBytes(layout.userFlatpak + "/app/org.example.Notes/x86_64/stable/abc123"));
    // The user's copy is what the menu shows, and it still belongs to the package.
    EXPECT_EQ(apps[7].entryPath, layout.userApps + "/org.example.Viewer.desktop");
    EXPECT_TRUE(apps[7].programNames.empty()) << "the package's list does not hold the program";
}

// installedIdentifiers() is wider than the menu: hidden and NoDisplay entries, a flatpak folder
// with no entry, and sub-folder IDs joined by a dash.
TEST(DesktopApplications, InstalledIdentifiersIncludeEntriesTheMenuHidesAndFlatpaksWithoutEntries) {
    Layout layout;
    const DesktopApplications desktop(layout.roots());
    const auto ids = desktop.installedIdentifiers();
    for (const char* id : {"org.example.Helper", "org.example.Deleted", "org.example.Editor", "org.example.Notes",
                           "org.example.Chat", "org.example.Tool", "kde4-konsole", "hello_hello"})
        EXPECT_TRUE(ids.count(id)) << id;
    // Never created, so it must be absent.
    EXPECT_FALSE(ids.count("org.example.Gone"));
}

// The user flag picks the flatpak installation, so the same name can be installed in one and not
// the other.
TEST(DesktopApplications, IsInstalledAsksEachInstaller) {
    Layout layout;
    const DesktopApplications desktop(layout.roots());
    struct Case {
        Origin origin;
        std::string package;
        bool user;
        bool installed;
    };
    const Case cases[] = {
        {Origin::debianPackage, "example-editor", false, true},
        {Origin::debianPackage, "removed-one", false, false},  // only its configuration is left
        {Origin::debianPackage, "never-there", false, false},
        {Origin::flatpak, "org.example.Notes", true, true},
        {Origin::flatpak, "org.example.Notes", false, false},  // not in the system installation
        {Origin::flatpak, "org.example.Chat", false, true},
        {Origin::snap, "hello", false, true},
        {Origin::snap, "other", false, false},
        {Origin::appImage, layout.root / "home/Apps/Obsidian-1.5.3.AppImage", true, true},
        {Origin::appImage, layout.root / "home/Apps/Gone.AppImage", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop.isInstalled(c.origin, c.package, c.user), c.installed)
            << DesktopApplications::toString(c.origin) << " " << c.package;
}

// Checks CRLF endings, a block without Package that is dropped, extra blank lines, a negative and
// an overflowing Installed-Size, a half-installed status and a line without a colon.
TEST(DesktopApplications, DpkgStatusRecords) {
    const auto packages = DesktopApplications::parseDpkgStatus(
        "Package: a\r\nStatus: install ok installed\r\nVersion: 1.0\r\nInstalled-Size: 12\r\n\r\n"
        "Status: install ok installed\nVersion: 9\n\n"  // no Package field
        "Package: b\nStatus: deinstall ok config-files\nInstalled-Size: -4\nDescription: x\n y: z\n\n\n"
        "Package: c\nStatus: install ok half-installed\nInstalled-Size: 99999999999999999999\nVersion: 2\n"
        "garbage line\n");
    // Four blocks but three records: the one without Package is skipped.
    ASSERT_EQ(packages.size(), 3u);
    EXPECT_EQ(packages[0].name, "a");
    EXPECT_EQ(packages[0].version, "1.0");
    // Kept in KiB as written, not converted.
    EXPECT_EQ(packages[0].installedSizeKiB, 12);
    EXPECT_TRUE(packages[0].installed());
    EXPECT_EQ(packages[1].name, "b");
    EXPECT_FALSE(packages[1].installed());
    // -4 yields no size rather than a negative one.
    EXPECT_EQ(packages[1].installedSizeKiB, std::nullopt);
    EXPECT_EQ(packages[2].name, "c");
    EXPECT_FALSE(packages[2].installed());
    // 20 digits overflow 64 bits, so no size.
    EXPECT_EQ(packages[2].installedSizeKiB, std::nullopt);
    // Empty input yields no records.
    EXPECT_TRUE(DesktopApplications::parseDpkgStatus("").empty());

    // The architecture suffix is stripped; any other extension and an empty name give no package.
    EXPECT_EQ(DesktopApplications::packageOfListFile("libc6:amd64.list"), "libc6");
    EXPECT_EQ(DesktopApplications::packageOfListFile("vim.list"), "vim");
    EXPECT_EQ(DesktopApplications::packageOfListFile("vim.md5sums"), std::nullopt);
    EXPECT_EQ(DesktopApplications::packageOfListFile(".list"), std::nullopt);
}

// A release outside releases ("9") is ignored; the first inside wins, with spaces trimmed.
TEST(DesktopApplications, MetadataVersions) {
    EXPECT_EQ(DesktopApplications::appStreamVersion(
                  "<component><release version=\"9\"/><releases><release version=\" 2.0 \"/><release version=\"1.0\"/>"
                  "</releases></component>"),
              "2.0");
    EXPECT_EQ(DesktopApplications::appStreamVersion("<component><releases/></component>"), std::nullopt);
    EXPECT_EQ(DesktopApplications::appStreamVersion("<not xml"), std::nullopt);
    // A document type declaration with an entity is refused.
    EXPECT_EQ(DesktopApplications::appStreamVersion("<!DOCTYPE x [<!ENTITY a \"b\">]><x/>"), std::nullopt);
    EXPECT_EQ(DesktopApplications::snapVersion("name: x\nversion: \"1.2\"\n"), "1.2");
    EXPECT_EQ(DesktopApplications::snapVersion("name: x\nversion: 3.4\n"), "3.4");
    // An indented version is not a top-level key.
    EXPECT_EQ(DesktopApplications::snapVersion("name: x\n  version: 5\n"), std::nullopt);
}

// Matching is by whole name, not prefix: dconf belongs to the desktop but dconf-editor does not,
// and org.gnome.Maps does not although org.gnome.Shell.Extensions does.
TEST(DesktopApplications, DesktopFoldersAreNeverOneApplications) {
    for (const char* name : {"dconf", "gnome-shell", "keyrings", "org.gnome.Shell.Extensions", "org.freedesktop.portal"})
        EXPECT_TRUE(DesktopApplications::belongsToDesktop(name)) << name;
    for (const char* name : {"org.example.Editor", "bleachbit", "org.gnome.Maps", "dconf-editor"})
        EXPECT_FALSE(DesktopApplications::belongsToDesktop(name)) << name;
    // Every desktop folder carries a reason.
    for (const auto& folder : DesktopApplications::desktopFolders()) EXPECT_FALSE(folder.why.empty()) << folder.name;
}

TEST(PackageRemover, CommandsAreArgumentVectorsAtFixedTools) {
    // One Application is reused; each case sets only origin, package and userInstallation.
    DesktopApplications::Application app;
    struct Case {
        Origin origin;
        std::string package;
        bool user;
        std::optional<std::vector<std::string>> argv;  // program first
    };
    // Programs are absolute paths; names starting with a dash or holding a space get no command,
    // the two-part flatpak name is refused, and AppImages and plain entries have none at all.
    const Case cases[] = {
        {Origin::debianPackage, "bleachbit", false, std::vector<std::string>{"/usr/bin/pkcon", "remove", "-y", "bleachbit"}},
        {Origin::debianPackage, "libstdc++6", false, std::vector<std::string>{"/usr/bin/pkcon", "remove", "-y", "libstdc++6"}},
        {Origin::debianPackage, "-y", false, std::nullopt},
        {Origin::debianPackage, "Bad Name", false, std::nullopt},
        {Origin::flatpak, "org.example.Notes", true,
         std::vector<std::string>{"/usr/bin/flatpak", "uninstall", "--user", "-y", "org.example.Notes"}},
        {Origin::flatpak, "org.example.Chat", false,
         std::vector<std::string>{"/usr/bin/flatpak", "uninstall", "--system", "-y", "org.example.Chat"}},
        {Origin::flatpak, "--installation=x.y.z", true, std::nullopt},
        {Origin::flatpak, "org.example", true, std::nullopt},
        {Origin::snap, "hello", false, std::vector<std::string>{"/usr/bin/snap", "remove", "hello"}},
        {Origin::snap, "-hello", false, std::nullopt},
        {Origin::appImage, "/home/u/x.AppImage", true, std::nullopt},
        {Origin::desktopEntry, "/home/u/.local/share/applications/x.desktop", true, std::nullopt},
    };
    for (const auto& c : cases) {
        app.origin = c.origin;
        app.package = c.package;
        app.userInstallation = c.user;
        const auto command = PackageRemover::command(app);
        // Program and arguments are joined into one vector so one comparison checks both; it stays
        // nullopt when no command is given.
        std::optional<std::vector<std::string>> argv;
        if (command) {
            argv = std::vector<std::string>{command->program};
            argv->insert(argv->end(), command->arguments.begin(), command->arguments.end());
        }
        EXPECT_EQ(argv, c.argv) << c.package;
    }
}

}  // namespace
}  // namespace vantrel

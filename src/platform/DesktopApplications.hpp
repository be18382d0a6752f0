#pragma once
// The applications a person sees in a Linux desktop's menu, each joined to what installed it.
//
// The menu is made of desktop entries in $XDG_DATA_HOME/applications and each
// $XDG_DATA_DIRS/applications (earlier folders win for the same desktop-file id, so the user's own
// entry overrides the system's); entries marked Hidden (deleted) or NoDisplay (not for the menu)
// are left out. Each entry is then traced to its installer:
//   - a Debian package: the package whose file list (dpkg's info/*.list) holds the entry; name,
//     version and size come from dpkg's status database and the package's files;
//   - a flatpak: the entry names its application ID (X-Flatpak) or lies in an installation's
//     exports; version from the deployed AppStream data, size of the active deployment;
//   - a snap: the entry names its snap (X-SnapInstanceName) or lies in snapd's desktop folder;
//   - an AppImage: the entry starts a *.AppImage file, which is the application itself;
//   - otherwise the entry stands alone (a launcher somebody wrote by hand).
// Every root is injectable so tests build the whole layout in a temporary folder.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/DesktopEntry.hpp"
#include "platform/Expected.hpp"

namespace vantrel {

class DesktopApplications {
public:
    enum class Origin { debianPackage, flatpak, snap, appImage, desktopEntry };
    static const char* toString(Origin origin);

    struct FlatpakInstallation {
        std::string path;  // holds app/ and exports/
        bool user = false;
        bool operator==(const FlatpakInstallation&) const = default;
    };

    struct Roots {
        // The "applications" folders, most important first.
        std::vector<std::string> applicationFolders;
        std::string dpkgDatabase;  // status and info/*.list
        std::vector<FlatpakInstallation> flatpakInstallations;  // the user's first
        std::string snapRoot;      // NAME/current -> revision, NAME/current/meta/snap.yaml
        std::string snapdState;    // snaps/NAME_REVISION.snap, desktop/applications
        uint32_t currentUserID = 0;

        // This computer's: $XDG_DATA_HOME, the user's flatpak exports, each $XDG_DATA_DIRS entry and,
        // when XDG_DATA_DIRS is not set (a session sets it and adds them itself), the system
        // flatpak exports and snapd's desktop folder; /var/lib/dpkg; ~/.local/share/flatpak and
        // /var/lib/flatpak; /snap and /var/lib/snapd.
        static Roots system();
    };

    struct Application {
        std::string identifier;  // desktop-file id without ".desktop", or the flatpak application ID
        std::string entryPath;   // the desktop entry shown in the menu
        DesktopEntry entry;
        Origin origin = Origin::desktopEntry;
        // Debian or snap package name, flatpak application ID, the AppImage's path, or the entry's path.
        std::string package;
        // What stands for the application on disk: the entry for a Debian package or a lone launcher,
        // the flatpak deployment folder (INSTALLATION/app/ID), the snap's folder, the AppImage file.
        std::string location;
        std::optional<std::string> version;
        int64_t sizeBytes = 0;  // allocated bytes of what the installer put on disk
        bool userInstallation = false;
        bool requiresAdministrator = false;
        // Names of the programs the entry starts that its own installer put on disk (for leftovers
        // named after the program); never a shared launcher such as env, sh or flatpak.
        std::vector<std::string> programNames;
        bool operator==(const Application&) const = default;
    };

    explicit DesktopApplications(Roots roots = Roots::system());
    const Roots& roots() const { return roots_; }

    // The visible applications, sorted by identifier. Folders that exist but cannot be listed are
    // reported through `unreadable` (path, error); folders that do not exist are simply absent.
    std::vector<Application> applications(std::vector<std::pair<std::string, Error>>* unreadable = nullptr) const;

    // Identifiers that count as installed: every desktop-file id (without ".desktop") of every entry,
    // shown or not, and every flatpak application ID of every installation.
    std::set<std::string> installedIdentifiers() const;

    // Whether an installer still has the application: the package is installed per dpkg, the
    // flatpak or snap is deployed, the AppImage file exists.
    bool isInstalled(Origin origin, const std::string& package, bool userInstallation) const;

    // ---- dpkg's database ----
    struct DebianPackage {
        std::string name;
        std::string architecture;
        std::string version;
        std::string status;  // the Status field, e.g. "install ok installed"
        std::optional<int64_t> installedSizeKiB;
        bool installed() const;  // the status's last word is "installed"
        bool operator==(const DebianPackage&) const = default;
    };
    // The records of a status file; records without a Package field are skipped.
    static std::vector<DebianPackage> parseDpkgStatus(std::string_view text);
    // The package name of an info/*.list file name ("vim.list", "libc6:amd64.list"); absent for others.
    static std::optional<std::string> packageOfListFile(std::string_view fileName);

    // ---- flatpak and snap metadata ----
    // The newest release version of AppStream metadata (the first <release version=…> inside
    // <releases>); absent when there is none or the document does not parse.
    static std::optional<std::string> appStreamVersion(std::string_view xml);
    // The "version:" value of a snap.yaml document.
    static std::optional<std::string> snapVersion(std::string_view yaml);

    // ---- folders of the desktop itself ----
    // Folders in the XDG places that belong to the desktop, never to one application: they are never
    // leftovers or orphans, whatever their names look like.
    struct DesktopFolder {
        std::string_view name;
        bool prefix;  // a name starting with `name` (which ends in ".") also belongs
        std::string_view why;
    };
    static std::span<const DesktopFolder> desktopFolders();
    static bool belongsToDesktop(std::string_view folderName);

private:
    Roots roots_;
};

}  // namespace vantrel

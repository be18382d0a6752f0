// The Linux places of the applications area: folders in the XDG base directories that belong to the
// desktop and its services, never to one application. Whatever their names look like, they are
// neither an uninstalled application's leftovers nor orphans: taking one away breaks the session
// for every application at once.

#include "platform/DesktopApplications.hpp"

namespace vantrel {
namespace {

// Each entry is a name, a flag saying whether that name is matched as a prefix rather than as the
// whole folder name, and a description of what the folder holds. Example:
// "org.freedesktop.portal.Desktop" matches through the prefix "org.freedesktop.", while
// "dconf-old" matches nothing because "dconf" must match exactly.
constexpr DesktopApplications::DesktopFolder folders[] = {
    {"dconf", false, "the settings database of every GNOME and GTK application and of the desktop itself"},
    {"gnome-shell", false, "the shell's extensions, its state and its search providers"},
    {"keyrings", false, "the login keyring: saved passwords, keys and certificates"},
    {"gnome-session", false, "the saved session of the desktop"},
    {"gnome-settings-daemon", false, "the desktop's own settings service"},
    {"evolution", false, "the desktop's shared calendar, contacts and mail data, read by many applications"},
    {"goa-1.0", false, "online accounts shared by every application of the desktop"},
    {"gvfs-metadata", false, "file attributes that the file manager and every file dialog keep"},
    {"tracker3", false, "the desktop's file search index"},
    {"xdg-desktop-portal", false, "permissions the portals granted to sandboxed applications"},
    {"flatpak", false, "flatpak's own installation and its per-user state; removing it removes every user flatpak"},
    {"applications", false, "the menu's own launchers of every application"},
    {"autostart", false, "the session's start-up entries of every application"},
    {"systemd", false, "the user's service manager configuration and state"},
    {"environment.d", false, "the session's environment settings"},
    {"mime", false, "the shared file-type database"},
    {"icons", false, "icon themes shared by every application"},
    {"fonts", false, "the user's fonts"},
    {"fontconfig", false, "font configuration and cache of every application"},
    {"Trash", false, "the user's Trash: emptied only on purpose, never as a leftover"},
    {"pulse", false, "the sound server's settings"},
    {"pipewire", false, "the sound and video server's settings"},
    {"wireplumber", false, "the sound session manager's state"},
    {"kdedefaults", false, "the Plasma desktop's defaults"},
    {"plasma", false, "the Plasma desktop's own data"},
    {"org.gnome.Shell.", true, "components of the GNOME shell (its extensions and notifications services)"},
    {"org.gnome.SettingsDaemon.", true, "plug-ins of the GNOME settings service"},
    {"org.freedesktop.", true, "freedesktop.org services every desktop runs: portals, notifications, secrets, indexing"},
    {"org.kde.plasma", true, "the Plasma desktop shell and its widgets"},
    {"org.kde.kded", true, "the KDE session's background service"},
};

}  // namespace

// The span views the file-scope constant array, which has static storage, so the view stays valid
// for the whole program and needs no copy.
std::span<const DesktopApplications::DesktopFolder> DesktopApplications::desktopFolders() { return folders; }

// Matching is byte for byte and case-sensitive, so "trash" does not match "Trash".
bool DesktopApplications::belongsToDesktop(std::string_view folderName) {
    // A linear scan over the table, which is small and fixed.
    for (const auto& folder : folders) {
        // The first matching entry decides. An empty name matches nothing: no exact entry is
        // empty, and every prefix is longer than an empty string.
        if (folder.prefix ? folderName.starts_with(folder.name) : folderName == folder.name) return true;
    }
    // No entry matched, so the folder is not treated as part of the desktop.
    return false;
}

}  // namespace vantrel

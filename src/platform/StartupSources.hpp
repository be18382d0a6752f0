#pragma once
// What a Linux desktop starts by itself: the session's autostart entries (freedesktop.org Desktop
// Application Autostart) and the systemd units enabled to start with the user's session or with the
// machine. Listing only reads; the few changes that disable an item for the user (an override entry,
// the user manager asked to stop a unit) are here too. Removing files is not: that is the safe file
// deleter's job, and callers hand it the paths listed here.
//
//   auto roots = StartupSources::Roots::forHome(Paths::home());
//   auto found = StartupSources::list(roots);   // found.sources, found.checked, found.failures

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Expected.hpp"

namespace vantrel {

class StartupSources {
public:
    // Where the sources live. Tests point every member into a fixture.
    struct Roots {
        std::string configHome;               // $XDG_CONFIG_HOME: autostart/ and systemd/user/ of the user
        std::vector<std::string> configDirs;  // $XDG_CONFIG_DIRS, most important first: their autostart/
        // Folders of user units for all users, most important first (their *.target.wants folders
        // enable units for every user; unit files are looked up here after the user's own).
        std::vector<std::string> userUnitFolders;
        // Folders of system units, most important first; only the first one's *.target.wants folders
        // are read for enablement (/etc/systemd/system is where `systemctl enable` puts links).
        std::vector<std::string> systemUnitFolders;
        // The desktops of the session ($XDG_CURRENT_DESKTOP, ":"-separated); empty when unknown.
        std::vector<std::string> currentDesktops;
        // The user's runtime folder ($XDG_RUNTIME_DIR), where a running user manager keeps its socket.
        std::string runtimeFolder;

        // The current user's roots for the home folder `home`: the XDG variables when `home` is the
        // current home (Paths::home()), otherwise home/.config; the system folders of this machine.
        static Roots forHome(const std::string& home);
    };

    enum class Kind {
        autostartEntry,  // a desktop entry in an autostart folder
        userUnit,        // a systemd user unit enabled in a *.target.wants folder
        systemUnit,      // a systemd system unit enabled in a *.target.wants folder
    };

    struct Source {
        Kind kind = Kind::autostartEntry;
        // The file that makes the item start: the autostart entry, or the unit's enablement link.
        std::string path;
        // The entry's id (its file name) or the unit's name ("sync.service").
        std::string name;
        // The user's own file (below configHome): the user may remove it without an administrator.
        bool userOwned = false;
        // Name= of the entry, Description= of the unit.
        std::optional<std::string> displayName;
        // The first word of Exec= (entry) or ExecStart= (unit, its prefixes "@-:+!" taken off).
        std::optional<std::string> program;
        // The unit file the link enables (found by the link's target or by name), when there is one.
        std::optional<std::string> unitFile;
        // The target whose wants folder holds the link ("default.target").
        std::optional<std::string> wantedBy;
        // Why the file could not be read or parsed; the source is still listed, with what is known.
        std::optional<Error> problem;
        // The problem is a refusal of read permission.
        bool permissionRefused = false;
    };

    struct Listing {
        std::vector<Source> sources;
        std::vector<std::string> checked;                     // folders listed
        std::vector<std::pair<std::string, Error>> failures;  // folders that exist but could not be listed
    };

    // Autostart entries first (user folder, then each config folder; the first file of an id wins,
    // a winner that is Hidden=true, X-GNOME-Autostart-enabled=false or not for this desktop
    // (OnlyShowIn / NotShowIn against currentDesktops, not applied while the desktop is unknown) is
    // left out), then user units (the user's links, then each folder for all users; a unit the user
    // masked is left out), then system units. Folders that do not exist are neither checked nor
    // failures: most machines lack some of them.
    static Listing list(const Roots& roots);

    // The autostart folder of the user, where entries that override system entries go.
    static std::string userAutostartFolder(const Roots& roots);
    // The text of an entry that hides the system entry of the same id for this user ("Hidden=true").
    static std::string hidingEntryText(const std::optional<std::string>& displayName);
    // Writes that entry as userAutostartFolder/`entryID` (the folder made when missing, 0700). Refuses
    // (EEXIST) when the user already has a file of that id: it is the user's own and stays as it is.
    // Answers the path written.
    static Expected<std::string> writeHidingEntry(const Roots& roots, const std::string& entryID,
                                                  const std::optional<std::string>& displayName);
    // Whether the user's systemd manager is running (its private socket exists in the runtime folder).
    static bool userManagerRuns(const Roots& roots);

    // systemctl, at the path the system keeps it.
    static constexpr const char* systemctlPath = "/usr/bin/systemctl";
};

}  // namespace vantrel

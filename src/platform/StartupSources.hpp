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
        // What the user manager puts for "%h" and "%u" in the command of a user unit: the user's home
        // folder and account name. Empty when unknown; a command that uses the specifier then has no
        // known program.
        std::string homeFolder;
        std::string userName;

        // The current user's roots for the home folder `home`: the XDG variables when `home` is the
        // current home (Paths::home()), otherwise home/.config; the system folders of this machine.
        // homeFolder is `home`; userName the current user's, only when `home` is the current home.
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
        // The program the session or the service manager really starts, absent when that cannot be
        // told from the files. An entry's: the first word of Exec=, unquoted; absent when a backslash
        // is left in it (outside quotes launchers read it differently). A unit's: the first command
        // of ExecStart= once the unit file and its drop-ins are applied (see list()), with the
        // quotes and C escapes undone, the prefixes "-@:+!" taken off and the specifiers "%%", "%n",
        // "%N", "%p", "%i" (and for user units "%h", "%u" when the roots know them) filled in; absent
        // when the command uses any other specifier, a variable ("$") or an escape the manager refuses.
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
    //
    // A unit's ExecStart= lines are taken in file order, an empty one clearing those before it; then
    // its drop-ins are applied the same way. The drop-ins are the *.conf files in NAME.d folders,
    // looked for in the unit folders of the kind (the user's first, then those for all users; or the
    // system's) and beside the unit file. NAME is, in falling precedence: the unit's name, its
    // template ("sync@.service" for "sync@work.service") and its prefixes up to each dash
    // ("sync-.service" for "sync-work.service"), each in every folder in turn; the same for the name
    // of the file the link leads to when that differs; last the type ("service"). Of several files
    // with one file name the one of highest precedence wins, a link to /dev/null hiding that name
    // altogether; the winners apply sorted by file name, whatever their folders. Drop-ins below the
    // runtime folder (units started for this boot only) are not read. A drop-in folder or file that
    // cannot be read leaves the program unknown.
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

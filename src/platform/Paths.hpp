#pragma once
// Where the current user's folders are, and what this computer is called.

#include <optional>
#include <string>
#include <vector>

namespace vantrel::Paths {

// $HOME when it is an absolute path, otherwise the home folder of the user database; "/" as a last resort.
std::string home();
// home/Library.
std::string userLibrary();
// Whether `homeFolder` is laid out as on macOS: it has a Library folder, or one that cannot be looked
// at (not known to be absent). A Library that holds only this program's own log and settings (which
// earlier versions wrote there on every system) does not count. The areas that have Linux
// counterparts use them for any other home.
bool hasMacOSLayout(const std::string& homeFolder);
// $TMPDIR when it is an absolute path, otherwise /tmp; never ends with "/".
std::string temporaryDirectory();
// The user-visible computer name (PRETTY_HOSTNAME of /etc/machine-info), else the network host name.
std::string hostName();
// The network host name (gethostname), "localhost" when it cannot be read.
std::string networkHostName();
// The account name of the real user id, absent when the user database has no entry.
std::optional<std::string> userName();
// The current working directory, "/" when it cannot be read.
std::string currentDirectory();

// The XDG base directories (freedesktop.org Base Directory Specification). Each is its variable when that
// holds an absolute path (a relative value is ignored, as the XDG base directory rules say), else its default below
// home(); never ends with "/".
std::string xdgCacheHome();   // $XDG_CACHE_HOME, default ~/.cache
std::string xdgConfigHome();  // $XDG_CONFIG_HOME, default ~/.config
std::string xdgDataHome();    // $XDG_DATA_HOME, default ~/.local/share
std::string xdgStateHome();   // $XDG_STATE_HOME, default ~/.local/state
// The system search lists, in order of preference, relative entries dropped; the defaults when the
// variable is unset or holds no absolute entry.
std::vector<std::string> xdgDataDirs();    // $XDG_DATA_DIRS, default /usr/local/share:/usr/share
std::vector<std::string> xdgConfigDirs();  // $XDG_CONFIG_DIRS, default /etc/xdg

// The XDG user directories, as `xdg-user-dir` reads them from xdgConfigHome()/user-dirs.dirs.
enum class UserDirectory { desktop, download, documents, music, pictures, publicShare, templates, videos };
// The folder of `which`: the file's value when it names one (a folder set to the home itself is the
// convention for "disabled" and is returned as home() so callers can leave it out), else the default
// (~/Desktop, ~/Downloads, ~/Documents, ~/Music, ~/Pictures, ~/Public, ~/Templates, ~/Videos).
std::string userDirectory(UserDirectory which);
// Parses user-dirs.dirs text: the value of `key` (e.g. "XDG_VIDEOS_DIR") with "$HOME" expanded against
// `homeFolder`; absent when the key is missing or its value is neither "$HOME/…" nor an absolute path.
std::optional<std::string> parseUserDirsValue(const std::string& text, const std::string& key,
                                              const std::string& homeFolder);

// Vantrel's own files. On Linux they follow the XDG base directories; the places shaped after the
// system the product comes from (home/Library/…, /Library/…) were used by earlier versions: they are
// still read, and the first write moves what lies there (nothing is ever created at them).
// xdgStateHome()/vantrel: the operation log, its rotated files and its totals.
std::string ownStateFolder();
// home/Library/Logs/Vantrel: where earlier versions kept the operation log.
std::string legacyOwnLogFolder();
// xdgConfigHome()/vantrel: the user's settings, one {domain}.plist per preference domain.
std::string ownSettingsFolder();
// home/Library/Preferences: where earlier versions kept the user's settings.
std::string legacyOwnSettingsFolder();
// Values an administrator forces: {folder}/{domain}.plist for everyone, {folder}/{user}/{domain}.plist
// for one user. Fixed places: whoever could move them could write their own "administrator" policy.
inline constexpr const char* managedSettingsFolder = "/etc/vantrel";
// Still read when present, after the folder above.
inline constexpr const char* legacyManagedSettingsFolder = "/Library/Managed Preferences";
// The privileged helper's own log file, and where earlier versions wrote it.
inline constexpr const char* helperLogFile = "/var/log/vantrel/helper.log";
inline constexpr const char* legacyHelperLogFile = "/Library/Logs/Vantrel/helper.log";

// Parses the PRETTY_HOSTNAME value out of machine-info text (shell-style KEY=VALUE lines, optional quotes).
std::optional<std::string> prettyHostName(const std::string& machineInfoText);

}  // namespace vantrel::Paths

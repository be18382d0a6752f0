#pragma once
// The launch configurations that start programs in the background: the user's own launch agents
// and the computer-wide launch agents and daemons and, on a Linux desktop, the session's autostart
// entries and the systemd units enabled for the session or the machine (StartupSources). Listing
// reads each configuration file, tells which program it starts and whether that program is gone,
// marks what must not be touched, and finds the privileged helper tool an item brings along.
// Listing never changes anything; an item can be stopped, and a selection turned into a removal
// plan of the safe file deleter.
//
// Scopes of the Linux items: the user's own autostart entry or unit link is `user`; an autostart
// entry or user unit enabled for every user is `systemAgent`; a system service is `systemDaemon`.

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/ProcessRunner.hpp"
#include "core/SafeFileDeleter.hpp"
#include "core/Uuid.hpp"
#include "platform/StartupSources.hpp"

namespace vantrel {

class PathProtection;
class ScanCoverageRecorder;

class StartupItems {
public:
    enum class Scope { user, systemAgent, systemDaemon };
    // "For You", "All Users", "System".
    static const char* text(Scope scope);

    // What kind of file starts the item.
    enum class Origin {
        launchConfiguration,  // a launchd property list
        autostartEntry,       // an XDG autostart desktop entry
        userUnit,             // the enablement link of a systemd user unit
        systemUnit,           // the enablement link of a systemd system unit
    };
    // "launchConfiguration", "autostartEntry", "userUnit", "systemUnit".
    static const char* text(Origin origin);

    struct Item {
        std::string url;  // the configuration file
        std::string label;
        std::optional<std::string> program;
        Scope scope = Scope::user;
        bool programMissing = false;
        bool runsAtLoad = false;
        bool isProtected = false;
        std::optional<std::string> helperTool;
        bool contentsUnreadable = false;
        Origin origin = Origin::launchConfiguration;
        // Linux items: Name= of the entry or Description= of the unit.
        std::optional<std::string> displayName;
        // Units: the unit file the link enables, when it could be found.
        std::optional<std::string> unitFile;

        const std::string& id() const { return url; }
        // The application bundle the program lies in, without ".app".
        std::optional<std::string> owningAppName() const;
        bool isRemovable() const { return scope == Scope::user && !isProtected; }
        bool needsAdministrator() const { return scope != Scope::user; }
        bool canRemove(bool helperEnabled) const { return !isProtected && (scope == Scope::user || helperEnabled); }
        bool operator==(const Item&) const = default;
    };

    static constexpr const char* notADictionaryDetail = "The startup configuration could not be read.";
    // Configuration files larger than this are not read.
    static constexpr size_t maximumFileBytes = 8u << 20;

    // The shared protection, the blocking process runner, the current user and this machine's
    // startup sources (for the home folder a scan is given).
    StartupItems();
    // `protection` must outlive this object. Without `roots` only launch configurations are read.
    StartupItems(const PathProtection& protection, ProcessRunner::Runner runner, uint32_t userID,
                 std::optional<StartupSources::Roots> roots = std::nullopt);

    // Items of home/Library/LaunchAgents, library/LaunchAgents and library/LaunchDaemons, then, for a
    // home without a Library folder (a Linux desktop's), the Linux sources; sorted by label (user's locale, case ignored, equal labels in discovery order).
    // A launch folder whose Library (home/Library or `library`) does not exist at all is not looked
    // for: on a Linux machine those places never were, and nothing could not be read.
    std::vector<Item> scan(const std::string& home, const std::string& library, ScanCoverageRecorder* coverage) const;
    Item item(const std::string& url, Scope scope, const std::string& helperTools, ScanCoverageRecorder* coverage) const;
    // The removable items' files, then their helper tools (each location once), in category leftover.
    SafeFileDeleter::Plan removalPlan(const std::vector<Item>& items, bool helperEnabled,
                                      const SafeFileDeleter& deleter) const;
    // Unloads a user agent from the login session ("launchctl bootout gui/{uid} {file}"); computer-wide
    // and protected items are left alone. The outcome is not reported.
    std::future<void> stop(const Item& item) const;

    // Whether `disable` can take the item out of the user's startup without an administrator: the
    // user's own autostart entry or unit link, or an autostart entry for every user (overridden for
    // this user); never a protected item, a unit enabled for every user or a system service.
    bool canDisable(const Item& item) const;

    // What `disable` did.
    struct Disabled {
        std::optional<Uuid> sessionID;               // the removal that put the file in the Trash
        std::optional<std::string> hidingEntry;      // the user entry written to hide a system entry
        bool askedManagerToStop = false;             // "systemctl --user stop" was run
    };
    // Takes a Linux item out of the user's startup. The user's own autostart entry, or a user unit's
    // enablement link, goes to the Trash through `deleter` (action "startup.stop", its own session, so
    // putting it back enables it again); a unit is then stopped through the user's systemd manager when
    // one runs. An autostart entry for every user is hidden by a user entry with Hidden=true. Anything
    // else is refused with the reason.
    Expected<Disabled> disable(const Item& item, const SafeFileDeleter& deleter) const;

    const std::optional<StartupSources::Roots>& roots() const { return roots_; }

private:
    void addLinuxItems(const StartupSources::Roots& roots, std::vector<Item>& items, ScanCoverageRecorder* coverage) const;
    StartupSources::Roots rootsFor(const std::string& home) const;

    const PathProtection* protection_;
    ProcessRunner::Runner runner_;
    uint32_t userID_;
    std::optional<StartupSources::Roots> roots_;
    bool linuxSources_ = false;
};

}  // namespace vantrel

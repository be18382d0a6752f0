#pragma once
// Uninstalling an application of a Linux desktop's menu. The application itself goes the way its
// installer dictates: a system package through PackageKit, a flatpak through flatpak, a snap through
// snapd (each logged as one operation-log entry of its own), an AppImage and its launcher to the
// Trash. What the application left in the user's XDG places is found by its identifier and its
// names and always goes to the Trash, from where it can be put back:
//   $XDG_CONFIG_HOME/NAME, $XDG_CACHE_HOME/NAME, $XDG_DATA_HOME/NAME, $XDG_STATE_HOME/NAME,
//   ~/.var/app/ID (flatpak's per-application home), ~/snap/NAME,
//   autostart entries ($XDG_CONFIG_HOME/autostart/NAME.desktop, or one that starts the AppImage),
//   user units ($XDG_CONFIG_HOME/systemd/user/NAME.service|.timer|.socket|.path and their
//   enablement links in *.wants/ and *.requires/).
// A name counts only when it cannot be someone else's: a folder another installed application also
// claims by its own names is never a leftover, nor is a folder of the desktop itself.

#include <optional>
#include <string>
#include <vector>

#include "core/OperationLog.hpp"
#include "core/ProcessRunner.hpp"
#include "core/SafeFileDeleter.hpp"
#include "features/uninstall/AppInventory.hpp"
#include "platform/PackageRemover.hpp"

namespace vantrel {

class DesktopAppRemoval {
public:
    // The user's places searched for leftovers.
    struct Places {
        std::string home;
        std::string configHome;
        std::string cacheHome;
        std::string dataHome;
        std::string stateHome;
        // The current user's (XDG variables honoured).
        static Places current();
        // Those of `home`: current() when it is the current home, else the XDG defaults below it.
        static Places of(const std::string& home);
    };

    struct Plan {
        // The package manager's removal; absent when the application goes to the Trash.
        std::optional<PackageRemover::Command> packageRemoval;
        // The AppImage with its launcher, or a lone launcher: category app.
        SafeFileDeleter::Plan appPlan = SafeFileDeleter::Plan::empty();
        // Category leftover.
        SafeFileDeleter::Plan leftoverPlan = SafeFileDeleter::Plan::empty();
        // True when the package's name is not one its package manager could be asked about safely.
        bool refused = false;
    };

    static constexpr const char* packageAction = "uninstall.package";

    // The names an application is known by in the XDG places, lower-cased: its identifier, its
    // package's name, the programs its installer put on disk and its display name when that is one
    // word. A flatpak is known only by its application ID: everything else of it lives in ~/.var/app.
    static std::vector<std::string> claimedNames(const AppInventory::AppInfo& app);

    // The leftovers of `app` below `places`, in search order, without duplicates; `installed` is every
    // installed application (the app itself and others of the same installer may be among them).
    static std::vector<std::string> findLeftovers(const AppInventory::AppInfo& app,
                                                  const std::vector<AppInventory::AppInfo>& installed,
                                                  const Places& places);

    static Plan plan(const AppInventory::AppInfo& app, const std::vector<AppInventory::AppInfo>& installed,
                     const Places& places, const SafeFileDeleter& deleter,
                     const PackageRemover::Tools& tools = {});

    struct PackageOutcome {
        bool removed = false;
        ProcessRunner::Output output;
        std::string detail;
    };
    // Runs the package manager's removal (nothing on a dry run) and appends one entry to `log`:
    // action "uninstall.package", the application's location, its size, mode permanent, and the
    // outcome. Success needs both a clean exit and the installer no longer having the package:
    // pkcon, for one, exits 0 when it cannot reach PackageKit at all.
    static PackageOutcome removePackage(const AppInventory::AppInfo& app, const PackageRemover::Command& command,
                                        const DesktopApplications& desktop, OperationLog& log, bool dryRun,
                                        const ProcessRunner::Runner& runner = ProcessRunner::blockingRunner(),
                                        double timeoutSeconds = 600);
};

}  // namespace vantrel

#pragma once
// The user's side of the privileged helper: whether it is installed and enabled, enabling and
// disabling it, and sending it paths to move into the user's Trash. Every way a removal can fail —
// the administrator's policy, a helper that is not installed, authorization, a broken connection —
// becomes the same reason for every requested path; a partial success is returned as it came.
//
// On this system the helper is a socket-activated service: "bundled" means its program and its
// socket unit are installed, "enabled" that the service manager has the socket unit enabled, and
// install/uninstall enable or disable that unit through the administrator shell.

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/OperationLog.hpp"
#include "core/PrivilegedShell.hpp"
#include "core/ProcessRunner.hpp"
#include "platform/Expected.hpp"

namespace vantrel {

class PrivilegedHelperClient {
public:
    enum class Status { notBundled, notInstalled, requiresApproval, enabled };

    struct RemovalResult {
        std::map<std::string, std::string> removed;  // requested path → where it now lies
        std::map<std::string, std::string> failed;   // requested path → reason
        bool operator==(const RemovalResult&) const = default;
    };

    struct Environment {
        std::string socketPath;
        std::string helperExecutable;  // the installed daemon
        std::string socketUnitFile;    // its installed socket unit
        std::string socketUnitName;
        // Runs the service manager's command-line tool.
        ProcessRunner::Runner runner;
        // Runs the install and uninstall commands with administrator rights.
        std::function<Expected<std::string>(const std::string& command)> administratorShell;
        std::function<bool()> privilegedToolsDisabled;

        // The installed layout, the real runner, PrivilegedShell::shared() and ManagedPolicy::shared().
        static Environment system();
    };

    explicit PrivilegedHelperClient(Environment environment = Environment::system());

    bool isBundled() const;
    Status status() const;
    bool isEnabled() const;
    Expected<void> install();
    std::future<Expected<void>> uninstall();
    // There is no settings page that approves background services here; says so.
    Expected<void> openApprovalSettings();

    // Asynchronous; waits for the helper's reply or a broken connection, with no time-out of its own.
    std::future<RemovalResult> removeItems(std::vector<std::string> paths);
    RemovalResult removeItemsBlocking(const std::vector<std::string>& paths);

    // The same, then one operation-log entry per path.
    struct LoggedRemoval {
        std::set<std::string> removed;
        std::map<std::string, std::string> failed;
        bool operator==(const LoggedRemoval&) const = default;
    };
    LoggedRemoval removeItems(const std::vector<std::string>& paths, const std::map<std::string, int64_t>& sizes,
                              const std::string& logAction, OperationLog& log);

private:
    Environment environment_;
};

}  // namespace vantrel

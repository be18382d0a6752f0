#pragma once
// Stops what an application had started before it is removed: unloads its per-user launch agents,
// boots out the login-item helpers inside its bundle, removes its login item, unregisters it from
// Launch Services, and writes one operation-log entry that sums it up. Removes no files itself.
// When another copy of the application stays installed, only the Launch Services step runs.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ProcessRunner.hpp"
#include "features/uninstall/AppInventory.hpp"
#include "features/uninstall/LoginItemManaging.hpp"

namespace vantrel {

class OperationLog;
class SafeFileDeleter;

class AppTeardown {
public:
    struct TeardownResult {
        std::vector<std::pair<std::string, bool>> launchAgentsUnloaded;
        std::vector<std::string> systemLaunchAgentsSkipped;
        std::vector<std::string> loginItemHelpersBootedOut;
        std::vector<std::string> loginItemsRemoved;
        bool unregisteredLaunchServices = false;
        bool skippedBecauseOtherCopyInstalled = false;
        std::vector<std::string> errors;
        bool operator==(const TeardownResult&) const = default;
    };

    using OtherCopies = std::function<std::vector<std::string>(const AppInventory::AppInfo&)>;

    // The system programs and folders the teardown uses; tests replace them.
    struct Environment {
        ProcessRunner::Runner runner;
        uint32_t userID = 0;
        // The computer-wide library ("/Library"), whose LaunchAgents and LaunchDaemons are reported.
        std::string library = "/Library";
        // The Launch Services registration tool: the first of these that is an executable file.
        std::vector<std::string> registrationTools;
        static Environment system();
    };

    static constexpr const char* action = "uninstall.teardown";

    AppTeardown(std::string home, const SafeFileDeleter& deleter, OperationLog& opLog,
                std::shared_ptr<LoginItemManaging> loginItemService, OtherCopies otherCopies,
                Environment environment = Environment::system());

    // Runs on a worker thread; this object must outlive the returned future.
    std::future<TeardownResult> teardown(const AppInventory::AppInfo& app, bool dryRun) const;

    // Whether the launch file at `plistPath` belongs to the application (by name, or by a program inside it).
    static bool matchesAgent(const std::string& plistPath, const std::optional<std::string>& bundleID,
                             const std::string& appPath);
    // Dotted, neither starting nor ending with a dot, at least two non-empty pieces, no spaces.
    static bool isReverseDNS(const std::string& id);
    // "agents={n} helpers={n} loginItems={n} ls={true|false} errors={n}"
    static std::string summary(const TeardownResult& result);

    const std::string& home() const { return home_; }
    const SafeFileDeleter& deleter() const { return *deleter_; }

private:
    TeardownResult run(const AppInventory::AppInfo& app, bool dryRun) const;
    void unloadLaunchAgents(const AppInventory::AppInfo& app, bool dryRun, TeardownResult& result) const;
    void bootOutHelpers(const AppInventory::AppInfo& app, bool dryRun, TeardownResult& result) const;
    void removeLoginItem(const AppInventory::AppInfo& app, bool dryRun, TeardownResult& result) const;
    void unregister(const AppInventory::AppInfo& app, bool dryRun, TeardownResult& result) const;
    void writeSummary(const AppInventory::AppInfo& app, bool dryRun, const TeardownResult& result) const;

    std::string home_;
    const SafeFileDeleter* deleter_;
    OperationLog* opLog_;
    std::shared_ptr<LoginItemManaging> loginItemService_;
    OtherCopies otherCopies_;
    Environment environment_;
};

}  // namespace vantrel

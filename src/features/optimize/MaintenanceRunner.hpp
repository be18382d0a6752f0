#pragma once
// Runs the maintenance tasks of the catalog by identifier, as a dry run (the scan: inspect and
// report, change nothing) or for real. Every run ends in a MaintenanceOutcome with a detail text,
// the paths it concerns and its duration, and appends one operation-log entry ("optimize.{id}").
// Five tasks run system tools, four move damaged or stale files of the user's Library to the Trash
// through the safe file deleter once the user reviewed them, one audits the Local Network privacy
// records. Identifiers of retired tasks are still answered with a fixed outcome. No run throws.
//
//   MaintenanceRunner runner(std::nullopt, SafeFileDeleter::shared(), OperationLog::shared());
//   auto scan = runner.run("saved_state", true);
//   auto done = runner.run("saved_state", false, std::set<std::string>(scan.output.begin(), scan.output.end()));
//
// One instance serves one caller at a time: the per-run state lives in the instance.
//
// A home with a Library folder is laid out as on macOS and gets exactly the tasks described above.
// A home without one is a Linux desktop's, and each task does its counterpart there
// (MaintenanceLinuxTasks.cpp): the thumbnail cache to the Trash, the user's desktop-entry and MIME
// caches and font cache rebuilt by their tools, damaged desktop entries and recent-files lists and
// startup items whose program is gone moved to the Trash after review; the tasks whose feature this
// system does not have are `unavailable` with a sentence saying so.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/ProcessRunner.hpp"
#include "features/optimize/MaintenanceOutcome.hpp"
#include "features/optimize/NetworkPrivacyAuditor.hpp"
#include "platform/StartupSources.hpp"

namespace vantrel {

class OperationLog;
class SafeFileDeleter;
class NetworkPrivacyFindingStore;

class MaintenanceRunner {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Result {
        MaintenanceOutcome outcome = MaintenanceOutcome::unchanged();
        std::vector<std::string> output;  // the paths a file task concerns
        double durationSeconds = 0;
        bool operator==(const Result&) const = default;
    };

    // How long a past successful run keeps a scan of the three cache tasks quiet, in days.
    struct StaleAfterDays {
        double finderCache = 14;
        double launchServices = 30;
        double font = 30;
    };

    // What the runner needs from the system. Tests replace single members to answer in place of the
    // tools, to move the clock and to point the privacy audit at a fixture archive.
    struct Environment {
        ProcessRunner::Runner runProcess;                    // runs a tool with a time-out
        std::function<bool(const std::string&)> isExecutable;  // an executable regular file at the path
        Clock now;
        std::function<unsigned()> userID;                    // the current user's numeric id
        std::string networkArchiveURL;                        // the Network Extension preference file
        std::optional<std::vector<std::string>> applicationFolders;  // none: the standard ones
        NetworkPrivacyAuditor::FileExists fileExists;
        NetworkPrivacyFindingStore* findingStore = nullptr;  // none: the shared store
        // A Linux home's startup sources; none: those of the home (StartupSources::Roots::forHome).
        std::optional<StartupSources::Roots> startupRoots;

        static Environment system();
    };

    // Retired identifiers and their fixed answers.
    static constexpr const char* sudoNotImplemented = "Requires sudo \u2014 not implemented in this phase";
    static constexpr const char* reviewMessage = "The files changed after review. Scan and review this task again.";
    static constexpr double toolTimeoutSeconds = 120;
    static constexpr int64_t successHistoryLimit = 10'000;

    // Tool paths.
    static const std::vector<std::string>& lsregisterCandidates();
    static constexpr const char* qlmanagePath = "/usr/bin/qlmanage";
    static constexpr const char* atsutilPath = "/usr/bin/atsutil";
    static constexpr const char* defaultsPath = "/usr/bin/defaults";
    static constexpr const char* launchctlPath = "/bin/launchctl";
    static constexpr const char* updateDesktopDatabasePath = "/usr/bin/update-desktop-database";
    static constexpr const char* updateMimeDatabasePath = "/usr/bin/update-mime-database";
    static constexpr const char* fcCachePath = "/usr/bin/fc-cache";

    // The answers of the tasks whose feature a Linux system does not have.
    static constexpr const char* savedStateAbsent =
        "Saved application states are a macOS feature; this system keeps none";
    static constexpr const char* dsStoreAbsent =
        ".DS_Store files are written by the macOS Finder; this system does not write them";
    static constexpr const char* legacyOverridesAbsent =
        "App Nap and disk-image verification overrides are macOS features; this system has none";

    // No home: the current user's. `deleter` and `opLog` must outlive the runner.
    MaintenanceRunner(std::optional<std::string> home, const SafeFileDeleter& deleter, OperationLog& opLog,
                      Environment environment = Environment::system());

    const std::string& home() const { return home_; }
    // The home has no Library folder: the Linux counterparts run.
    bool linuxHome() const { return linuxHome_; }

    // One task. `stop` is the calling task's cancellation. `reviewedPaths` is what the user accepted
    // from a scan's output (file tasks only).
    Result run(const std::string& taskID, bool dryRun,
               const std::optional<std::set<std::string>>& reviewedPaths = std::nullopt, std::stop_token stop = {});
    // Several tasks one after another; stops before the next one once `stop` is requested and
    // returns what it has.
    std::map<std::string, Result> run(const std::vector<std::string>& taskIDs, bool dryRun, std::stop_token stop = {});

    // The report of the last "network_privacy" run.
    const std::optional<NetworkPrivacyAuditor::Report>& networkPrivacyReport() const { return networkPrivacyReport_; }
    static MaintenanceOutcome networkPrivacyOutcome(const NetworkPrivacyAuditor::Report& report);

    // Days since the newest successful real run of the task in the log's newest 10,000 entries.
    std::optional<double> daysSinceLastSuccess(const std::string& taskID);
    // "{verb} today", "{verb} 1 day ago", "{verb} {d} days ago".
    static std::string daysDescription(const std::string& verb, double days);
    // The first executable register-tool candidate.
    std::optional<std::string> lsregisterPath() const;

    // The two file inspections of the file repairs; both record problems in the run's inspection
    // error instead of failing.
    bool isValidPropertyList(const std::string& path);
    bool isLaunchAgentBroken(const std::string& path);

    double savedStateAgeDays = 30;
    StaleAfterDays staleAfterDays;

private:
    MaintenanceOutcome dispatch(const std::string& taskID, bool dryRun);
    std::pair<int, std::string> runProcess(const std::string& path, const std::vector<std::string>& arguments,
                                           bool dryRun);
    // The trimmed output of a read that also runs in a dry run; absent when the tool could not be
    // started or timed out (the value is then unknown).
    std::optional<std::string> readDefault(const std::string& domain, const std::string& key);
    void logResult(const std::string& taskID, const MaintenanceOutcome& outcome, bool dryRun);
    bool cancelled() const { return stop_.stop_requested(); }

    MaintenanceOutcome launchServicesTask(bool dryRun);
    MaintenanceOutcome finderCacheTask(bool dryRun);
    MaintenanceOutcome fontCacheTask(bool dryRun);
    MaintenanceOutcome preventDSStoreTask(bool dryRun);
    MaintenanceOutcome legacyOverridesTask(bool dryRun);
    MaintenanceOutcome networkPrivacyTask();

    // The Linux counterparts (MaintenanceLinuxTasks.cpp).
    struct XdgPlaces {
        std::string cache, config, data;
    };
    XdgPlaces xdgPlaces() const;
    MaintenanceOutcome thumbnailCacheTask(bool dryRun);
    MaintenanceOutcome desktopDatabaseTask(bool dryRun);
    MaintenanceOutcome fontconfigCacheTask(bool dryRun);
    MaintenanceOutcome recentFilesListTask(bool dryRun);
    MaintenanceOutcome desktopEntriesTask(bool dryRun);
    MaintenanceOutcome startupItemsTask(bool dryRun);
    bool isRecentFilesCandidate(const std::string& path);
    bool isDesktopEntryCandidate(const std::string& path);
    std::vector<std::string> brokenStartupItems();

    // The file repairs (MaintenanceFileRepairs.cpp).
    struct FileRepair;
    MaintenanceOutcome fileRepairTask(const FileRepair& repair, bool dryRun);
    std::optional<std::vector<std::string>> inspectionDirectory(const std::string& folder);
    bool isSavedStateCandidate(const std::string& path);
    bool isSharedFileListCandidate(const std::string& path);
    bool isBrokenConfigCandidate(const std::string& path);
    bool isLaunchAgentCandidate(const std::string& path);
    MaintenanceOutcome savedStateTask(bool dryRun);
    MaintenanceOutcome sharedFileListsTask(bool dryRun);
    MaintenanceOutcome brokenConfigsTask(bool dryRun);
    MaintenanceOutcome launchAgentsTask(bool dryRun);

    std::string home_;
    bool linuxHome_ = false;
    const SafeFileDeleter* deleter_;
    OperationLog* opLog_;
    Environment env_;

    // Per run.
    std::vector<std::string> details_;
    std::optional<std::set<std::string>> reviewedPaths_;
    std::optional<std::string> inspectionError_;
    std::stop_token stop_;

    std::optional<NetworkPrivacyAuditor::Report> networkPrivacyReport_;
    std::optional<std::map<std::string, std::chrono::system_clock::time_point>> lastSuccessCache_;
};

}  // namespace vantrel

template <>
struct std::hash<vantrel::MaintenanceRunner::Result> {
    std::size_t operator()(const vantrel::MaintenanceRunner::Result& result) const noexcept;
};

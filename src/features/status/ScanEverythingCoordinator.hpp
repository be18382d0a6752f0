#pragma once
// Scans every area in one pass, phase after phase in a fixed order, and keeps the latest results of
// each area for the interface: Clean plans, installed applications, duplicate groups and large
// files, the Local Network privacy report, maintenance recommendations, startup items and build
// artifacts, with a coverage record and a scan time per area. A quick scan refreshes only cleanup
// and startup items; a full scan refreshes everything. The coordinator measures nothing itself: it
// calls each area's scanner, honours the administrator policy, registers the scan with the work
// coordinator so nothing else long runs meanwhile, and offers the small updates with which the
// interface keeps the stored results in step after the user removed items.
//
// Belongs to the main queue: every member is called there and every property notifies there. The
// phases run one after another on one worker thread, which hands its results back through the queue.
//
//   auto& scans = ScanEverythingCoordinator::shared();
//   scans.scanEverything(ScanEverythingCoordinator::ScanMode::full);
//   MainQueue::shared().runUntil([&] { return !scans.isScanning().get(); }, std::chrono::hours(1));

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/MainQueue.hpp"
#include "core/Observable.hpp"
#include "core/SafeFileDeleter.hpp"
#include "core/ScanCoverage.hpp"
#include "core/WorkCoordinator.hpp"
#include "features/analyze/DiskScanner.hpp"
#include "features/clean/CleanScanner.hpp"
#include "features/duplicates/DuplicateFinder.hpp"
#include "features/optimize/MaintenanceRunner.hpp"
#include "features/optimize/NetworkPrivacyAuditor.hpp"
#include "features/purge/ProjectArtifactScanner.hpp"
#include "features/startup/StartupItems.hpp"
#include "features/uninstall/AppInventory.hpp"
#include "platform/PreferenceStore.hpp"

namespace vantrel {

class NetworkPrivacyFindingStore;

class ScanEverythingCoordinator {
public:
    using Date = std::chrono::system_clock::time_point;
    using Section = CleanScanner::Section;
    using CleanPlans = std::map<Section, SafeFileDeleter::Plan>;
    using FileEntry = DuplicateFinder::FileEntry;
    using DuplicateGroup = DuplicateFinder::DuplicateGroup;
    using Artifact = ProjectArtifactScanner::Artifact;
    using PrivacyReport = NetworkPrivacyAuditor::Report;
    using MaintenanceResults = std::map<std::string, MaintenanceRunner::Result>;

    enum class ScanMode { quick, full };
    static constexpr ScanMode allModes[] = {ScanMode::quick, ScanMode::full};

    enum class Phase : int { clean = 0, apps, files, duplicates, systemHealth, maintenance, startup, developer };

    enum class Area { clean, apps, files, startup, storage, maintenance, developer };

    static const char* id(ScanMode mode);  // "quick", "full"
    static std::optional<ScanMode> modeFromID(std::string_view id);
    static const char* title(ScanMode mode);
    static const char* summary(ScanMode mode);
    static const std::vector<Phase>& phases(ScanMode mode);
    static const char* label(Phase phase);
    static const char* id(Area area);  // "clean", "apps", …

    static constexpr const char* networkPrivacyTaskID = "network_privacy";

    // The work of each phase. `system` calls the real scanners with the arguments the phases use;
    // tests replace single members to observe or to control a phase.
    struct Scanners {
        std::function<CleanPlans(ScanCoverageRecorder*, std::stop_token)> clean;
        std::function<std::vector<AppInventory::AppInfo>(ScanCoverageRecorder*, const std::function<bool()>& shouldContinue)>
            apps;
        std::function<DuplicateFinder::WalkReport(ScanCoverageRecorder*, const DuplicateFinder::WalkProgress&,
                                                  std::stop_token)>
            walk;
        std::function<std::vector<DuplicateGroup>(const std::vector<FileEntry>&, ScanCoverageRecorder*,
                                                  const DuplicateFinder::HashProgress&, std::stop_token)>
            duplicates;
        std::function<std::vector<FileEntry>(const std::vector<FileEntry>&)> largeFiles;
        // Loads the privacy rules and audits them against the installed applications (ignored
        // findings not applied yet). A read or archive error is passed on.
        std::function<Expected<PrivacyReport>(const std::vector<NetworkPrivacyAuditor::InstalledApplication>&)>
            privacyAudit;
        // The installed application of a bundle: its identifier and the executable it names, or none.
        std::function<std::optional<NetworkPrivacyAuditor::InstalledApplication>(const AppInventory::AppInfo&)>
            installedApplication;
        // Makes the dry run of one scan's maintenance tasks (one runner per scan).
        using MaintenanceDryRun = std::function<MaintenanceRunner::Result(const std::string& taskID, std::stop_token)>;
        std::function<MaintenanceDryRun()> maintenance;
        std::function<std::vector<StartupItems::Item>(ScanCoverageRecorder*)> startup;
        std::function<std::vector<Artifact>(std::stop_token)> developer;

        // The real scanners on `home` (none: the current user's), removing through `deleter` and
        // logging to `opLog`, both of which must outlive the scanners; the privacy audit and the
        // maintenance task of the same name read `privacyArchive`.
        static Scanners system(const std::optional<std::string>& home, const SafeFileDeleter& deleter,
                               OperationLog& opLog,
                               const std::string& privacyArchive = NetworkPrivacyAuditor::systemArchiveURL);
    };

    struct Environment {
        MainQueue* queue = nullptr;              // default: the process's main queue
        WorkCoordinator* coordinator = nullptr;  // default: the shared work coordinator
        // Whether the administrator switched a feature off; default: the managed policy in effect.
        std::function<bool(const std::string& feature)> isFeatureDisabled;
        // Looked up at each scan; default: the application's preference store.
        std::function<std::shared_ptr<PreferenceStore>()> preferences;
        NetworkPrivacyFindingStore* findingStore = nullptr;  // default: the shared store
        Scanners scanners;                                   // missing members: the system's
        std::function<Date()> now;                           // default: the system clock
        // A coverage recorder for one phase; default: a recorder with the system's access probe.
        std::function<std::unique_ptr<ScanCoverageRecorder>()> makeRecorder;
    };

    ScanEverythingCoordinator();
    explicit ScanEverythingCoordinator(Environment environment);
    // Stops a running scan and waits for its thread; nothing it found is applied.
    ~ScanEverythingCoordinator();
    ScanEverythingCoordinator(const ScanEverythingCoordinator&) = delete;
    ScanEverythingCoordinator& operator=(const ScanEverythingCoordinator&) = delete;

    static ScanEverythingCoordinator& shared();

    // Starts a scan and returns at once; `completion` runs on the queue once it has finished or was
    // cancelled. Returns false, changes nothing and never calls `completion` when a scan is running
    // already or the work coordinator is busy with other work.
    bool scanEverything(ScanMode mode, std::function<void()> completion = {});
    // Asks the running scan to stop; the completion step then keeps every earlier result.
    void cancelScan();

    // Observable state.
    const Observable<std::optional<ScanMode>>& lastScanMode() const { return lastScanMode_; }
    const Observable<std::optional<ScanMode>>& activeScanMode() const { return activeScanMode_; }
    const Observable<bool>& isScanning() const { return isScanning_; }
    const Observable<std::optional<Phase>>& phase() const { return phase_; }
    const Observable<double>& progress() const { return progress_; }
    const Observable<std::optional<std::string>>& progressDetail() const { return progressDetail_; }
    const Observable<std::optional<CleanPlans>>& cleanPlans() const { return cleanPlans_; }
    const Observable<std::optional<std::vector<AppInventory::AppInfo>>>& apps() const { return apps_; }
    const Observable<std::optional<std::vector<DuplicateGroup>>>& duplicateGroups() const { return duplicateGroups_; }
    const Observable<std::optional<std::vector<FileEntry>>>& largeFiles() const { return largeFiles_; }
    const Observable<int64_t>& skippedCloudOnlyFiles() const { return skippedCloudOnlyFiles_; }
    const Observable<std::optional<std::vector<Artifact>>>& purgeArtifacts() const { return purgeArtifacts_; }
    const Observable<std::optional<PrivacyReport>>& systemHealthReport() const { return systemHealthReport_; }
    const Observable<std::optional<std::string>>& systemHealthScanError() const { return systemHealthScanError_; }
    const Observable<std::optional<Date>>& lastScanAt() const { return lastScanAt_; }
    const Observable<std::optional<MaintenanceResults>>& maintenanceResults() const { return maintenanceResults_; }
    const Observable<MaintenanceResults>& maintenanceApplyResults() const { return maintenanceApplyResults_; }
    const Observable<std::set<std::string>>& selectedMaintenanceTasks() const { return selectedMaintenanceTasks_; }
    const Observable<std::optional<std::vector<StartupItems::Item>>>& startupItems() const { return startupItems_; }
    const Observable<std::set<std::string>>& selectedStartupIDs() const { return selectedStartupIDs_; }
    const Observable<std::map<Area, ScanCoverage>>& coverage() const { return coverage_; }
    const Observable<std::map<Area, Date>>& scannedAt() const { return scannedAt_; }

    // The phases of the running scan (empty when idle).
    const std::vector<Phase>& activePhases() const { return activePhases_; }

    // Derived values.
    bool hasResults() const;
    int64_t combinedReclaimableBytes() const;
    int64_t combinedItemCount() const;
    int64_t appFootprintBytes() const;
    int64_t systemHealthIssueCount() const;
    int64_t maintenanceIssueCount() const;

    // Results of one area refreshed on its own by the interface; each sets the area's scan time.
    void setCleanPlans(CleanPlans plans, const std::optional<ScanCoverage>& coverage = std::nullopt);
    void setApps(std::vector<AppInventory::AppInfo> apps, const std::optional<ScanCoverage>& coverage = std::nullopt);
    void setFiles(std::vector<DuplicateGroup> duplicates, std::vector<FileEntry> large, int64_t skippedCloudOnly,
                  const std::optional<ScanCoverage>& coverage = std::nullopt);
    void setStartupItems(std::vector<StartupItems::Item> items, const std::optional<ScanCoverage>& coverage = std::nullopt);
    void setMaintenanceResults(MaintenanceResults results);
    void setCoverage(ScanCoverage coverage, Area area);
    // Without a scan time.
    void setPurgeArtifacts(std::vector<Artifact> artifacts);
    void setSystemHealthReport(const PrivacyReport& report);
    void setSystemHealthScanError(std::string message);
    // The interface's choices.
    void setSelectedMaintenanceTasks(std::set<std::string> ids);
    void setSelectedStartupIDs(std::set<std::string> ids);
    void setMaintenanceApplyResults(MaintenanceResults results);

    // After the user removed or re-chose items.
    void clearCleanPlan(Section section);
    void removeCleanItems(const std::set<std::string>& ids);
    void removeApp(const std::string& id);
    void removeDuplicateFiles(const std::set<std::string>& ids);
    void removeLargeFiles(const std::set<std::string>& ids);
    void removeDuplicateGroups(const std::set<std::string>& ids);
    void setKeeper(const std::string& groupID, const std::string& fileID);
    void removePurgeArtifacts(const std::set<std::string>& ids);
    void pruneMissingStartupItems(const std::function<bool(const std::string& path)>& fileExists);

private:
    struct Enabled {
        bool clean = false, apps = false, files = false, systemCare = false, startup = false, developer = false;
    };
    struct ScanResult;

    // Runs on the worker thread; none when the scan was cancelled.
    std::optional<ScanResult> runPhases(const Enabled& enabled, const Uuid& owner, std::stop_token stop,
                                        const std::shared_ptr<DiskScanner::Token>& token);
    void enter(Phase phase);
    void detail(std::string text, const Uuid& owner);
    void complete(ScanMode mode, const Enabled& enabled, std::optional<ScanResult> result, const Uuid& owner);
    // The maintenance results with the "network_privacy" entry describing the privacy audit.
    MaintenanceResults withPrivacyEntry(MaintenanceResults results) const;
    PrivacyReport applyingIgnores(const PrivacyReport& report) const;
    std::unique_ptr<ScanCoverageRecorder> makeRecorder() const;
    Date now() const;
    // Posts `job` to the queue; it runs only while this coordinator still exists.
    void post(std::function<void()> job);
    void joinWorker();

    Environment env_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);

    Observable<std::optional<ScanMode>> lastScanMode_;
    Observable<std::optional<ScanMode>> activeScanMode_;
    Observable<bool> isScanning_;
    Observable<std::optional<Phase>> phase_;
    Observable<double> progress_;
    Observable<std::optional<std::string>> progressDetail_;
    Observable<std::optional<CleanPlans>> cleanPlans_;
    Observable<std::optional<std::vector<AppInventory::AppInfo>>> apps_;
    Observable<std::optional<std::vector<DuplicateGroup>>> duplicateGroups_;
    Observable<std::optional<std::vector<FileEntry>>> largeFiles_;
    Observable<int64_t> skippedCloudOnlyFiles_;
    Observable<std::optional<std::vector<Artifact>>> purgeArtifacts_;
    Observable<std::optional<PrivacyReport>> systemHealthReport_;
    Observable<std::optional<std::string>> systemHealthScanError_;
    Observable<std::optional<Date>> lastScanAt_;
    Observable<std::optional<MaintenanceResults>> maintenanceResults_;
    Observable<MaintenanceResults> maintenanceApplyResults_;
    Observable<std::set<std::string>> selectedMaintenanceTasks_;
    Observable<std::optional<std::vector<StartupItems::Item>>> startupItems_;
    Observable<std::set<std::string>> selectedStartupIDs_;
    Observable<std::map<Area, ScanCoverage>> coverage_;
    Observable<std::map<Area, Date>> scannedAt_;

    std::vector<Phase> activePhases_;
    std::jthread scanTask_;                                // the running scan's thread, if any
    std::shared_ptr<DiskScanner::Token> readCancellation_;  // the running scan's cancellation flag
    std::optional<Uuid> activity_;                         // its work-coordinator registration
};

}  // namespace vantrel

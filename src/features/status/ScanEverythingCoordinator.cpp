/*
 * Runs a scan of the whole machine as a series of phases on a worker thread and keeps each area's
 * results in observable properties that are changed on the main queue. scanEverything works out
 * the enabled phases from the mode, managed policy and preferences, registers the work with the
 * work coordinator and starts a thread that calls runPhases. runPhases reports phase changes and
 * detail text through post. complete then applies the results on the queue, stamps scan times and
 * releases the activity. completed fills any environment piece or scanner the caller left unset
 * with the system's own. The setters and removal methods keep results, selections, coverage and
 * scan times consistent after partial rescans and user actions.
 */
#include "features/status/ScanEverythingCoordinator.hpp"

#include <algorithm>

#include "core/AppDefaults.hpp"
#include "core/Log.hpp"
#include "core/ManagedPolicy.hpp"
#include "core/OperationLog.hpp"
#include "core/PathText.hpp"
#include "core/SaturatingMath.hpp"
#include "features/optimize/MaintenanceCatalog.hpp"
#include "features/optimize/NetworkPrivacyFindingStore.hpp"
#include "platform/FileSystem.hpp"
#include "platform/LocaleNumbers.hpp"
#include "platform/Paths.hpp"

namespace vantrel {

using Coordinator = ScanEverythingCoordinator;

// ---- Names ---------------------------------------------------------------------------------------

const char* Coordinator::id(ScanMode mode) { return mode == ScanMode::quick ? "quick" : "full"; }

// Matches against the same strings id returns, so "quick" maps to the quick mode; any other text
// gives nullopt.
std::optional<Coordinator::ScanMode> Coordinator::modeFromID(std::string_view id) {
    for (const ScanMode mode : allModes)
        if (id == Coordinator::id(mode)) return mode;
    return std::nullopt;
}

const char* Coordinator::title(ScanMode mode) { return mode == ScanMode::quick ? "Quick scan" : "Full scan"; }

const char* Coordinator::summary(ScanMode mode) {
    return mode == ScanMode::quick
               ? "Everyday cleanup and startup items. Apps, files and system care keep their previous results."
               : "Cleanup, applications, duplicates, large files, system care and startup. Similar photos run "
                 "separately in My files.";
}

// Both lists are built once. Their order matches the order in which runPhases runs the phases,
// which enter relies on when it turns a phase's position into progress.
const std::vector<Coordinator::Phase>& Coordinator::phases(ScanMode mode) {
    static const std::vector<Phase> quick{Phase::clean, Phase::startup};
    static const std::vector<Phase> full{Phase::clean,        Phase::apps,        Phase::files,   Phase::duplicates,
                                         Phase::systemHealth, Phase::maintenance, Phase::startup, Phase::developer};
    return mode == ScanMode::quick ? quick : full;
}

const char* Coordinator::label(Phase phase) {
    switch (phase) {
        case Phase::clean: return "Measuring caches, logs and Trash";
        case Phase::apps: return "Listing installed apps";
        case Phase::files: return "Reading your folders";
        case Phase::duplicates: return "Comparing files";
        case Phase::systemHealth: return "Checking system settings";
        case Phase::maintenance: return "Checking maintenance recommendations";
        case Phase::startup: return "Reading startup items";
        case Phase::developer: return "Looking for build artifacts";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

const char* Coordinator::id(Area area) {
    switch (area) {
        case Area::clean: return "clean";
        case Area::apps: return "apps";
        case Area::files: return "files";
        case Area::startup: return "startup";
        case Area::storage: return "storage";
        case Area::maintenance: return "maintenance";
        case Area::developer: return "developer";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

// ---- The real scanners ---------------------------------------------------------------------------

Coordinator::Scanners Coordinator::Scanners::system(const std::optional<std::string>& home,
                                                    const SafeFileDeleter& deleter, OperationLog& opLog,
                                                    const std::string& privacyArchive) {
    // The lambdas hold raw pointers, so the deleter and the log must outlive every copy of the
    // returned scanners.
    const SafeFileDeleter* removal = &deleter;
    OperationLog* log = &opLog;
    Scanners s;
    s.clean = [home, removal](ScanCoverageRecorder* coverage, std::stop_token stop) {
        return CleanScanner::scanAllConcurrently(*removal, home, coverage, {}, stop);
    };
    s.apps = [home, removal](ScanCoverageRecorder* coverage, const std::function<bool()>& shouldContinue) {
        auto sources = AppInventory::systemSources();
        // With a home given, the application roots are replaced by the system folder and the
        // home's own Applications folder.
        if (home) sources.roots = {"/Applications", PathText::join(*home, "Applications")};
        return AppInventory(std::move(sources)).scan(*removal, coverage, shouldContinue);
    };
    s.walk = [home](ScanCoverageRecorder* coverage, const DuplicateFinder::WalkProgress& onProgress,
                    std::stop_token stop) { return DuplicateFinder::walkReport(home, coverage, onProgress, stop); };
    s.duplicates = [home](const std::vector<FileEntry>& files, ScanCoverageRecorder* coverage,
                          const DuplicateFinder::HashProgress& onProgress, std::stop_token stop) {
        return DuplicateFinder::findDuplicates(home, files, coverage, onProgress, stop);
    };
    s.largeFiles = [home](const std::vector<FileEntry>& files) {
        return DuplicateFinder::findLargeFiles(home, files, std::nullopt);
    };
    s.privacyAudit = [privacyArchive](const std::vector<NetworkPrivacyAuditor::InstalledApplication>& installed)
        -> Expected<PrivacyReport> {
        // Without the folder of the preference file the system keeps no such records at all.
        if (privacyArchive == NetworkPrivacyAuditor::systemArchiveURL && !NetworkPrivacyAuditor::systemKeepsRecords())
            return Error::message(NetworkPrivacyAuditor::recordsAbsent);
        auto rules = NetworkPrivacyAuditor::loadRules(privacyArchive);
        // A failure to load the rules is passed on as the audit's error.
        if (!rules) return rules.error();
        // The same existence test as the maintenance task's audit, so both judge the same archive alike.
        return NetworkPrivacyAuditor::audit(*rules, installed, NetworkPrivacyAuditor::fileExists);
    };
    s.installedApplication = [](const AppInventory::AppInfo& app)
        -> std::optional<NetworkPrivacyAuditor::InstalledApplication> {
        // Apps without a bundle identifier, or whose bundle cannot be read, take no part in the
        // audit.
        if (!app.bundleID) return std::nullopt;
        auto installed = NetworkPrivacyAuditor::installedApplication(app.url);
        if (!installed) return std::nullopt;
        installed->bundleIdentifier = *app.bundleID;
        return installed;
    };
    s.maintenance = [home, removal, log, privacyArchive]() -> MaintenanceDryRun {
        auto environment = MaintenanceRunner::Environment::system();
        environment.networkArchiveURL = privacyArchive;
        // A fresh runner is built on each call and held by a shared pointer, so the returned
        // function can be copied and called after this lambda has returned.
        auto runner = std::make_shared<MaintenanceRunner>(home, *removal, *log, std::move(environment));
        return [runner](const std::string& taskID, std::stop_token stop) {
            return runner->run(taskID, true, std::nullopt, stop);
        };
    };
    s.startup = [home](ScanCoverageRecorder* coverage) {
        // Without a given home, the user's own home folder is scanned.
        return StartupItems().scan(home.value_or(Paths::home()), "/Library", coverage);
    };
    s.developer = [home, removal](std::stop_token stop) { return ProjectArtifactScanner::scan(*removal, home, stop); };
    return s;
}

// ---- Life ----------------------------------------------------------------------------------------

namespace {

// Fills only what the caller left unset, so tests can inject any single piece and keep the
// system's defaults for the rest.
Coordinator::Environment completed(Coordinator::Environment e) {
    if (!e.queue) e.queue = &MainQueue::shared();
    if (!e.coordinator) e.coordinator = &WorkCoordinator::shared();
    if (!e.isFeatureDisabled)
        e.isFeatureDisabled = [](const std::string& feature) { return ManagedPolicy::shared().isFeatureDisabled(feature); };
    if (!e.preferences) e.preferences = [] { return AppDefaults::store(); };
    if (!e.findingStore) e.findingStore = &NetworkPrivacyFindingStore::shared();
    if (!e.now) e.now = [] { return std::chrono::system_clock::now(); };
    if (!e.makeRecorder) e.makeRecorder = [] { return std::make_unique<ScanCoverageRecorder>(); };
    auto& s = e.scanners;
    // Only what a caller left out comes from the system, so the shared deleter and log are only
    // reached when a real scanner needs them.
    if (!s.clean || !s.apps || !s.walk || !s.duplicates || !s.largeFiles || !s.privacyAudit ||
        !s.installedApplication || !s.maintenance || !s.startup || !s.developer) {
        // The system scanners built here get no home.
        const auto system = Coordinator::Scanners::system(std::nullopt, SafeFileDeleter::shared(), OperationLog::shared());
        if (!s.clean) s.clean = system.clean;
        if (!s.apps) s.apps = system.apps;
        if (!s.walk) s.walk = system.walk;
        if (!s.duplicates) s.duplicates = system.duplicates;
        if (!s.largeFiles) s.largeFiles = system.largeFiles;
        if (!s.privacyAudit) s.privacyAudit = system.privacyAudit;
        if (!s.installedApplication) s.installedApplication = system.installedApplication;
        if (!s.maintenance) s.maintenance = system.maintenance;
        if (!s.startup) s.startup = system.startup;
        if (!s.developer) s.developer = system.developer;
    }
    return e;
}

bool contains(const std::vector<Coordinator::Phase>& phases, Coordinator::Phase phase) {
    return std::find(phases.begin(), phases.end(), phase) != phases.end();
}

}  // namespace

ScanEverythingCoordinator::ScanEverythingCoordinator() : ScanEverythingCoordinator(Environment{}) {}

// These initialisers read env_, which works only because members are initialised in declaration
// order, so env_ must stay declared before the observables.
ScanEverythingCoordinator::ScanEverythingCoordinator(Environment environment)
    : env_(completed(std::move(environment))),
      lastScanMode_(*env_.queue),
      activeScanMode_(*env_.queue),
      isScanning_(*env_.queue, false),
      phase_(*env_.queue),
      progress_(*env_.queue, 0.0),
      progressDetail_(*env_.queue),
      cleanPlans_(*env_.queue),
      apps_(*env_.queue),
      duplicateGroups_(*env_.queue),
      largeFiles_(*env_.queue),
      skippedCloudOnlyFiles_(*env_.queue, 0),
      purgeArtifacts_(*env_.queue),
      systemHealthReport_(*env_.queue),
      systemHealthScanError_(*env_.queue),
      lastScanAt_(*env_.queue),
      maintenanceResults_(*env_.queue),
      maintenanceApplyResults_(*env_.queue),
      selectedMaintenanceTasks_(*env_.queue),
      startupItems_(*env_.queue),
      selectedStartupIDs_(*env_.queue),
      coverage_(*env_.queue),
      scannedAt_(*env_.queue) {}

ScanEverythingCoordinator::~ScanEverythingCoordinator() {
    // Must come first: each job queued by post holds only a weak copy of life_ and so skips itself
    // instead of touching the object being destroyed.
    life_.reset();  // jobs still queued find nobody
    if (readCancellation_) readCancellation_->cancel();
    // Cancelling the reading token and then joining lets a running scan stop early, so the
    // destructor does not wait for a whole scan.
    joinWorker();
    if (activity_) env_.coordinator->finish(*activity_);
}

ScanEverythingCoordinator& ScanEverythingCoordinator::shared() {
    // Created on the first call, with a default environment and so the system's scanners.
    static ScanEverythingCoordinator instance;
    return instance;
}

void ScanEverythingCoordinator::post(std::function<void()> job) {
    // The job runs only if life_ still holds its object when the queue gets to it, that is while
    // the coordinator is alive.
    std::weak_ptr<int> life = life_;
    env_.queue->post([life, job = std::move(job)] {
        if (life.lock()) job();
    });
}

void ScanEverythingCoordinator::joinWorker() {
    // A no-op without a thread; otherwise stop is requested before joining, so a scan still
    // running ends at its next cancel check.
    if (!scanTask_.joinable()) return;
    scanTask_.request_stop();
    scanTask_.join();
}

Coordinator::Date ScanEverythingCoordinator::now() const { return env_.now(); }

std::unique_ptr<ScanCoverageRecorder> ScanEverythingCoordinator::makeRecorder() const { return env_.makeRecorder(); }

// ---- Scanning ------------------------------------------------------------------------------------

struct ScanEverythingCoordinator::ScanResult {
    // Each field stays empty when its phase did not run; coverage holds only the areas that
    // recorded any.
    std::optional<CleanPlans> clean;
    std::optional<std::vector<AppInventory::AppInfo>> apps;
    std::optional<std::vector<DuplicateGroup>> duplicates;
    std::optional<std::vector<FileEntry>> large;
    int64_t skippedCloudOnly = 0;
    std::optional<std::vector<Artifact>> purge;
    std::optional<PrivacyReport> health;
    std::optional<std::string> healthError;
    std::optional<MaintenanceResults> maintenance;
    std::optional<std::vector<StartupItems::Item>> startup;
    std::map<Area, ScanCoverage> coverage;
};

bool ScanEverythingCoordinator::scanEverything(ScanMode mode, std::function<void()> completion) {
    // Refuses when a scan is already running or when the work coordinator will not grant a scan
    // activity; the coordinator's cancel request is routed to cancelScan.
    if (isScanning_.get()) return false;
    auto owner = env_.coordinator->begin(title(mode), WorkCoordinator::Kind::scan, [this] { cancelScan(); });
    if (!owner) return false;
    activity_ = *owner;

    isScanning_.set(true);
    activeScanMode_.set(mode);
    progress_.set(0.0);
    phase_.set(std::nullopt);
    progressDetail_.set(std::nullopt);

    const auto& modePhases = phases(mode);
    // Policy is checked by feature name: "clean", "uninstall", "duplicates", "optimize", "startup"
    // and "purge". Clean and startup are in both modes' phase lists, so they are not checked
    // against the mode.
    const auto disabled = [this](const char* feature) { return env_.isFeatureDisabled(feature); };
    Enabled enabled;
    enabled.clean = !disabled("clean");
    enabled.apps = contains(modePhases, Phase::apps) && !disabled("uninstall");
    enabled.files = contains(modePhases, Phase::files) && !disabled("duplicates");
    enabled.systemCare = contains(modePhases, Phase::maintenance) && !disabled("optimize");
    enabled.startup = !disabled("startup");
    const auto store = env_.preferences();
    // False when there is no preference store or the key is unset.
    const bool developerTools =
        store && store->boolean(AppStorageKey::developerToolsEnabled).value_or(false);
    enabled.developer = contains(modePhases, Phase::developer) && developerTools && !disabled("purge");

    // Kept in mode order for enter. Example: a full scan with only clean and startup enabled gives
    // {clean, startup}, so entering startup shows progress 0.5.
    activePhases_.clear();
    for (const Phase phase : modePhases) {
        bool on = false;
        switch (phase) {
            case Phase::clean: on = enabled.clean; break;
            // The Local Network audit needs the list of installed applications.
            case Phase::apps: on = enabled.apps || enabled.systemCare; break;
            case Phase::files:
            case Phase::duplicates: on = enabled.files; break;
            case Phase::systemHealth:
            case Phase::maintenance: on = enabled.systemCare; break;
            case Phase::startup: on = enabled.startup; break;
            case Phase::developer: on = enabled.developer; break;
        }
        if (on) activePhases_.push_back(phase);
    }

    // A fresh token for each scan, shared with the worker thread, with the apps scanner's continue
    // test and with complete.
    readCancellation_ = std::make_shared<DiskScanner::Token>();
    joinWorker();  // a finished scan's thread, if it was not collected yet
    // The thread captures this; the destructor and complete join it before the coordinator's
    // members go away.
    scanTask_ = std::jthread([this, enabled, owner = *owner, token = readCancellation_, mode,
                              completion = std::move(completion)](std::stop_token stop) mutable {
        auto result = runPhases(enabled, owner, stop, token);
        // A stop or cancel that arrived after the last phase still throws away a finished result.
        if (stop.stop_requested() || token->isCancelled()) result.reset();
        // If the coordinator is gone by the time the queue runs this job, post skips it and
        // completion is not called.
        post([this, mode, enabled, result = std::move(result), owner, completion = std::move(completion)]() mutable {
            complete(mode, enabled, std::move(result), owner);
            if (completion) completion();
        });
    });
    return true;
}

void ScanEverythingCoordinator::cancelScan() {
    // Two signals are needed: the token stops the apps scanner and the stop request stops the
    // other phases. Neither waits for the thread.
    if (readCancellation_) readCancellation_->cancel();
    if (scanTask_.joinable()) scanTask_.request_stop();
}

std::optional<Coordinator::ScanResult> ScanEverythingCoordinator::runPhases(
    const Enabled& enabled, const Uuid& owner, std::stop_token stop, const std::shared_ptr<DiskScanner::Token>& token) {
    // Runs on the worker thread; all visible state is changed only through posted jobs, and a
    // cancel after any phase returns nullopt.
    ScanResult result;
    const auto& scanners = env_.scanners;
    const auto cancelled = [&] { return stop.stop_requested(); };
    const auto begin = [this](Phase phase) { post([this, phase] { enter(phase); }); };
    const auto show = [this, owner](std::string text) {
        post([this, owner, text = std::move(text)]() mutable { detail(std::move(text), owner); });
    };

    if (enabled.clean) {
        begin(Phase::clean);
        auto recorder = makeRecorder();
        result.clean = scanners.clean(recorder.get(), stop);
        result.coverage[Area::clean] = recorder->snapshot();
        if (cancelled()) return std::nullopt;
    }

    std::vector<AppInventory::AppInfo> installedApps;
    // The apps phase also runs for system care because the privacy audit needs the installed
    // applications; the list is kept as a result only when apps are enabled.
    if (enabled.apps || enabled.systemCare) {
        begin(Phase::apps);
        auto recorder = makeRecorder();
        // This scanner is told to continue by the reading token, not by the stop token.
        installedApps = scanners.apps(recorder.get(), [token] { return !token->isCancelled(); });
        if (enabled.apps) {
            result.apps = installedApps;
            result.coverage[Area::apps] = recorder->snapshot();
        }
        if (cancelled()) return std::nullopt;
    }

    if (enabled.files) {
        begin(Phase::files);
        auto recorder = makeRecorder();
        // The formatter sits behind a shared pointer so each copy of the progress callback shares
        // it; counts are shown as whole numbers in the user's locale.
        const auto numbers = std::make_shared<LocaleNumbers::Formatter>(LocaleNumbers::userLocale(), 0, 0, true);
        auto walked = scanners.walk(
            recorder.get(),
            [&show, numbers](int64_t visited) { show(numbers->format(static_cast<double>(visited)) + " files"); }, stop);
        result.coverage[Area::files] = walked.coverage;
        result.skippedCloudOnly = walked.skippedCloudOnly;
        if (cancelled()) return std::nullopt;

        // One walk feeds both searches.
        begin(Phase::duplicates);
        // The duplicate search uses the same recorder as the walk, so the snapshot taken
        // afterwards covers both.
        result.duplicates = scanners.duplicates(
            walked.files, recorder.get(),
            [&show](int64_t done, int64_t total) {
                show(std::to_string(done) + " of " + std::to_string(total) + " candidates");
            },
            stop);
        result.large = scanners.largeFiles(walked.files);
        result.coverage[Area::files] = recorder->snapshot();
        if (cancelled()) return std::nullopt;
    }

    if (enabled.systemCare) {
        begin(Phase::systemHealth);
        // Only apps for which installedApplication yields an entry reach the audit.
        std::vector<NetworkPrivacyAuditor::InstalledApplication> installed;
        for (const auto& app : installedApps)
            if (auto entry = scanners.installedApplication(app)) installed.push_back(std::move(*entry));
        auto report = scanners.privacyAudit(installed);
        // A failed audit leaves health empty and keeps its error text; complete relies on exactly
        // one of the two being set.
        if (report)
            result.health = applyingIgnores(*report);
        else
            result.healthError = report.error().description;
        if (cancelled()) return std::nullopt;

        begin(Phase::maintenance);
        auto dryRun = scanners.maintenance();
        MaintenanceResults results;
        for (const auto& task : MaintenanceCatalog::tasks()) {
            if (task.kind != MaintenanceCatalog::TaskKind::maintenance) continue;  // guided diagnostics
            // Cancel is checked before each task, so a cancel stops between tasks rather than
            // after all of them.
            if (cancelled()) return std::nullopt;
            show(task.name);
            results[task.id] = dryRun(task.id, stop);
        }
        result.maintenance = std::move(results);
        if (cancelled()) return std::nullopt;
    }

    if (enabled.startup) {
        begin(Phase::startup);
        auto recorder = makeRecorder();
        result.startup = scanners.startup(recorder.get());
        result.coverage[Area::startup] = recorder->snapshot();
        if (cancelled()) return std::nullopt;
    }

    if (enabled.developer) {
        begin(Phase::developer);
        result.purge = scanners.developer(stop);
        if (cancelled()) return std::nullopt;
    }
    return result;
}

// Progress is the phase's position among the active phases. Example: four active phases and
// entering the third gives 2 / 4 = 0.5. With fewer than two phases the divisor is 1, so a single
// phase shows 0.
void ScanEverythingCoordinator::enter(Phase phase) {
    phase_.set(phase);
    progressDetail_.set(std::nullopt);
    const auto position = std::find(activePhases_.begin(), activePhases_.end(), phase) - activePhases_.begin();
    const double count = activePhases_.size() < 2 ? 1.0 : static_cast<double>(activePhases_.size());
    progress_.set(static_cast<double>(position) / count);
}

void ScanEverythingCoordinator::detail(std::string text, const Uuid& owner) {
    const auto& current = env_.coordinator->activity.get();
    // Detail text can arrive late from the queue, so it is dropped when the activity now belongs
    // to someone else or no scan is running.
    if (!current || current->id != owner || !isScanning_.get()) return;
    progressDetail_.set(std::move(text));
}

void ScanEverythingCoordinator::complete(ScanMode mode, const Enabled& enabled, std::optional<ScanResult> result,
                                         const Uuid& owner) {
    // A cancel that came after the last phase still counts: the scan was called off.
    if (readCancellation_ && readCancellation_->isCancelled()) result.reset();
    // The token is dropped before joining; the worker has already posted this job, so the join
    // only collects a thread that is ending.
    readCancellation_.reset();
    joinWorker();

    if (result) {
        const Date time = now();
        // Only enabled areas are overwritten, so a quick scan leaves the other areas' earlier
        // results in place.
        if (enabled.clean) cleanPlans_.set(std::move(result->clean));
        if (enabled.apps) apps_.set(std::move(result->apps));
        if (enabled.files) {
            duplicateGroups_.set(std::move(result->duplicates));
            largeFiles_.set(std::move(result->large));
            skippedCloudOnlyFiles_.set(result->skippedCloudOnly);
        }
        if (enabled.systemCare) {
            // An empty report is stored when the audit failed, so the error set next is the only
            // health outcome.
            systemHealthReport_.set(result->health ? std::optional<PrivacyReport>(applyingIgnores(*result->health))
                                                   : std::nullopt);
            systemHealthScanError_.set(result->healthError);
            // Must follow the two lines above: withPrivacyEntry reads the report and error just
            // stored.
            setMaintenanceResults(withPrivacyEntry(result->maintenance.value_or(MaintenanceResults{})));
            auto times = scannedAt_.get();
            // Maintenance records no coverage, so its scan time is stamped here rather than in the
            // coverage loop below.
            times[Area::maintenance] = time;
            scannedAt_.set(std::move(times));
        }
        // Coverage is passed as absent because the loop below stores it with all other areas.
        if (enabled.startup && result->startup) setStartupItems(std::move(*result->startup), std::nullopt);
        if (!result->coverage.empty()) {
            auto areas = coverage_.get();
            auto times = scannedAt_.get();
            // All areas of one scan get the same time.
            for (auto& [area, record] : result->coverage) {
                areas[area] = std::move(record);
                times[area] = time;
            }
            coverage_.set(std::move(areas));
            scannedAt_.set(std::move(times));
        }
        // The developer area has no coverage either, so its time is stamped here too.
        if (enabled.developer) {
            purgeArtifacts_.set(std::move(result->purge));
            auto times = scannedAt_.get();
            times[Area::developer] = time;
            scannedAt_.set(std::move(times));
        }
        lastScanMode_.set(mode);
        lastScanAt_.set(time);
        // The counts are read from the stored properties, so they include areas this scan left
        // untouched.
        Log::scan.info({Log::pub(std::string(id(mode)) + " scan finished: " + std::to_string(combinedItemCount()) +
                                 " items, " + std::to_string(combinedReclaimableBytes()) + " bytes reclaimable")});
    } else {
        Log::scan.info({Log::pub(std::string(id(mode)) + " scan cancelled")});
    }

    isScanning_.set(false);
    activeScanMode_.set(std::nullopt);
    phase_.set(std::nullopt);
    progressDetail_.set(std::nullopt);
    // A finished scan ends at 1.0 and a cancelled one at 0.
    progress_.set(result ? 1.0 : 0.0);
    activePhases_.clear();
    activity_.reset();
    env_.coordinator->finish(owner);
}

Coordinator::PrivacyReport ScanEverythingCoordinator::applyingIgnores(const PrivacyReport& report) const {
    return env_.findingStore->applyingIgnores(report);
}

Coordinator::MaintenanceResults ScanEverythingCoordinator::withPrivacyEntry(MaintenanceResults results) const {
    // Outcome rule: one or more issues means attention, otherwise any informational finding means
    // information, otherwise unchanged; with no report but an error the entry is unavailable.
    std::optional<MaintenanceOutcome> outcome;
    if (const auto& report = systemHealthReport_.get()) {
        const std::string summary = report->summary();
        if (report->issueCount() >= 1)
            outcome = MaintenanceOutcome::attention(summary);
        else if (report->informationalCount() > 0)
            outcome = MaintenanceOutcome::information(summary);
        else
            outcome = MaintenanceOutcome::unchanged(summary);
    } else if (const auto& error = systemHealthScanError_.get()) {
        outcome = MaintenanceOutcome::unavailable(*error);
    }
    // With neither a report nor an error, results are returned untouched, including any earlier
    // privacy entry.
    if (outcome) results[networkPrivacyTaskID] = MaintenanceRunner::Result{*outcome, {}, 0};
    return results;
}

// ---- Derived values ------------------------------------------------------------------------------

bool ScanEverythingCoordinator::hasResults() const {
    // Coverage and scan times alone do not count, but a stored audit error does.
    return cleanPlans_.get() || apps_.get() || duplicateGroups_.get() || largeFiles_.get() || purgeArtifacts_.get() ||
           systemHealthReport_.get() || systemHealthScanError_.get() || maintenanceResults_.get() ||
           startupItems_.get();
}

// Only clean plans, duplicate groups and developer artifacts count, added with saturation so a
// huge total stops at the limit instead of wrapping.
int64_t ScanEverythingCoordinator::combinedReclaimableBytes() const {
    int64_t total = 0;
    if (const auto& plans = cleanPlans_.get())
        for (const auto& [_, plan] : *plans) total = saturatingAdd(total, plan.totalReclaimable);
    if (const auto& groups = duplicateGroups_.get())
        for (const auto& group : *groups) total = saturatingAdd(total, group.reclaimableBytes());
    if (const auto& artifacts = purgeArtifacts_.get())
        for (const auto& artifact : *artifacts) total = saturatingAdd(total, artifact.sizeBytes);
    return total;
}

// A duplicate group counts one less than its files, the kept copy: a group of 3 adds 2, an empty
// group adds 0.
int64_t ScanEverythingCoordinator::combinedItemCount() const {
    int64_t count = 0;
    if (const auto& plans = cleanPlans_.get())
        for (const auto& [_, plan] : *plans) count += static_cast<int64_t>(plan.items.size());
    if (const auto& groups = duplicateGroups_.get())
        for (const auto& group : *groups) count += std::max<int64_t>(static_cast<int64_t>(group.files.size()) - 1, 0);
    if (const auto& artifacts = purgeArtifacts_.get()) count += static_cast<int64_t>(artifacts->size());
    return count;
}

// 0 when no app list has been stored.
int64_t ScanEverythingCoordinator::appFootprintBytes() const {
    const auto& list = apps_.get();
    return list ? AppInventory::footprintBytes(*list) : 0;
}

// 0 when there is no report, including after an audit error.
int64_t ScanEverythingCoordinator::systemHealthIssueCount() const {
    const auto& report = systemHealthReport_.get();
    return report ? report->issueCount() : 0;
}

int64_t ScanEverythingCoordinator::maintenanceIssueCount() const {
    const auto& results = maintenanceResults_.get();
    // The network privacy entry counts like any other task when its outcome needs action.
    if (!results) return 0;
    return std::count_if(results->begin(), results->end(),
                         [](const auto& entry) { return entry.second.outcome.needsAction(); });
}

// ---- Setters -------------------------------------------------------------------------------------

namespace {
template <class Map, class Key, class Value>
void store(Observable<Map>& property, const Key& key, Value value) {
    // Copy, change, then set, so observers see a single change.
    auto copy = property.get();
    copy[key] = std::move(value);
    property.set(std::move(copy));
}
}  // namespace

void ScanEverythingCoordinator::setCleanPlans(CleanPlans plans, const std::optional<ScanCoverage>& coverage) {
    cleanPlans_.set(std::move(plans));
    if (coverage) store(coverage_, Area::clean, *coverage);
    // The scan time is stamped even when no coverage is given.
    store(scannedAt_, Area::clean, now());
}

void ScanEverythingCoordinator::setApps(std::vector<AppInventory::AppInfo> apps,
                                        const std::optional<ScanCoverage>& coverage) {
    apps_.set(std::move(apps));
    if (coverage) store(coverage_, Area::apps, *coverage);
    store(scannedAt_, Area::apps, now());
}

void ScanEverythingCoordinator::setFiles(std::vector<DuplicateGroup> duplicates, std::vector<FileEntry> large,
                                         int64_t skippedCloudOnly, const std::optional<ScanCoverage>& coverage) {
    duplicateGroups_.set(std::move(duplicates));
    largeFiles_.set(std::move(large));
    skippedCloudOnlyFiles_.set(skippedCloudOnly);
    if (coverage) store(coverage_, Area::files, *coverage);
    store(scannedAt_, Area::files, now());
}

void ScanEverythingCoordinator::setStartupItems(std::vector<StartupItems::Item> items,
                                                const std::optional<ScanCoverage>& coverage) {
    // Selections are item paths; only those still present in the new list are kept. Example:
    // selected {a, b} with new items {a, c} leaves {a}.
    std::set<std::string> paths;
    for (const auto& item : items) paths.insert(item.url);
    std::set<std::string> selected;
    for (const auto& id : selectedStartupIDs_.get())
        if (paths.count(id)) selected.insert(id);
    startupItems_.set(std::move(items));
    selectedStartupIDs_.set(std::move(selected));
    if (coverage) store(coverage_, Area::startup, *coverage);
    store(scannedAt_, Area::startup, now());
}

void ScanEverythingCoordinator::setMaintenanceResults(MaintenanceResults results) {
    // Read before the new results replace the old ones; it decides between first selection and
    // keeping the earlier one.
    const bool hadResults = maintenanceResults_.get().has_value();
    std::set<std::string> candidates;
    for (const auto& [id, result] : results)
        if (result.outcome.needsAction() && id != networkPrivacyTaskID) candidates.insert(id);
    maintenanceResults_.set(std::move(results));
    store(scannedAt_, Area::maintenance, now());
    // Earlier apply results no longer match the new findings, so they are cleared.
    maintenanceApplyResults_.set({});
    // A rescan keeps the user's deselections and does not select what was not chosen before.
    if (hadResults) {
        std::set<std::string> kept;
        for (const auto& id : candidates)
            if (selectedMaintenanceTasks_.get().count(id)) kept.insert(id);
        candidates = std::move(kept);
    }
    selectedMaintenanceTasks_.set(std::move(candidates));
}

void ScanEverythingCoordinator::setCoverage(ScanCoverage coverage, Area area) {
    store(coverage_, area, std::move(coverage));
    store(scannedAt_, area, now());
}

void ScanEverythingCoordinator::setPurgeArtifacts(std::vector<Artifact> artifacts) {
    // Unlike the other setters, no scan time is stamped here.
    purgeArtifacts_.set(std::move(artifacts));
}

void ScanEverythingCoordinator::setSystemHealthReport(const PrivacyReport& report) {
    // Ignores are applied before storing, and a stored error is cleared, so at most one of report
    // and error is set.
    systemHealthReport_.set(applyingIgnores(report));
    systemHealthScanError_.set(std::nullopt);
    // Set directly, not through setMaintenanceResults, so the user's task selection and apply
    // results stay as they are.
    if (auto results = maintenanceResults_.get()) maintenanceResults_.set(withPrivacyEntry(std::move(*results)));
}

void ScanEverythingCoordinator::setSystemHealthScanError(std::string message) {
    systemHealthReport_.set(std::nullopt);
    systemHealthScanError_.set(std::move(message));
    // Same refresh as above: the privacy entry becomes unavailable with this message.
    if (auto results = maintenanceResults_.get()) maintenanceResults_.set(withPrivacyEntry(std::move(*results)));
}

void ScanEverythingCoordinator::setSelectedMaintenanceTasks(std::set<std::string> ids) {
    selectedMaintenanceTasks_.set(std::move(ids));
}

void ScanEverythingCoordinator::setSelectedStartupIDs(std::set<std::string> ids) {
    selectedStartupIDs_.set(std::move(ids));
}

void ScanEverythingCoordinator::setMaintenanceApplyResults(MaintenanceResults results) {
    maintenanceApplyResults_.set(std::move(results));
}

// ---- Keeping results in step ---------------------------------------------------------------------

void ScanEverythingCoordinator::clearCleanPlan(Section section) {
    auto plans = cleanPlans_.get();
    if (!plans) return;
    // A no-op without plans; otherwise the section keeps an entry holding an empty plan instead of
    // losing its key.
    plans->insert_or_assign(section, SafeFileDeleter::Plan::empty());
    cleanPlans_.set(std::move(plans));
}

void ScanEverythingCoordinator::removeCleanItems(const std::set<std::string>& ids) {
    auto plans = cleanPlans_.get();
    if (!plans) return;
    // The ids are removed from every section, since callers need not say which section an item
    // came from.
    for (auto& [_, plan] : *plans) plan = plan.removing(ids);
    cleanPlans_.set(std::move(plans));
}

void ScanEverythingCoordinator::removeApp(const std::string& id) {
    auto list = apps_.get();
    if (!list) return;
    std::erase_if(*list, [&](const AppInventory::AppInfo& app) { return app.id == id; });
    apps_.set(std::move(list));
}

namespace {
void dropGroupFiles(Observable<std::optional<std::vector<Coordinator::DuplicateGroup>>>& property,
                    const std::set<std::string>& ids) {
    auto groups = property.get();
    if (!groups) return;
    std::vector<Coordinator::DuplicateGroup> kept;
    for (const auto& group : *groups)
        if (auto left = group.removing(ids)) kept.push_back(std::move(*left));
    property.set(std::move(kept));
}

void dropFiles(Observable<std::optional<std::vector<Coordinator::FileEntry>>>& property,
               const std::set<std::string>& ids) {
    auto files = property.get();
    if (!files) return;
    std::erase_if(*files, [&](const Coordinator::FileEntry& file) { return ids.count(file.id) > 0; });
    property.set(std::move(files));
}
}  // namespace

void ScanEverythingCoordinator::removeDuplicateFiles(const std::set<std::string>& ids) {
    // A file can appear both in a group and among the large files, so removals are applied to both
    // lists.
    dropGroupFiles(duplicateGroups_, ids);
    dropFiles(largeFiles_, ids);
}

void ScanEverythingCoordinator::removeLargeFiles(const std::set<std::string>& ids) {
    dropFiles(largeFiles_, ids);
    dropGroupFiles(duplicateGroups_, ids);
}

void ScanEverythingCoordinator::removeDuplicateGroups(const std::set<std::string>& ids) {
    auto groups = duplicateGroups_.get();
    if (!groups) return;
    std::erase_if(*groups, [&](const DuplicateGroup& group) { return ids.count(group.id) > 0; });
    duplicateGroups_.set(std::move(groups));
}

void ScanEverythingCoordinator::setKeeper(const std::string& groupID, const std::string& fileID) {
    auto groups = duplicateGroups_.get();
    if (!groups) return;
    for (auto& group : *groups)
        if (group.id == groupID) group = group.keeping(fileID);
    duplicateGroups_.set(std::move(groups));
}

void ScanEverythingCoordinator::removePurgeArtifacts(const std::set<std::string>& ids) {
    auto artifacts = purgeArtifacts_.get();
    if (!artifacts) return;
    std::erase_if(*artifacts, [&](const Artifact& artifact) { return ids.count(artifact.id) > 0; });
    purgeArtifacts_.set(std::move(artifacts));
}

void ScanEverythingCoordinator::pruneMissingStartupItems(const std::function<bool(const std::string& path)>& fileExists) {
    auto items = startupItems_.get();
    if (!items) return;
    const size_t before = items->size();
    std::erase_if(*items, [&](const StartupItems::Item& item) { return !fileExists(item.url); });
    // Nothing is set when no item vanished, so observers are not notified for an unchanged list.
    if (items->size() == before) return;
    std::set<std::string> paths;
    for (const auto& item : *items) paths.insert(item.url);
    // Selections are cut to the remaining items' paths, as in setStartupItems.
    std::set<std::string> selected;
    for (const auto& id : selectedStartupIDs_.get())
        if (paths.count(id)) selected.insert(id);
    startupItems_.set(std::move(items));
    selectedStartupIDs_.set(std::move(selected));
}

}  // namespace vantrel

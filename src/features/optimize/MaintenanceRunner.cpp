/*
 * Runs one maintenance task per identifier and turns its result into an outcome, output paths and
 * a duration. `run` resets the per-run state and `dispatch` picks the task by identifier, choosing
 * the Linux counterpart first when the home has no Library folder. `run` then lets an inspection
 * error override the task's outcome, turns an `applied` scan into `recommended` and appends a log
 * entry. Tools are started through `runProcess`, which in a dry run only echoes the command line;
 * preference reads go through `readDefault` and run even in a scan. Scans of the cache tasks stay
 * quiet after a recent success, found in the operation log, cached, and dropped after every real
 * run.
 */
#include "features/optimize/MaintenanceRunner.hpp"

#include <algorithm>
#include <cmath>

#include "core/OperationLog.hpp"
#include "core/SafeFileDeleter.hpp"
#include "core/TextTrim.hpp"
#include "features/optimize/NetworkPrivacyFindingStore.hpp"
#include "features/status/MemoryOptimizer.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"
#include "platform/TextCase.hpp"
#include "platform/Trash.hpp"

namespace vantrel {

namespace {

// Joins words with single spaces: {"a","b"} gives "a b", and an empty list gives "".
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

}  // namespace

// Builds the environment that uses the real tools, the system clock and the system's privacy
// archive. `applicationFolders`, `findingStore` and `startupRoots` stay empty here.
MaintenanceRunner::Environment MaintenanceRunner::Environment::system() {
    Environment env;
    env.runProcess = ProcessRunner::blockingRunner();
    env.isExecutable = MemoryOptimizer::isExecutableFile;
    env.now = [] { return std::chrono::system_clock::now(); };
    env.userID = [] { return Trash::currentUserID(); };
    env.networkArchiveURL = NetworkPrivacyAuditor::systemArchiveURL;
    env.fileExists = NetworkPrivacyAuditor::fileExists;
    return env;
}

// A function-local static list, tried in order by `lsregisterPath`; the first executable candidate
// wins.
const std::vector<std::string>& MaintenanceRunner::lsregisterCandidates() {
    static const std::vector<std::string> list = {
        "/System/Library/Frameworks/CoreServices.framework/Versions/A/Frameworks/LaunchServices.framework/Versions/A/"
        "Support/lsregister",
        "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister",
    };
    return list;
}

// Stores pointers to `deleter` and `opLog`, so both must stay alive while the runner is used.
MaintenanceRunner::MaintenanceRunner(std::optional<std::string> home, const SafeFileDeleter& deleter, OperationLog& opLog,
                                     Environment environment)
    : home_(home ? std::move(*home) : Paths::home()), deleter_(&deleter), opLog_(&opLog), env_(std::move(environment)) {
    // The home's own layout decides which tasks apply: a Library folder is the macOS layout.
    linuxHome_ = !Paths::hasMacOSLayout(home_);
    // A test that replaces only some members keeps the system's answer for the others.
    const Environment system = Environment::system();
    // Only empty members are replaced; members the caller filled in are kept as they are.
    if (!env_.runProcess) env_.runProcess = system.runProcess;
    if (!env_.isExecutable) env_.isExecutable = system.isExecutable;
    if (!env_.now) env_.now = system.now;
    if (!env_.userID) env_.userID = system.userID;
    if (env_.networkArchiveURL.empty()) env_.networkArchiveURL = system.networkArchiveURL;
    if (!env_.fileExists) env_.fileExists = system.fileExists;
}

// ---- Runs -------------------------------------------------------------------------------------

MaintenanceRunner::Result MaintenanceRunner::run(const std::string& taskID, bool dryRun,
                                                 const std::optional<std::set<std::string>>& reviewedPaths,
                                                 std::stop_token stop) {
    const auto start = std::chrono::steady_clock::now();
    // The instance is reused across runs, so the previous run's paths, review set and inspection
    // error are cleared first.
    details_.clear();
    reviewedPaths_ = reviewedPaths;
    inspectionError_.reset();
    stop_ = std::move(stop);

    // This outcome stays only when a stop was already requested before dispatch.
    MaintenanceOutcome outcome = MaintenanceOutcome::skipped("Cancelled");
    if (cancelled()) {
        if (inspectionError_) outcome = MaintenanceOutcome::unavailable(*inspectionError_);
    } else {
        outcome = dispatch(taskID, dryRun);
        // An inspection error wins over whatever the task returned, because the task's answer then
        // rests on a check that did not finish.
        if (inspectionError_) outcome = MaintenanceOutcome::unavailable(*inspectionError_);
        // A scan never reports that it changed something.
        else if (dryRun && outcome.kind() == MaintenanceOutcome::Kind::applied)
            outcome = MaintenanceOutcome::recommended(outcome.detail());
    }
    // Measured on the steady clock, so a replaced `env_.now` does not affect the reported
    // duration.
    const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Every run is logged, including cancelled and unknown ones.
    logResult(taskID, outcome, dryRun);
    // A real run may add a success to the log, so the cached history is dropped and reread on the
    // next query.
    if (!dryRun) lastSuccessCache_.reset();
    // A default-constructed token never reports a stop, so helpers called outside a run do not see
    // the finished run's cancellation.
    stop_ = {};
    return Result{std::move(outcome), details_, duration};
}

// Results are keyed by identifier, so the map lists them in identifier order rather than call
// order. A repeated identifier keeps only its later result.
std::map<std::string, MaintenanceRunner::Result> MaintenanceRunner::run(const std::vector<std::string>& taskIDs,
                                                                        bool dryRun, std::stop_token stop) {
    std::map<std::string, Result> results;
    for (const auto& id : taskIDs) {
        if (stop.stop_requested()) break;
        // Passes the same token on, so a stop requested during a task also cancels that task's
        // tool calls.
        results[id] = run(id, dryRun, std::nullopt, stop);
    }
    return results;
}

// In a Linux home, identifiers without a counterpart there, such as "network_privacy" or the
// retired ones, fall through to the shared checks below.
MaintenanceOutcome MaintenanceRunner::dispatch(const std::string& taskID, bool dryRun) {
    if (linuxHome_) {
        if (taskID == "launch_services") return desktopDatabaseTask(dryRun);
        if (taskID == "prevent_dsstore") return MaintenanceOutcome::unavailable(dsStoreAbsent);
        if (taskID == "legacy_overrides") return MaintenanceOutcome::unavailable(legacyOverridesAbsent);
        if (taskID == "finder_cache") return thumbnailCacheTask(dryRun);
        if (taskID == "font_cache") return fontconfigCacheTask(dryRun);
        if (taskID == "saved_state") return MaintenanceOutcome::unavailable(savedStateAbsent);
        if (taskID == "shared_file_lists") return recentFilesListTask(dryRun);
        if (taskID == "broken_configs") return desktopEntriesTask(dryRun);
        if (taskID == "launch_agents") return startupItemsTask(dryRun);
    }
    if (taskID == "launch_services") return launchServicesTask(dryRun);
    if (taskID == "prevent_dsstore") return preventDSStoreTask(dryRun);
    if (taskID == "legacy_overrides") return legacyOverridesTask(dryRun);
    if (taskID == "finder_cache") return finderCacheTask(dryRun);
    if (taskID == "font_cache") return fontCacheTask(dryRun);
    if (taskID == "saved_state") return savedStateTask(dryRun);
    if (taskID == "shared_file_lists") return sharedFileListsTask(dryRun);
    if (taskID == "broken_configs") return brokenConfigsTask(dryRun);
    if (taskID == "launch_agents") return launchAgentsTask(dryRun);
    if (taskID == "network_privacy") return networkPrivacyTask();

    // Tasks that would need administrator rights always come back `skipped`, without running
    // anything.
    static const std::set<std::string> needSudo = {"dns_spotlight", "network_cache", "network_stack", "disk_permissions",
                                                   "spotlight_index", "periodic", "disk_verify"};
    if (needSudo.count(taskID) > 0) return MaintenanceOutcome::skipped(sudoNotImplemented);
    static const std::map<std::string, std::string> retired = {
        {"quarantine", "Removed \u2014 the quarantine history is a live system database and a security record"},
        {"spotlight_orphans", "Removed \u2014 Spotlight preferences are system-managed"},
        {"sqlite_vacuum", "Database optimisation deferred \u2014 active-app safety check pending"},
        {"notifications", "Notification cleanup deferred \u2014 active-database safety concerns"},
        {"coreduet", "Usage data cleanup deferred \u2014 active-database safety concerns"},
        {"login_items", "Login items audit deferred \u2014 SMAppService integration pending"},
    };
    // Retired identifiers are answered with their fixed sentence as `unavailable`; any other
    // identifier is `failed` and named in the detail.
    if (const auto found = retired.find(taskID); found != retired.end())
        return MaintenanceOutcome::unavailable(found->second);
    return MaintenanceOutcome::failed("Unknown task ID: " + taskID);
}

// Returns the exit code and the output, stdout followed by stderr. A dry run never starts the tool
// and reports code 0, so with path "/usr/bin/qlmanage" and arguments {"-r"} it returns "[dry-run]
// /usr/bin/qlmanage -r".
std::pair<int, std::string> MaintenanceRunner::runProcess(const std::string& path,
                                                          const std::vector<std::string>& arguments, bool dryRun) {
    if (cancelled()) return {1, "Cancelled"};
    if (dryRun) {
        std::vector<std::string> words{path};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return {0, "[dry-run] " + joined(words)};
    }
    // A tool this system does not have fails to launch, exactly like a broken installation would.
    const auto out = env_.runProcess(path, arguments, toolTimeoutSeconds);
    // A tool that could not be launched or timed out is mapped to code 1, so callers test only for
    // a non-zero code.
    if (out.launchFailed) return {1, "Failed to launch " + path + ": " + out.stderr};
    if (out.timedOut) return {1, path + " timed out"};
    return {out.exitCode, out.stdout + out.stderr};
}

// Maps outcomes to log results. `recommended` is logged as a dry run, and `applied` counts as
// success only in a real run. `failed` is logged as failed, and every other kind as skipped. The
// mode is always `trash`.
void MaintenanceRunner::logResult(const std::string& taskID, const MaintenanceOutcome& outcome, bool dryRun) {
    OperationLog::Entry entry;
    entry.timestamp = env_.now();
    entry.action = "optimize." + taskID;
    entry.mode = OperationLog::Mode::trash;
    entry.dryRun = dryRun;
    entry.detail = outcome.detail();
    using K = MaintenanceOutcome::Kind;
    switch (outcome.kind()) {
    case K::recommended: entry.outcome = OperationLog::Outcome::dryRun; break;
    case K::applied: entry.outcome = dryRun ? OperationLog::Outcome::dryRun : OperationLog::Outcome::success; break;
    case K::failed: entry.outcome = OperationLog::Outcome::failed; break;
    default: entry.outcome = OperationLog::Outcome::skipped; break;
    }
    opLog_->append(std::move(entry));
}

// ---- Success history --------------------------------------------------------------------------

std::optional<double> MaintenanceRunner::daysSinceLastSuccess(const std::string& taskID) {
    // Builds the cache on the first query after a reset. Only real, successful entries among the
    // log's newest `successHistoryLimit` count, and `try_emplace` keeps the first matching entry
    // for each action and ignores later ones.
    if (!lastSuccessCache_) {
        std::map<std::string, std::chrono::system_clock::time_point> newest;
        for (const auto& entry : opLog_->recent(successHistoryLimit))
            if (entry.outcome == OperationLog::Outcome::success && !entry.dryRun)
                newest.try_emplace(entry.action, entry.timestamp);
        lastSuccessCache_ = std::move(newest);
    }
    const auto found = lastSuccessCache_->find("optimize." + taskID);
    if (found == lastSuccessCache_->end()) return std::nullopt;
    // Converts seconds to days: 129,600 s gives 1.5. A timestamp later than `now` is clamped to 0.
    const double days = std::chrono::duration<double>(env_.now() - found->second).count() / 86'400.0;
    return std::max(days, 0.0);
}

// Truncates before choosing the wording: 0.9 gives "{verb} today", 1.7 gives "{verb} 1 day ago"
// and 12.3 gives "{verb} 12 days ago".
std::string MaintenanceRunner::daysDescription(const std::string& verb, double days) {
    const double whole = std::trunc(days);
    if (whole < 1) return verb + " today";
    const auto d = static_cast<long long>(whole);
    return verb + " " + std::to_string(d) + (d == 1 ? " day ago" : " days ago");
}

std::optional<std::string> MaintenanceRunner::lsregisterPath() const {
    for (const auto& candidate : lsregisterCandidates())
        if (env_.isExecutable(candidate)) return candidate;
    return std::nullopt;
}

// ---- Tool tasks -------------------------------------------------------------------------------

MaintenanceOutcome MaintenanceRunner::launchServicesTask(bool dryRun) {
    // A missing tool makes the task `unavailable` even in a scan. A scan with a success less than
    // `staleAfterDays.launchServices` days old reports `unchanged`: 12 days gives "Repaired 12
    // days ago".
    const auto tool = lsregisterPath();
    if (!tool) return MaintenanceOutcome::unavailable("lsregister not found");
    if (dryRun) {
        if (const auto days = daysSinceLastSuccess("launch_services"); days && *days < staleAfterDays.launchServices)
            return MaintenanceOutcome::unchanged(daysDescription("Repaired", *days));
    }
    const std::vector<std::vector<std::string>> commands = {
        {"-gc"}, {"-r", "-f", "-domain", "local", "-domain", "user", "-domain", "system"}};
    int failures = 0, successes = 0;
    // Counts each command's result. In a dry run both echoes return 0, so the task reports
    // `applied`, which `run` turns into `recommended`.
    for (const auto& arguments : commands) (runProcess(*tool, arguments, dryRun).first == 0 ? successes : failures)++;
    // One failing command is enough to fail the whole task, even if the other succeeded.
    if (failures >= 1)
        return MaintenanceOutcome::failed("LaunchServices rebuild failed (" + std::to_string(failures) + " command(s))");
    if (successes >= 1) return MaintenanceOutcome::applied("LaunchServices repaired");
    return MaintenanceOutcome::unchanged("LaunchServices already current");
}

// The tool path is not checked first, so a system without it reports `failed` through the launch
// failure rather than `unavailable`.
MaintenanceOutcome MaintenanceRunner::finderCacheTask(bool dryRun) {
    if (dryRun) {
        if (const auto days = daysSinceLastSuccess("finder_cache"); days && *days < staleAfterDays.finderCache)
            return MaintenanceOutcome::unchanged(daysDescription("Refreshed", *days));
    }
    int failures = 0;
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-r", "cache"}, std::vector<std::string>{"-r"}})
        if (runProcess(qlmanagePath, arguments, dryRun).first != 0) ++failures;
    if (failures == 0) return MaintenanceOutcome::applied("QuickLook thumbnails and icon caches refreshed");
    return MaintenanceOutcome::failed("Finder cache refresh failed (" + std::to_string(failures) + " service(s))");
}

MaintenanceOutcome MaintenanceRunner::fontCacheTask(bool dryRun) {
    // Checked before the freshness test, so a missing tool makes the task `unavailable` even when
    // a recent success is logged.
    if (!env_.isExecutable(atsutilPath)) return MaintenanceOutcome::unavailable("atsutil not found");
    if (dryRun) {
        if (const auto days = daysSinceLastSuccess("font_cache"); days && *days < staleAfterDays.font)
            return MaintenanceOutcome::unchanged(daysDescription("Reset", *days));
    }
    const auto [code, output] = runProcess(atsutilPath, {"databases", "-removeUser"}, dryRun);
    // The tool's output is trimmed and appended to the failure detail.
    if (code != 0) return MaintenanceOutcome::failed("Font cache reset failed: " + trimmedWhitespace(output));
    return MaintenanceOutcome::applied("User font cache cleared \u2014 it rebuilds automatically");
}

// When a stop was requested, the text "Cancelled" is returned as the value; it matches none of the
// values the tasks treat as set.
std::optional<std::string> MaintenanceRunner::readDefault(const std::string& domain, const std::string& key) {
    // Reading changes nothing, so it runs in a dry run too.
    if (cancelled()) return "Cancelled";
    // Runs the tool through the environment directly rather than through `runProcess`, so a scan
    // performs a real read instead of an echo.
    const auto out = env_.runProcess(defaultsPath, {"read", domain, key}, toolTimeoutSeconds);
    // A non-zero exit, such as for an absent key, still yields the output text; only that text is
    // then compared, and it does not read as set.
    if (out.launchFailed || out.timedOut) return std::nullopt;
    return trimmedWhitespace(out.stdout + out.stderr);
}

MaintenanceOutcome MaintenanceRunner::preventDSStoreTask(bool dryRun) {
    int changed = 0, failed = 0;
    for (const char* key : {"DSDontWriteNetworkStores", "DSDontWriteUSBStores"}) {
        // A value that cannot be read counts as not set: the write below then shows whether the
        // preferences tool works at all.
        const std::string value = readDefault("com.apple.desktopservices", key).value_or("");
        // "1" or "true" in any letter case means the key is already set; the write is skipped and
        // nothing is counted.
        if (value == "1" || TextCase::lowercased(value) == "true") continue;
        // A scan counts the key as a change it would make, without writing it.
        if (dryRun) {
            ++changed;
            continue;
        }
        // Passes `false` for the dry-run flag because scans have already continued above.
        if (runProcess(defaultsPath, {"write", "com.apple.desktopservices", key, "-bool", "true"}, false).first == 0)
            ++changed;
        else
            ++failed;
    }
    if (failed >= 1)
        return MaintenanceOutcome::failed("Failed to enable .DS_Store prevention for " + std::to_string(failed) +
                                          " volume type(s)");
    if (changed >= 1) return MaintenanceOutcome::applied(".DS_Store prevention enabled on network & USB volumes");
    return MaintenanceOutcome::unchanged(".DS_Store prevention already enabled");
}

MaintenanceOutcome MaintenanceRunner::legacyOverridesTask(bool dryRun) {
    struct Override {
        const char* domain;
        const char* key;
    };
    static constexpr Override overrides[] = {
        {"-g", "NSAppSleepDisabled"},
        {"com.apple.frameworks.diskimages", "skip-verify"},
        {"com.apple.frameworks.diskimages", "skip-verify-locked"},
        {"com.apple.frameworks.diskimages", "skip-verify-remote"},
    };
    int found = 0, failed = 0;
    for (const auto& item : overrides) {
        // "-g" is the tool's short name for the global domain; it is rewritten so the read, the
        // delete and the error text all use "NSGlobalDomain".
        const std::string domain = std::string(item.domain) == "-g" ? "NSGlobalDomain" : item.domain;
        const auto value = readDefault(domain, item.key);
        if (!value) {
            // The preferences tool did not run: whether the override is there is unknown, and
            // reporting "none found" would claim a check that never happened.
            inspectionError_ = "Couldn\u2019t read " + domain + " " + item.key + ": " + defaultsPath +
                               " could not be run";
            // Returns at the first unreadable key. `run` then reports the recorded inspection
            // error as `unavailable`, even if earlier keys were already deleted.
            return MaintenanceOutcome::unavailable(*inspectionError_);
        }
        const std::string lower = TextCase::lowercased(*value);
        // Treats "1", "true" or "yes" in any letter case as an active override. Any other value,
        // including an absent key's error text, is left alone.
        if (!(*value == "1" || lower == "true" || lower == "yes")) continue;
        if (dryRun) {
            ++found;
            continue;
        }
        // Counts a successful delete as a removed override and a failed delete as a failure.
        if (runProcess(defaultsPath, {"delete", domain, item.key}, false).first == 0)
            ++found;
        else
            ++failed;
    }
    if (failed >= 1) return MaintenanceOutcome::failed("Failed to remove " + std::to_string(failed) + " override(s)");
    if (found >= 1) return MaintenanceOutcome::applied("Removed " + std::to_string(found) + " legacy override(s)");
    return MaintenanceOutcome::unchanged("No legacy overrides found");
}

// ---- Network privacy --------------------------------------------------------------------------

MaintenanceOutcome MaintenanceRunner::networkPrivacyOutcome(const NetworkPrivacyAuditor::Report& report) {
    // Checks issues before informational findings, so a report with both is `attention`. Every
    // outcome carries the report's summary.
    if (report.issueCount() >= 1) return MaintenanceOutcome::attention(report.summary());
    if (report.informationalCount() > 0) return MaintenanceOutcome::information(report.summary());
    return MaintenanceOutcome::unchanged(report.summary());
}

MaintenanceOutcome MaintenanceRunner::networkPrivacyTask() {
    // The audit only reads, so a dry run and a real run are the same. Where the folder of the
    // preference file does not exist at all, the system has no such records: that is no failure to
    // inspect them.
    if (!NetworkPrivacyAuditor::systemKeepsRecords(env_.networkArchiveURL))
        return MaintenanceOutcome::unavailable(NetworkPrivacyAuditor::recordsAbsent);
    // `applicationFolders` left empty lets the auditor choose its standard folders.
    const auto installed = NetworkPrivacyAuditor::discoverInstalledApplications(env_.applicationFolders);
    const auto rules = NetworkPrivacyAuditor::loadRules(env_.networkArchiveURL);
    // A rules file that cannot be loaded makes the task `unavailable`, with the loader's error
    // description appended.
    if (!rules)
        return MaintenanceOutcome::unavailable("Local Network privacy store could not be inspected: " +
                                               rules.error().description);
    const NetworkPrivacyFindingStore& store = env_.findingStore ? *env_.findingStore : NetworkPrivacyFindingStore::shared();
    // Keeps the report after the store's ignores are applied, and the outcome comes from that
    // filtered report, so ignored findings neither raise `attention` nor show in
    // `networkPrivacyReport()`.
    networkPrivacyReport_ = store.applyingIgnores(NetworkPrivacyAuditor::audit(*rules, installed, env_.fileExists));
    return networkPrivacyOutcome(*networkPrivacyReport_);
}

}  // namespace vantrel

// Mixes the outcome's hash, each output line in order, and the hash of the duration. Results that
// differ only in duration therefore usually hash apart, as they also compare unequal.
std::size_t std::hash<vantrel::MaintenanceRunner::Result>::operator()(const vantrel::MaintenanceRunner::Result& result) const noexcept {
    std::size_t seed = std::hash<vantrel::MaintenanceOutcome>{}(result.outcome);
    for (const auto& line : result.output) seed ^= std::hash<std::string>{}(line) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed ^ std::hash<double>{}(result.durationSeconds);
}

/*
 * Builds the support report as text from a `Sources` bundle of callables, so that any reading can
 * be replaced; `systemSources` binds each one to the live service. `generate` first reads the
 * policy, the log totals and chain check, the versions, the denied folders and the store, then
 * appends the sections in a fixed order through `Lines`. Only `distribution` and
 * `keepsLocalNetworkRecords` are tested before they are called. Every other source is called
 * unconditionally, and an empty `std::function` throws when called.
 */
#include "features/diagnostics/DiagnosticsReport.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <thread>

#include "core/AppDefaults.hpp"
#include "core/ByteSizeFormatter.hpp"
#include "core/ExclusionStore.hpp"
#include "core/FullDiskAccessCheck.hpp"
#include "core/LaunchAtLoginService.hpp"
#include "core/OperationLog.hpp"
#include "core/ProtectedFolderAccessCheck.hpp"
#include "features/optimize/NetworkPrivacyAuditor.hpp"
#include "platform/MetricSources.hpp"
#include "platform/SystemInfo.hpp"
#include "platform/SystemWording.hpp"

namespace vantrel::DiagnosticsReport {

namespace {

// `to_time_t` drops any fraction of a second, and `gmtime_r` breaks the time down in UTC, which
// the trailing `Z` states.
std::string isoUTC(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Puts ", " only between items, so {a, b, c} gives "a, b, c", one item gives it alone, and an
// empty vector gives "".
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Collects the report one line at a time. `text()` ends every line, the last included, with a
// newline.
class Lines {
public:
    void plain(std::string text) { lines_.push_back(std::move(text)); }
    // The empty line pushed first leaves a blank line above each "== Title ==" heading.
    void section(const std::string& title) {
        lines_.emplace_back();
        lines_.push_back("== " + title + " ==");
    }
    void row(const std::string& label, const std::string& value) { lines_.push_back(label + ": " + value); }
    void onOff(const std::string& label, bool value) { row(label, value ? "on" : "off"); }
    void yesNo(const std::string& label, bool value) { row(label, value ? "yes" : "no"); }
    std::string text() const {
        std::string out;
        for (const auto& line : lines_) out += line + "\n";
        return out;
    }

private:
    std::vector<std::string> lines_;
};

}  // namespace

// Each lambda reads its value when it is called, not here, so every `generate` call sees the
// machine's current state.
Sources systemSources() {
    Sources s;
    s.now = [] { return std::chrono::system_clock::now(); };
    s.policy = [] { return ManagedPolicy::shared(); };
    s.log = []() -> OperationLog& { return OperationLog::shared(); };
    s.systemVersion = [] {
        const auto v = SystemInfo::operatingSystemVersion();
        return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    };
    s.distribution = [] { return SystemInfo::distribution(); };
    s.hardwareModel = [] { return SystemInfo::hardwareModel().value_or("unknown"); };
    // The metric sources' counts are cast to `int64_t` to match the `Sources` signatures.
    s.processorCount = [] { return static_cast<int64_t>(MetricSources::system()->activeProcessorCount()); };
    s.physicalMemory = [] { return static_cast<int64_t>(MetricSources::system()->physicalMemory()); };
    s.isAdministrator = [] { return SystemInfo::isAdministrator(); };
    s.launchAtLogin = [] { return LaunchAtLoginService::shared().isEnabled(); };
    s.fullDiskAccess = [] { return FullDiskAccessCheck::probe(); };
    s.deniedFolders = [] { return ProtectedFolderAccessCheck::deniedFolders(); };
    s.keepsLocalNetworkRecords = [] { return NetworkPrivacyAuditor::systemKeepsRecords(); };
    s.startupVolume = &DiskScanner::startupVolumeInfo;
    s.exclusionCount = [] { return static_cast<int64_t>(ExclusionStore::shared().userPaths().size()); };
    s.store = [] { return AppDefaults::store(); };
    return s;
}

std::string generate(const std::string& appVersion, const std::string& build) {
    return generate(appVersion, build, systemSources());
}

std::string generate(const std::string& appVersion, const std::string& build, const Sources& s) {
    // Read once, before anything is written.
    const ManagedPolicy policy = s.policy();
    // The totals and the chain check are taken here. `enabled()`, `logURL()` and `recent(500)` are
    // read further down, so they can include entries written in between.
    OperationLog& log = s.log();
    const auto totals = log.totals();
    const auto chain = log.verifyChain();
    const auto systemVersion = s.systemVersion();
    // An unset `distribution` source is treated like one that answered nothing, and the row then
    // shows the kernel version alone.
    const auto distribution = s.distribution ? s.distribution() : std::nullopt;
    const auto denied = s.deniedFolders();
    const auto store = s.store();

    Lines out;
    out.plain("Vantrel diagnostics");
    out.row("Generated", isoUTC(s.now()));

    out.section("App");
    out.row("Version", appVersion + " (" + build + ")");
    out.row("macOS", distribution ? *distribution + ", kernel " + systemVersion : systemVersion);
    out.row("Hardware", s.hardwareModel());
    out.row("Processors", std::to_string(s.processorCount()));
    out.row("Memory", ByteSizeFormatter::format(s.physicalMemory()));
    out.yesNo("Administrator account", s.isAdministrator());
    out.onOff("Launch at login", s.launchAtLogin());

    out.section("Access");
    out.row("Full Disk Access", s.fullDiskAccess() ? "granted" : "not granted");
    out.row(SystemWording::foldersBlockedLabel(), denied.empty() ? "none" : joined(denied));
    if (s.keepsLocalNetworkRecords && !s.keepsLocalNetworkRecords())
        out.row("Local Network privacy", "a macOS feature; this system keeps no records");

    out.section("Storage");
    // When no volume figures come back the row is left out, and the Storage heading stands with no
    // row under it.
    if (const auto volume = s.startupVolume())
        out.row("Startup disk",
                ByteSizeFormatter::format(volume->freeBytes) + " free of " + ByteSizeFormatter::format(volume->totalBytes));

    out.section("Settings");
    out.onOff("Operation log", log.enabled());
    out.row("Operation log file", log.logURL());
    out.row("User exclusions", std::to_string(s.exclusionCount()));
    // A missing store or an unset key reads as off here and as 0 hours in the next row.
    out.onOff("Developer tools", store ? store->boolean(AppStorageKey::developerToolsEnabled).value_or(false) : false);
    out.row("Background scan (hours)",
            std::to_string(store ? store->integer(AppStorageKey::scheduledScanIntervalHours).value_or(0) : 0));

    out.section("Administrator policy");
    out.yesNo("Managed", policy.isManaged());
    // The policy's details are listed only for a managed machine; otherwise the section holds just
    // "Managed: no".
    if (policy.isManaged()) {
        const auto disabled = policy.disabledFeatures();  // a sorted set
        out.row("Disabled features", joined(std::vector<std::string>(disabled.begin(), disabled.end())));
        out.row("Protected paths", std::to_string(policy.protectedPaths().size()));
        out.row("Protected bundle prefixes", std::to_string(policy.protectedBundlePrefixes().size()));
        out.yesNo("Force operation log", policy.forceOperationLog());
        out.yesNo("Automatic updates disabled", policy.disableAutomaticUpdates());
        out.yesNo("Privileged tools disabled", policy.disablePrivilegedTools());
        out.yesNo("Network lookups disabled", policy.disableNetworkLookups());
        const auto interval = policy.scheduledScanIntervalHours();
        out.row("Scheduled scan (hours)", interval ? std::to_string(*interval) : "not set");
        const auto launch = policy.launchAtLogin();
        // The optional holds three states: empty means "not set", true means "forced on" and false
        // means "forced off".
        out.row("Launch at login", !launch ? "not set" : (*launch ? "forced on" : "forced off"));
        out.row("Organisation", policy.organisationName().value_or("not set"));
        out.row("Support contact", policy.supportContact().value_or("not set"));
    }

    out.section("Operation log");
    out.row("Operations recorded", std::to_string(totals.operations));
    out.row("Moved to Trash", ByteSizeFormatter::format(totals.trashedBytes));
    out.row("Permanently removed", ByteSizeFormatter::format(totals.freedBytes));
    // A broken entry is reported before truncation, and truncation before the intact summary, so
    // only the most serious state appears.
    if (chain.firstBrokenLine)
        out.row("Integrity", "BROKEN at entry " + std::to_string(*chain.firstBrokenLine));
    else if (chain.truncated)
        out.row("Integrity", "entries missing from the start or end");
    else
        out.row("Integrity", "intact (" + std::to_string(chain.verified) + " verified, " +
                                 std::to_string(chain.unchained) + " unchained)");
    // `counts[outcome]` in the loop below inserts 0 for an outcome with no entries, so each listed
    // outcome prints a number even when none were found.
    std::map<OperationLog::Outcome, int64_t> counts;
    for (const auto& entry : log.recent(500)) counts[entry.outcome] += 1;
    std::string last;
    // Only these four outcomes are printed, in this order, each as its text followed by its count.
    // Entries with any other outcome are counted but do not appear.
    for (auto outcome : {OperationLog::Outcome::success, OperationLog::Outcome::failed, OperationLog::Outcome::skipped,
                         OperationLog::Outcome::dryRun})
        last += (last.empty() ? "" : ", ") + std::string(OperationLog::outcomeText(outcome)) + " " +
                std::to_string(counts[outcome]);
    out.row("Last 500 entries", last);
    return out.text();
}

}  // namespace vantrel::DiagnosticsReport

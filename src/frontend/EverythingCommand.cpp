// `vantrel everything [--quick|--full] [--json]`: scans every area in one pass, phase after phase —
// a quick scan measures cleanup and startup items, a full scan (the default) also applications,
// duplicates and large files, system care and build artifacts (when developer tools are switched
// on). Areas the administrator switched off are left out. Nothing is removed: each area's own
// subcommand (clean, duplicates, large, artifacts, uninstall, startup, maintenance) shows the same
// results item by item and moves the chosen ones to the Trash with --apply.
//
// JSON (one document; an area that was not scanned is null):
//   {"generatedAt": ISO date, "mode": "quick"|"full", "lastScanAt": ISO date,
//    "turnedOff": [feature ids the administrator disabled],
//    "combinedReclaimableBytes", "combinedItemCount", "appFootprintBytes", "systemHealthIssueCount",
//    "maintenanceIssueCount", "skippedCloudOnlyFiles",
//    "cleanPlans": {section id: {"name", "totalReclaimable", "protectedItems": n,
//                                "items": [{"id", "url", "sizeBytes", "category"}]}},
//    "apps": [{"id", "url", "name", "bundleID"?, "version"?, "sizeBytes", …}],
//    "duplicateGroups": [{"id", "sizeBytes", "reclaimableBytes", "files": [...], "keeper"}],
//    "largeFiles": [{"id", "url", "sizeBytes", "modified"}],
//    "purgeArtifacts": [{"id", "url", "projectName", "artifactType", "sizeBytes", "lastModified", "isRecent"}],
//    "systemHealthReport": {"summary", "issueCount", "informationalCount", "findings": [...],
//                           "ignoredFindings": [...]},
//    "systemHealthScanError": text,
//    "maintenanceResults": {task id: {"id", "name", "summary", "outcome", "label", "output", "durationSeconds"}},
//    "startupItems": [{"id", "url", "label", "scope", …}],
//    "coverage": {area: {"checkedPaths", "issues", "additionalIssueCount"}},
//    "scannedAt": {area: ISO date}}
#include <CLI/CLI.hpp>

#include "core/ByteSizeFormatter.hpp"
#include "core/MainQueue.hpp"
#include "core/ManagedPolicy.hpp"
#include "core/OperationLog.hpp"
#include "features/status/ScanEverythingCoordinator.hpp"
#include "frontend/Frontend.hpp"
#include "frontend/RecordJSON.hpp"

namespace vantrel::frontend {

namespace {

using Coordinator = ScanEverythingCoordinator;

struct EverythingOptions {
    bool quick = false;
    bool full = false;
};

// The features a scan consults, in the order the areas are shown.
constexpr const char* features[] = {"clean", "uninstall", "duplicates", "optimize", "startup", "purge"};

template <class T, class Encode>
nlohmann::json listOrNull(const std::optional<std::vector<T>>& values, Encode encode) {
    if (!values) return nullptr;
    auto list = nlohmann::json::array();
    for (const auto& value : *values) list.push_back(encode(value));
    return list;
}

nlohmann::json documentOf(const Coordinator& scans, const std::vector<std::string>& turnedOff) {
    nlohmann::json clean = nullptr;
    if (const auto& plans = scans.cleanPlans().get()) {
        clean = nlohmann::json::object();
        for (const auto& [section, plan] : *plans) {
            auto items = nlohmann::json::array();
            for (const auto& item : plan.items) items.push_back(planItemJSON(item));
            clean[CleanScanner::id(section)] = {{"name", CleanScanner::displayName(section)},
                                                {"totalReclaimable", plan.totalReclaimable},
                                                {"protectedItems", plan.protectedItems.size()},
                                                {"items", items}};
        }
    }
    std::vector<std::string> bundles;
    if (const auto& apps = scans.apps().get())
        for (const auto& app : *apps) bundles.push_back(app.url);
    const auto& inventory = AppInventory::shared();

    nlohmann::json health = nullptr;
    if (const auto& report = scans.systemHealthReport().get()) {
        health = {{"summary", report->summary()},
                  {"issueCount", report->issueCount()},
                  {"informationalCount", report->informationalCount()},
                  {"findings", listOrNull(std::optional(report->findings), findingJSON)},
                  {"ignoredFindings", listOrNull(std::optional(report->ignoredFindings), findingJSON)}};
    }
    nlohmann::json maintenance = nullptr;
    if (const auto& results = scans.maintenanceResults().get()) {
        maintenance = nlohmann::json::object();
        for (const auto& [id, result] : *results) maintenance[id] = maintenanceResultJSON(id, result);
    }
    nlohmann::json coverage = nlohmann::json::object(), scannedAt = nlohmann::json::object();
    for (const auto& [area, record] : scans.coverage().get()) coverage[Coordinator::id(area)] = coverageJSON(record);
    for (const auto& [area, date] : scans.scannedAt().get()) scannedAt[Coordinator::id(area)] = isoDate(date);
    const auto& error = scans.systemHealthScanError().get();
    const auto& lastScanAt = scans.lastScanAt().get();

    return {{"generatedAt", isoDate(std::chrono::system_clock::now())},
            {"mode", Coordinator::id(*scans.lastScanMode().get())},
            {"lastScanAt", lastScanAt ? nlohmann::json(isoDate(*lastScanAt)) : nlohmann::json(nullptr)},
            {"turnedOff", turnedOff},
            {"combinedReclaimableBytes", scans.combinedReclaimableBytes()},
            {"combinedItemCount", scans.combinedItemCount()},
            {"appFootprintBytes", scans.appFootprintBytes()},
            {"systemHealthIssueCount", scans.systemHealthIssueCount()},
            {"maintenanceIssueCount", scans.maintenanceIssueCount()},
            {"skippedCloudOnlyFiles", scans.skippedCloudOnlyFiles().get()},
            {"cleanPlans", clean},
            {"apps", listOrNull(scans.apps().get(),
                                [&](const auto& app) { return appJSON(app, inventory, bundles); })},
            {"duplicateGroups", listOrNull(scans.duplicateGroups().get(), duplicateGroupJSON)},
            {"largeFiles", listOrNull(scans.largeFiles().get(), fileEntryJSON)},
            {"purgeArtifacts", listOrNull(scans.purgeArtifacts().get(), artifactJSON)},
            {"systemHealthReport", health},
            {"systemHealthScanError", error ? nlohmann::json(*error) : nlohmann::json(nullptr)},
            {"maintenanceResults", maintenance},
            {"startupItems", listOrNull(scans.startupItems().get(), startupItemJSON)},
            {"coverage", coverage},
            {"scannedAt", scannedAt}};
}

std::string plural(int64_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void showText(Output& output, const Coordinator& scans, const std::vector<std::string>& turnedOff) {
    using ByteSizeFormatter::format;
    const auto row = [&](const std::string& area, const std::string& text) {
        std::string name = area;
        name.resize(std::max<size_t>(name.size(), 22), ' ');
        output.line("  " + output.bold(name) + text);
    };
    output.line(output.bold(std::string(Coordinator::title(*scans.lastScanMode().get())) + ": " +
                            format(scans.combinedReclaimableBytes()) + " reclaimable in " +
                            plural(scans.combinedItemCount(), "item", "items")));
    if (const auto& plans = scans.cleanPlans().get()) {
        int64_t bytes = 0, items = 0;
        for (const auto& [_, plan] : *plans) {
            bytes += plan.totalReclaimable;
            items += static_cast<int64_t>(plan.items.size());
        }
        row("Cleanup", format(bytes) + " in " + plural(items, "item", "items"));
    }
    if (const auto& groups = scans.duplicateGroups().get()) {
        int64_t bytes = 0;
        for (const auto& group : *groups) bytes += group.reclaimableBytes();
        row("Duplicates", plural(static_cast<int64_t>(groups->size()), "group", "groups") + ", " + format(bytes) +
                              " reclaimable");
    }
    if (const auto& large = scans.largeFiles().get()) {
        int64_t bytes = 0;
        for (const auto& file : *large) bytes += file.sizeBytes;
        row("Large files", plural(static_cast<int64_t>(large->size()), "file", "files") + ", " + format(bytes));
    }
    if (const auto& artifacts = scans.purgeArtifacts().get()) {
        int64_t bytes = 0;
        for (const auto& artifact : *artifacts) bytes += artifact.sizeBytes;
        row("Build artifacts", plural(static_cast<int64_t>(artifacts->size()), "folder", "folders") + ", " + format(bytes));
    }
    if (const auto& apps = scans.apps().get())
        row("Applications", plural(static_cast<int64_t>(apps->size()), "app", "apps") + ", " +
                                format(scans.appFootprintBytes()));
    if (const auto& items = scans.startupItems().get()) {
        const auto missing = std::count_if(items->begin(), items->end(), [](const auto& i) { return i.programMissing; });
        row("Startup items", plural(static_cast<int64_t>(items->size()), "item", "items") +
                                 (missing > 0 ? " (" + std::to_string(missing) + " with a missing program)" : ""));
    }
    if (scans.maintenanceResults().get())
        row("Maintenance", plural(scans.maintenanceIssueCount(), "task needs", "tasks need") + " attention");
    if (const auto& report = scans.systemHealthReport().get())
        row("Local Network privacy", report->summary());
    else if (const auto& error = scans.systemHealthScanError().get())
        row("Local Network privacy", "not checked: " + *error);
    if (!turnedOff.empty()) {
        std::string list;
        for (const auto& feature : turnedOff) list += (list.empty() ? "" : ", ") + feature;
        output.line("  Turned off by your administrator: " + list);
    }
    for (const auto& [area, record] : scans.coverage().get()) {
        // A place that is not there was not unreadable: a Linux home lacks the macOS places, and a
        // missing folder leaves nothing out of the result.
        const auto unread = record.unavailableCount() + record.restrictedCount();
        if (unread > 0)
            output.note(std::string(Coordinator::id(area)) + ": " + plural(unread, "place", "places") +
                        " could not be read.");
    }
    if (scans.combinedItemCount() > 0)
        output.note("Nothing was changed. To remove items, run vantrel clean, duplicates, large or artifacts with --apply.");
}

int runEverything(Run& run, const EverythingOptions& options) {
    auto& output = run.output;
    if (options.quick && options.full) output.fail("--quick and --full cannot be given together.", ExitStatus::usage);
    const auto mode = options.quick ? Coordinator::ScanMode::quick : Coordinator::ScanMode::full;

    std::vector<std::string> turnedOff;
    const auto policy = ManagedPolicy::shared();
    for (const char* feature : features)
        if (policy.isFeatureDisabled(feature)) turnedOff.emplace_back(feature);

    auto& queue = MainQueue::shared();
    Coordinator::Environment environment;
    environment.queue = &queue;
    environment.scanners = Coordinator::Scanners::system(std::nullopt, run.deleter(), OperationLog::shared());
    Coordinator scans(environment);

    ProgressBar bar(run.context, Coordinator::title(mode));
    std::string label = Coordinator::title(mode);
    const auto phaseShown = scans.phase().subscribe([&](const std::optional<Coordinator::Phase>& phase) {
        if (phase) label = Coordinator::label(*phase);
        bar.setPhase(label);
        bar.update(static_cast<int64_t>(scans.progress().get() * 100), 100);
    });
    const auto detailShown = scans.progressDetail().subscribe([&](const std::optional<std::string>& detail) {
        bar.setPhase(detail ? label + " — " + *detail : label);
        bar.update(static_cast<int64_t>(scans.progress().get() * 100), 100);
    });
    // Ctrl-C asks the scan to stop; the request is handed to the queue the coordinator belongs to.
    // `alive` ends before `scans` does, so a request still queued then finds nobody.
    auto alive = std::make_shared<int>(0);
    std::stop_callback onInterrupt(run.stop, [&queue, &scans, life = std::weak_ptr<int>(alive)] {
        queue.post([&scans, life] {
            if (life.lock()) scans.cancelScan();
        });
    });

    if (!scans.scanEverything(mode)) output.fail("Other work is running; try again when it has finished.", ExitStatus::failed);
    queue.runUntil([&] { return !scans.isScanning().get(); }, std::chrono::hours(24 * 365));
    queue.drain();
    bar.finish();

    if (!scans.lastScanMode().get()) {
        output.note("Interrupted: nothing was changed.");
        return ExitStatus::interrupted;
    }
    if (output.json())
        output.emit(documentOf(scans, turnedOff));
    else
        showText(output, scans, turnedOff);
    return ExitStatus::done;
}

}  // namespace

void addEverythingCommand(Registry& registry) {
    auto options = std::make_shared<EverythingOptions>();
    auto& command = registry.add("everything", "Scan every area in one pass (quick or full) and show what was found",
                                 [options](Run& run) { return runEverything(run, *options); });
    command.add_flag("--quick", options->quick, "Only cleanup and startup items");
    command.add_flag("--full", options->full, "Every area (the default)");
}

}  // namespace vantrel::frontend

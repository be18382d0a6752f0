// `vantrel maintenance [--task ID]... [--apply ID]... [--yes] [--json]`: scans the maintenance tasks
// (a dry run: inspect and report, change nothing; each run is logged) and, with --apply, runs the
// named tasks for real. A file repair only ever moves the files this same run showed and the user
// confirmed, through the safe file deleter to the Trash.
//
// JSON (one document):
//   {"generatedAt": ISO date,
//    "scan": [{"id", "name", "summary", "outcome": {case: {"_0": detail}}, "label", "output": [paths],
//              "durationSeconds"}],
//    "applied": [… the same for the tasks applied …]   (only with --apply)}
#include <algorithm>
#include <map>
#include <set>

#include <CLI/CLI.hpp>

#include "core/OperationLog.hpp"
#include "core/PathText.hpp"
#include "features/optimize/MaintenanceCatalog.hpp"
#include "features/optimize/MaintenanceRunner.hpp"
#include "frontend/Frontend.hpp"
#include "frontend/RecordJSON.hpp"

namespace vantrel::frontend {

namespace {

// Parsed options for one run: tasks limits which tasks are scanned, apply names the tasks to run
// for real, and yes skips the confirmation question.
struct MaintenanceOptions {
    std::vector<std::string> tasks;
    std::vector<std::string> apply;
    bool yes = false;
};

// Checks ids against the catalog, drops duplicates and returns them in catalog order. For example,
// ids {"b","a","b"} with catalog a,b,c gives {"a","b"}. An empty list gives every task only when
// emptyMeansAll is set; otherwise it gives an empty list. An unknown id goes to output.fail with
// usage status, listing all catalog ids.
std::vector<std::string> knownTasks(Run& run, const std::vector<std::string>& ids, bool emptyMeansAll) {
    std::vector<std::string> all;
    for (const auto& task : MaintenanceCatalog::tasks()) all.push_back(task.id);
    if (ids.empty() && emptyMeansAll) return all;
    std::vector<std::string> chosen;
    for (const auto& id : ids) {
        if (!MaintenanceCatalog::task(id)) {
            std::string known;
            for (const auto& t : all) known += (known.empty() ? "" : ", ") + t;
            run.output.fail("Unknown task \"" + id + "\". Tasks: " + known + ".", ExitStatus::usage);
        }
        // A task named twice is kept only once.
        if (std::find(chosen.begin(), chosen.end(), id) == chosen.end()) chosen.push_back(id);
    }
    // Always in catalog order.
    std::vector<std::string> ordered;
    for (const auto& id : all)
        if (std::find(chosen.begin(), chosen.end(), id) != chosen.end()) ordered.push_back(id);
    return ordered;
}

// Prints one task's result. A failed outcome is shown in red, a clear one in green, and any other
// outcome plainly.
void printResult(Output& output, const std::string& id, const MaintenanceRunner::Result& result) {
    const auto* task = MaintenanceCatalog::task(id);
    std::string label = result.outcome.label();
    if (result.outcome.kind() == MaintenanceOutcome::Kind::failed) label = output.red(label);
    else if (result.outcome.isClear()) label = output.green(label);
    output.line(output.bold(task ? task->name : id) + "  " + label + "  " + output.dim(id));
    // Details and the paths a task found name files of the user's: shown escaped.
    if (result.outcome.detail()) output.line("  " + PathText::displayable(*result.outcome.detail()));
    for (const auto& path : result.output) output.line("    " + PathText::displayable(path));
}

// The file clause appears only when files will move. For example, 2 tasks and 3 files ask "Apply 2
// maintenance task(s), moving 3 file(s) to the Trash? [y/N] ".
void confirm(Run& run, size_t taskCount, size_t fileCount) {
    confirmOrStop(run,
                  "Apply " + std::to_string(taskCount) + " maintenance task(s)" +
                      (fileCount > 0 ? ", moving " + std::to_string(fileCount) + " file(s) to the Trash" : std::string()) +
                      "? [y/N] ",
                  "changed", "apply these tasks");
}

// Runs the scan pass over all chosen tasks first, then stops unless --apply was given. Otherwise
// it confirms and applies each named task, limited to the paths its scan reported.
int runMaintenance(Run& run, const MaintenanceOptions& options) {
    requireFeature(run, "optimize", "Maintenance is disabled by your organisation.");
    auto& output = run.output;
    // With emptyMeansAll false, no --apply yields an empty list, and the command only scans. When
    // nothing is applied, an empty --task list below means every task is scanned.
    const auto applying = knownTasks(run, options.apply, false);
    // What is applied is scanned first, so the user sees (and reviews) what it will touch.
    std::vector<std::string> scanned = knownTasks(run, options.tasks, applying.empty());
    // Each applied task is appended to the scan if --task left it out. For example, --task a
    // --apply c scans {a, c}.
    for (const auto& id : applying)
        if (std::find(scanned.begin(), scanned.end(), id) == scanned.end()) scanned.push_back(id);

    const SafeFileDeleter& deleter = run.deleter();
    // One runner serves both the scan and the apply passes, logging through the deleter's
    // operation log.
    MaintenanceRunner runner(std::nullopt, deleter, deleter.opLog());

    std::vector<std::pair<std::string, MaintenanceRunner::Result>> scan;
    {
        ProgressBar bar(run.context, "Scanning");
        for (const auto& id : scanned) {
            // A stop ends the scan early; the tasks scanned so far are still reported below.
            if (run.stop.stop_requested()) break;
            const auto* task = MaintenanceCatalog::task(id);
            bar.setPhase("Scanning " + (task ? task->name : id));
            bar.update(static_cast<int64_t>(scan.size()), static_cast<int64_t>(scanned.size()));
            // The true argument marks this call as the scan pass, in contrast to the false used
            // when applying.
            scan.emplace_back(id, runner.run(id, true, std::nullopt, run.stop));
        }
    }
    // The document is built even for text output, but it is emitted only in JSON mode.
    nlohmann::json document = {{"generatedAt", isoDate(std::chrono::system_clock::now())}, {"scan", nlohmann::json::array()}};
    for (const auto& [id, result] : scan) {
        if (output.json()) document["scan"].push_back(maintenanceResultJSON(id, result));
        else printResult(output, id, result);
    }
    if (run.stop.stop_requested()) {
        if (output.json()) output.emit(document);
        output.note("Interrupted: showing the tasks scanned so far; nothing was changed.");
        return ExitStatus::interrupted;
    }
    // Without --apply, the hint appears only when some scanned task's outcome needs action.
    if (applying.empty()) {
        if (output.json()) output.emit(document);
        else if (std::any_of(scan.begin(), scan.end(), [](const auto& r) { return r.second.outcome.needsAction(); }))
            output.note("Nothing was changed. Run again with --apply TASK to apply a task.");
        return ExitStatus::done;
    }

    // For each task to apply, this records the exact paths its scan showed, so the apply pass is
    // limited to what the user saw. files sums the scan output lengths for the confirmation text.
    std::map<std::string, std::set<std::string>> reviewed;
    size_t files = 0;
    for (const auto& [id, result] : scan) {
        if (std::find(applying.begin(), applying.end(), id) == applying.end()) continue;
        reviewed[id] = std::set<std::string>(result.output.begin(), result.output.end());
        files += result.output.size();
    }
    // Confirmation happens once, before any task runs; --yes skips it.
    if (!options.yes) confirm(run, applying.size(), files);

    int status = ExitStatus::done;
    document["applied"] = nlohmann::json::array();
    if (!output.json()) output.line("");
    for (const auto& id : applying) {
        if (run.stop.stop_requested()) {
            status = ExitStatus::interrupted;
            break;
        }
        // Every applying id has a reviewed entry, because the scan ran to completion to reach this
        // point.
        const auto result = runner.run(id, false, reviewed[id], run.stop);
        if (output.json()) document["applied"].push_back(maintenanceResultJSON(id, result));
        else printResult(output, id, result);
        // Failed or unavailable outcomes raise the status to failed; std::max keeps a status
        // already higher. Later tasks still run.
        if (result.outcome.kind() == MaintenanceOutcome::Kind::failed ||
            result.outcome.kind() == MaintenanceOutcome::Kind::unavailable)
            status = std::max(status, static_cast<int>(ExitStatus::failed));
    }
    if (output.json()) output.emit(document);
    if (status == ExitStatus::interrupted) output.note("Interrupted: the remaining tasks were not applied.");
    return status;
}

}  // namespace

// The options sit in a shared_ptr so the handler lambda and the CLI11 bindings share one object.
void addMaintenanceCommand(Registry& registry) {
    auto options = std::make_shared<MaintenanceOptions>();
    auto& command = registry.add("maintenance",
                                 "Scan the maintenance tasks; --apply TASK runs a task (files go to the Trash)",
                                 [options](Run& run) { return runMaintenance(run, *options); });
    // Both options collect into vectors, so each may be repeated; unknown ids are rejected only at
    // run time by knownTasks.
    command.add_option("--task", options->tasks, "Only scan this task (see the list in the output); may be repeated");
    command.add_option("--apply", options->apply,
                       "Apply this task after scanning it, touching only what the scan showed; may be repeated");
    command.add_flag("-y,--yes", options->yes, "Answer yes to the question --apply asks (for scripts)");
}

}  // namespace vantrel::frontend

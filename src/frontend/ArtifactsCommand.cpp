// `vantrel artifacts [--apply [--yes]] [--dry-run] [--json]`: build artifacts (node_modules, target,
// build folders and the like) of the projects in the usual project folders, or in the folders
// ~/.config/Vantrel/purge_paths lists when it lists any; with --apply they go to the Trash. Artifacts touched in the last
// seven days are marked recent.
//
// JSON (one document): {"artifacts": [{"id", "url", "projectName", "artifactType", "sizeBytes",
//   "lastModified", "isRecent"}], "totalBytes": n, "execution": {…} (only with --apply or --dry-run)}.
#include <CLI/CLI.hpp>

#include "core/ByteSizeFormatter.hpp"
#include "core/PathText.hpp"
#include "features/purge/ProjectArtifactScanner.hpp"
#include "frontend/Frontend.hpp"
#include "frontend/RecordJSON.hpp"

namespace vantrel::frontend {

namespace {

int runArtifacts(Run& run, const ApplyOptions& apply) {
    requireFeature(run, "purge", "Purge is disabled by your organisation.");
    std::vector<ProjectArtifactScanner::Artifact> artifacts;
    {
        ProgressBar bar(run.context, "Looking for build artifacts");
        artifacts = ProjectArtifactScanner::scan(run.deleter(), std::nullopt, run.stop);
    }
    if (run.stop.stop_requested()) {
        run.output.note("Interrupted: nothing was changed.");
        return ExitStatus::interrupted;
    }
    int64_t total = 0;
    for (const auto& a : artifacts) total += a.sizeBytes;
    auto& output = run.output;
    nlohmann::json document;
    if (output.json()) {
        auto list = nlohmann::json::array();
        for (const auto& a : artifacts) list.push_back(artifactJSON(a));
        document = {{"artifacts", list}, {"totalBytes", total}};
    } else {
        using ByteSizeFormatter::format;
        output.line(output.bold(std::to_string(artifacts.size()) + " build artifacts, " + format(total)));
        for (const auto& a : artifacts)
            output.line("  " + format(a.sizeBytes) + "\t" + PathText::displayable(a.projectName) + "  " +
                        PathText::displayable(a.artifactType) + (a.isRecent ? "  (recent)" : "") + "\t" +
                        PathText::displayable(a.url));
    }
    const auto plan = ProjectArtifactScanner::plan(artifacts, run.deleter());
    const auto outcome = applyPlan(run, plan, "purge", apply);
    if (output.json()) {
        if (outcome) document["execution"] = outcome->json();
        output.emit(document);
    }
    if (!outcome) {
        if (!plan.items.empty()) output.note("Nothing was changed. Run again with --apply to move these folders to the Trash.");
        return ExitStatus::done;
    }
    return outcome->status;
}

}  // namespace

void addArtifactsCommand(Registry& registry) {
    auto apply = std::make_shared<ApplyOptions>();
    auto& command = registry.add("artifacts", "Find build artifacts of your projects; --apply moves them to the Trash",
                                 [apply](Run& run) { return runArtifacts(run, *apply); });
    addApplyOptions(command, *apply);
}

}  // namespace vantrel::frontend

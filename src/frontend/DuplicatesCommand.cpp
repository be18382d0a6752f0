// `vantrel duplicates [--keep newest|oldest|PATH]... [--apply [--yes]] [--dry-run] [--json]`: groups
// of identical files (1 MB and larger) in the document folders; with --apply every file but the one
// kept in each group goes to the Trash. The newest copy is kept unless --keep says otherwise; a PATH
// keeps that file in its group (may be repeated, one per group).
//
// JSON (one document): {"groups": [{"id", "sizeBytes", "reclaimableBytes",
//   "files": [{"id", "url", "sizeBytes", "modified"}], "keeper": url}], "totalReclaimable": n,
//   "coverage": [{"path", "kind", "detail"}], "execution": {…} (only with --apply or --dry-run)}.
#include <set>

#include <CLI/CLI.hpp>

#include "core/ByteSizeFormatter.hpp"
#include "core/PathProtection.hpp"
#include "core/PathText.hpp"
#include "core/ScanCoverage.hpp"
#include "features/duplicates/DuplicateFinder.hpp"
#include "frontend/Frontend.hpp"
#include "frontend/RecordJSON.hpp"

namespace vantrel::frontend {

namespace {

using Group = DuplicateFinder::DuplicateGroup;

struct DuplicatesOptions {
    std::vector<std::string> keep;
    ApplyOptions apply;
};

// The group with the file the user chose to keep first.
Group chooseKeeper(const Group& group, const std::vector<std::string>& keep) {
    for (const auto& rule : keep) {
        if (rule == "newest") return group;  // already newest first
        if (rule == "oldest" && !group.files.empty()) return group.keeping(group.files.back().id);
        const auto wanted = PathProtection::normalise(rule);
        for (const auto& file : group.files)
            if (PathProtection::normalise(file.id) == wanted) return group.keeping(file.id);
    }
    return group;
}

int runDuplicates(Run& run, const DuplicatesOptions& options) {
    requireFeature(run, "duplicates", "Duplicates is disabled by your organisation.");
    ScanCoverageRecorder coverage;
    std::vector<Group> groups;
    {
        ProgressBar bar(run.context, "Looking for files");
        const auto walked = DuplicateFinder::walkReport(std::nullopt, &coverage,
                                                        [&](int64_t visited) { bar.update(visited, 0); }, run.stop);
        bar.setPhase("Comparing");
        groups = DuplicateFinder::findDuplicates(std::nullopt, walked.files, &coverage,
                                                 [&](int64_t done, int64_t total) { bar.update(done, total); }, run.stop);
    }
    if (run.stop.stop_requested()) {
        run.output.note("Interrupted: nothing was changed.");
        return ExitStatus::interrupted;
    }
    for (auto& group : groups) group = chooseKeeper(group, options.keep);

    int64_t total = 0;
    for (const auto& group : groups) total += group.reclaimableBytes();
    auto& output = run.output;
    nlohmann::json document;
    if (output.json()) {
        auto list = nlohmann::json::array();
        for (const auto& group : groups) list.push_back(duplicateGroupJSON(group));
        auto issues = nlohmann::json::array();
        for (const auto& issue : coverage.snapshot().issues) issues.push_back(coverageIssueJSON(issue));
        document = {{"groups", list}, {"totalReclaimable", total}, {"coverage", issues}};
    } else {
        using ByteSizeFormatter::format;
        output.line(output.bold(std::to_string(groups.size()) + " groups of identical files, " + format(total) +
                                " reclaimable"));
        for (const auto& group : groups) {
            output.line("");
            output.line(format(group.files.empty() ? 0 : group.files.front().sizeBytes) + " each, " +
                        std::to_string(group.files.size()) + " copies");
            for (size_t i = 0; i < group.files.size(); ++i)
                output.line(std::string(i == 0 ? "  keep    " : "  remove  ") + PathText::displayable(group.files[i].url));
        }
    }

    const auto plan = DuplicateFinder::duplicatePlan(groups, run.deleter());
    // A copy goes only while the one kept still holds the same content: the groups are checked again
    // once the question is answered, and a group whose kept copy changed or went meanwhile keeps all
    // of its copies.
    const auto recheck = [&](const SafeFileDeleter::Plan& shown) {
        std::set<std::string> stillValid;
        for (const auto& item : DuplicateFinder::duplicatePlan(groups, run.deleter()).items) stillValid.insert(item.id);
        return shown.keeping(stillValid);
    };
    const auto outcome = applyPlan(run, plan, "duplicates", options.apply, recheck);
    if (output.json()) {
        if (outcome) document["execution"] = outcome->json();
        output.emit(document);
    }
    if (!outcome) {
        if (!plan.items.empty())
            output.note("Nothing was changed. Run again with --apply to move the copies marked remove to the Trash.");
        return ExitStatus::done;
    }
    return outcome->status;
}

}  // namespace

void addDuplicatesCommand(Registry& registry) {
    auto options = std::make_shared<DuplicatesOptions>();
    auto& command = registry.add("duplicates", "Find identical files in the document folders; --apply moves the extra copies to the Trash",
                                 [options](Run& run) { return runDuplicates(run, *options); });
    command.add_option("--keep", options->keep, "Which copy to keep: newest (default), oldest, or a file's PATH; may be repeated");
    addApplyOptions(command, options->apply);
}

}  // namespace vantrel::frontend

// `vantrel large [--min-mb N] [--apply [--yes]] [--dry-run] [--json]`: the largest files in the
// document folders (at least the large-file setting, 100 MB unless changed), largest first; with
// --apply they all go to the Trash.
//
// JSON (one document): {"thresholdBytes": n, "files": [{"id", "url", "sizeBytes", "modified"}],
//   "totalBytes": n, "execution": {…} (only with --apply or --dry-run)}.
#include <CLI/CLI.hpp>

#include "core/ByteSizeFormatter.hpp"
#include "core/PathText.hpp"
#include "features/duplicates/DuplicateFinder.hpp"
#include "frontend/Frontend.hpp"
#include "frontend/RecordJSON.hpp"

namespace vantrel::frontend {

namespace {

// Options parsed by CLI11 for one run. An unset minimumMB means the finder's own large-file
// setting is used, and apply holds the --apply, --yes and --dry-run choices.
struct LargeOptions {
    std::optional<int64_t> minimumMB;
    ApplyOptions apply;
};

int runLarge(Run& run, const LargeOptions& options) {
    requireFeature(run, "duplicates", "Duplicates is disabled by your organisation.");
    // Megabytes are decimal here, so --min-mb 250 becomes 250'000'000 bytes. The CLI range check
    // caps the value at 1'000'000'000 MB, so the product (at most 10^15) fits in int64_t.
    const int64_t threshold =
        options.minimumMB ? *options.minimumMB * 1'000'000 : DuplicateFinder::largeFileThreshold();
    std::vector<DuplicateFinder::FileEntry> files;
    {
        ProgressBar bar(run.context, "Looking for files");
        // The walk's total is unknown in advance, so the bar only gets the visited count, with 0
        // as its total.
        const auto walked =
            DuplicateFinder::walkReport(std::nullopt, nullptr, [&](int64_t visited) { bar.update(visited, 0); }, run.stop);
        files = DuplicateFinder::findLargeFiles(std::nullopt, walked.files, threshold);
    }
    // The stop check comes after the scope ends, so the progress bar is gone before the note
    // prints. The plan is never built, so nothing can be moved.
    if (run.stop.stop_requested()) {
        run.output.note("Interrupted: nothing was changed.");
        return ExitStatus::interrupted;
    }
    int64_t total = 0;
    for (const auto& file : files) total += file.sizeBytes;

    auto& output = run.output;
    nlohmann::json document;
    if (output.json()) {
        auto list = nlohmann::json::array();
        for (const auto& file : files) list.push_back(fileEntryJSON(file));
        document = {{"thresholdBytes", threshold}, {"files", list}, {"totalBytes", total}};
    } else {
        using ByteSizeFormatter::format;
        output.line(output.bold(std::to_string(files.size()) + " files of " + format(threshold) + " or more, " +
                                format(total) + " in all"));
        for (const auto& file : files) output.line("  " + format(file.sizeBytes) + "\t" + PathText::displayable(file.url));
    }
    // The plan is built even without --apply; applyPlan returns no outcome when there is nothing
    // to execute. That is the case the note below handles.
    const auto plan = DuplicateFinder::largeFilePlan(files, run.deleter());
    const auto outcome = applyPlan(run, plan, "largeFiles", options.apply);
    // The JSON document is emitted only once, after applyPlan, so it can carry the execution
    // result.
    if (output.json()) {
        if (outcome) document["execution"] = outcome->json();
        output.emit(document);
    }
    if (!outcome) {
        if (!plan.items.empty()) output.note("Nothing was changed. Run again with --apply to move these files to the Trash.");
        return ExitStatus::done;
    }
    return outcome->status;
}

}  // namespace

void addLargeCommand(Registry& registry) {
    // The options live in a shared_ptr because the registered lambda and the option bindings must
    // point at the same object after registration returns.
    auto options = std::make_shared<LargeOptions>();
    auto& command = registry.add("large", "List the largest files in the document folders; --apply moves them to the Trash",
                                 [options](Run& run) { return runLarge(run, *options); });
    command.add_option("--min-mb", options->minimumMB, "Smallest size to list, in megabytes (default: the setting, 100)")
        ->check(CLI::Range(int64_t{1}, int64_t{1'000'000'000}));
    addApplyOptions(command, options->apply);
}

}  // namespace vantrel::frontend

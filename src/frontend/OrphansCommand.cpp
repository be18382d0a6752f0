// `vantrel orphans [--apply [--yes]] [--dry-run] [--json]`: items in the user's Library, XDG places
// and ~/.var/app named after applications that are no longer installed and untouched for 90 days;
// with --apply they go to the Trash. This system keeps no registry of applications beyond the installed bundles, so nothing
// counts as registered.
//
// JSON (one document):
//   {"generatedAt": ISO date, "totalBytes": n,
//    "orphans": [{"id", "url", "bundleID", "lastModified", "sizeBytes"}],
//    "execution": {…ApplyOutcome…}   (only with --apply or --dry-run)}
#include <map>

#include <CLI/CLI.hpp>

#include "core/ByteSizeFormatter.hpp"
#include "core/PathText.hpp"
#include "features/uninstall/OrphanFinder.hpp"
#include "frontend/Frontend.hpp"
#include "frontend/RecordJSON.hpp"
#include "platform/Paths.hpp"

namespace vantrel::frontend {

namespace {

int runOrphans(Run& run, const ApplyOptions& options) {
    requireFeature(run, "uninstall", "Uninstalling applications is disabled by your organisation.");
    std::vector<OrphanFinder::Orphan> orphans;
    {
        ProgressBar bar(run.context, "Looking for leftovers");
        orphans = OrphanFinder::find(Paths::home(), std::nullopt, [](const std::string&) { return false; },
                                     std::chrono::system_clock::now(), run.stop);
    }
    const auto plan = OrphanFinder::plan(orphans, run.deleter());
    std::map<std::string, int64_t> sizes;
    for (const auto& item : plan.items) sizes[item.url] = item.sizeBytes;

    auto& output = run.output;
    nlohmann::json document;
    if (output.json()) {
        auto list = nlohmann::json::array();
        for (const auto& orphan : orphans) {
            nlohmann::json record = {{"lastModified", isoDate(orphan.lastModified)}, {"sizeBytes", sizes[orphan.url]}};
            putText(record, "id", orphan.id());
            putText(record, "url", orphan.url);
            putText(record, "bundleID", orphan.bundleID);
            list.push_back(std::move(record));
        }
        document = {{"generatedAt", isoDate(std::chrono::system_clock::now())}, {"totalBytes", plan.totalReclaimable},
                    {"orphans", list}};
    } else {
        output.line(output.bold(std::to_string(orphans.size()) + " leftovers of removed applications, " +
                                ByteSizeFormatter::format(plan.totalReclaimable)));
        for (const auto& orphan : orphans)
            output.line("  " + ByteSizeFormatter::format(sizes[orphan.url]) + "\t" + PathText::displayable(orphan.url) +
                        "  " +
                        output.dim(PathText::displayable(orphan.bundleID) + ", last changed " +
                                   isoDate(orphan.lastModified)));
    }
    if (run.stop.stop_requested()) {
        if (output.json()) output.emit(document);
        output.note("Interrupted: showing what was found so far; nothing was changed.");
        return ExitStatus::interrupted;
    }
    const auto outcome = applyPlan(run, plan, "orphans", options);
    if (output.json()) {
        if (outcome) document["execution"] = outcome->json();
        output.emit(document);
    }
    if (!outcome) {
        if (!orphans.empty()) output.note("Nothing was changed. Run again with --apply to move these items to the Trash.");
        return ExitStatus::done;
    }
    return outcome->status;
}

}  // namespace

void addOrphansCommand(Registry& registry) {
    auto options = std::make_shared<ApplyOptions>();
    auto& command = registry.add("orphans", "Show leftovers of applications that are gone; --apply moves them to the Trash",
                                 [options](Run& run) { return runOrphans(run, *options); });
    addApplyOptions(command, *options);
}

}  // namespace vantrel::frontend

// `vantrel clean [--section ID]... [--apply [--yes]] [--dry-run] [--json]`: the Clean sections of the
// current user's home, item by item; with --apply the items shown go to the Trash.
//
// JSON (one document):
//   {"generatedAt": ISO date, "host": text, "totalBytes": n, "totalItems": n,
//    "sections": [{"id", "name", "bytes", "itemCount", "protectedItems": n,
//                  "items": [{"id", "url", "sizeBytes", "category"}]}],
//    "execution": {…ApplyOutcome…}   (only with --apply or --dry-run)}
#include <map>

#include <CLI/CLI.hpp>

#include "core/ByteSizeFormatter.hpp"
#include "core/PathText.hpp"
#include "features/clean/CleanScanner.hpp"
#include "frontend/Frontend.hpp"
#include "frontend/RecordJSON.hpp"
#include "platform/Paths.hpp"

namespace vantrel::frontend {

namespace {

using Section = CleanScanner::Section;
using Plan = SafeFileDeleter::Plan;

// Holds the repeated --section values and the shared apply flags.
struct CleanOptions {
    std::vector<std::string> sections;
    ApplyOptions apply;
};

// Falls back from the local host name to the network host name, and then to "localhost" when both
// are empty.
std::string hostName() {
    std::string host = Paths::hostName();
    if (host.empty()) host = Paths::networkHostName();
    return host.empty() ? "localhost" : host;
}

// With no --section given, every section is chosen. An unknown ID ends the run with a usage status
// that lists the known IDs. A repeated ID is kept once.
std::vector<Section> chosenSections(Run& run, const std::vector<std::string>& ids) {
    if (ids.empty()) return {CleanScanner::allSections.begin(), CleanScanner::allSections.end()};
    std::vector<Section> chosen;
    for (const auto& id : ids) {
        const auto section = CleanScanner::sectionFromID(id);
        if (!section) {
            std::string known;
            // Joins the known IDs with ", " between them, with no leading separator.
            for (const auto s : CleanScanner::allSections) known += std::string(known.empty() ? "" : ", ") + CleanScanner::id(s);
            run.output.fail("Unknown section \"" + id + "\". Sections: " + known + ".", ExitStatus::usage);
        }
        if (std::find(chosen.begin(), chosen.end(), *section) == chosen.end()) chosen.push_back(*section);
    }
    // Always in section order, whatever order they were named in.
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

int runClean(Run& run, const CleanOptions& options) {
    requireFeature(run, "clean", "Clean is disabled by your organisation.");
    const auto sections = chosenSections(run, options.sections);

    std::vector<std::pair<Section, Plan>> plans;
    {
        ProgressBar bar(run.context, "Scanning");
        int done = 0;
        for (const auto section : sections) {
            // Checked before each section, so an interrupt keeps the plans already scanned and
            // skips the rest.
            if (run.stop.stop_requested()) break;
            bar.setPhase(std::string("Scanning ") + CleanScanner::displayName(section));
            // The bar moves before and after each scan; with 3 sections it shows 0/3 while the
            // first one scans, then 1/3.
            bar.update(done, static_cast<int64_t>(sections.size()));
            plans.emplace_back(section, CleanScanner::scan(section, run.deleter(), std::nullopt, nullptr, run.stop));
            bar.update(++done, static_cast<int64_t>(sections.size()));
        }
    }
    // Read once after the loop, so a stop that arrives later during output still counts as a
    // finished scan.
    const bool interrupted = run.stop.stop_requested();

    int64_t totalBytes = 0;
    int64_t totalItems = 0;
    std::vector<Plan> chosenPlans;
    // The totals add every section's reclaimable bytes and item counts; the protected items are
    // not counted.
    for (const auto& [section, plan] : plans) {
        totalBytes += plan.totalReclaimable;
        totalItems += static_cast<int64_t>(plan.items.size());
        chosenPlans.push_back(plan);
    }

    auto& output = run.output;
    nlohmann::json document;
    if (output.json()) {
        auto sectionList = nlohmann::json::array();
        for (const auto& [section, plan] : plans) {
            auto items = nlohmann::json::array();
            for (const auto& item : plan.items) items.push_back(planItemJSON(item));
            sectionList.push_back({{"id", CleanScanner::id(section)},
                                   {"name", CleanScanner::displayName(section)},
                                   {"bytes", plan.totalReclaimable},
                                   {"itemCount", plan.items.size()},
                                   {"protectedItems", plan.protectedItems.size()},
                                   {"items", items}});
        }
        document = {{"generatedAt", isoDate(std::chrono::system_clock::now())},
                    {"totalBytes", totalBytes},
                    {"totalItems", totalItems},
                    {"sections", sectionList}};
        // putText adds the host name to the document.
        putText(document, "host", hostName());
    } else {
        using ByteSizeFormatter::format;
        output.line(output.bold("Reclaimable: " + format(totalBytes) + " in " + std::to_string(totalItems) + " items"));
        for (const auto& [section, plan] : plans) {
            // Empty sections are left out of the text listing but still appear in JSON with an
            // itemCount of 0.
            if (plan.items.empty()) continue;
            output.line("");
            output.line(output.bold(CleanScanner::displayName(section)) + "  " + format(plan.totalReclaimable) + "  (" +
                        std::to_string(plan.items.size()) + " items)  " + output.dim(CleanScanner::id(section)));
            for (const auto& item : plan.items)
                output.line("  " + format(item.sizeBytes) + "\t" + PathText::displayable(item.url));
        }
    }

    // On an interrupt the partial listing is still emitted, and applyPlan is never reached, so
    // nothing is removed.
    if (interrupted) {
        if (output.json()) output.emit(document);
        output.note("Interrupted: showing the sections scanned so far; nothing was changed.");
        return ExitStatus::interrupted;
    }

    // All the sections' plans go into one merged plan, so there is one question, one session and
    // one put-back command for the whole run.
    const auto outcome = applyPlan(run, Plan::merged(chosenPlans), "clean", options.apply);
    if (output.json()) {
        if (outcome) document["execution"] = outcome->json();
        output.emit(document);
    }
    if (!outcome) {
        // The hint is shown only when neither flag was given and something was found; applyPlan
        // already noted an empty plan.
        if (!options.apply.apply && !options.apply.dryRun && totalItems > 0)
            output.note("Nothing was changed. Run again with --apply to move these items to the Trash.");
        return ExitStatus::done;
    }
    // Passes on the outcome's status: interrupted, failed, or the default.
    return outcome->status;
}

}  // namespace

void addCleanCommand(Registry& registry) {
    auto options = std::make_shared<CleanOptions>();
    auto& command = registry.add("clean", "Show what the Clean sections could reclaim; --apply moves it to the Trash",
                                 [options](Run& run) { return runClean(run, *options); });
    command.add_option("--section", options->sections,
                       "Only this section (userAppCache, browserCache, devTools, systemLogs, appSpecificCache, trash, "
                       "recentItems); may be repeated");
    addApplyOptions(command, options->apply);
}

}  // namespace vantrel::frontend

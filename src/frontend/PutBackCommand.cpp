// `vantrel putback SESSION [--item PATH]... [--json]`: moves what a cleanup session put in the Trash
// back to where it was — every item that can still go back, or only the items named.
//
// JSON (one document):
//   {"sessionID", "cancelled",
//    "results": [{"id", "path", "restored", "message"}],          (items tried, in session order)
//    "unavailable": [{"id", "path", "unavailableReason"}]}        (items that could not be tried)
#include <set>

#include <CLI/CLI.hpp>

#include "core/CleanupRecovery.hpp"
#include "core/PathText.hpp"
#include "frontend/Frontend.hpp"
#include "frontend/SessionLookup.hpp"

namespace vantrel::frontend {

namespace {

struct PutBackOptions {
    std::string session;
    std::vector<std::string> items;
};

int runPutBack(Run& run, const PutBackOptions& options) {
    auto& output = run.output;
    const auto session = findSession(run, options.session);
    auto items = CleanupRecovery::preview(session, run.deleter());

    if (!options.items.empty()) {
        // Paths as the user typed them, made absolute the way the log records them.
        std::set<std::string> wanted;
        for (const auto& path : options.items) wanted.insert(PathText::absolute(PathText::expandTilde(path)));
        std::set<std::string> known;
        for (const auto& item : items) known.insert(item.entry.path);
        for (const auto& path : wanted) {
            if (!known.count(path))
                output.fail(path + " is not an item of session " + session.id.string() + ".", ExitStatus::failed);
        }
        std::erase_if(items, [&](const CleanupRecovery::Item& item) { return !wanted.count(item.entry.path); });
    }

    auto unavailable = nlohmann::json::array();
    for (const auto& item : items) {
        if (item.isAvailable()) continue;
        unavailable.push_back({{"id", item.id()}, {"path", item.entry.path}, {"unavailableReason", *item.unavailableReason}});
        output.note("Cannot put back " + item.entry.path + ": " + *item.unavailableReason);
    }

    const auto results = CleanupRecovery::restore(items, run.deleter(), run.stop).get();
    const bool cancelled = run.stop.stop_requested();
    auto resultList = nlohmann::json::array();
    int restored = 0;
    for (const auto& result : results) {
        resultList.push_back(
            {{"id", result.id}, {"path", result.path}, {"restored", result.restored}, {"message", result.message}});
        if (result.restored) {
            ++restored;
            if (!output.json()) output.line("Restored " + result.path);
        } else {
            output.note("Could not put back " + result.path + ": " + result.message);
        }
    }

    if (output.json()) {
        output.emit({{"sessionID", session.id.string()},
                     {"cancelled", cancelled},
                     {"results", resultList},
                     {"unavailable", unavailable}});
    } else {
        output.line("Put back " + std::to_string(restored) + " of " + std::to_string(items.size()) + " items.");
    }
    if (cancelled) {
        output.note("Interrupted: the items above were put back; the rest are still in the Trash.");
        return ExitStatus::interrupted;
    }
    return restored == static_cast<int>(items.size()) ? ExitStatus::done : ExitStatus::failed;
}

}  // namespace

void addPutBackCommand(Registry& registry) {
    auto options = std::make_shared<PutBackOptions>();
    auto& command = registry.add("putback", "Put the items of a cleanup session back where they were",
                                 [options](Run& run) { return runPutBack(run, *options); });
    command.add_option("session", options->session, "The session identifier that clean --apply printed")->required();
    command.add_option("--item", options->items, "Only this item (its original path); may be repeated");
}

}  // namespace vantrel::frontend

// `vantrel putback SESSION [--item PATH]... [--json]`: moves what a cleanup session put in the Trash
// back to where it was — every item that can still go back, or only the items named.
//
// JSON (one document):
//   {"sessionID", "cancelled",
//    "results": [{"id", "path", "restored", "message"}],          (items tried, in session order)
//    "unavailable": [{"id", "path", "unavailableReason"}],        (items that could not be tried)
//    "neverRemoved",                                               (of those, items the session never removed)
//    "recordsMissing"}                                             (the log lost the session's start)
// A name that is not UTF-8 is readable in "id"/"path" and exact in "idBytes"/"pathBytes".
//
// "Put back N of M items.": M counts the items the session removed; items it skipped or could not
// move are mentioned once and do not count. The status is 0 when every one of them came back.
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

    // Items the session never removed (skipped, protected, or their move failed) have nothing to
    // put back: they are counted apart and mentioned once, and they do not make the run fail.
    const auto neverRemoved = [](const OperationLog::Entry& entry) {
        return entry.dryRun || entry.outcome != OperationLog::Outcome::success;
    };
    auto unavailable = nlohmann::json::array();
    int notRemoved = 0;
    for (const auto& item : items) {
        if (item.isAvailable()) continue;
        nlohmann::json record = {{"unavailableReason", *item.unavailableReason}};
        putText(record, "id", item.id());
        putText(record, "path", item.entry.path);
        unavailable.push_back(std::move(record));
        if (neverRemoved(item.entry)) ++notRemoved;
        else output.note("Cannot put back " + PathText::displayable(item.entry.path) + ": " + *item.unavailableReason);
    }
    if (notRemoved > 0)
        output.note(std::to_string(notRemoved) +
                    " items of this session were never removed (skipped, protected or not movable); they are where "
                    "they were.");

    const auto results = CleanupRecovery::restore(items, run.deleter(), run.stop).get();
    const bool cancelled = run.stop.stop_requested();
    auto resultList = nlohmann::json::array();
    int restored = 0;
    for (const auto& result : results) {
        nlohmann::json record = {{"restored", result.restored}, {"message", result.message}};
        putText(record, "id", result.id);
        putText(record, "path", result.path);
        resultList.push_back(std::move(record));
        if (result.restored) {
            ++restored;
            if (!output.json()) output.line("Restored " + PathText::displayable(result.path));
        } else {
            output.note("Could not put back " + PathText::displayable(result.path) + ": " + result.message);
        }
    }

    // A log that no longer reaches back to the session's start may have lost records of items it
    // moved: those items are in the Trash, and the count below cannot include them.
    const bool recordsMissing = run.deleter().opLog().mayHaveLostRecordsOf(session.id);
    if (recordsMissing)
        output.note("The operation log no longer holds the start of session " + session.id.string() +
                    ": items it moved before " + isoDate(session.date()) +
                    " have no record here and stay in the Trash.");

    const int removed = static_cast<int>(items.size()) - notRemoved;
    if (output.json()) {
        output.emit({{"sessionID", session.id.string()},
                     {"cancelled", cancelled},
                     {"results", resultList},
                     {"unavailable", unavailable},
                     {"neverRemoved", notRemoved},
                     {"recordsMissing", recordsMissing}});
    } else {
        output.line("Put back " + std::to_string(restored) + " of " + std::to_string(removed) + " items.");
    }
    if (cancelled) {
        output.note("Interrupted: the items above were put back; the rest are still in the Trash.");
        return ExitStatus::interrupted;
    }
    return restored == removed && !recordsMissing ? ExitStatus::done : ExitStatus::failed;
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

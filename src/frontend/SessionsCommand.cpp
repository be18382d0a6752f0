// `vantrel sessions [SESSION] [--limit N] [--json]`: the cleanup sessions of the operation log, newest
// first, with what can still be put back; with SESSION, that session's items one by one.
//
// JSON (one document):
//   {"sessions": [{"id", "date", "action", "sizeBytes", "availableItems",
//                  "items": [{"id", "idBytes"?, "entry": {…the log entry…}, "isAvailable",
//                             "unavailableReason"?}]}]}
// A name that is not UTF-8 is readable text in "id" and the entry's "path" (U+FFFD for the bad
// bytes) and exact in "idBytes" and "pathBytes" (the log's lossless form). Text output shows names
// with their control characters escaped.
#include <CLI/CLI.hpp>

#include "core/ByteSizeFormatter.hpp"
#include "core/CleanupRecovery.hpp"
#include "core/PathText.hpp"
#include "frontend/Frontend.hpp"
#include "frontend/SessionLookup.hpp"

namespace vantrel::frontend {

namespace {

struct SessionsOptions {
    std::string session;
    int64_t limit = 20;
};

nlohmann::json sessionJSON(const CleanupSession& session, const std::vector<CleanupRecovery::Item>& items) {
    auto list = nlohmann::json::array();
    int64_t bytes = 0;
    int available = 0;
    for (const auto& item : items) {
        nlohmann::json record = {{"entry", entryJSON(item.entry)}, {"isAvailable", item.isAvailable()}};
        putText(record, "id", item.id());
        if (item.unavailableReason) record["unavailableReason"] = *item.unavailableReason;
        list.push_back(std::move(record));
        bytes += std::max<int64_t>(item.entry.sizeBytes, 0);
        if (item.isAvailable()) ++available;
    }
    return {{"id", session.id.string()},
            {"date", isoDate(session.date())},
            {"action", session.action()},
            {"sizeBytes", bytes},
            {"availableItems", available},
            {"items", list}};
}

int runSessions(Run& run, const SessionsOptions& options) {
    auto& output = run.output;
    const auto& deleter = run.deleter();
    std::vector<CleanupSession> sessions;
    if (!options.session.empty()) {
        sessions.push_back(findSession(run, options.session));
    } else {
        if (options.limit < 0) output.fail("--limit must be 0 or more.", ExitStatus::usage);
        sessions = deleter.opLog().cleanupSessions(options.limit);
    }

    auto list = nlohmann::json::array();
    for (const auto& session : sessions) {
        const auto items = CleanupRecovery::preview(session, deleter);
        if (output.json()) {
            list.push_back(sessionJSON(session, items));
            continue;
        }
        const auto summary = sessionJSON(session, items);
        output.line(isoDate(session.date()) + "  " + output.bold(session.id.string()) + "  " + session.action() + "  " +
                    std::to_string(items.size()) + " items (" +
                    ByteSizeFormatter::format(summary.at("sizeBytes").get<int64_t>()) + "), " +
                    std::to_string(summary.at("availableItems").get<int>()) + " can be put back");
        if (options.session.empty()) continue;
        for (const auto& item : items) {
            const std::string state = item.isAvailable() ? output.green("can be put back") : *item.unavailableReason;
            output.line("  " + PathText::displayable(item.entry.path) + "  " + output.dim(state));
        }
    }
    if (output.json()) output.emit({{"sessions", list}});
    else if (sessions.empty()) output.note("No cleanup sessions in the operation log.");
    return ExitStatus::done;
}

}  // namespace

void addSessionsCommand(Registry& registry) {
    auto options = std::make_shared<SessionsOptions>();
    auto& command = registry.add("sessions", "List cleanup sessions from the operation log and what can be put back",
                                 [options](Run& run) { return runSessions(run, *options); });
    command.add_option("session", options->session, "Show the items of this session");
    command.add_option("--limit", options->limit, "At most this many sessions, newest first (default 20)");
}

}  // namespace vantrel::frontend

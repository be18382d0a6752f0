/*
 * Resolves a typed session identifier against the deleter's operation log, and turns log entries
 * and file-system texts into JSON. findSession parses the text first and then searches the log.
 * putText writes a readable form plus an exact form when needed.
 */
#include "frontend/SessionLookup.hpp"

#include <limits>

namespace vantrel::frontend {

CleanupSession findSession(Run& run, const std::string& text) {
    const auto id = Uuid::parse(text);
    // Malformed text reaches fail with usage status before the log is read.
    if (!id) run.output.fail("\"" + text + "\" is not a session identifier.", ExitStatus::usage);
    // The largest int64_t makes cleanupSessions' limit as loose as the type allows.
    for (auto& session : run.deleter().opLog().cleanupSessions(std::numeric_limits<int64_t>::max())) {
        if (session.id == *id) return session;
    }
    run.output.fail("There is no cleanup session " + id->string() + " in the operation log.", ExitStatus::failed);
}

nlohmann::json entryJSON(const OperationLog::Entry& entry) {
    auto withoutChain = entry;
    // The entry is copied so the caller's prevHash stays untouched.
    withoutChain.prevHash.reset();
    const auto line = OperationLog::encodeLine(withoutChain);
    // A line that fails to encode or parse yields an empty object, not an exception.
    if (!line) return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(*line, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json::object() : parsed;
}

void putText(nlohmann::json& record, const std::string& key, const std::string& text) {
    record[key] = OperationLog::readableText(text);
    if (auto exact = OperationLog::losslessText(text)) record[key + "Bytes"] = *exact;
}

}  // namespace vantrel::frontend

#pragma once
// Finding a cleanup session by the identifier a user typed, and the JSON form of a log entry, for
// `sessions` and `putback`.

#include <string>

#include <nlohmann/json.hpp>

#include "core/CleanupSession.hpp"
#include "frontend/Frontend.hpp"

namespace vantrel::frontend {

// The session with identifier `text` (canonical UUID text, either case) in the deleter's log. Ends
// the run with status 2 for text that is not an identifier and 1 for a session the log does not have.
CleanupSession findSession(Run& run, const std::string& text);

// The entry as its log line has it, without the chain's "prevHash" (a name that is not UTF-8 as
// readable text under "path" and exactly under "pathBytes", as the log writes it).
nlohmann::json entryJSON(const OperationLog::Entry& entry);

// `text` under `key` as readable text, and, when it is not UTF-8, exactly under key + "Bytes" in
// the log's lossless form, so a JSON document can always be written and still names the file.
void putText(nlohmann::json& record, const std::string& key, const std::string& text);

}  // namespace vantrel::frontend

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

// The entry as its log line has it, without the chain's "prevHash".
nlohmann::json entryJSON(const OperationLog::Entry& entry);

}  // namespace vantrel::frontend

#pragma once
// Puts back what a cleanup moved to the Trash. A cleanup session (the log entries of one execution
// of the safe file deleter) is turned into one recovery item per entry, each saying whether it can
// still go back and, if not, why; restore() then moves the chosen items back to where they were.
// Nothing is stored here: the state lives in the file system and the operation log.

#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/CleanupSession.hpp"
#include "core/OperationLog.hpp"
#include "core/SafeFileDeleter.hpp"

namespace vantrel::CleanupRecovery {

struct Item {
    OperationLog::Entry entry;
    std::optional<std::string> unavailableReason;

    std::string id() const { return entry.id(); }
    bool isAvailable() const { return !unavailableReason.has_value(); }
    bool operator==(const Item&) const = default;
};

struct Result {
    std::string id;    // the item's id
    std::string path;  // the original path
    bool restored = false;
    std::string message;  // "Restored", or why not
    bool operator==(const Result&) const = default;
};

// One item per entry of the session, in the session's order. Touches the file system only to ask
// the deleter whether a trashed item can still go back.
std::vector<Item> preview(const CleanupSession& session, const SafeFileDeleter& deleter);

// Puts the available items back, in order, on a worker thread. Unavailable items give no result.
// Stopping `stopToken` (the caller's cancellation) ends the work before the next item and the
// results so far are returned. `deleter` must outlive the returned future.
std::future<std::vector<Result>> restore(std::vector<Item> items, const SafeFileDeleter& deleter,
                                         std::stop_token stopToken = {});

}  // namespace vantrel::CleanupRecovery

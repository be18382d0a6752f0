/*
 * Works out which logged removals of a cleanup session can be put back, then puts them back on
 * another thread. `preview` pairs every entry with the first reason it cannot be restored, or with
 * none. `restore` skips the entries that have a reason, checks the recorded identity again, asks
 * the deleter to move each file back, and collects one Result for each attempt. The deleter is
 * captured by reference in the task, so it must outlive the returned future.
 */
#include "core/CleanupRecovery.hpp"

#include <string>

#include "platform/SystemWording.hpp"

namespace vantrel::CleanupRecovery {

namespace {

// Empty when no identity was recorded, and also when the recorded text fails to parse.
std::optional<SafeFileDeleter::TrashedIdentity> recordedIdentity(const OperationLog::Entry& entry) {
    if (!entry.trashedIdentity) return std::nullopt;
    return SafeFileDeleter::TrashedIdentity::parse(*entry.trashedIdentity);
}

// The checks run in order and the first one that fails gives the reason: not removed or a dry run,
// then permanent removal, a missing file number, a missing Trash path, an unreadable identity, and
// finally the deleter's check of the Trash as it is now.
std::optional<std::string> unavailableReason(const OperationLog::Entry& entry, const SafeFileDeleter& deleter) {
    if (entry.dryRun || entry.outcome != OperationLog::Outcome::success) return "This item was not removed.";
    if (entry.mode == OperationLog::Mode::permanent) return "Permanently removed \u2014 cannot be restored.";
    if (!entry.trashedFileNumber) return std::string("File identity was not recorded. ") + SystemWording::checkTheTrash();
    if (!entry.trashedPath) return std::string("A Trash location was not recorded. ") + SystemWording::checkTheTrash();
    const auto identity = recordedIdentity(entry);
    // A recorded identity that does not read cannot vouch for anything in the Trash.
    if (entry.trashedIdentity && !identity) return SafeFileDeleter::description(SafeFileDeleter::PutBackError::noLongerInTrash);
    if (auto problem = deleter.putBackProblem(*entry.trashedPath, entry.path, entry.trashedFileNumber, identity))
        return SafeFileDeleter::description(*problem);
    return std::nullopt;
}

}  // namespace

// One Item per entry in session order, unavailable ones included, so a caller can show why each
// one cannot be restored.
std::vector<Item> preview(const CleanupSession& session, const SafeFileDeleter& deleter) {
    std::vector<Item> items;
    items.reserve(session.entries.size());
    for (const auto& entry : session.entries) items.push_back(Item{entry, unavailableReason(entry, deleter)});
    return items;
}

// `items` is moved into the task and `stopToken` is copied. Skipped items produce no Result, so
// there can be fewer results than items.
std::future<std::vector<Result>> restore(std::vector<Item> items, const SafeFileDeleter& deleter,
                                         std::stop_token stopToken) {
    return std::async(std::launch::async, [items = std::move(items), &deleter, stopToken] {
        std::vector<Result> results;
        for (const auto& item : items) {
            const auto& entry = item.entry;
            if (item.unavailableReason || !entry.trashedPath || !entry.trashedFileNumber) continue;
            // The stop request is checked only before a real attempt. A break leaves the later
            // items without results, while files already moved back stay restored.
            if (stopToken.stop_requested()) break;
            // The deleter decides again: what was available at preview time may not be any more.
            const auto identity = recordedIdentity(entry);
            if (entry.trashedIdentity && !identity) {
                results.push_back(Result{item.id(), entry.path, false,
                                         SafeFileDeleter::description(SafeFileDeleter::PutBackError::noLongerInTrash)});
                continue;
            }
            // The move back and its record are one step for an exit on a second interrupt.
            const OperationLog::Commitment commitment;
            auto putBack =
                deleter.putBack(*entry.trashedPath, entry.path, entry.trashedFileNumber, entry.sessionID, identity);
            if (putBack) results.push_back(Result{item.id(), entry.path, true, "Restored"});
            else results.push_back(Result{item.id(), entry.path, false, putBack.error().description});
        }
        return results;
    });
}

}  // namespace vantrel::CleanupRecovery

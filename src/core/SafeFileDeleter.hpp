#pragma once
// The single place where the engine removes files. Scanners turn what they found into a Plan with
// preview(), which measures every item and sets aside what is protected or gone; execute() then
// checks every item against path protection again immediately before touching it, moves it to the
// Trash — or removes it for good only when it already lies in a Trash — and writes one
// operation-log entry per item, skipped, failed and simulated ones included.
//
//   SafeFileDeleter& deleter = SafeFileDeleter::shared();
//   auto plan = deleter.preview(paths, SafeFileDeleter::Category::cache);
//   auto chosen = plan.keeping(selectedIDs);
//   auto result = deleter.executeAsync(chosen, SafeFileDeleter::Mode::trash, false, "clean").get();

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/PathProtection.hpp"
#include "core/Uuid.hpp"
#include "platform/Expected.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Trash.hpp"

namespace vantrel {

class OperationLog;
class ScanCoverageRecorder;

class SafeFileDeleter {
public:
    enum class Mode { trash, permanent };
    static const char* toString(Mode mode);
    static std::optional<Mode> modeFromString(std::string_view text);

    // The order of the cases is part of the contract (lists and reports sort by it).
    enum class Category { cache, log, trash, leftover, artifact, app, installer, duplicate, largeFile };
    static const char* toString(Category category);
    static std::optional<Category> categoryFromString(std::string_view text);
    static const std::vector<Category>& allCategories();

    // What preview saw at an item's place: the real folder that held it (its links resolved at that
    // moment), the item's name there and its identity. execute opens that folder from "/" without
    // following any link and acts only on an entry of this identity, so a folder swapped for a link
    // or an item replaced after the user saw the plan is never what gets moved or removed.
    struct Sighting {
        std::string folder;
        std::string name;
        uint64_t device = 0;
        uint64_t fileNumber = 0;
        FileSystem::EntryKind kind = FileSystem::EntryKind::unknown;
        int64_t size = 0;
        FileSystem::Timestamp modified{};
        FileSystem::Timestamp changed{};
        std::optional<FileSystem::Timestamp> created;
        // Whether the item lay in one of the user's Trash folders when it was seen. Execute decides
        // between removal for good and a move to the Trash by this, not by following the path's text
        // again: a Trash folder swapped for a link meanwhile would otherwise turn a removal for good
        // into a "move" of an item that is already in the Trash, reported as done while nothing went.
        bool inTrash = false;
        bool operator==(const Sighting&) const = default;
    };

    struct Item {
        std::string id;    // the item's path as given
        std::string url;   // the location to remove
        int64_t sizeBytes = 0;  // allocated size measured by preview (0 for protected and missing items)
        Category category = Category::cache;
        // Whether path protection refused it ("protected" is a reserved word in C++).
        bool isProtected = false;
        // Set by preview for the items it found; an item made by hand is taken as it is found when
        // execute reaches it.
        std::optional<Sighting> seen;

        // Protection computed with PathProtection::shared().shouldProtect(url).
        Item(std::string url, int64_t sizeBytes, Category category);
        Item(std::string url, int64_t sizeBytes, Category category, bool isProtected);

        // A Trash item that already lies in a Trash is removed for good.
        bool isPermanentRemoval() const;

        // Over the fields that describe the item; when preview saw it is not part of what it is.
        bool operator==(const Item& other) const {
            return id == other.id && url == other.url && sizeBytes == other.sizeBytes && category == other.category &&
                   isProtected == other.isProtected;
        }
    };

    struct Plan {
        Uuid id;  // a new random value for every plan made
        std::vector<Item> items;           // what will be removed, in the order given
        std::vector<Item> protectedItems;  // refused by protection, never touched
        std::vector<Item> missingItems;    // could not be found or read at preview time
        // Sum of sizeBytes over items. A sum beyond the 64-bit range stops at the largest
        // (or smallest) value instead of wrapping around.
        int64_t totalReclaimable = 0;

        Plan(std::vector<Item> items, std::vector<Item> protectedItems, std::vector<Item> missingItems);
        static Plan empty();
        bool isEmpty() const;
        // New plans (new id) with the items whose id is / is not in `ids`, in the same order,
        // the same protected and missing items and a recomputed total.
        Plan keeping(const std::set<std::string>& ids) const;
        Plan removing(const std::set<std::string>& ids) const;
        // All plans' items in order, the first item of each id only; protected and missing items
        // simply concatenated.
        static Plan merged(const std::vector<Plan>& plans);
        bool operator==(const Plan&) const = default;
    };

    struct Failure {
        std::string path;
        std::string reason;
        bool needsAdministrator = false;

        const std::string& id() const { return path; }
        std::string recoverySuggestion() const;
        bool operator==(const Failure&) const = default;
    };

    struct ExecutionResult {
        int64_t freedBytes = 0;
        int succeeded = 0;
        int failed = 0;
        int skipped = 0;
        std::vector<std::string> errors;  // "{path}: {reason}" per failure
        std::vector<Failure> failures;
        std::set<std::string> removedIDs;  // empty in a dry run
        // Where each item moved to a Trash lies now, by the item's id: only items really moved there,
        // none in a dry run and none removed for good.
        std::map<std::string, std::string> trashedPaths;
        int recoverable = 0;
        bool cancelled = false;
        bool dryRun = false;
    };

    struct Progress {
        int completed = 0;
        int total = 0;
        std::string currentPath;
        bool operator==(const Progress&) const = default;
    };

    enum class PutBackError { noLongerInTrash, originalLocationOccupied, protectedLocation };
    static std::string description(PutBackError error);
    // putBack() reports these as an Error of this domain, code = the case, description as above.
    static constexpr const char* putBackErrorDomain = "Vantrel.PutBackError";
    static Error error(PutBackError error);
    static std::optional<PutBackError> putBackError(const Error& error);

    // What identifies an item that was moved to the Trash besides its file number, recorded in its
    // log entry: a file number reused for a new file after the Trash was emptied must never let
    // put-back restore that new file. Text form (the log's "trashedIdentity"):
    //   "device=2049 type=regular size=11 born=1710408413.123456789 deleted=2025-03-14T10:26:53"
    // born (the birth time, where the file system keeps one) and deleted (the deletion date its
    // Trash record gives) are left out when unknown.
    struct TrashedIdentity {
        uint64_t device = 0;
        FileSystem::EntryKind kind = FileSystem::EntryKind::unknown;
        int64_t size = 0;
        std::optional<std::string> birthTime;
        std::optional<std::string> deletionDate;

        std::string text() const;
        // Nothing for a text without device, type and size or with a value that does not read.
        static std::optional<TrashedIdentity> parse(std::string_view text);
        // Of the item at `trashedPath` now; nothing when it cannot be read.
        static std::optional<TrashedIdentity> of(const std::string& trashedPath);
        bool operator==(const TrashedIdentity&) const = default;
    };

    using ProgressHandler = std::function<void(const Progress&)>;
    // Called by execute for each item after its protection check, right before it is moved or
    // removed (tests use it to change the world at exactly that moment).
    using ActionHook = std::function<void(const Item&)>;

    // The user's Trash (Trash()), PathProtection::shared() and OperationLog::shared().
    static SafeFileDeleter& shared();
    // `fileManager` is the file access used to trash items: the Trash of the user whose files
    // these are. `opLog` must outlive the deleter.
    SafeFileDeleter(Trash fileManager, PathProtection protection, OperationLog& opLog);

    const PathProtection& protection() const { return protection_; }
    OperationLog& opLog() const { return *opLog_; }
    const Trash& fileManager() const { return fileManager_; }

    // Builds a plan from candidate locations, each kept as given (its id); a location given twice
    // (compared by PathProtection::normalise, so "dir" and "dir/" are one) gives one item. Input
    // order is kept. Stops early, with what was gathered so far, once `stopToken` is stopped.
    Plan preview(const std::vector<std::string>& urls, Category category, ScanCoverageRecorder* coverage = nullptr,
                 std::stop_token stopToken = {}) const;

    // Runs the plan on the caller's thread. `sessionID` is written into every log entry of this run;
    // `isCancelled` is polled once before each item.
    ExecutionResult execute(const Plan& plan, Mode mode, bool dryRun, const std::string& action,
                            const Uuid& sessionID, const ProgressHandler& progress = {},
                            const std::function<bool()>& isCancelled = {}) const;

    // Runs execute() on a worker thread with a new session id; `progress` is called on that thread.
    // Stopping `stopToken` (the caller's cancellation) cancels the work between two items. The
    // deleter must outlive the returned future.
    std::future<ExecutionResult> executeAsync(Plan plan, Mode mode, bool dryRun, std::string action,
                                              ProgressHandler progress = {}, std::stop_token stopToken = {}) const;

    // Moves a trashed item back to where it was and logs a "putBack" entry. With `identity` (what
    // the log recorded when the item was trashed) the item in the Trash must still be that one.
    // The item goes back to the place its Trash record names (the real place it left; where there
    // is no record, `originalPath`), reached without following links.
    Expected<void> putBack(const std::string& trashedPath, const std::string& originalPath,
                           std::optional<uint64_t> fileNumber, std::optional<Uuid> sessionID = std::nullopt,
                           const std::optional<TrashedIdentity>& identity = std::nullopt) const;
    std::optional<PutBackError> putBackProblem(const std::string& trashedPath, const std::string& originalPath,
                                               std::optional<uint64_t> fileNumber,
                                               const std::optional<TrashedIdentity>& identity = std::nullopt) const;
    bool canPutBack(const std::string& trashedPath, const std::string& originalPath,
                    std::optional<uint64_t> fileNumber) const;

    // See ActionHook. Set it before execute runs, not while it does.
    void setBeforeActionHook(ActionHook hook) { beforeAction_ = std::move(hook); }

    // Whether the folder holding `path`, with its links resolved, is (inside) a Trash. The item's
    // own name does not count, and a link that merely points into a Trash does not qualify.
    static bool isInsideTrash(const std::string& path);

    // Allocated size of the item and everything below it.
    int64_t directorySize(const std::string& url, ScanCoverageRecorder* coverage = nullptr,
                          const std::function<bool()>& shouldContinue = {}) const;

    // Turns a removal error into a Failure: permission problems on another user's item need an
    // administrator.
    static Failure failure(const std::string& path, const Error& error);

private:
    bool isProtectedNow(const std::string& path) const;
    bool unlockUserLockedItems(const std::string& path) const;
    // Where the item at `url` is now: the real folder holding it, its name there and its identity.
    static Expected<Sighting> sight(const std::string& url);
    // Where a put-back of the trashed item goes: the place its record names, else `originalPath`.
    static std::string putBackDestination(const std::string& trashedPath, const std::string& originalPath);

    ActionHook beforeAction_;

    Trash fileManager_;
    PathProtection protection_;
    OperationLog* opLog_;
};

}  // namespace vantrel

template <>
struct std::hash<vantrel::SafeFileDeleter::Item> {
    std::size_t operator()(const vantrel::SafeFileDeleter::Item& item) const noexcept;
};

template <>
struct std::hash<vantrel::SafeFileDeleter::Failure> {
    std::size_t operator()(const vantrel::SafeFileDeleter::Failure& failure) const noexcept;
};

#include "core/SafeFileDeleter.hpp"

#include <limits>
#include <type_traits>
#include <unordered_set>

#include "core/FileSizing.hpp"
#include "core/Log.hpp"
#include "core/OperationLog.hpp"
#include "core/PathText.hpp"
#include "core/SaturatingMath.hpp"
#include "core/ScanCoverage.hpp"
#include "platform/FileSystem.hpp"
#include "platform/SystemWording.hpp"

namespace vantrel {

namespace {

constexpr const char* protectedPathDetail = "Protected path";
constexpr const char* ownedByAnotherUserReason =
    "Owned by another user (usually installed by a package or the App Store) \u2014 needs an administrator to remove.";
constexpr const char* noLongerExistsReason = "No longer exists.";

int64_t totalOf(const std::vector<SafeFileDeleter::Item>& items) {
    int64_t total = 0;
    for (const auto& item : items) total = saturatingAdd(total, item.sizeBytes);
    return total;
}

OperationLog::Mode logMode(SafeFileDeleter::Mode mode) {
    return mode == SafeFileDeleter::Mode::permanent ? OperationLog::Mode::permanent : OperationLog::Mode::trash;
}

Error itemChangedError() {
    return Error::file(Error::fileWriteUnknown, ESTALE, "The item changed after it was checked.");
}

bool isPermissionError(const Error& error) {
    const int number = error.posixNumber();
    if (number == 13 || number == 1) return true;
    return error.domain == Error::fileDomain &&
           (error.code == Error::fileWriteNoPermission || error.code == Error::fileReadNoPermission);
}

}  // namespace

// ---- Names -------------------------------------------------------------------------------------

const char* SafeFileDeleter::toString(Mode mode) { return mode == Mode::permanent ? "permanent" : "trash"; }

std::optional<SafeFileDeleter::Mode> SafeFileDeleter::modeFromString(std::string_view text) {
    if (text == "trash") return Mode::trash;
    if (text == "permanent") return Mode::permanent;
    return std::nullopt;
}

const char* SafeFileDeleter::toString(Category category) {
    switch (category) {
    case Category::cache: return "cache";
    case Category::log: return "log";
    case Category::trash: return "trash";
    case Category::leftover: return "leftover";
    case Category::artifact: return "artifact";
    case Category::app: return "app";
    case Category::installer: return "installer";
    case Category::duplicate: return "duplicate";
    case Category::largeFile: return "largeFile";
    }
    return "cache";
}

const std::vector<SafeFileDeleter::Category>& SafeFileDeleter::allCategories() {
    static const std::vector<Category> all = {Category::cache,    Category::log,       Category::trash,
                                              Category::leftover, Category::artifact,  Category::app,
                                              Category::installer, Category::duplicate, Category::largeFile};
    return all;
}

std::optional<SafeFileDeleter::Category> SafeFileDeleter::categoryFromString(std::string_view text) {
    for (Category c : allCategories())
        if (text == toString(c)) return c;
    return std::nullopt;
}

// ---- Item and Plan -----------------------------------------------------------------------------

SafeFileDeleter::Item::Item(std::string url, int64_t sizeBytes, Category category)
    : Item(url, sizeBytes, category, PathProtection::shared().shouldProtect(url)) {}

// The id is the path as given: "p/lnk/../f" is not "p/f" once links are followed, so no rewriting
// of the text may decide which item is meant.
SafeFileDeleter::Item::Item(std::string url, int64_t sizeBytes, Category category, bool isProtected)
    : id(url), url(std::move(url)), sizeBytes(sizeBytes), category(category), isProtected(isProtected) {}

bool SafeFileDeleter::Item::isPermanentRemoval() const {
    // The judgement execute acts on: what preview saw, not the path looked at again (a Trash folder
    // swapped for a link meanwhile would make the question and the summary say something else).
    return category == Category::trash && (seen ? seen->inTrash : SafeFileDeleter::isInsideTrash(url));
}

SafeFileDeleter::Plan::Plan(std::vector<Item> items, std::vector<Item> protectedItems, std::vector<Item> missingItems)
    : id(Uuid::random()),
      items(std::move(items)),
      protectedItems(std::move(protectedItems)),
      missingItems(std::move(missingItems)),
      totalReclaimable(totalOf(this->items)) {}

SafeFileDeleter::Plan SafeFileDeleter::Plan::empty() { return Plan({}, {}, {}); }

bool SafeFileDeleter::Plan::isEmpty() const {
    return items.empty() && protectedItems.empty() && missingItems.empty();
}

SafeFileDeleter::Plan SafeFileDeleter::Plan::keeping(const std::set<std::string>& ids) const {
    std::vector<Item> kept;
    for (const auto& item : items)
        if (ids.count(item.id) != 0) kept.push_back(item);
    return Plan(std::move(kept), protectedItems, missingItems);
}

SafeFileDeleter::Plan SafeFileDeleter::Plan::removing(const std::set<std::string>& ids) const {
    std::vector<Item> kept;
    for (const auto& item : items)
        if (ids.count(item.id) == 0) kept.push_back(item);
    return Plan(std::move(kept), protectedItems, missingItems);
}

SafeFileDeleter::Plan SafeFileDeleter::Plan::merged(const std::vector<Plan>& plans) {
    std::vector<Item> items, protectedItems, missingItems;
    std::unordered_set<std::string> seen;
    for (const auto& plan : plans) {
        for (const auto& item : plan.items)
            if (seen.insert(PathProtection::normalise(item.id)).second) items.push_back(item);
        protectedItems.insert(protectedItems.end(), plan.protectedItems.begin(), plan.protectedItems.end());
        missingItems.insert(missingItems.end(), plan.missingItems.begin(), plan.missingItems.end());
    }
    return Plan(std::move(items), std::move(protectedItems), std::move(missingItems));
}

// ---- Failure and put-back errors ---------------------------------------------------------------

std::string SafeFileDeleter::Failure::recoverySuggestion() const {
    if (SafeFileDeleter::isInsideTrash(path))
        return SystemWording::emptyTrashYourself();
    return SystemWording::moveToTrashYourself();
}

std::string SafeFileDeleter::description(PutBackError error) {
    switch (error) {
    case PutBackError::noLongerInTrash: return "This item is no longer in the Trash.";
    case PutBackError::originalLocationOccupied: return "Something else now exists at the original location.";
    case PutBackError::protectedLocation: return "The original location is protected or excluded.";
    }
    return "This item is no longer in the Trash.";
}

Error SafeFileDeleter::error(PutBackError error) {
    return Error(putBackErrorDomain, static_cast<int>(error), description(error));
}

std::optional<SafeFileDeleter::PutBackError> SafeFileDeleter::putBackError(const Error& error) {
    if (error.domain != putBackErrorDomain) return std::nullopt;
    switch (error.code) {
    case 0: return PutBackError::noLongerInTrash;
    case 1: return PutBackError::originalLocationOccupied;
    case 2: return PutBackError::protectedLocation;
    default: return std::nullopt;
    }
}

SafeFileDeleter::Failure SafeFileDeleter::failure(const std::string& path, const Error& error) {
    if (isPermissionError(error)) {
        const auto info = FileSystem::status(path);
        if (info && info->ownerID != Trash::currentUserID()) return Failure{path, ownedByAnotherUserReason, true};
        return Failure{path, SystemWording::permissionDeniedBySystem(), false};
    }
    if (error.domain == Error::fileDomain && error.code == Error::fileNoSuchFile)
        return Failure{path, noLongerExistsReason, false};
    return Failure{path, error.description, false};
}

// ---- The deleter -------------------------------------------------------------------------------

SafeFileDeleter& SafeFileDeleter::shared() {
    static SafeFileDeleter instance(Trash(), PathProtection::shared(), OperationLog::shared());
    return instance;
}

SafeFileDeleter::SafeFileDeleter(Trash fileManager, PathProtection protection, OperationLog& opLog)
    : fileManager_(std::move(fileManager)), protection_(std::move(protection)), opLog_(&opLog) {}

bool SafeFileDeleter::isInsideTrash(const std::string& path) {
    return Trash::isInTrashFolder(PathText::standardize(path));
}

bool SafeFileDeleter::isProtectedNow(const std::string& path) const {
    // A location that is not absolute cannot be placed with certainty, so it is never touched.
    if (path.empty() || path.front() != '/') return true;
    // The folders a Trash is made of hold what the user may still want back and the records that
    // say where it came from: never moved, never removed, whatever a plan names.
    if (fileManager_.isContainer(path)) return true;
    return protection_.shouldProtect(path) || protection_.containsEndpointSecurityItem(path);
}

Expected<SafeFileDeleter::Sighting> SafeFileDeleter::sight(const std::string& url) {
    std::string path = url;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string name = PathText::lastComponent(path);
    std::string folder;
    if (name.empty() || name == "." || name == "..") {
        // The place such a path names is only known once its links are followed.
        const std::string real = FileSystem::resolvingSymlinks(path);
        folder = PathText::parent(real);
        name = PathText::lastComponent(real);
    } else {
        // The folder as the kernel reaches it now, "..", links and all: "p/lnk/../f" is f in the
        // folder above lnk's target.
        folder = FileSystem::resolvingSymlinks(PathText::parent(path));
    }
    if (name.empty() || name == "." || name == ".." || folder.empty() || folder.front() != '/')
        return Error::fromReading(ENOENT, url);
    auto info = FileSystem::status(PathText::join(folder, name));
    if (!info) return info.error();
    return Sighting{folder,     name,           info->device,  info->inode,  info->kind,
                    info->size, info->modified, info->changed, info->created,
                    // In a Trash by the path as given and by the folder really found: a Trash folder
                    // or its files/ swapped for a link to an ordinary folder names no Trash item.
                    isInsideTrash(url) && Trash::isInTrashFolder(PathText::join(folder, name))};
}

int64_t SafeFileDeleter::directorySize(const std::string& url, ScanCoverageRecorder* coverage,
                                       const std::function<bool()>& shouldContinue) const {
    return FileSizing::allocatedSize(url, coverage, shouldContinue);
}

SafeFileDeleter::Plan SafeFileDeleter::preview(const std::vector<std::string>& urls, Category category,
                                               ScanCoverageRecorder* coverage, std::stop_token stopToken) const {
    std::vector<Item> items, protectedItems, missingItems;
    std::unordered_set<std::string> seen;
    const std::function<bool()> shouldContinue = [&stopToken] { return !stopToken.stop_requested(); };
    for (const auto& url : urls) {
        // "folder" and "folder/" are one location and must not become two items (the second would
        // double the total and then fail as gone). Nothing more is folded: "a/lnk/../b" and "a/b"
        // may be two different places once links are followed.
        if (!seen.insert(PathProtection::normalise(url)).second) continue;
        if (stopToken.stop_requested()) break;
        if (isProtectedNow(url)) {
            protectedItems.emplace_back(url, 0, category, true);
            continue;
        }
        const auto info = FileSystem::status(url);
        auto sighting = info ? sight(url) : Expected<Sighting>(info.error());
        if (!sighting) {
            missingItems.emplace_back(url, 0, category, false);
            const Error& e = sighting.error();
            const bool isMissing = e.domain == Error::fileDomain && e.code == Error::fileReadNoSuchFile;
            if (!isMissing && coverage != nullptr) coverage->failed(url, e);
            continue;
        }
        const int64_t size = directorySize(url, coverage, shouldContinue);
        if (coverage != nullptr) coverage->checked(url);
        Item item(url, size, category, false);
        item.seen = std::move(*sighting);
        items.push_back(std::move(item));
    }
    return Plan(std::move(items), std::move(protectedItems), std::move(missingItems));
}

bool SafeFileDeleter::unlockUserLockedItems(const std::string& path) const {
    if (!isInsideTrash(path)) return false;
    return Trash::clearUserLocks(path);
}

SafeFileDeleter::ExecutionResult SafeFileDeleter::execute(const Plan& plan, Mode mode, bool dryRun,
                                                          const std::string& action, const Uuid& sessionID,
                                                          const ProgressHandler& progress,
                                                          const std::function<bool()>& isCancelled) const {
    ExecutionResult result;
    result.dryRun = dryRun;
    const int total = static_cast<int>(plan.items.size());

    auto entry = [&](const Item& item) {
        OperationLog::Entry e;
        e.sessionID = sessionID;
        e.timestamp = std::chrono::system_clock::now();
        e.action = action;
        e.path = item.url;
        e.dryRun = dryRun;
        return e;
    };
    auto logSkipped = [&](const Item& item) {
        OperationLog::Entry e = entry(item);
        e.sizeBytes = 0;
        e.mode = logMode(mode);
        e.outcome = OperationLog::Outcome::skipped;
        e.detail = protectedPathDetail;
        opLog_->append(std::move(e));
        result.skipped += 1;
    };

    bool stoppedEarly = false;
    for (int index = 0; index < total; ++index) {
        const Item& item = plan.items[static_cast<size_t>(index)];
        if (isCancelled && isCancelled()) {
            stoppedEarly = true;
            break;
        }
        if (progress) progress(Progress{index, total, item.url});

        // Checked again right before the item is touched: an exclusion added or a link changed
        // since the plan was made must win.
        if (isProtectedNow(item.url)) {
            logSkipped(item);
            continue;
        }

        // Only what already lies in a Trash is removed for good; everything else goes to the
        // Trash, even in permanent mode. Whether it lies in a Trash is what preview saw (or, for an
        // item made by hand, what is seen now): the removal acts on the folder seen then, opened
        // without links, and fails if it changed.
        const bool inTrash = item.seen ? item.seen->inTrash : isInsideTrash(item.url);
        const bool permanentWay = item.isPermanentRemoval() || (mode == Mode::permanent && inTrash);
        const OperationLog::Mode wayMode = permanentWay ? OperationLog::Mode::permanent : OperationLog::Mode::trash;

        if (dryRun) {
            OperationLog::Entry e = entry(item);
            e.sizeBytes = item.sizeBytes;
            e.mode = wayMode;
            e.outcome = OperationLog::Outcome::dryRun;
            opLog_->append(std::move(e));
            result.freedBytes = saturatingAdd(result.freedBytes, item.sizeBytes);
            result.succeeded += 1;
            if (!permanentWay) result.recoverable += 1;
            continue;
        }

        // From the move to its record the process does not end, even on a second interrupt.
        const OperationLog::Commitment commitment;
        std::optional<Error> error;
        std::optional<std::string> trashedPath;
        std::optional<uint64_t> trashedFileNumber;
        std::optional<std::string> trashedIdentity;
        if (beforeAction_) beforeAction_(item);
        // The place preview saw (or, for an item made by hand, the place it is found now): its real
        // folder is opened again from "/" without following links, and only an entry of the same
        // identity is acted on.
        Expected<Sighting> place = item.seen ? Expected<Sighting>(*item.seen) : sight(item.url);
        if (!place) {
            error = Error::fromWriting(place.error().posixNumber() != 0 ? place.error().posixNumber() : ENOENT, item.url);
        } else if (item.category == Category::trash && !place->inTrash && Trash::namesTrashPlace(item.url)) {
            // Listed as an item of the Trash, but a folder on its way now leads somewhere else (a Trash
            // folder or its files/ swapped for a link): whatever lies there is not the item shown.
            error = itemChangedError();
        } else if (isProtectedNow(PathText::join(place->folder, place->name))) {
            // Where the item really is may be protected even when the path that names it is not.
            logSkipped(item);
            continue;
        }
        const bool contentMatters = item.category == Category::duplicate;
        const Sighting* expected = place ? &*place : nullptr;
        const Trash::EntryCheck sameItem = [expected, contentMatters](const FileSystem::FileInfo& found) {
            // A file number handed to a new file (an item deleted and another made in its place)
            // comes with a new birth time where the file system keeps one.
            bool same = found.device == expected->device && found.inode == expected->fileNumber &&
                        found.kind == expected->kind &&
                        (!found.created || !expected->created || found.created == expected->created);
            // A duplicate is removed because another file holds the same content: one rewritten in
            // place since it was compared is another file now, even with the same file number.
            if (same && contentMatters && found.kind == FileSystem::EntryKind::regular)
                same = found.size == expected->size && found.modified == expected->modified &&
                       found.changed == expected->changed;
            return same ? std::optional<Error>() : std::optional<Error>(itemChangedError());
        };
        if (error) {
            // Nothing to act on.
        } else if (!permanentWay) {
            // The record names the real place the item leaves, where a put-back returns it.
            auto moved = fileManager_.moveToTrash(place->folder, place->name, PathText::join(place->folder, place->name),
                                                  sameItem);
            if (moved) {
                trashedPath = *moved;
                trashedFileNumber = Trash::fileNumber(*moved);
                if (auto identity = TrashedIdentity::of(*moved)) trashedIdentity = identity->text();
                result.recoverable += 1;
            } else {
                error = moved.error();
            }
        } else {
            auto removed = Trash::removeForGood(place->folder, place->name, sameItem);
            if (!removed) {
                // A locked item refuses removal; once its lock is cleared a second attempt decides.
                if (unlockUserLockedItems(PathText::join(place->folder, place->name)))
                    removed = Trash::removeForGood(place->folder, place->name, sameItem);
                if (!removed) error = removed.error();
            }
        }

        OperationLog::Entry e = entry(item);
        e.sizeBytes = item.sizeBytes;
        e.mode = wayMode;
        if (!error) {
            e.outcome = OperationLog::Outcome::success;
            e.trashedPath = trashedPath;
            e.trashedFileNumber = trashedFileNumber;
            e.trashedIdentity = trashedIdentity;
            opLog_->append(std::move(e));
            result.freedBytes = saturatingAdd(result.freedBytes, item.sizeBytes);
            result.succeeded += 1;
            result.removedIDs.insert(item.id);
            if (trashedPath) result.trashedPaths[item.id] = *trashedPath;
        } else {
            Failure f = failure(item.url, *error);
            e.outcome = OperationLog::Outcome::failed;
            e.detail = f.reason;
            opLog_->append(std::move(e));
            result.failed += 1;
            result.errors.push_back(item.url + ": " + f.reason);
            Log::deletion.error({Log::pub(action), Log::pub(": could not remove "), Log::priv(item.url),
                                 Log::pub(": "), Log::pub(f.reason)});
            result.failures.push_back(std::move(f));
        }
    }

    if (progress) progress(Progress{total, total, ""});
    for (const auto& item : plan.protectedItems) logSkipped(item);
    result.cancelled = stoppedEarly;

    std::string suffix;
    if (dryRun) suffix += " (simulated)";
    if (result.cancelled) suffix += " (cancelled)";
    Log::deletion.info({Log::pub(action + ": " + std::to_string(result.succeeded) + " removed, " +
                                 std::to_string(result.failed) + " failed, " + std::to_string(result.skipped) +
                                 " skipped, " + std::to_string(result.freedBytes) + " bytes" + suffix)});
    return result;
}

std::future<SafeFileDeleter::ExecutionResult> SafeFileDeleter::executeAsync(Plan plan, Mode mode, bool dryRun,
                                                                            std::string action,
                                                                            ProgressHandler progress,
                                                                            std::stop_token stopToken) const {
    return std::async(std::launch::async, [this, plan = std::move(plan), mode, dryRun, action = std::move(action),
                                           progress = std::move(progress), stopToken] {
        return execute(plan, mode, dryRun, action, Uuid::random(), progress,
                       [&stopToken] { return stopToken.stop_requested(); });
    });
}

// ---- Put-back ----------------------------------------------------------------------------------

namespace {

const std::vector<std::pair<FileSystem::EntryKind, std::string_view>>& kindNames() {
    static const std::vector<std::pair<FileSystem::EntryKind, std::string_view>> names = {
        {FileSystem::EntryKind::regular, "regular"},        {FileSystem::EntryKind::directory, "directory"},
        {FileSystem::EntryKind::symbolicLink, "link"},      {FileSystem::EntryKind::blockDevice, "block"},
        {FileSystem::EntryKind::characterDevice, "character"}, {FileSystem::EntryKind::fifo, "fifo"},
        {FileSystem::EntryKind::socket, "socket"},          {FileSystem::EntryKind::unknown, "unknown"},
    };
    return names;
}

template <typename Number>
bool readNumber(std::string_view text, Number& out) {
    if (text.empty() || text.size() > 20) return false;
    if constexpr (std::is_signed_v<Number>) {
        if (text.front() == '-') return false;  // sizes are never negative
    }
    Number value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const Number digit = static_cast<Number>(c - '0');
        if (value > (std::numeric_limits<Number>::max() - digit) / 10) return false;
        value = static_cast<Number>(value * 10 + digit);
    }
    out = value;
    return true;
}

// A value of the text form: no spaces, no "=", nothing invisible.
bool isPlainValue(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == '=' || c == 0x7F) return false;
    return true;
}

}  // namespace

std::string SafeFileDeleter::TrashedIdentity::text() const {
    std::string kindText = "unknown";
    for (const auto& [k, n] : kindNames())
        if (k == kind) kindText = std::string(n);
    std::string out = "device=" + std::to_string(device) + " type=" + kindText + " size=" + std::to_string(size);
    if (birthTime && isPlainValue(*birthTime)) out += " born=" + *birthTime;
    if (deletionDate && isPlainValue(*deletionDate)) out += " deleted=" + *deletionDate;
    return out;
}

std::optional<SafeFileDeleter::TrashedIdentity> SafeFileDeleter::TrashedIdentity::parse(std::string_view text) {
    TrashedIdentity identity;
    bool hasDevice = false, hasKind = false, hasSize = false;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find(' ', i);
        if (j == std::string_view::npos) j = text.size();
        const std::string_view field = text.substr(i, j - i);
        i = j + 1;
        if (field.empty()) continue;
        const size_t eq = field.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = field.substr(0, eq);
        const std::string_view value = field.substr(eq + 1);
        if (!isPlainValue(value)) return std::nullopt;
        if (key == "device") {
            if (hasDevice || !readNumber(value, identity.device)) return std::nullopt;
            hasDevice = true;
        } else if (key == "type") {
            if (hasKind) return std::nullopt;
            for (const auto& [k, n] : kindNames())
                if (n == value) {
                    identity.kind = k;
                    hasKind = true;
                }
            if (!hasKind) return std::nullopt;
        } else if (key == "size") {
            if (hasSize || !readNumber(value, identity.size)) return std::nullopt;
            hasSize = true;
        } else if (key == "born") {
            if (identity.birthTime) return std::nullopt;
            identity.birthTime = std::string(value);
        } else if (key == "deleted") {
            if (identity.deletionDate) return std::nullopt;
            identity.deletionDate = std::string(value);
        }
        // Keys a later version adds are passed over.
    }
    if (!hasDevice || !hasKind || !hasSize) return std::nullopt;
    return identity;
}

std::optional<SafeFileDeleter::TrashedIdentity> SafeFileDeleter::TrashedIdentity::of(const std::string& trashedPath) {
    const auto found = Trash::inspectTrashed(trashedPath);
    if (!found) return std::nullopt;
    return TrashedIdentity{found->info.device, found->info.kind, found->info.size, found->birthTime,
                           found->deletionDate};
}

std::string SafeFileDeleter::putBackDestination(const std::string& trashedPath, const std::string& originalPath) {
    // The record names the real place the item left (links resolved when it was trashed): going back
    // there, with no link followed on the way, cannot be redirected by a folder swapped for a link.
    if (const auto found = Trash::inspectTrashed(trashedPath); found && found->recordPath &&
                                                              !found->recordPath->empty() &&
                                                              found->recordPath->front() == '/')
        return *found->recordPath;
    return originalPath;
}

std::optional<SafeFileDeleter::PutBackError> SafeFileDeleter::putBackProblem(
    const std::string& trashedPath, const std::string& originalPath, std::optional<uint64_t> fileNumber,
    const std::optional<TrashedIdentity>& identity) const {
    if (protection_.shouldProtect(originalPath)) return PutBackError::protectedLocation;

    const std::string trashed = PathText::standardize(trashedPath);
    const std::string resolvedTrashed = PathText::join(
        FileSystem::resolvingExistingAncestor(PathText::parent(trashed)), PathText::lastComponent(trashed));
    bool inPlace = isInsideTrash(trashed) && isInsideTrash(resolvedTrashed) && FileSystem::exists(trashed);
    if (inPlace && fileNumber) inPlace = Trash::fileNumber(trashed) == fileNumber;
    // A file number alone can be handed to a new file once the Trash was emptied: what the log
    // recorded about the item (device, type, size, birth time, the date of its Trash record) must
    // all still hold.
    if (inPlace && identity) {
        const auto now = TrashedIdentity::of(trashed);
        inPlace = now && now->device == identity->device && now->kind == identity->kind && now->size == identity->size &&
                  (!identity->birthTime || now->birthTime == identity->birthTime) &&
                  (!identity->deletionDate || now->deletionDate == identity->deletionDate);
    }
    if (!inPlace) return PutBackError::noLongerInTrash;

    const std::string destination = putBackDestination(trashed, originalPath);
    if (destination != originalPath && protection_.shouldProtect(destination)) return PutBackError::protectedLocation;
    if (FileSystem::exists(originalPath) || FileSystem::exists(destination)) return PutBackError::originalLocationOccupied;
    return std::nullopt;
}

bool SafeFileDeleter::canPutBack(const std::string& trashedPath, const std::string& originalPath,
                                 std::optional<uint64_t> fileNumber) const {
    return !putBackProblem(trashedPath, originalPath, fileNumber).has_value();
}

Expected<void> SafeFileDeleter::putBack(const std::string& trashedPath, const std::string& originalPath,
                                        std::optional<uint64_t> fileNumber, std::optional<Uuid> sessionID,
                                        const std::optional<TrashedIdentity>& identity) const {
    if (auto problem = putBackProblem(trashedPath, originalPath, fileNumber, identity)) return error(*problem);
    const auto before = FileSystem::status(trashedPath);
    if (!before) return error(PutBackError::noLongerInTrash);
    // The trashed item is judged again where it is taken from, relative to its opened Trash folder;
    // the destination where the item really lands, its folders reached without following links.
    const auto sameItem = [device = before->device, inode = before->inode, kind = before->kind](
                              const FileSystem::FileInfo& found) {
        return found.device == device && found.inode == inode && found.kind == kind
                   ? std::optional<Error>()
                   : std::optional<Error>(error(PutBackError::noLongerInTrash));
    };
    auto moved = Trash::moveBack(trashedPath, putBackDestination(trashedPath, originalPath), sameItem,
                                 [this](const std::string& realDestination) {
                                     return protection_.shouldProtect(realDestination)
                                                ? std::optional<Error>(error(PutBackError::protectedLocation))
                                                : std::nullopt;
                                 });
    if (!moved) return moved;

    OperationLog::Entry e;
    e.sessionID = sessionID;
    e.timestamp = std::chrono::system_clock::now();
    e.action = "putBack";
    e.path = originalPath;
    e.sizeBytes = 0;
    e.mode = OperationLog::Mode::trash;
    e.outcome = OperationLog::Outcome::success;
    e.dryRun = false;
    opLog_->append(std::move(e));
    return {};
}

}  // namespace vantrel

std::size_t std::hash<vantrel::SafeFileDeleter::Item>::operator()(
    const vantrel::SafeFileDeleter::Item& item) const noexcept {
    std::size_t h = std::hash<std::string>{}(item.id);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(item.url));
    mix(std::hash<int64_t>{}(item.sizeBytes));
    mix(static_cast<std::size_t>(item.category));
    mix(item.isProtected ? 1 : 0);
    return h;
}

std::size_t std::hash<vantrel::SafeFileDeleter::Failure>::operator()(
    const vantrel::SafeFileDeleter::Failure& failure) const noexcept {
    std::size_t h = std::hash<std::string>{}(failure.path);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(failure.reason));
    mix(failure.needsAdministrator ? 1 : 0);
    return h;
}

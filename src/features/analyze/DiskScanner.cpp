/*
 * Measures storage use on Linux: it lists a folder's children with their sizes, builds an overview
 * of the startup volume from a fixed set of roots plus used and free space, and finds the largest
 * files beneath a folder. A Token carries cancellation and throttled progress and row reports from
 * the measuring thread to whoever watches. A SizeCache keeps complete folder totals keyed by
 * normalised path, so a later listing can skip measuring again. scan measures each child folder
 * through subtreeSize, which fills the cache as each folder finishes, while volumeOverview
 * measures its roots concurrently. Rows come back largest first, with synthetic rows for hidden
 * items, unmeasured use and free space.
 */
#include "features/analyze/DiskScanner.hpp"

#include <algorithm>
#include <atomic>

#include "core/ConcurrentMap.hpp"
#include "core/FileSizing.hpp"
#include "core/PathProtection.hpp"
#include "core/PathText.hpp"
#include "core/ScanCoverage.hpp"
#include "platform/FileSystem.hpp"

namespace vantrel {

namespace {

// Every cache lookup, record and invalidation goes through this one form, so two spellings of the
// same path share one entry.
std::string cacheKey(const std::string& path) { return PathProtection::normalise(PathText::standardize(path)); }

// Cloud file-provider folders are never entered, so measuring never downloads anything. Linux has
// no such providers; a folder of that name is left out all the same.
bool isCloudStorageFolder(std::string_view standardized) {
    return standardized.ends_with("/Library/CloudStorage") || standardized.ends_with("/Library/Mobile Documents");
}

// A null token means the measure cannot be cancelled, so this gives false for it.
bool cancelled(const DiskScanner::Token* token) { return token != nullptr && token->isCancelled(); }

// Builds a row that stands for no single item (hidden items, unmeasured use, free space); fields
// not set here keep Entry's defaults.
DiskScanner::Entry syntheticRow(const char* id, const char* name, std::string url, int64_t bytes, int64_t count) {
    DiskScanner::Entry row;
    row.id = id;
    row.url = std::move(url);
    row.name = name;
    row.sizeBytes = bytes;
    row.childCount = count;
    return row;
}

// A stable sort keeps rows of equal size in the order they were produced, such as directory order
// for several empty files.
void sortLargestFirst(std::vector<DiskScanner::Entry>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const DiskScanner::Entry& a, const DiskScanner::Entry& b) { return a.sizeBytes > b.sizeBytes; });
}

// The size of a listed item that is not measured as a folder: its file sizing size, else its own
// allocated size.
int64_t itemSize(const FileSystem::FileInfo& info) {
    // A size from file sizing wins; only when it gives none do the status's allocated bytes count.
    if (auto size = FileSizing::fileSize(FileSizing::values(info))) return *size;
    return info.allocatedBytes;
}

}  // namespace

// ---- Token ----------------------------------------------------------------------------------

DiskScanner::Token::Token(Progress onProgress, Now now)
    : onProgress_(std::move(onProgress)), now_(now ? std::move(now) : Now([] { return Clock::now(); })) {}

void DiskScanner::Token::cancel() {
    // The lock lets one thread cancel while walking threads check the flag.
    std::lock_guard guard(lock_);
    cancelled_ = true;
}

bool DiskScanner::Token::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

// The first report always goes through, since lastReport_ starts empty; later reports within
// reportInterval of the last delivered one are dropped, not queued, and the callback runs outside
// the lock.
void DiskScanner::Token::report(const std::string& path) {
    if (!onProgress_) return;
    {
        std::lock_guard guard(lock_);
        const auto now = now_();
        if (lastReport_ && now - *lastReport_ < reportInterval) return;
        lastReport_ = now;
    }
    onProgress_(path);
}

// Until a handler is set, rowMeasured returns without queueing, so rows measured earlier are never
// delivered.
void DiskScanner::Token::onRows(Rows handler) {
    std::lock_guard guard(lock_);
    onRows_ = std::move(handler);
}

// Rows are not dropped like progress: each joins pendingRows_, and once reportInterval has passed
// since the last delivery the whole batch is swapped out and handed over. The handler is copied
// under the lock, so replacing it concurrently leaves the call in flight alone.
void DiskScanner::Token::rowMeasured(const Entry& row) {
    Rows handler;
    std::vector<Entry> batch;
    {
        std::lock_guard guard(lock_);
        if (!onRows_) return;
        pendingRows_.push_back(row);
        const auto now = now_();
        if (lastRows_ && now - *lastRows_ < reportInterval) return;
        lastRows_ = now;
        batch.swap(pendingRows_);
        handler = onRows_;
    }
    handler(std::move(batch));
}

// ---- Size cache -----------------------------------------------------------------------------

DiskScanner::SizeCache& DiskScanner::SizeCache::shared() {
    // A function-local static is built once on first use, and every caller shares its map.
    static SizeCache cache;
    return cache;
}

// Gives nullopt for a path never recorded, recorded below the minimum, or invalidated since.
std::optional<int64_t> DiskScanner::SizeCache::size(const std::string& path) const {
    const std::string key = cacheKey(path);
    std::lock_guard guard(lock_);
    const auto it = sizes_.find(key);
    if (it == sizes_.end()) return std::nullopt;
    return it->second;
}

void DiskScanner::SizeCache::record(const std::string& path, int64_t bytes) {
    // Totals under minimumCachedBytes are not kept, so small folders are measured every time.
    if (bytes < minimumCachedBytes) return;
    const std::string key = cacheKey(path);
    std::lock_guard guard(lock_);
    sizes_[key] = bytes;
}

// Drops the path, everything inside it and every ancestor, since each ancestor's total counted it:
// invalidating /a/b removes /a, /a/b and /a/b/c but keeps /a/bc.
void DiskScanner::SizeCache::invalidate(const std::string& path) {
    const std::string target = cacheKey(path);
    std::lock_guard guard(lock_);
    for (auto it = sizes_.begin(); it != sizes_.end();) {
        const std::string& key = it->first;
        // PathText::isSameOrInside compares whole components, so /a/Documents2 is neither below
        // nor above /a/Documents; every folder lies below "/".
        if (PathText::isSameOrInside(key, target) || PathText::isSameOrInside(target, key))
            it = sizes_.erase(it);
        else
            ++it;
    }
}

void DiskScanner::SizeCache::removeAll() {
    std::lock_guard guard(lock_);
    sizes_.clear();
}

// ---- Measures -------------------------------------------------------------------------------

std::pair<int64_t, bool> DiskScanner::subtreeSize(const std::string& url, Token* token, SizeCache* cache,
                                                   ScanCoverageRecorder* coverage) {
    // Returns bytes and whether they are complete; cancellation or a failed status gives {0,
    // false} with nothing measured.
    if (cancelled(token)) return {0, false};
    const std::string path = PathText::standardize(url);
    // A cloud folder counts zero bytes yet is complete, so it never marks its parent's measure
    // partial.
    if (isCloudStorageFolder(path)) return {0, true};
    auto status = FileSystem::status(path);
    if (!status) {
        if (coverage) coverage->failed(path, status.error());
        return {0, false};
    }
    // Anything that is not a directory counts its allocated bytes and is complete.
    if (!status->isDirectory()) return {status->allocatedBytes, true};

    if (token) token->report(path);
    FileSizing::FolderHooks hooks;
    hooks.coverage = coverage;
    if (token) hooks.visitedEntries = &token->itemCounter();
    // Cloud folders are skipped wherever they sit in the walk, not only at its top, and each
    // folder entered is offered as progress.
    hooks.shouldEnter = [token](std::string_view folder) {
        if (isCloudStorageFolder(folder)) return false;
        if (token) token->report(std::string(folder));
        return true;
    };
    // Each folder's measure starts and ends with a look at the token.
    hooks.shouldContinue = [token] { return !cancelled(token); };
    // Each complete subfolder total is cached as the walk finishes it, so later listings of those
    // subfolders read sizes instead of walking; nothing is recorded once cancelled.
    hooks.folderDone = [token, cache](const FileSystem::FolderTotal& folder) {
        if (folder.complete && cache && !cancelled(token)) cache->record(std::string(folder.path), folder.total);
    };
    const auto measured = FileSizing::measureFolder(path, hooks);
    if (!measured) {
        if (coverage) coverage->failed(path, measured.error());
        return {0, false};
    }
    // After cancellation the partial total still comes back, marked incomplete.
    if (cancelled(token)) return {measured->total, false};
    return {measured->total, measured->complete};
}

// Without token, cache or coverage the measure cannot be stopped, caches nothing, and a failure
// gives 0.
int64_t DiskScanner::directorySize(const std::string& url) { return subtreeSize(url, nullptr, nullptr, nullptr).first; }

int64_t DiskScanner::allocatedSize(const std::string& url) {
    // Linux reads every size of an item in one status query: when it fails there is nothing else
    // to ask.
    auto status = FileSystem::status(url);
    return status ? status->allocatedBytes : 0;
}

// A failed listing gives 0, the same as an empty folder; a name starting with '.' counts as
// hidden.
int64_t DiskScanner::countChildren(const std::string& url, bool includeHidden) {
    auto entries = FileSystem::listDirectory(url);
    if (!entries) return 0;
    if (includeHidden) return static_cast<int64_t>(entries->size());
    return std::count_if(entries->begin(), entries->end(),
                         [](const FileSystem::DirectoryEntry& e) { return e.name.front() != '.'; });
}

// ---- Listings -------------------------------------------------------------------------------

std::vector<DiskScanner::Entry> DiskScanner::scan(const std::string& folder, bool includeHidden, Token* token,
                                                  SizeCache* cache, ScanCoverageRecorder* coverage,
                                                  MountPoints mountPoints) {
    const std::string path = PathText::standardize(folder);
    auto children = FileSystem::listDirectory(path);
    if (!children) {
        if (coverage) coverage->failed(path, children.error());
        return {};
    }
    if (coverage) coverage->checked(path);

    std::vector<Entry> rows;
    int64_t hiddenBytes = 0;
    int64_t hiddenCount = 0;
    for (const auto& child : *children) {
        // Cancellation mid-listing discards rows already measured and returns empty, the same as a
        // failed listing.
        if (cancelled(token)) return {};
        const std::string childPath = PathText::join(path, child.name);
        auto status = FileSystem::status(childPath);
        if (!status) {
            if (coverage) coverage->failed(childPath, status.error());
            continue;
        }
        // Counts each child whose status was read, hidden ones included.
        if (token) token->itemCounter().fetch_add(1, std::memory_order_relaxed);
        Entry row;
        row.id = childPath;
        row.url = childPath;
        row.name = child.name;
        row.isSymbolicLink = status->isSymbolicLink();
        row.isMountPoint = status->isDirectory() && status->isMountRoot;
        if (row.isMountPoint && mountPoints == MountPoints::notEntered) {
            // Listed so that the user sees where another volume begins; nothing below it is this
            // volume's, so it counts nothing and cannot be opened.
            row.isDirectory = true;
        } else if (status->isDirectory()) {
            // A folder mounted from another volume is listed like any folder and measured on its
            // own volume; its walk does not go further into volumes mounted inside it.
            const auto cached = cache ? cache->size(childPath) : std::nullopt;
            // Only the size is kept: a partial measure shows its partial total, and the walk fills
            // the cache for this child's subfolders.
            row.sizeBytes = cached ? *cached : subtreeSize(childPath, token, cache, coverage).first;
            row.isDirectory = true;
        } else {
            row.sizeBytes = itemSize(*status);
        }
        // Hidden children are measured first so their bytes reach the hidden-items row, then left
        // out of the rows and of rowMeasured.
        if (!includeHidden && child.name.front() == '.') {
            hiddenBytes += row.sizeBytes;
            ++hiddenCount;
            continue;
        }
        const bool entered = !(row.isMountPoint && mountPoints == MountPoints::notEntered);
        // The child count always includes hidden items, whatever includeHidden says.
        if (row.isDirectory && entered) row.childCount = countChildren(childPath, true);
        row.isNavigable = row.isDirectory && entered;
        // Rows reach the token in walk order, before the final sort.
        if (token) token->rowMeasured(row);
        rows.push_back(std::move(row));
    }
    // Two hidden files of 4096 and 0 bytes give one row of 4096 bytes and count 2; hidden items
    // totalling 0 bytes give no row.
    if (hiddenBytes >= 1)
        rows.push_back(syntheticRow(hiddenItemsID, hiddenItemsName, PathText::join(path, hiddenItemsName), hiddenBytes,
                                    hiddenCount));
    sortLargestFirst(rows);
    return rows;
}

DiskScanner::OverviewSource DiskScanner::OverviewSource::startupVolume() {
    return OverviewSource{std::vector<std::string>(overviewRoots.begin(), overviewRoots.end()), &startupVolumeInfo};
}

std::vector<DiskScanner::Entry> DiskScanner::volumeOverview(Token* token, SizeCache* cache,
                                                            ScanCoverageRecorder* coverage) {
    return volumeOverview(token, cache, coverage, OverviewSource::startupVolume());
}

std::vector<DiskScanner::Entry> DiskScanner::volumeOverview(Token* token, SizeCache* cache,
                                                            ScanCoverageRecorder* coverage,
                                                            const OverviewSource& source) {
    // With no volume information the overview falls back to a listing of "/" that includes hidden
    // items.
    const auto volume = source.volumeInfo ? source.volumeInfo() : std::nullopt;
    if (!volume) return scan("/", true, token, cache, coverage);

    std::vector<std::string> roots;
    for (const std::string& root : source.roots) {
        auto status = FileSystem::status(root);
        if (!status) {
            // A root this system does not have is simply not part of the overview.
            if (coverage && status.error().posixNumber() != ENOENT) coverage->failed(root, status.error());
            continue;
        }
        if (!status->isDirectory()) continue;
        if (coverage) coverage->checked(root);
        roots.push_back(root);
    }
    // Roots are measured in parallel, sharing one token, cache and coverage; sizes[i] is read
    // against roots[i].
    const auto sizes = concurrentMap(roots, [&](const std::string& root) {
        return subtreeSize(root, token, cache, coverage).first;
    });
    // Cancellation during any root discards the whole overview.
    if (cancelled(token)) return {};

    std::vector<Entry> rows;
    int64_t measured = 0;
    for (size_t i = 0; i < roots.size(); ++i) {
        // Roots that measured 0 bytes or failed get no row.
        if (sizes[i] <= 0) continue;
        Entry row;
        row.id = roots[i];
        row.url = roots[i];
        row.name = PathText::lastComponent(roots[i]);
        row.sizeBytes = sizes[i];
        row.isDirectory = true;
        row.isNavigable = true;
        row.childCount = countChildren(roots[i], true);
        measured += sizes[i];
        rows.push_back(std::move(row));
    }
    sortLargestFirst(rows);
    // Total 500 GB with 200 GB free gives 300 GB used; with roots measuring 250 GB the unmeasured
    // row holds 50 GB, and roots measuring 320 GB give no such row.
    const int64_t used = std::max<int64_t>(volume->totalBytes - volume->freeBytes, 0);
    if (used > measured)
        rows.push_back(syntheticRow(systemAndUnmeasuredID, systemAndUnmeasuredName,
                                    PathText::join("/", systemAndUnmeasuredName), used - measured, 0));
    // Both synthetic rows are appended after the sort, so they stay last whatever their size.
    rows.push_back(syntheticRow(freeID, freeName, PathText::join("/", freeName), volume->freeBytes, 0));
    return rows;
}

std::optional<DiskScanner::VolumeInfo> DiskScanner::startupVolumeInfo() {
    auto volume = FileSystem::volumeOf("/");
    // A capacity of zero or less counts as no volume, which sends the overview to its "/" listing.
    if (!volume || volume->capacityBytes <= 0) return std::nullopt;
    VolumeInfo info;
    info.totalBytes = volume->capacityBytes;
    // Linux has no separate figure of space available for important use: the space an ordinary
    // user may still write is the free space.
    info.freeBytes = std::max<int64_t>(volume->availableBytes, 0);
    info.name = FileSystem::volumeLabel(*volume).value_or(defaultVolumeName);
    return info;
}

std::vector<DiskScanner::Entry> DiskScanner::largeFiles(const std::string& folder, int limit, Token* token) {
    // keep never exceeds limit: rows grow to twice that, are cut back, and floor rises to the
    // smallest kept size. With limit 3, the sixth candidate triggers a sort, three remain, and
    // files no larger than the third are skipped afterwards.
    if (limit < 1) return {};
    const size_t keep = static_cast<size_t>(limit);
    std::vector<Entry> rows;
    int64_t floor = 0;
    uint64_t counter = 0;
    bool stopped = false;
    const auto cut = [&] {
        sortLargestFirst(rows);
        if (rows.size() > keep) rows.resize(keep);
    };
    FileSystem::WalkOptions options;
    options.statSymbolicLinks = false;
    const auto walked = FileSystem::walkTree(
        PathText::standardize(folder), options,
        [&](const FileSystem::WalkEntry& entry) {
            // The token is looked at only every cancellationInterval entries, so its lock is taken
            // once per interval rather than per entry.
            if (++counter % FileSizing::cancellationInterval == 0 && cancelled(token)) {
                stopped = true;
                return FileSystem::WalkAction::stop;
            }
            // Stay on the folder's volume, as every other measure of the analyzer does.
            if (entry.isMountPoint) return FileSystem::WalkAction::skipDescendants;
            if (!entry.info) return FileSystem::WalkAction::proceed;
            const auto size = FileSizing::fileSize(FileSizing::values(*entry.info));
            if (!size || *size <= floor) return FileSystem::WalkAction::proceed;
            Entry row;
            row.id = std::string(entry.path);
            row.url = row.id;
            row.name = std::string(entry.name);
            row.sizeBytes = *size;
            rows.push_back(std::move(row));
            if (rows.size() >= 2 * keep) {
                cut();
                floor = rows.empty() ? 0 : rows.back().sizeBytes;
            }
            return FileSystem::WalkAction::proceed;
        },
        [](std::string_view, const Error&) { return true; });
    // A failed walk and a cancelled one both give an empty result.
    if (!walked || stopped) return {};
    cut();
    return rows;
}

}  // namespace vantrel

// Every field is mixed into the hash, so entries equal in all fields hash alike.
size_t std::hash<vantrel::DiskScanner::Entry>::operator()(const vantrel::DiskScanner::Entry& e) const noexcept {
    size_t h = std::hash<std::string>{}(e.id);
    const auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(e.url));
    mix(std::hash<std::string>{}(e.name));
    mix(std::hash<int64_t>{}(e.sizeBytes));
    mix(std::hash<bool>{}(e.isDirectory));
    mix(std::hash<int64_t>{}(e.childCount));
    mix(std::hash<bool>{}(e.isNavigable));
    mix(std::hash<bool>{}(e.isSymbolicLink));
    mix(std::hash<bool>{}(e.isMountPoint));
    return h;
}

// The name, total and free bytes are mixed in that order, the same way as for entries.
size_t std::hash<vantrel::DiskScanner::VolumeInfo>::operator()(const vantrel::DiskScanner::VolumeInfo& v) const noexcept {
    size_t h = std::hash<std::string>{}(v.name);
    h ^= std::hash<int64_t>{}(v.totalBytes) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<int64_t>{}(v.freeBytes) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

#include "features/duplicates/DuplicateFinder.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/AppDefaults.hpp"
#include "core/BlockFingerprint.hpp"
#include "core/ConcurrentMap.hpp"
#include "core/PathText.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Packages.hpp"
#include "platform/Paths.hpp"
#include "platform/ReadOnlyFile.hpp"
#include "platform/Sha256.hpp"
#include "platform/Sha256Lane.hpp"

namespace vantrel {

using FileEntry = DuplicateFinder::FileEntry;
using DuplicateGroup = DuplicateFinder::DuplicateGroup;

const std::array<const char*, 5> DuplicateFinder::defaultScanPaths = {"Downloads", "Documents", "Desktop", "Pictures",
                                                                      "Movies"};

// ---- Groups ---------------------------------------------------------------------------------

std::optional<FileEntry> DuplicateGroup::keeper() const {
    if (files.empty()) return std::nullopt;
    return files.front();
}

int64_t DuplicateGroup::reclaimableBytes() const {
    const int64_t others = std::max<int64_t>(0, static_cast<int64_t>(files.size()) - 1);
    if (others != 0 && sizeBytes > std::numeric_limits<int64_t>::max() / others)
        return std::numeric_limits<int64_t>::max();
    return sizeBytes * others;
}

DuplicateGroup DuplicateGroup::keeping(const std::string& fileID) const {
    const auto it = std::find_if(files.begin(), files.end(), [&](const FileEntry& f) { return f.id == fileID; });
    if (it == files.end() || it == files.begin()) return *this;
    DuplicateGroup moved = *this;
    auto target = moved.files.begin() + (it - files.begin());
    std::rotate(moved.files.begin(), target, target + 1);
    return moved;
}

std::optional<DuplicateGroup> DuplicateGroup::removing(const std::set<std::string>& fileIDs) const {
    DuplicateGroup rest;
    rest.id = id;
    rest.sizeBytes = sizeBytes;
    for (const FileEntry& f : files)
        if (!fileIDs.contains(f.id)) rest.files.push_back(f);
    if (rest.files.size() < 2) return std::nullopt;
    return rest;
}

// ---- Settings and folders -------------------------------------------------------------------

int64_t DuplicateFinder::largeFileThreshold() {
    const auto stored = AppDefaults::store()->integer(AppStorageKey::largeFileThresholdMB);
    const int64_t megabytes = stored && *stored > 0 ? *stored : defaultLargeFileThresholdMB;
    constexpr int64_t megabyte = 1'000'000;
    if (megabytes > std::numeric_limits<int64_t>::max() / megabyte) return std::numeric_limits<int64_t>::max();
    return megabytes * megabyte;
}

namespace {

// The document folders of a Linux desktop's home: the XDG user directories in the order of the
// default folders above (videos in place of movies), as `xdg-user-dir` reads them. A folder set to
// the home itself is how xdg-user-dirs marks one as disabled, and walking the whole home instead
// would be far from what was asked: it is left out.
std::vector<std::string> userDirectories(const std::string& home) {
    using Which = Paths::UserDirectory;
    static constexpr std::pair<Which, const char*> folders[] = {
        {Which::download, "XDG_DOWNLOAD_DIR"},   {Which::documents, "XDG_DOCUMENTS_DIR"},
        {Which::desktop, "XDG_DESKTOP_DIR"},     {Which::pictures, "XDG_PICTURES_DIR"},
        {Which::videos, "XDG_VIDEOS_DIR"},
    };
    static constexpr const char* fallbacks[] = {"Downloads", "Documents", "Desktop", "Pictures", "Videos"};
    const bool current = home == Paths::home();
    // Another home than the current user's: its own settings file, at the default place.
    std::optional<std::string> text;
    if (!current)
        if (auto read = readWholeFile(PathText::join(home, ".config/user-dirs.dirs"), 1u << 20)) text = *read;
    const std::string homeNormal = PathText::standardize(home);
    std::vector<std::string> paths;
    for (size_t i = 0; i < std::size(folders); ++i) {
        std::string path;
        if (current) {
            path = Paths::userDirectory(folders[i].first);
        } else {
            auto value = text ? Paths::parseUserDirsValue(*text, folders[i].second, home) : std::nullopt;
            path = value ? *value : PathText::join(home, fallbacks[i]);
        }
        path = PathText::standardize(path);
        if (path == homeNormal || path == "/") continue;
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
    return paths;
}

}  // namespace

std::vector<std::string> DuplicateFinder::scanPaths(const std::optional<std::string>& home) {
    const std::string base = home ? *home : Paths::home();
    std::vector<std::string> paths;
    // A home laid out as on macOS (it has a Library folder) keeps the macOS document folders.
    if (Paths::hasMacOSLayout(base))
        for (const char* name : defaultScanPaths) paths.push_back(PathText::join(base, name));
    else
        paths = userDirectories(base);
    if (home) return paths;
    const auto extra = AppDefaults::store()->stringList(AppStorageKey::fileScanFolders);
    for (const std::string& folder : extra.value_or(std::vector<std::string>{})) {
        // A relative entry would name a different folder for every working directory the program
        // is started from; only absolute folders are walked.
        if (folder.empty() || folder.front() != '/') continue;
        std::string path = folder;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
    }
    return paths;
}

// ---- The walk -------------------------------------------------------------------------------

namespace {

struct FileIdentity {
    uint64_t device;
    uint64_t inode;
    bool operator==(const FileIdentity&) const = default;
};
struct FileIdentityHash {
    size_t operator()(const FileIdentity& id) const noexcept {
        return std::hash<uint64_t>()(id.inode) ^ (std::hash<uint64_t>()(id.device) * 0x9E3779B97F4A7C15ULL);
    }
};

// A file whose content is not on this disk. Only the platform knows about cloud items and dataless
// files; on Linux neither exists and every file is local.
bool isCloudOnly(const FileSystem::FileInfo& info, int64_t size) {
    if (FileSystem::isCloudOnly(info)) return true;
    if (size < DuplicateFinder::minimumDuplicateSize) return false;
    return FileSystem::isDataless(info);
}

}  // namespace

DuplicateFinder::WalkReport DuplicateFinder::walkReport(const std::optional<std::string>& home,
                                                        ScanCoverageRecorder* coverage,
                                                        const WalkProgress& onProgress, std::stop_token stop) {
    ScanCoverageRecorder ownRecorder;
    ScanCoverageRecorder& recorder = coverage ? *coverage : ownRecorder;

    FileSystem::WalkOptions options;
    options.skipHidden = true;
    options.statSymbolicLinks = false;  // links are never listed, so their own status is not needed

    // One scan folder and what its walk found, kept apart until every folder is done so that the
    // folders' results join in the order of the scan paths whichever thread walked them.
    struct Found {
        FileEntry entry;
        FileIdentity identity;
    };
    struct Folder {
        std::string path;
        std::optional<Error> unreadable;
        bool reached = false;  // a walker took it before the walk was cancelled
        std::vector<Found> files;
        std::vector<std::pair<std::string, Error>> failures;  // in the order met
        int64_t cloudSkipped = 0;
        bool notEnumerated = false;
    };
    std::vector<Folder> folders;
    for (const std::string& path : scanPaths(home)) {
        Folder& folder = folders.emplace_back();
        folder.path = path;
        if (auto listing = FileSystem::listDirectory(path); !listing) folder.unreadable = listing.error();
    }

    // The scan folders are walked side by side, one per processor core, counting their entries into
    // one total. The walker whose entry makes the total a multiple of 256 looks at the cancellation
    // flag and, when the walk goes on, has the calling thread report the total and waits until it
    // has: progress callbacks come from the caller's thread. An entry numbered past a multiple waits
    // until that multiple's check and report are done, so a cancellation asked for in one is seen
    // before the walk goes further than the next 256 entries, as in a walk of one folder after the
    // other, however the walkers are scheduled.
    std::atomic<int64_t> visited{0};
    std::atomic<bool> cancelled{false};
    std::atomic<int64_t> checkedUpTo{0};  // the last multiple of 256 whose check and report are done
    std::atomic<size_t> nextFolder{0};
    std::mutex lock;
    std::condition_variable changed;
    size_t walkersLeft = 0;           // guarded by lock
    std::optional<int64_t> toReport;  // guarded by lock: a total waiting for the caller to report it

    const auto walkFolder = [&](Folder& folder) {
        const auto visit = [&](const FileSystem::WalkEntry& entry) {
            if (cancelled.load(std::memory_order_acquire)) return FileSystem::WalkAction::stop;
            const int64_t total = visited.fetch_add(1, std::memory_order_relaxed) + 1;
            const int64_t lastMultiple = (total - 1) / walkProgressInterval * walkProgressInterval;
            if (checkedUpTo.load(std::memory_order_acquire) < lastMultiple) {
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return checkedUpTo.load() >= lastMultiple || cancelled.load(); });
            }
            if (cancelled.load(std::memory_order_acquire)) return FileSystem::WalkAction::stop;
            if (total % walkProgressInterval == 0) {
                if (stop.stop_requested()) {
                    std::lock_guard guard(lock);
                    cancelled = true;
                    changed.notify_all();
                    return FileSystem::WalkAction::stop;
                }
                std::unique_lock guard(lock);
                if (onProgress) {
                    changed.wait(guard, [&] { return !toReport; });  // one report at a time
                    toReport = total;
                    changed.notify_all();
                    changed.wait(guard, [&] { return toReport != total; });
                }
                checkedUpTo = total;
                changed.notify_all();
                if (cancelled) return FileSystem::WalkAction::stop;
            }
            if (entry.kind == FileSystem::EntryKind::directory)
                return Packages::isPackageName(entry.name) ? FileSystem::WalkAction::skipDescendants
                                                           : FileSystem::WalkAction::proceed;
            const FileSystem::FileInfo* info = entry.info;
            if (info == nullptr || !info->isRegularFile() || info->size <= 0) return FileSystem::WalkAction::proceed;
            if (isCloudOnly(*info, info->size)) {
                ++folder.cloudSkipped;
                return FileSystem::WalkAction::proceed;
            }
            FileEntry found(std::string(entry.path), info->size, info->modified);
            found.device = info->device;
            found.fileNumber = info->inode;
            folder.files.push_back(Found{std::move(found), FileIdentity{info->device, info->inode}});
            return FileSystem::WalkAction::proceed;
        };
        const auto onError = [&](std::string_view path, const Error& error) {
            folder.failures.emplace_back(std::string(path), error);
            return true;
        };
        if (!FileSystem::walkTree(folder.path, options, visit, onError)) folder.notEnumerated = true;
    };
    const auto walker = [&] {
        for (;;) {
            const size_t i = nextFolder.fetch_add(1);
            if (i >= folders.size() || cancelled) break;
            folders[i].reached = true;
            if (!folders[i].unreadable) walkFolder(folders[i]);
        }
        std::lock_guard guard(lock);
        --walkersLeft;
        changed.notify_all();
    };

    const size_t threads = std::min(folders.size(), detail::activeProcessorCount());
    walkersLeft = threads;
    std::exception_ptr callbackFailure;
    {
        std::vector<std::jthread> helpers;
        for (size_t t = 0; t < threads; ++t) helpers.emplace_back(walker);
        std::unique_lock guard(lock);
        for (;;) {
            changed.wait(guard, [&] { return toReport.has_value() || walkersLeft == 0; });
            if (!toReport) break;
            const int64_t total = *toReport;
            guard.unlock();
            try {
                if (!callbackFailure) onProgress(total);
            } catch (...) {
                // Passed on once the walkers have stopped.
                callbackFailure = std::current_exception();
                cancelled = true;
            }
            guard.lock();
            toReport.reset();
            changed.notify_all();
        }
    }
    if (callbackFailure) std::rethrow_exception(callbackFailure);

    // The folders' results in scan-path order, as one walk after the other would give them.
    WalkReport report;
    std::unordered_set<FileIdentity, FileIdentityHash> seen;
    for (Folder& folder : folders) {
        if (!folder.reached) continue;  // cancelled before its turn
        if (folder.unreadable) {
            recorder.failed(folder.path, *folder.unreadable);
            continue;
        }
        recorder.checked(folder.path);
        for (const auto& [path, error] : folder.failures) recorder.failed(path, error);
        for (int64_t k = 0; k < folder.cloudSkipped; ++k) recorder.cloudSkipped();
        report.skippedCloudOnly += folder.cloudSkipped;
        // A hard link, or a folder reached twice through nested scan folders, is listed once.
        for (auto& found : folder.files)
            if (seen.insert(found.identity).second) report.files.push_back(std::move(found.entry));
        if (folder.notEnumerated)
            recorder.record(folder.path, ScanCoverage::Kind::unavailable, CoverageDetail::folderNotEnumerated);
    }
    report.coverage = recorder.snapshot();
    return report;
}

std::vector<FileEntry> DuplicateFinder::walk(const std::optional<std::string>& home, std::stop_token stop) {
    return walkReport(home, nullptr, {}, stop).files;
}

// ---- Hashes ---------------------------------------------------------------------------------

namespace {

// One buffer for the partial-hash blocks per thread, reused for every file it reads.
char* threadBuffer() {
    thread_local std::unique_ptr<char[]> buffer(new char[DuplicateFinder::partialBlockSize]);
    return buffer.get();
}

void reportFailure(ScanCoverageRecorder* coverage, const std::string& path, const Error& error) {
    if (coverage) coverage->failed(path, error);
}

void reportUnavailable(ScanCoverageRecorder* coverage, const std::string& path, const char* detail) {
    if (coverage) coverage->record(path, ScanCoverage::Kind::unavailable, detail);
}

}  // namespace

namespace {

// Reads the partial-hash blocks of a file — its first 65,536 bytes and, when it is longer, the
// 65,536 bytes that follow them or its last 65,536 — and hands each to `feed`. False, with the
// failure recorded, when a block cannot be read or is missing.
template <class Feed>
bool readPartialBlocks(const std::string& path, int64_t sizeBytes, ScanCoverageRecorder* coverage, Feed feed) {
    constexpr int64_t block = DuplicateFinder::partialBlockSize;
    auto file = ReadOnlyFile::open(path, ReadOnlyFile::Access::random);
    if (!file) {
        reportFailure(coverage, path, file.error());
        return false;
    }
    char* buffer = threadBuffer();
    auto first = file->read(buffer, block);
    if (!first) {
        reportFailure(coverage, path, first.error());
        return false;
    }
    if (*first == 0) {
        reportUnavailable(coverage, path, DuplicateFinder::fileChangedOrUnreadable);
        return false;
    }
    feed(buffer, *first);
    if (sizeBytes > block) {
        const int64_t offset = sizeBytes <= 2 * block ? block : sizeBytes - block;
        if (auto moved = file->seek(offset); !moved) {
            reportFailure(coverage, path, moved.error());
            return false;
        }
        auto second = file->read(buffer, block);
        if (!second) {
            reportFailure(coverage, path, second.error());
            return false;
        }
        if (*second == 0) {
            reportUnavailable(coverage, path, DuplicateFinder::fileChangedDuringComparison);
            return false;
        }
        feed(buffer, *second);
    }
    return true;
}

// What the duplicate search buckets files by: a fast fingerprint of the same two blocks the partial
// hash covers. Files with equal blocks always share a bucket; files with different blocks share one
// only by a one-in-2^64 chance, and then the full comparison, which reads every byte, tells them
// apart. The groups are those that bucketing by the partial hash gives, for a fraction of the work.
std::optional<uint64_t> partialFingerprint(const std::string& path, int64_t sizeBytes, ScanCoverageRecorder* coverage) {
    uint64_t key = static_cast<uint64_t>(sizeBytes);
    if (!readPartialBlocks(path, sizeBytes, coverage,
                           [&](const char* data, size_t size) { key = BlockFingerprint::of(data, size, key); }))
        return std::nullopt;
    return key;
}

}  // namespace

std::optional<std::string> DuplicateFinder::partialHash(const std::string& path, int64_t sizeBytes,
                                                        ScanCoverageRecorder* coverage) {
    Sha256 hasher;
    if (!readPartialBlocks(path, sizeBytes, coverage,
                           [&](const char* data, size_t size) { hasher.update(data, size); }))
        return std::nullopt;
    const auto digest = hasher.finish();
    if (!digest) return std::nullopt;
    return Sha256::hex(*digest);
}

// ---- Duplicate search -----------------------------------------------------------------------

namespace {

// Computes a result for every job i below `count` on the processor cores, handing out the largest
// jobs first (`weight`), while the calling thread takes the results in index order with result(i).
// Each worker thread runs `worker`, which takes jobs with take() and hands in their results with
// deliver(); the simple form computes work(i) for one job after the other. Workers get no new jobs
// once `stop` is requested.
template <class R>
class OrderedParallelWork {
public:
    using Worker = std::function<void(OrderedParallelWork&)>;

    OrderedParallelWork(size_t count, std::function<R(size_t)> work, const std::function<int64_t(size_t)>& weight,
                        std::stop_token stop)
        : OrderedParallelWork(
              count,
              [work = std::move(work)](OrderedParallelWork& jobs) {
                  while (const auto i = jobs.take()) jobs.deliver(*i, work(*i));
              },
              weight, stop) {}

    OrderedParallelWork(size_t count, Worker worker, const std::function<int64_t(size_t)>& weight,
                        std::stop_token stop)
        : worker_(std::move(worker)), stop_(stop), results_(count), ready_(count, 0), order_(count) {
        std::iota(order_.begin(), order_.end(), size_t{0});
        std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return weight(a) > weight(b); });
        const size_t workers = std::min(detail::activeProcessorCount(), count);
        for (size_t w = 0; w < workers; ++w) {
            try {
                threads_.emplace_back([this] { worker_(*this); });
            } catch (const std::system_error&) {
                break;
            }
        }
        if (threads_.empty() && count > 0) worker_(*this);  // no thread to be had: do it all here
    }

    ~OrderedParallelWork() {
        abandoned_.store(true);
        for (auto& t : threads_) t.join();
    }

    // The result of job i, waiting for it; none when `stop` was requested first.
    std::optional<R> result(size_t i) {
        std::unique_lock guard(lock_);
        done_.wait(guard, stop_, [&] { return ready_[i] != 0; });
        if (!ready_[i]) return std::nullopt;
        return std::move(results_[i]);
    }

    // For workers: the next job, or none when all are taken, `stop` was requested or the results
    // are no longer wanted.
    std::optional<size_t> take() {
        const size_t k = next_.fetch_add(1);
        if (k >= order_.size() || stop_.stop_requested() || abandoned_.load()) return std::nullopt;
        return order_[k];
    }

    void deliver(size_t i, R value) {
        {
            std::lock_guard guard(lock_);
            results_[i] = std::move(value);
            ready_[i] = 1;
        }
        done_.notify_all();
    }

private:
    Worker worker_;
    std::stop_token stop_;
    std::vector<R> results_;
    std::vector<char> ready_;
    std::vector<size_t> order_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> abandoned_{false};
    std::mutex lock_;
    std::condition_variable_any done_;
    std::vector<std::thread> threads_;
};

// The files of one bucket (equal size and partial blocks) compared in full, a step at a time so
// that a worker can advance two buckets side by side and hash both of their chunks together.
//
// In each round the first remaining file is the reference: it is hashed while up to
// `comparisonWindow` others are read alongside it and compared chunk by chunk. A file whose bytes
// all equal the reference has its content hash as well, and comparing costs far less than hashing;
// a file that differs is set aside and compared with the others that differed in the next round.
// Groups come out in the order of their first file.
class BucketComparison {
public:
    static constexpr size_t comparisonWindow = 32;  // files read alongside the reference at a time

    BucketComparison(const std::vector<FileEntry>& files, std::vector<size_t> bucket, ScanCoverageRecorder* coverage,
                     std::stop_token stop, char* referenceBuffer, char* otherBuffer)
        : files_(files),
          coverage_(coverage),
          stop_(stop),
          referenceBuffer_(referenceBuffer),
          otherBuffer_(otherBuffer),
          remaining_(std::move(bucket)) {}

    // Reads the next chunk of the reference and compares the files read alongside it. The bytes
    // returned must be fed to lane() before the next step; none come back when a comparison ended.
    std::span<const char> step() {
        if (finished_) return {};
        if (!hashed_ && !startPass()) return {};
        if (chunks_ > 0 && chunks_ % DuplicateFinder::fullHashCancellationChunks == 0 && stop_.stop_requested()) {
            cancel();
            return {};
        }
        auto n = hashed_->read(referenceBuffer_, DuplicateFinder::fullHashChunkSize);
        if (!n) {
            reportFailure(coverage_, files_[reference_].url, n.error());
            referenceUnreadable();
            return {};
        }
        for (size_t k = 0; k < live_.size();) {
            auto m = live_[k].file.read(otherBuffer_, DuplicateFinder::fullHashChunkSize);
            if (!m) {
                reportFailure(coverage_, files_[live_[k].index].url, m.error());
                live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(k));
            } else if (*m != *n || std::memcmp(referenceBuffer_, otherBuffer_, *n) != 0) {
                different_.push_back(live_[k].index);
                live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(k));
            } else {
                ++k;
            }
        }
        if (live_.empty()) {
            // Files that share size and both partial blocks yet differ in between: hashing the
            // rest of the reference would buy nothing.
            endPass();
            return {};
        }
        if (*n == 0) {
            const auto digest = lane_.finish();
            if (!digest) {
                referenceUnreadable();
                return {};
            }
            hash_ = Sha256::hex(*digest);
            for (const Live& l : live_) same_.push_back(l.index);
            endPass();
            return {};
        }
        ++chunks_;
        return {referenceBuffer_, *n};
    }

    bool finished() const { return finished_; }
    Sha256Lane& lane() { return lane_; }
    // The groups found; none when the search was cancelled.
    std::optional<std::vector<DuplicateGroup>> result() {
        if (cancelled_) return std::nullopt;
        return std::move(groups_);
    }

private:
    struct Live {
        size_t index;
        ReadOnlyFile file;
    };

    // Opens the next window of files to compare with the reference, starting a new round when the
    // last one is done; false when the bucket is finished or a pass could not start this step.
    bool startPass() {
        for (;;) {
            if (!inRound_) {
                if (remaining_.size() < 2) {
                    finished_ = true;
                    return false;
                }
                if (stop_.stop_requested()) {
                    cancel();
                    return false;
                }
                reference_ = remaining_.front();
                same_.clear();
                different_.clear();
                hash_.reset();
                referenceFailed_ = false;
                windowStart_ = 1;
                inRound_ = true;
            }
            if (windowStart_ >= remaining_.size()) {
                endRound();
                continue;
            }
            const size_t end = std::min(remaining_.size(), windowStart_ + comparisonWindow);
            const auto first = remaining_.begin() + static_cast<std::ptrdiff_t>(windowStart_);
            const auto last = remaining_.begin() + static_cast<std::ptrdiff_t>(end);
            windowStart_ = end;
            if (referenceFailed_) {
                different_.insert(different_.end(), first, last);
                continue;
            }
            auto hashed = ReadOnlyFile::open(files_[reference_].url, ReadOnlyFile::Access::sequential);
            if (!hashed) {
                reportFailure(coverage_, files_[reference_].url, hashed.error());
                different_.insert(different_.end(), first, last);
                referenceUnreadable();
                continue;
            }
            for (auto it = first; it != last; ++it) {
                auto file = ReadOnlyFile::open(files_[*it].url, ReadOnlyFile::Access::sequential);
                if (!file) {
                    reportFailure(coverage_, files_[*it].url, file.error());
                    continue;
                }
                live_.push_back(Live{*it, std::move(*file)});
            }
            hashed_.emplace(std::move(*hashed));
            lane_ = Sha256Lane();
            chunks_ = 0;
            return true;
        }
    }

    void endPass() {
        hashed_.reset();
        live_.clear();
    }

    // The reference could not be read to the end: it drops out, and the files that matched it so
    // far, with those still being compared, are compared again among themselves.
    void referenceUnreadable() {
        for (const Live& l : live_) different_.push_back(l.index);
        different_.insert(different_.end(), same_.begin(), same_.end());
        same_.clear();
        referenceFailed_ = true;
        endPass();
    }

    void endRound() {
        if (!referenceFailed_ && hash_ && !same_.empty()) {
            DuplicateGroup group;
            group.id = *hash_;
            group.sizeBytes = files_[reference_].sizeBytes;
            group.files.push_back(files_[reference_]);
            for (size_t i : same_) group.files.push_back(files_[i]);
            groups_.push_back(std::move(group));
        }
        // Keep the walk's order among the files still to compare.
        std::sort(different_.begin(), different_.end());
        remaining_ = std::move(different_);
        different_.clear();
        inRound_ = false;
    }

    void cancel() {
        endPass();
        cancelled_ = true;
        finished_ = true;
    }

    const std::vector<FileEntry>& files_;
    ScanCoverageRecorder* coverage_;
    std::stop_token stop_;
    char* referenceBuffer_;
    char* otherBuffer_;

    std::vector<size_t> remaining_;  // files still to compare, in walk order
    std::vector<DuplicateGroup> groups_;
    bool finished_ = false;
    bool cancelled_ = false;

    // The round: one reference against the remaining files, a window at a time.
    bool inRound_ = false;
    size_t reference_ = 0;
    size_t windowStart_ = 1;
    std::vector<size_t> same_;
    std::vector<size_t> different_;
    std::optional<std::string> hash_;
    bool referenceFailed_ = false;

    // The pass over one window.
    std::optional<ReadOnlyFile> hashed_;
    std::vector<Live> live_;
    Sha256Lane lane_;
    int64_t chunks_ = 0;
};

using ComparisonWork = OrderedParallelWork<std::optional<std::vector<DuplicateGroup>>>;

// A worker of the comparison: it keeps two buckets going at once and feeds both references'
// chunks to their lanes together, so that the two digests are computed interleaved. Where one
// chunk is longer (a file's last chunk is short), the rest of it waits to be paired with the
// other bucket's next chunk; only what cannot be paired is hashed alone.
void compareBuckets(ComparisonWork& jobs, const std::vector<FileEntry>& files,
                    const std::vector<std::vector<size_t>>& buckets, ScanCoverageRecorder* coverage,
                    std::stop_token stop) {
    constexpr size_t chunk = DuplicateFinder::fullHashChunkSize;
    const std::unique_ptr<char[]> buffers(new char[3 * chunk]);  // two references and the files compared
    std::array<std::optional<BucketComparison>, 2> slots;
    std::array<size_t, 2> jobOf{};
    std::array<std::span<const char>, 2> unhashed;  // read from each slot's reference, not yet hashed
    const auto refill = [&](size_t s) {
        slots[s].reset();
        if (const auto job = jobs.take()) {
            jobOf[s] = *job;
            slots[s].emplace(files, buckets[*job], coverage, stop, buffers.get() + s * chunk, buffers.get() + 2 * chunk);
        }
    };
    refill(0);
    refill(1);
    for (;;) {
        // Each slot steps until it has bytes to hash or there is no bucket left for it.
        for (size_t s = 0; s < 2; ++s) {
            while (slots[s] && unhashed[s].empty()) {
                unhashed[s] = slots[s]->step();
                if (slots[s]->finished()) {
                    jobs.deliver(jobOf[s], slots[s]->result());
                    refill(s);
                }
            }
        }
        if (!slots[0] && !slots[1]) return;
        const size_t together = std::min(unhashed[0].size(), unhashed[1].size()) / 64 * 64;
        if (together > 0) {
            Sha256Lane::updateBoth(slots[0]->lane(), unhashed[0].data(), together, slots[1]->lane(),
                                   unhashed[1].data(), together);
            for (auto& bytes : unhashed) bytes = bytes.subspan(together);
            continue;
        }
        // Fewer than one block to pair: the shorter input (or the only one) is hashed alone.
        const size_t s = unhashed[1].empty() || (!unhashed[0].empty() && unhashed[0].size() < unhashed[1].size()) ? 0 : 1;
        slots[s]->lane().update(unhashed[s].data(), unhashed[s].size());
        unhashed[s] = {};
    }
}

}  // namespace

std::vector<DuplicateGroup> DuplicateFinder::findDuplicates(const std::optional<std::string>& home,
                                                            const std::optional<std::vector<FileEntry>>& allFiles,
                                                            ScanCoverageRecorder* coverage,
                                                            const HashProgress& onProgress, std::stop_token stop) {
    const std::vector<FileEntry> walked = allFiles ? std::vector<FileEntry>{} : walk(home, stop);
    const std::vector<FileEntry>& files = allFiles ? *allFiles : walked;

    // Size buckets in the order their first file was found; buckets of one file are dropped.
    std::vector<std::vector<size_t>> sizeBuckets;
    {
        std::unordered_map<int64_t, size_t> bucketOfSize;
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i].sizeBytes < minimumDuplicateSize) continue;
            const auto [it, inserted] = bucketOfSize.try_emplace(files[i].sizeBytes, sizeBuckets.size());
            if (inserted) sizeBuckets.emplace_back();
            sizeBuckets[it->second].push_back(i);
        }
        std::erase_if(sizeBuckets, [](const auto& bucket) { return bucket.size() < 2; });
    }
    std::vector<size_t> candidates;
    for (const auto& bucket : sizeBuckets) candidates.insert(candidates.end(), bucket.begin(), bucket.end());
    const auto total = static_cast<int64_t>(candidates.size());
    if (candidates.empty()) return {};

    // Fingerprints of the partial-hash blocks, computed ahead on every core and taken in order here,
    // so that cancellation and progress are seen file by file exactly as if they were computed one
    // after the other.
    std::vector<std::vector<size_t>> partialBuckets;
    {
        OrderedParallelWork<std::optional<uint64_t>> partial(
            candidates.size(),
            [&](size_t k) {
                const FileEntry& f = files[candidates[k]];
                return partialFingerprint(f.url, f.sizeBytes, coverage);
            },
            [](size_t) { return int64_t{0}; }, stop);
        size_t k = 0;
        for (const auto& bucket : sizeBuckets) {
            std::unordered_map<uint64_t, size_t> bucketOfHash;
            for (size_t j = 0; j < bucket.size(); ++j, ++k) {
                if (stop.stop_requested()) return {};
                if (onProgress) onProgress(static_cast<int64_t>(k) + 1, total);
                auto hash = partial.result(k);
                if (!hash) return {};  // cancelled while waiting
                if (!*hash) continue;
                const auto [it, inserted] = bucketOfHash.try_emplace(**hash, partialBuckets.size());
                if (inserted) partialBuckets.emplace_back();
                partialBuckets[it->second].push_back(bucket[j]);
            }
        }
    }
    std::erase_if(partialBuckets, [](const auto& bucket) { return bucket.size() < 2; });

    // Files that still match are compared in full (see BucketComparison), on every core, the
    // largest buckets first.
    std::vector<DuplicateGroup> groups;
    {
        ComparisonWork work(
            partialBuckets.size(),
            [&](ComparisonWork& jobs) { compareBuckets(jobs, files, partialBuckets, coverage, stop); },
            [&](size_t b) {
                return files[partialBuckets[b].front()].sizeBytes * static_cast<int64_t>(partialBuckets[b].size());
            },
            stop);
        for (size_t b = 0; b < partialBuckets.size(); ++b) {
            auto found = work.result(b);
            if (!found || !*found || stop.stop_requested()) return {};
            for (auto& group : **found) groups.push_back(std::move(group));
        }
    }
    for (auto& group : groups) {
        // Newest first; a missing date counts as the earliest.
        std::stable_sort(group.files.begin(), group.files.end(), [](const FileEntry& a, const FileEntry& b) {
            return a.modified.value_or(TimePoint::min()) > b.modified.value_or(TimePoint::min());
        });
    }
    std::stable_sort(groups.begin(), groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
        return a.reclaimableBytes() > b.reclaimableBytes();
    });
    return groups;
}

// ---- Large files and plans ------------------------------------------------------------------

std::vector<FileEntry> DuplicateFinder::findLargeFiles(const std::optional<std::string>& home,
                                                       const std::optional<std::vector<FileEntry>>& allFiles,
                                                       std::optional<int64_t> threshold) {
    const int64_t minimum = threshold ? *threshold : largeFileThreshold();
    std::vector<FileEntry> large;
    for (const FileEntry& f : allFiles ? *allFiles : walk(home))
        if (f.sizeBytes >= minimum) large.push_back(f);
    std::stable_sort(large.begin(), large.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.sizeBytes > b.sizeBytes; });
    return large;
}

bool DuplicateFinder::isUnchanged(const FileEntry& entry) {
    const auto info = FileSystem::status(entry.url);
    if (!info || !info->isRegularFile() || info->size != entry.sizeBytes) return false;
    // Linux always reports a modification date, so "both absent" cannot occur here.
    const std::optional<TimePoint> now = info->modified;
    return now == entry.modified;
}

std::optional<DuplicateGroup> DuplicateFinder::stillValid(const DuplicateGroup& group) {
    if (group.files.empty() || !isUnchanged(group.files.front())) return std::nullopt;
    DuplicateGroup valid;
    valid.id = group.id;
    valid.sizeBytes = group.sizeBytes;
    valid.files.push_back(group.files.front());
    for (size_t i = 1; i < group.files.size(); ++i)
        if (isUnchanged(group.files[i])) valid.files.push_back(group.files[i]);
    if (valid.files.size() < 2) return std::nullopt;
    return valid;
}

namespace {

// The plan of `files` in which a path that no longer leads to the file its walk found (a folder on
// its way swapped for a link since) is not offered but counted missing: another file behind the
// same text is not the one listed.
SafeFileDeleter::Plan planOfFound(const std::vector<DuplicateFinder::FileEntry>& files, SafeFileDeleter::Category category,
                                  const SafeFileDeleter& deleter) {
    std::vector<std::string> urls;
    urls.reserve(files.size());
    std::unordered_map<std::string, const DuplicateFinder::FileEntry*> byURL;
    for (const auto& f : files) {
        urls.push_back(f.url);
        byURL.emplace(f.url, &f);
    }
    SafeFileDeleter::Plan plan = deleter.preview(urls, category, nullptr);
    std::vector<SafeFileDeleter::Item> kept, missing = plan.missingItems;
    for (auto& item : plan.items) {
        const auto found = byURL.find(item.url);
        const bool known = found != byURL.end() && found->second->fileNumber != 0;
        if (known && (!item.seen || item.seen->device != found->second->device ||
                      item.seen->fileNumber != found->second->fileNumber)) {
            missing.emplace_back(item.url, 0, category, false);
            continue;
        }
        kept.push_back(std::move(item));
    }
    return SafeFileDeleter::Plan(std::move(kept), std::move(plan.protectedItems), std::move(missing));
}

}  // namespace

SafeFileDeleter::Plan DuplicateFinder::duplicatePlan(const std::vector<DuplicateGroup>& groups,
                                                     const SafeFileDeleter& deleter) {
    std::vector<FileEntry> files;
    for (const DuplicateGroup& group : groups) {
        const auto valid = stillValid(group);
        if (!valid) continue;
        for (size_t i = 1; i < valid->files.size(); ++i) files.push_back(valid->files[i]);
    }
    return planOfFound(files, SafeFileDeleter::Category::duplicate, deleter);
}

SafeFileDeleter::Plan DuplicateFinder::largeFilePlan(const std::vector<FileEntry>& files,
                                                     const SafeFileDeleter& deleter) {
    return planOfFound(files, SafeFileDeleter::Category::largeFile, deleter);
}

}  // namespace vantrel

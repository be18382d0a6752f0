#include "features/duplicates/DuplicateFinder.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/AppDefaults.hpp"
#include "core/BlockFingerprint.hpp"
#include "core/ConcurrentMap.hpp"
#include "core/PathText.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Packages.hpp"
#include "platform/Paths.hpp"
#include "platform/ReadOnlyFile.hpp"
#include "platform/Sha256.hpp"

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

std::vector<std::string> DuplicateFinder::scanPaths(const std::optional<std::string>& home) {
    const std::string base = home ? *home : Paths::home();
    std::vector<std::string> paths;
    for (const char* name : defaultScanPaths) paths.push_back(PathText::join(base, name));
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
    // has: progress callbacks come from the caller's thread, and a cancellation asked for in one is
    // seen before the walk goes further than the next 256 entries, as in a walk of one folder after
    // the other.
    std::atomic<int64_t> visited{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> reporting{false};  // a walker waits for its total to be reported
    std::atomic<size_t> nextFolder{0};
    std::mutex lock;
    std::condition_variable changed;
    size_t walkersLeft = 0;           // guarded by lock
    std::optional<int64_t> toReport;  // guarded by lock: a total waiting for the caller to report it

    const auto walkFolder = [&](Folder& folder) {
        const auto visit = [&](const FileSystem::WalkEntry& entry) {
            if (reporting.load(std::memory_order_acquire)) {
                // Another walker's total is being reported: wait, so that whatever the callback
                // decides holds for the entries that follow it.
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return !reporting || cancelled; });
            }
            if (cancelled.load(std::memory_order_relaxed)) return FileSystem::WalkAction::stop;
            const int64_t total = visited.fetch_add(1, std::memory_order_relaxed) + 1;
            if (total % walkProgressInterval == 0) {
                if (stop.stop_requested()) {
                    std::lock_guard guard(lock);
                    cancelled = true;
                    changed.notify_all();
                    return FileSystem::WalkAction::stop;
                }
                if (onProgress) {
                    std::unique_lock guard(lock);
                    changed.wait(guard, [&] { return !toReport; });  // one report at a time
                    reporting = true;
                    toReport = total;
                    changed.notify_all();
                    changed.wait(guard, [&] { return toReport != total; });
                    reporting = false;
                    changed.notify_all();
                }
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
            folder.files.push_back(Found{FileEntry(std::string(entry.path), info->size, info->modified),
                                        FileIdentity{info->device, info->inode}});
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

// One read buffer per hashing thread, reused for every file it reads.
char* threadBuffer() {
    thread_local std::unique_ptr<char[]> buffer(new char[DuplicateFinder::fullHashChunkSize]);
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

std::optional<std::string> DuplicateFinder::fullHash(const std::string& path, ScanCoverageRecorder* coverage,
                                                     std::stop_token stop) {
    auto file = ReadOnlyFile::open(path, ReadOnlyFile::Access::sequential);
    if (!file) {
        reportFailure(coverage, path, file.error());
        return std::nullopt;
    }
    char* buffer = threadBuffer();
    Sha256 hasher;
    for (int64_t chunks = 1;; ++chunks) {
        auto n = file->read(buffer, fullHashChunkSize);
        if (!n) {
            reportFailure(coverage, path, n.error());
            return std::nullopt;
        }
        if (*n == 0) break;
        hasher.update(buffer, *n);
        if (chunks % fullHashCancellationChunks == 0 && stop.stop_requested()) return std::nullopt;
    }
    const auto digest = hasher.finish();
    if (!digest) return std::nullopt;
    return Sha256::hex(*digest);
}

// ---- Duplicate search -----------------------------------------------------------------------

namespace {

// Computes work(i) for every i below `count` on the processor cores, handing out the largest jobs
// first (`weight`), while the calling thread takes the results in index order with result(i).
// Workers stop taking new jobs once `stop` is requested.
template <class R>
class OrderedParallelWork {
public:
    OrderedParallelWork(size_t count, std::function<R(size_t)> work, const std::function<int64_t(size_t)>& weight,
                        std::stop_token stop)
        : work_(std::move(work)), stop_(stop), results_(count), ready_(count, 0), order_(count) {
        std::iota(order_.begin(), order_.end(), size_t{0});
        std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return weight(a) > weight(b); });
        const size_t workers = std::min(detail::activeProcessorCount(), count);
        for (size_t w = 0; w < workers; ++w) {
            try {
                threads_.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                break;
            }
        }
        if (threads_.empty() && count > 0) run();  // no thread to be had: do it all here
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

private:
    void run() {
        for (;;) {
            const size_t k = next_.fetch_add(1);
            if (k >= order_.size() || stop_.stop_requested() || abandoned_.load()) return;
            const size_t i = order_[k];
            R value = work_(i);
            {
                std::lock_guard guard(lock_);
                results_[i] = std::move(value);
                ready_[i] = 1;
            }
            done_.notify_all();
        }
    }

    std::function<R(size_t)> work_;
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


// Files of one bucket (equal size and partial hash) compared in full. Returns the groups of equal
// content in the order of their first file, or none when `stop` was requested.
constexpr size_t comparisonWindow = 32;  // files read alongside one hashed file at a time

struct Pass {
    std::optional<std::string> hash;  // of the hashed file, when it was read to the end
    std::vector<size_t> same;         // read to the end with the same bytes
    std::vector<size_t> different;    // differ somewhere, or were left unfinished
    bool cancelled = false;
    // Every other file differed or failed before the end: the rest of the hashed file was not read,
    // since no group can come of this pass.
    bool nothingLeft = false;
};

Pass comparePass(const std::vector<FileEntry>& files, size_t reference, const std::vector<size_t>& others,
                 ScanCoverageRecorder* coverage, std::stop_token stop) {
    Pass pass;
    auto hashed = ReadOnlyFile::open(files[reference].url, ReadOnlyFile::Access::sequential);
    if (!hashed) {
        reportFailure(coverage, files[reference].url, hashed.error());
        pass.different = others;
        return pass;
    }
    struct Live {
        size_t index;
        ReadOnlyFile file;
    };
    std::vector<Live> live;
    for (size_t i : others) {
        auto file = ReadOnlyFile::open(files[i].url, ReadOnlyFile::Access::sequential);
        if (!file) {
            reportFailure(coverage, files[i].url, file.error());
            continue;
        }
        live.push_back(Live{i, std::move(*file)});
    }
    char* buffer = threadBuffer();
    thread_local std::unique_ptr<char[]> otherBuffer(new char[DuplicateFinder::fullHashChunkSize]);
    Sha256 hasher;
    for (int64_t chunks = 1;; ++chunks) {
        auto n = hashed->read(buffer, DuplicateFinder::fullHashChunkSize);
        if (!n) {
            reportFailure(coverage, files[reference].url, n.error());
            for (const Live& l : live) pass.different.push_back(l.index);
            return pass;
        }
        for (size_t k = 0; k < live.size();) {
            auto m = live[k].file.read(otherBuffer.get(), DuplicateFinder::fullHashChunkSize);
            if (!m) {
                reportFailure(coverage, files[live[k].index].url, m.error());
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
            } else if (*m != *n || std::memcmp(buffer, otherBuffer.get(), *n) != 0) {
                pass.different.push_back(live[k].index);
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
            } else {
                ++k;
            }
        }
        if (live.empty()) {
            // Files that share size and both partial blocks yet differ in between: hashing the
            // rest of this one would buy nothing.
            pass.nothingLeft = true;
            return pass;
        }
        if (*n == 0) break;
        hasher.update(buffer, *n);
        if (chunks % DuplicateFinder::fullHashCancellationChunks == 0 && stop.stop_requested()) {
            pass.cancelled = true;
            return pass;
        }
    }
    const auto digest = hasher.finish();
    if (!digest) {
        for (const Live& l : live) pass.different.push_back(l.index);
        return pass;
    }
    pass.hash = Sha256::hex(*digest);
    for (const Live& l : live) pass.same.push_back(l.index);
    return pass;
}

std::optional<std::vector<DuplicateGroup>> compareBucket(const std::vector<FileEntry>& files,
                                                         const std::vector<size_t>& bucket,
                                                         ScanCoverageRecorder* coverage, std::stop_token stop) {
    std::vector<DuplicateGroup> groups;
    std::vector<size_t> remaining = bucket;
    while (remaining.size() >= 2) {
        if (stop.stop_requested()) return std::nullopt;
        const size_t reference = remaining.front();
        std::vector<size_t> same, different;
        std::optional<std::string> hash;
        bool referenceFailed = false;
        for (size_t start = 1; start < remaining.size(); start += comparisonWindow) {
            const size_t end = std::min(remaining.size(), start + comparisonWindow);
            const std::vector<size_t> window(remaining.begin() + static_cast<std::ptrdiff_t>(start),
                                             remaining.begin() + static_cast<std::ptrdiff_t>(end));
            if (referenceFailed) {
                different.insert(different.end(), window.begin(), window.end());
                continue;
            }
            Pass pass = comparePass(files, reference, window, coverage, stop);
            if (pass.cancelled) return std::nullopt;
            different.insert(different.end(), pass.different.begin(), pass.different.end());
            if (pass.nothingLeft) continue;
            if (!pass.hash) {
                // The hashed file could not be read to the end: it drops out, and the files that
                // matched it so far are compared again among themselves.
                referenceFailed = true;
                different.insert(different.end(), same.begin(), same.end());
                same.clear();
                continue;
            }
            hash = pass.hash;
            same.insert(same.end(), pass.same.begin(), pass.same.end());
        }
        if (!referenceFailed && hash && !same.empty()) {
            DuplicateGroup group;
            group.id = *hash;
            group.sizeBytes = files[reference].sizeBytes;
            group.files.push_back(files[reference]);
            for (size_t i : same) group.files.push_back(files[i]);
            groups.push_back(std::move(group));
        }
        // Keep the walk's order among the files still to compare.
        std::sort(different.begin(), different.end());
        remaining = std::move(different);
    }
    return groups;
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

    // Files that still match are compared in full: one file of each bucket is hashed while every
    // other is read alongside it and compared chunk by chunk. A file whose bytes all equal the hashed
    // one has its content hash as well, and comparing costs far less than hashing; a file that
    // differs is set aside and compared with the others that differed, in a further round.
    // Buckets run on every core, the largest first.
    std::vector<DuplicateGroup> groups;
    {
        OrderedParallelWork<std::optional<std::vector<DuplicateGroup>>> work(
            partialBuckets.size(),
            [&](size_t b) { return compareBucket(files, partialBuckets[b], coverage, stop); },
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

SafeFileDeleter::Plan DuplicateFinder::duplicatePlan(const std::vector<DuplicateGroup>& groups,
                                                     const SafeFileDeleter& deleter) {
    std::vector<std::string> urls;
    for (const DuplicateGroup& group : groups) {
        const auto valid = stillValid(group);
        if (!valid) continue;
        for (size_t i = 1; i < valid->files.size(); ++i) urls.push_back(valid->files[i].url);
    }
    return deleter.preview(urls, SafeFileDeleter::Category::duplicate, nullptr);
}

SafeFileDeleter::Plan DuplicateFinder::largeFilePlan(const std::vector<FileEntry>& files,
                                                     const SafeFileDeleter& deleter) {
    std::vector<std::string> urls;
    urls.reserve(files.size());
    for (const FileEntry& f : files) urls.push_back(f.url);
    return deleter.preview(urls, SafeFileDeleter::Category::largeFile, nullptr);
}

}  // namespace vantrel

#pragma once
// Duplicates and large files among the user's documents. One walk of the document folders lists
// every visible regular file (package contents left out, hard links once); duplicate search and the
// large-file list both work from that list. Content is read only where sizes agree: a partial hash
// of at most two 64 KiB blocks, then a full SHA-256 of what still matches. Nothing is removed here;
// the plans go through the safe file deleter after a check that the files are as they were found.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/SafeFileDeleter.hpp"
#include "core/ScanCoverage.hpp"

namespace vantrel {

struct DuplicateFinder {
    using TimePoint = std::chrono::system_clock::time_point;

    // One regular file found by the walk.
    struct FileEntry {
        std::string id;   // the file's path
        std::string url;  // the file
        int64_t sizeBytes = 0;  // logical length, always > 0
        std::optional<TimePoint> modified;  // content modification at walk time
        // The file the walk found there (device and file number; 0 for an entry made by hand): a
        // plan offers the path only while it still leads to that file, so a folder on its way
        // swapped for a link after the walk cannot put another file in its place. Not part of the
        // entry's value.
        uint64_t device = 0;
        uint64_t fileNumber = 0;

        FileEntry() = default;
        FileEntry(std::string url, int64_t sizeBytes, std::optional<TimePoint> modified)
            : id(url), url(std::move(url)), sizeBytes(sizeBytes), modified(modified) {}
        bool operator==(const FileEntry& other) const {
            return id == other.id && url == other.url && sizeBytes == other.sizeBytes && modified == other.modified;
        }
    };

    // Files with identical content; the first one is kept.
    struct DuplicateGroup {
        std::string id;  // lowercase hexadecimal SHA-256 of the content
        std::vector<FileEntry> files;
        int64_t sizeBytes = 0;  // of each file

        std::optional<FileEntry> keeper() const;
        int64_t reclaimableBytes() const;
        // The group with the file `fileID` first; unchanged when it is first already or absent.
        DuplicateGroup keeping(const std::string& fileID) const;
        // The group without the files in `fileIDs`; none when fewer than two remain.
        std::optional<DuplicateGroup> removing(const std::set<std::string>& fileIDs) const;
        bool operator==(const DuplicateGroup&) const = default;
    };

    struct WalkReport {
        std::vector<FileEntry> files;
        int64_t skippedCloudOnly = 0;
        ScanCoverage coverage;
    };

    // Visited-entry count during the walk.
    using WalkProgress = std::function<void(int64_t visited)>;
    // (files hashed so far, files to hash) during duplicate search; called on the calling thread.
    using HashProgress = std::function<void(int64_t done, int64_t total)>;

    // Below the home folder, in this order.
    static const std::array<const char*, 5> defaultScanPaths;
    static constexpr int64_t defaultLargeFileThresholdMB = 100;
    static constexpr int64_t minimumDuplicateSize = 1'000'000;
    static constexpr int64_t partialBlockSize = 65'536;
    static constexpr int64_t fullHashChunkSize = 1'048'576;
    static constexpr int64_t walkProgressInterval = 256;
    static constexpr int64_t fullHashCancellationChunks = 64;

    static constexpr const char* fileChangedOrUnreadable = "The file changed or could not be read completely.";
    static constexpr const char* fileChangedDuringComparison = "The file changed during comparison.";

    // The large-file threshold in bytes: the stored number of decimal megabytes (100 when it is
    // missing, zero or negative) times 1,000,000.
    static int64_t largeFileThreshold();

    // The folders to walk. Without a home folder: the current user's, followed by the folders of the
    // fileScanFolders setting that are not in the list yet. A home with a Library folder (the macOS
    // layout) walks defaultScanPaths; any other home walks its XDG user directories DOWNLOAD,
    // DOCUMENTS, DESKTOP, PICTURES and VIDEOS (user-dirs.dirs, each its default when unset), leaving
    // out one that is set to the home itself (disabled).
    static std::vector<std::string> scanPaths(const std::optional<std::string>& home = std::nullopt);

    // Walks every scan folder once. Stops with what it has when `stop` is requested (tested every
    // 256 entries, before the progress call).
    static WalkReport walkReport(const std::optional<std::string>& home = std::nullopt,
                                 ScanCoverageRecorder* coverage = nullptr, const WalkProgress& onProgress = {},
                                 std::stop_token stop = {});
    static std::vector<FileEntry> walk(const std::optional<std::string>& home = std::nullopt,
                                       std::stop_token stop = {});

    // Groups of identical files, largest reclaimable first, each group newest file first. Files are
    // hashed on every core; progress still counts the files one by one, in order, on this thread.
    // Returns nothing when `stop` is requested before the work is done.
    static std::vector<DuplicateGroup> findDuplicates(const std::optional<std::string>& home = std::nullopt,
                                                      const std::optional<std::vector<FileEntry>>& allFiles = std::nullopt,
                                                      ScanCoverageRecorder* coverage = nullptr,
                                                      const HashProgress& onProgress = {}, std::stop_token stop = {});

    // Files of at least `threshold` bytes (largeFileThreshold() when absent), largest first.
    static std::vector<FileEntry> findLargeFiles(const std::optional<std::string>& home = std::nullopt,
                                                 const std::optional<std::vector<FileEntry>>& allFiles = std::nullopt,
                                                 std::optional<int64_t> threshold = std::nullopt);

    // Every file but the keeper of each group still valid, as a plan of duplicates.
    static SafeFileDeleter::Plan duplicatePlan(const std::vector<DuplicateGroup>& groups,
                                               const SafeFileDeleter& deleter);
    static SafeFileDeleter::Plan largeFilePlan(const std::vector<FileEntry>& files, const SafeFileDeleter& deleter);

    // The group with only the files unchanged since the walk; none when the keeper changed or no
    // other file is left.
    static std::optional<DuplicateGroup> stillValid(const DuplicateGroup& group);

    // The SHA-256 of at most two 64 KiB blocks: the first, and the last (or the second for files of
    // at most 128 KiB). `sizeBytes` is the size the walk saw. None when the file cannot be read.
    static std::optional<std::string> partialHash(const std::string& path, int64_t sizeBytes,
                                                  ScanCoverageRecorder* coverage);
    // Whether the file still has the size, kind and modification date recorded by the walk.
    static bool isUnchanged(const FileEntry& entry);
};

}  // namespace vantrel

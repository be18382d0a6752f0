#pragma once
// The measuring half of the storage analyzer: the direct children of a folder, each child folder by
// the size of its whole subtree; an overview of the startup volume; the largest files under a
// folder. Sizes are allocated bytes as file sizing counts them. Folder sizes from 8,000,000 bytes up
// are kept in a process-wide cache so that opening a subfolder lists its children at once. Nothing
// here fails: unreadable places go to the scan's coverage record and are left out.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

class ScanCoverageRecorder;

struct DiskScanner {
    // One row of a listing.
    struct Entry {
        std::string id;  // the item's path, or one of the synthetic identifiers below
        std::string url;
        std::string name;
        int64_t sizeBytes = 0;
        bool isDirectory = false;  // a real folder, never a link to one
        int64_t childCount = 0;    // direct children of a folder; hidden items for the hidden row
        bool isNavigable = false;  // the interface may open the row as a folder
        bool isSymbolicLink = false;  // the item is a link, listed with its own size
        bool isMountPoint = false;    // a folder where another file system is mounted

        bool operator==(const Entry&) const = default;
    };

    static constexpr const char* hiddenItemsID = "synthetic://Hidden Items";
    static constexpr const char* hiddenItemsName = "Hidden Items";
    static constexpr const char* systemAndUnmeasuredID = "synthetic://System & unmeasured";
    static constexpr const char* systemAndUnmeasuredName = "System & unmeasured";
    static constexpr const char* freeID = "synthetic://Free";
    static constexpr const char* freeName = "Free";

    struct VolumeInfo {
        std::string name;
        int64_t totalBytes = 0;
        int64_t freeBytes = 0;
        bool operator==(const VolumeInfo&) const = default;
    };

    // Cancellation and progress of one measurement, shared between its owner and the walk.
    // Progress reports are throttled to one per 0.2 seconds; the callback is never called with the
    // lock held, so it may cancel the token or do anything else.
    class Token {
    public:
        using Progress = std::function<void(const std::string& path)>;
        // Rows of a listing as they are measured, for an interface that shows the listing filling in.
        using Rows = std::function<void(std::vector<Entry> rows)>;
        using Clock = std::chrono::steady_clock;
        using Now = std::function<Clock::time_point()>;
        static constexpr std::chrono::milliseconds reportInterval{200};

        explicit Token(Progress onProgress = {}, Now now = {});
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;

        void cancel();
        bool isCancelled() const;
        void report(const std::string& path);

        // Items met so far by the walks that carry this token (every entry of every folder walked),
        // for a progress line; read from any thread.
        int64_t itemsCounted() const { return counted_.load(std::memory_order_relaxed); }
        std::atomic<int64_t>& itemCounter() { return counted_; }

        // Set before the walk starts. Measured rows are handed over in batches, at most one per
        // 0.2 seconds like progress reports (a listing of many small files would otherwise call
        // back once per file); the handler is never called with the lock held.
        void onRows(Rows handler);
        void rowMeasured(const Entry& row);

    private:
        mutable std::mutex lock_;
        bool cancelled_ = false;
        std::optional<Clock::time_point> lastReport_;  // none: the distant past
        std::optional<Clock::time_point> lastRows_;
        std::vector<Entry> pendingRows_;
        Progress onProgress_;
        Rows onRows_;
        Now now_;
        std::atomic<int64_t> counted_{0};
    };

    // Complete measures of folders, by normalised path. Thread-safe.
    class SizeCache {
    public:
        // Folders below this are measured again each time: cheaper than keeping track of them.
        static constexpr int64_t minimumCachedBytes = 8'000'000;

        static SizeCache& shared();

        std::optional<int64_t> size(const std::string& path) const;
        void record(const std::string& path, int64_t bytes);
        // Forgets the folder, everything below it and everything above it (those sizes include it).
        void invalidate(const std::string& path);
        void removeAll();

    private:
        mutable std::mutex lock_;
        std::map<std::string, int64_t> sizes_;
    };

    static constexpr std::array<const char*, 5> overviewRoots{"/Applications", "/Users", "/Library", "/opt",
                                                               "/usr/local"};
    static constexpr const char* defaultVolumeName = "Macintosh HD";

    // What a listing does with a child folder where another file system is mounted: measure it on
    // its own volume (the analyzer's listing), or list it with nothing counted and not navigable,
    // so that a listing stays on the folder's volume (an interactive browser opened on "/" would
    // otherwise walk /proc and every disk mounted below).
    enum class MountPoints { measured, notEntered };

    // The direct children of `folder`, largest first. Hidden children are folded into one
    // "Hidden Items" row unless `includeHidden`. Empty when the folder cannot be listed or the token
    // is cancelled.
    static std::vector<Entry> scan(const std::string& folder, bool includeHidden, Token* token = nullptr,
                                   SizeCache* cache = nullptr, ScanCoverageRecorder* coverage = nullptr,
                                   MountPoints mountPoints = MountPoints::measured);

    // Where the overview comes from: the roots to measure and the startup volume's figures.
    struct OverviewSource {
        std::vector<std::string> roots;
        std::function<std::optional<VolumeInfo>()> volumeInfo;
        static OverviewSource startupVolume();  // overviewRoots and startupVolumeInfo
    };
    // The overview roots by size, then what the volume uses beyond them, then its free space.
    static std::vector<Entry> volumeOverview(Token* token = nullptr, SizeCache* cache = nullptr,
                                             ScanCoverageRecorder* coverage = nullptr);
    static std::vector<Entry> volumeOverview(Token* token, SizeCache* cache, ScanCoverageRecorder* coverage,
                                             const OverviewSource& source);

    static std::optional<VolumeInfo> startupVolumeInfo();

    // At most `limit` regular files below `folder`, largest first.
    static std::vector<Entry> largeFiles(const std::string& folder, int limit, Token* token = nullptr);

    // The subtree measure without token, cache or coverage.
    static int64_t directorySize(const std::string& url);
    // The item's own allocated size (a link's own, never its target's); 0 when it cannot be read.
    static int64_t allocatedSize(const std::string& url);
    // Direct children; names starting with "." only when asked for; 0 when it cannot be listed.
    static int64_t countChildren(const std::string& url, bool includeHidden);

    // The bytes below `url` and whether that measure is complete (nothing unreadable, not
    // cancelled). Complete measures of every folder walked are recorded in `cache`.
    static std::pair<int64_t, bool> subtreeSize(const std::string& url, Token* token, SizeCache* cache,
                                                ScanCoverageRecorder* coverage);
};

}  // namespace vantrel

template <>
struct std::hash<vantrel::DiskScanner::Entry> {
    size_t operator()(const vantrel::DiskScanner::Entry& e) const noexcept;
};
template <>
struct std::hash<vantrel::DiskScanner::VolumeInfo> {
    size_t operator()(const vantrel::DiskScanner::VolumeInfo& v) const noexcept;
};

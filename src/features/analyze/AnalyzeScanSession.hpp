#pragma once
// The storage analyzer's one observable session: the listing shown, one measurement at a time in
// the background under the work coordinator, every listing it produced kept for quick return, and
// the volume overview prepared ahead of need once a day. Belongs to the main queue: every member is
// called there and every property notifies its observers there; measurements run on worker threads
// and hand their results back through the queue.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/MainQueue.hpp"
#include "core/Observable.hpp"
#include "core/ScanCoverage.hpp"
#include "core/WorkCoordinator.hpp"
#include "features/analyze/DiskScanner.hpp"
#include "platform/PreferenceStore.hpp"

namespace vantrel {

class AnalyzeScanSession {
public:
    using Entry = DiskScanner::Entry;
    using Date = std::chrono::system_clock::time_point;

    static constexpr const char* showHiddenKey = "analyze.showHidden";
    static constexpr const char* overviewKey = "__overview__";
    static constexpr const char* folderTitle = "Measuring storage";
    static constexpr const char* preloadTitle = "Preparing storage overview";

    // The measures the session runs; the disk scanner's own unless a test gives others.
    struct Scanner {
        std::function<std::vector<Entry>(const std::string& folder, bool includeHidden, DiskScanner::Token*,
                                         DiskScanner::SizeCache*, ScanCoverageRecorder*)>
            scan;
        std::function<std::vector<Entry>(DiskScanner::Token*, DiskScanner::SizeCache*, ScanCoverageRecorder*)>
            volumeOverview;
        std::function<std::optional<DiskScanner::VolumeInfo>()> volumeInfo;
        static Scanner disk();
    };

    struct Environment {
        MainQueue* queue = nullptr;               // default: the process's main queue
        WorkCoordinator* coordinator = nullptr;   // default: the shared coordinator
        DiskScanner::SizeCache* cache = nullptr;  // default: the shared size cache
        // Looked up on every use; default: the application's preference store.
        std::function<std::shared_ptr<PreferenceStore>()> preferences;
        Scanner scanner;                          // missing members: the disk scanner's
        std::function<Date()> now;                // default: the system clock
        // Midnight at the start of the day holding the given time; default: the local calendar.
        std::function<Date(Date)> startOfDay;
    };

    AnalyzeScanSession();
    explicit AnalyzeScanSession(Environment environment);
    ~AnalyzeScanSession();
    AnalyzeScanSession(const AnalyzeScanSession&) = delete;
    AnalyzeScanSession& operator=(const AnalyzeScanSession&) = delete;

    static AnalyzeScanSession& shared();

    // Observable state.
    const Observable<ScanCoverage>& coverage() const { return coverage_; }
    const Observable<std::vector<Entry>>& entries() const { return entries_; }
    const Observable<std::optional<std::string>>& currentDir() const { return currentDir_; }
    const Observable<bool>& isScanning() const { return isScanning_; }
    const Observable<std::optional<std::string>>& progressPath() const { return progressPath_; }
    const Observable<std::optional<Date>>& lastScanAt() const { return lastScanAt_; }
    const Observable<bool>& isOverview() const { return isOverview_; }
    const Observable<std::string>& volumeName() const { return volumeName_; }
    const Observable<bool>& showHidden() const { return showHidden_; }
    // Rows of the folder being measured, in the order the walk finished them, so that an interface
    // can show the listing filling in; empty when nothing is being measured. The finished listing
    // replaces them in `entries`.
    const Observable<std::vector<Entry>>& measuredSoFar() const { return measuredSoFar_; }
    // Storing a different value remembers it in the preferences and, outside the overview, lists
    // the current folder again with the other setting (from the cache when it was listed so before).
    void setShowHidden(bool show);

    bool hasResults() const { return !entries_.get().empty(); }
    bool canNavigateUp() const { return !isOverview_.get() && currentDir_.get().has_value(); }

    // Listings kept per cache key: a folder's path followed by "|hidden=true" or "|hidden=false",
    // or "__overview__".
    const std::map<std::string, ScanCoverage>& cachedCoverage() const { return cachedCoverage_; }
    const std::map<std::string, std::vector<Entry>>& cachedEntries() const { return cachedEntries_; }
    const std::map<std::string, Date>& cachedScanDates() const { return cachedScanDates_; }
    uint64_t scanToken() const { return scanToken_; }
    const std::shared_ptr<DiskScanner::Token>& activeWalk() const { return activeWalk_; }

    static std::string folderKey(const std::string& folder, bool showHidden);

    void scan(const std::string& folder, bool useCache);
    void scanVolumeOverview(bool useCache);
    void rescanCurrent();
    void navigateUp();
    void cancelScan();
    void markStale();
    bool adoptCacheIfAvailable();
    void preloadOverview();

    // The item at `path` (a child, or something deeper, of folders this session listed) was moved
    // away, and `bytes` is what the listings counted for it: the listing of its folder loses its
    // row (or its hidden-items row the bytes), every listing above has the row on the way to it
    // reduced by `bytes`, listings of the item itself are dropped, and the listing shown follows.
    // Nothing is measured again; sizes the shared cache held for the item and its ancestors are
    // forgotten, and so is the volume overview.
    void itemRemoved(const std::string& path, int64_t bytes);
    // The counterpart for a move: `bytes` the listings counted elsewhere arrived at `path` (an item
    // moved into a Trash that lies inside folders this session listed). Every listing above the
    // item has the row on the way to it (or its hidden-items row) grown by `bytes`; listings of the
    // folder that holds it and of the item itself are dropped, since they have no row for it, and
    // are measured when visited; the listing shown follows. Nothing is measured again; sizes the
    // shared cache held for the item and its ancestors are forgotten, and so is the volume overview.
    // A listing above the item with no row on the way to it (a folder made for the move) is dropped
    // as well. Returns false when that leaves the listing shown wrong (it is one of those listings):
    // only a new measurement of it can tell its total.
    [[nodiscard]] bool itemArrived(const std::string& path, int64_t bytes);

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::shared_ptr<PreferenceStore> preferences() const;
    void publishCached(const std::string& key);
    std::shared_ptr<DiskScanner::Token> beginWalk(uint64_t generation);
    void dropCachedListingsAround(const std::string& folder);
    void showCached(const std::string& key, const std::optional<std::string>& volumeName);
    void finishMeasure(const std::string& key, uint64_t generation, const DiskScanner::Token& token, const Uuid& id,
                       const ScanCoverage& coverage, std::vector<Entry> rows, Date time,
                       const std::optional<std::string>& volumeName);
    // Runs `work` on a worker thread; its result is applied on the queue by what it posts there.
    void startWorker(std::function<void()> work);
    // Posts `job` to the queue; it runs only while this session still exists.
    void post(std::function<void()> job);

    Environment env_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);

    Observable<ScanCoverage> coverage_;
    Observable<std::vector<Entry>> entries_;
    Observable<std::optional<std::string>> currentDir_;
    Observable<bool> isScanning_;
    Observable<std::optional<std::string>> progressPath_;
    Observable<std::optional<Date>> lastScanAt_;
    Observable<bool> isOverview_;
    Observable<std::string> volumeName_;
    Observable<bool> showHidden_;
    Observable<std::vector<Entry>> measuredSoFar_;

    std::map<std::string, ScanCoverage> cachedCoverage_;
    std::map<std::string, std::vector<Entry>> cachedEntries_;
    std::map<std::string, Date> cachedScanDates_;
    uint64_t scanToken_ = 0;
    std::shared_ptr<DiskScanner::Token> activeWalk_;
    std::shared_ptr<DiskScanner::Token> preloadWalk_;  // the overview being prepared, if any

    std::vector<Worker> workers_;
    std::vector<Uuid> openActivities_;  // coordinator activities begun here and not finished yet
};

}  // namespace vantrel

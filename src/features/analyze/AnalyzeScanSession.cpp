#include "features/analyze/AnalyzeScanSession.hpp"

#include <algorithm>
#include <ctime>

#include "core/AppDefaults.hpp"
#include "core/PathText.hpp"
#include "core/SaturatingMath.hpp"

namespace vantrel {

namespace {

AnalyzeScanSession::Date localStartOfDay(AnalyzeScanSession::Date time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return time;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;  // the calendar decides whether midnight was in summer time
    const std::time_t midnight = std::mktime(&local);
    if (midnight == static_cast<std::time_t>(-1)) return time;
    return std::chrono::system_clock::from_time_t(midnight);
}

// The folder part of a cache key.
std::string keyFolder(const std::string& key) {
    const auto marker = key.rfind("|hidden=");
    return marker == std::string::npos ? key : key.substr(0, marker);
}

// A listing of `folder` after the item at `path` below it, counted as `bytes`, went away: the row on
// the way to it loses the bytes (and, when it is the item's folder, one child), or goes when it is
// the item. A hidden item folded into the hidden-items row takes its bytes and count from that row.
void subtractRemoved(std::vector<DiskScanner::Entry>& rows, const std::string& folder, const std::string& path,
                     int64_t bytes) {
    const std::string relative = path.substr(folder == "/" ? 1 : folder.size() + 1);
    const std::string first = relative.substr(0, relative.find('/'));
    const std::string child = PathText::join(folder, first);
    const bool isItem = child == path;
    auto row = std::find_if(rows.begin(), rows.end(),
                            [&](const DiskScanner::Entry& e) { return e.id != DiskScanner::hiddenItemsID && e.url == child; });
    if (row == rows.end() && first.starts_with(".")) {
        row = std::find_if(rows.begin(), rows.end(),
                           [](const DiskScanner::Entry& e) { return e.id == DiskScanner::hiddenItemsID; });
        if (row == rows.end()) return;
        row->sizeBytes = std::max<int64_t>(row->sizeBytes - bytes, 0);
        if (isItem) row->childCount = std::max<int64_t>(row->childCount - 1, 0);
        // The listing only has this row while some hidden bytes are left in it.
        if (row->childCount == 0 || row->sizeBytes < 1) rows.erase(row);
    } else if (row == rows.end()) {
        return;
    } else if (isItem) {
        rows.erase(row);
    } else {
        row->sizeBytes = std::max<int64_t>(row->sizeBytes - bytes, 0);
        if (PathText::parent(path) == child) row->childCount = std::max<int64_t>(row->childCount - 1, 0);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const DiskScanner::Entry& a, const DiskScanner::Entry& b) {
        return a.sizeBytes > b.sizeBytes;
    });
}

// A listing of `folder`, a folder above the item's folder, after `bytes` arrived at `path` below it:
// the row on the way to it gains the bytes (and, when it is the item's folder, one child); a hidden
// folder folded into the hidden-items row gives them to that row. False when the listing has no row
// on the way, so that it cannot tell its total without a new measurement. A link or a volume the
// listing does not enter counts nothing of what lies beyond it, and stays as it is.
bool addArrived(std::vector<DiskScanner::Entry>& rows, const std::string& folder, const std::string& path,
                int64_t bytes) {
    const std::string relative = path.substr(folder == "/" ? 1 : folder.size() + 1);
    const std::string first = relative.substr(0, relative.find('/'));
    const std::string child = PathText::join(folder, first);
    if (child == path) return false;  // the item's own folder: it has no row for the item
    auto row = std::find_if(rows.begin(), rows.end(),
                            [&](const DiskScanner::Entry& e) { return e.id != DiskScanner::hiddenItemsID && e.url == child; });
    if (row == rows.end() && first.starts_with(".")) {
        row = std::find_if(rows.begin(), rows.end(),
                           [](const DiskScanner::Entry& e) { return e.id == DiskScanner::hiddenItemsID; });
        if (row == rows.end()) return false;
        row->sizeBytes = saturatingAdd(row->sizeBytes, bytes);
    } else if (row == rows.end()) {
        return false;
    } else if (row->isSymbolicLink || (row->isMountPoint && !row->isNavigable)) {
        return true;
    } else {
        row->sizeBytes = saturatingAdd(row->sizeBytes, bytes);
        if (PathText::parent(path) == child) row->childCount = saturatingAdd(row->childCount, 1);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const DiskScanner::Entry& a, const DiskScanner::Entry& b) {
        return a.sizeBytes > b.sizeBytes;
    });
    return true;
}

}  // namespace

AnalyzeScanSession::Scanner AnalyzeScanSession::Scanner::disk() {
    Scanner s;
    s.scan = [](const std::string& folder, bool includeHidden, DiskScanner::Token* token,
                DiskScanner::SizeCache* cache, ScanCoverageRecorder* coverage) {
        return DiskScanner::scan(folder, includeHidden, token, cache, coverage);
    };
    s.volumeOverview = [](DiskScanner::Token* token, DiskScanner::SizeCache* cache, ScanCoverageRecorder* coverage) {
        return DiskScanner::volumeOverview(token, cache, coverage);
    };
    s.volumeInfo = &DiskScanner::startupVolumeInfo;
    return s;
}

AnalyzeScanSession::AnalyzeScanSession() : AnalyzeScanSession(Environment{}) {}

AnalyzeScanSession::AnalyzeScanSession(Environment environment)
    : env_([&] {
          Environment e = std::move(environment);
          if (!e.queue) e.queue = &MainQueue::shared();
          if (!e.coordinator) e.coordinator = &WorkCoordinator::shared();
          if (!e.cache) e.cache = &DiskScanner::SizeCache::shared();
          if (!e.preferences) e.preferences = [] { return AppDefaults::store(); };
          const Scanner disk = Scanner::disk();
          if (!e.scanner.scan) e.scanner.scan = disk.scan;
          if (!e.scanner.volumeOverview) e.scanner.volumeOverview = disk.volumeOverview;
          if (!e.scanner.volumeInfo) e.scanner.volumeInfo = disk.volumeInfo;
          if (!e.now) e.now = [] { return std::chrono::system_clock::now(); };
          if (!e.startOfDay) e.startOfDay = &localStartOfDay;
          return e;
      }()),
      coverage_(*env_.queue),
      entries_(*env_.queue),
      currentDir_(*env_.queue),
      isScanning_(*env_.queue, false),
      progressPath_(*env_.queue),
      lastScanAt_(*env_.queue),
      isOverview_(*env_.queue, false),
      volumeName_(*env_.queue, DiskScanner::defaultVolumeName),
      showHidden_(*env_.queue, true),
      measuredSoFar_(*env_.queue) {
    const auto store = preferences();
    showHidden_.set(store ? store->boolean(showHiddenKey).value_or(true) : true);
}

AnalyzeScanSession::~AnalyzeScanSession() {
    if (activeWalk_) activeWalk_->cancel();
    if (preloadWalk_) preloadWalk_->cancel();
    // Work still running was begun here and cannot report back any more: it ends with the session.
    for (const Uuid& id : openActivities_) env_.coordinator->finish(id);
    for (auto& worker : workers_) worker.thread.join();
    life_.reset();
}

AnalyzeScanSession& AnalyzeScanSession::shared() {
    static AnalyzeScanSession session;
    return session;
}

std::shared_ptr<PreferenceStore> AnalyzeScanSession::preferences() const { return env_.preferences(); }

std::string AnalyzeScanSession::folderKey(const std::string& folder, bool showHidden) {
    return folder + (showHidden ? "|hidden=true" : "|hidden=false");
}

void AnalyzeScanSession::post(std::function<void()> job) {
    std::weak_ptr<int> life = life_;
    env_.queue->post([life, job = std::move(job)] {
        if (life.lock()) job();
    });
}

void AnalyzeScanSession::startWorker(std::function<void()> work) {
    // Threads that have finished are collected first; they are about to return, if they have not.
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::thread([work = std::move(work), done] {
                                  work();
                                  done->store(true);
                              }),
                              done});
}

void AnalyzeScanSession::publishCached(const std::string& key) {
    const auto coverage = cachedCoverage_.find(key);
    const auto date = cachedScanDates_.find(key);
    entries_.set(cachedEntries_.at(key));
    coverage_.set(coverage == cachedCoverage_.end() ? ScanCoverage{} : coverage->second);
    lastScanAt_.set(date == cachedScanDates_.end() ? std::nullopt : std::optional<Date>(date->second));
}

std::shared_ptr<DiskScanner::Token> AnalyzeScanSession::beginWalk(uint64_t generation) {
    if (activeWalk_) activeWalk_->cancel();
    std::weak_ptr<int> life = life_;
    MainQueue* queue = env_.queue;
    auto token = std::make_shared<DiskScanner::Token>([this, life, queue, generation](const std::string& path) {
        queue->post([this, life, generation, path] {
            if (!life.lock()) return;
            if (scanToken_ == generation && isScanning_.get()) progressPath_.set(path);
        });
    });
    token->onRows([this, life, queue, generation](std::vector<Entry> rows) {
        queue->post([this, life, generation, rows = std::move(rows)] {
            if (!life.lock()) return;
            if (scanToken_ != generation || !isScanning_.get()) return;
            auto sofar = measuredSoFar_.get();
            sofar.insert(sofar.end(), rows.begin(), rows.end());
            measuredSoFar_.set(std::move(sofar));
        });
    });
    activeWalk_ = token;
    progressPath_.set(std::nullopt);
    measuredSoFar_.set({});
    return token;
}

void AnalyzeScanSession::dropCachedListingsAround(const std::string& folder) {
    cachedEntries_.erase(overviewKey);
    for (auto it = cachedEntries_.begin(); it != cachedEntries_.end();) {
        const std::string part = keyFolder(it->first);
        // The folder itself (either hidden setting), the folders below it and the folders above it:
        // their listings contain its size.
        const bool related = it->first != overviewKey &&
                             (PathText::isSameOrInside(part, folder) || PathText::isSameOrInside(folder, part));
        it = related ? cachedEntries_.erase(it) : std::next(it);
    }
}

void AnalyzeScanSession::scan(const std::string& folder, bool useCache) {
    WorkCoordinator& coordinator = *env_.coordinator;
    if (coordinator.isBusy()) return;
    currentDir_.set(folder);
    isOverview_.set(false);
    const uint64_t generation = ++scanToken_;
    const bool hidden = showHidden_.get();
    const std::string key = folderKey(folder, hidden);

    if (useCache && cachedEntries_.count(key)) {
        showCached(key, std::nullopt);
        return;
    }

    const auto id = coordinator.begin(folderTitle, WorkCoordinator::Kind::scan, [this] { cancelScan(); });
    if (!id) return;
    openActivities_.push_back(*id);
    isScanning_.set(true);
    if (!useCache) {
        env_.cache->invalidate(folder);
        dropCachedListingsAround(folder);
    }
    auto token = beginWalk(generation);

    startWorker([this, folder, hidden, key, token, generation, id = *id, scanner = env_.scanner.scan] {
        auto recorder = std::make_shared<ScanCoverageRecorder>();
        auto rows = scanner(folder, hidden, token.get(), env_.cache, recorder.get());
        const Date time = env_.now();
        post([this, recorder, rows = std::move(rows), time, key, token, generation, id]() mutable {
            finishMeasure(key, generation, *token, id, recorder->snapshot(), std::move(rows), time, std::nullopt);
        });
    });
}

// A listing measured before: shown at once, and any measurement in progress called off.
void AnalyzeScanSession::showCached(const std::string& key, const std::optional<std::string>& volumeName) {
    if (activeWalk_) activeWalk_->cancel();
    publishCached(key);
    if (volumeName) volumeName_.set(*volumeName);
    isScanning_.set(false);
    progressPath_.set(std::nullopt);
    measuredSoFar_.set({});
    activeWalk_.reset();
}

// A measurement's result, back on the queue: kept for later unless it was called off, and shown when
// it is still the latest one asked for. Its activity ends either way.
void AnalyzeScanSession::finishMeasure(const std::string& key, uint64_t generation, const DiskScanner::Token& token,
                                       const Uuid& id, const ScanCoverage& coverage, std::vector<Entry> rows, Date time,
                                       const std::optional<std::string>& volumeName) {
    if (!token.isCancelled()) {
        cachedCoverage_[key] = coverage;
        cachedEntries_[key] = rows;
        cachedScanDates_[key] = time;
        coverage_.set(coverage);
        if (scanToken_ == generation) {
            if (volumeName) volumeName_.set(*volumeName);
            entries_.set(std::move(rows));
            lastScanAt_.set(time);
            isScanning_.set(false);
            progressPath_.set(std::nullopt);
            measuredSoFar_.set({});
            activeWalk_.reset();
        }
    }
    std::erase(openActivities_, id);
    env_.coordinator->finish(id);
}

void AnalyzeScanSession::scanVolumeOverview(bool useCache) {
    WorkCoordinator& coordinator = *env_.coordinator;
    if (coordinator.isBusy()) return;
    currentDir_.set(std::nullopt);
    isOverview_.set(true);
    const uint64_t generation = ++scanToken_;
    const std::string key = overviewKey;

    if (useCache && cachedEntries_.count(key)) {
        const auto info = env_.scanner.volumeInfo();
        showCached(key, info ? std::optional<std::string>(info->name) : std::nullopt);
        return;
    }

    const auto id = coordinator.begin(folderTitle, WorkCoordinator::Kind::scan, [this] { cancelScan(); });
    if (!id) return;
    openActivities_.push_back(*id);
    isScanning_.set(true);
    if (!useCache) {
        // A fresh overview measures everything again; the coverage records stay as they were.
        env_.cache->removeAll();
        cachedEntries_.clear();
        cachedScanDates_.clear();
    }
    auto token = beginWalk(generation);

    startWorker([this, key, token, generation, id = *id, scanner = env_.scanner] {
        auto recorder = std::make_shared<ScanCoverageRecorder>();
        const auto info = scanner.volumeInfo();
        auto rows = scanner.volumeOverview(token.get(), env_.cache, recorder.get());
        const Date time = env_.now();
        post([this, recorder, info, rows = std::move(rows), time, key, token, generation, id]() mutable {
            finishMeasure(key, generation, *token, id, recorder->snapshot(), std::move(rows), time,
                          info ? std::optional<std::string>(info->name) : std::nullopt);
        });
    });
}

void AnalyzeScanSession::cancelScan() {
    if (!isScanning_.get()) return;
    if (activeWalk_) activeWalk_->cancel();
    ++scanToken_;  // a result that still arrives is not shown
    isScanning_.set(false);
    progressPath_.set(std::nullopt);
    measuredSoFar_.set({});
    activeWalk_.reset();
}

void AnalyzeScanSession::rescanCurrent() {
    if (isOverview_.get() || !currentDir_.get()) {
        scanVolumeOverview(false);
    } else {
        scan(*currentDir_.get(), false);
    }
}

void AnalyzeScanSession::navigateUp() {
    if (!currentDir_.get()) return;
    const std::string folder = *currentDir_.get();
    const std::string parent = PathText::parent(folder);
    if (folder == "/" || parent == "/" || parent == folder) {
        scanVolumeOverview(true);
    } else {
        scan(parent, true);
    }
}

void AnalyzeScanSession::setShowHidden(bool show) {
    if (show == showHidden_.get()) return;
    showHidden_.set(show);
    if (const auto store = preferences()) store->set(showHiddenKey, plist::Value(show));
    if (!isOverview_.get() && currentDir_.get()) scan(*currentDir_.get(), true);
}

void AnalyzeScanSession::markStale() {
    env_.cache->removeAll();
    cachedCoverage_.clear();
    cachedEntries_.clear();
    cachedScanDates_.clear();
}

bool AnalyzeScanSession::adoptCacheIfAvailable() {
    if (!cachedEntries_.count(overviewKey)) return false;
    currentDir_.set(std::nullopt);
    isOverview_.set(true);
    publishCached(overviewKey);
    if (const auto info = env_.scanner.volumeInfo()) volumeName_.set(info->name);
    return true;
}

void AnalyzeScanSession::itemRemoved(const std::string& removed, int64_t bytes) {
    const std::string path = PathText::standardize(removed);
    if (path == "/") return;
    env_.cache->invalidate(path);
    // The overview's roots and its unmeasured share would both change; it is measured afresh when
    // it is asked for again.
    cachedEntries_.erase(overviewKey);
    cachedScanDates_.erase(overviewKey);
    for (auto it = cachedEntries_.begin(); it != cachedEntries_.end();) {
        const std::string folder = keyFolder(it->first);
        if (PathText::isSameOrInside(folder, path)) {
            cachedScanDates_.erase(it->first);
            it = cachedEntries_.erase(it);
            continue;
        }
        if (PathText::isSameOrInside(path, folder)) subtractRemoved(it->second, folder, path, bytes);
        ++it;
    }
    const auto& shown = currentDir_.get();
    if (!isOverview_.get() && shown && *shown != path && PathText::isSameOrInside(path, *shown)) {
        auto rows = entries_.get();
        subtractRemoved(rows, PathText::standardize(*shown), path, bytes);
        entries_.set(std::move(rows));
    }
}

bool AnalyzeScanSession::itemArrived(const std::string& arrived, int64_t bytes) {
    const std::string path = PathText::standardize(arrived);
    if (path == "/") return true;
    env_.cache->invalidate(path);
    cachedEntries_.erase(overviewKey);
    cachedScanDates_.erase(overviewKey);
    const std::string holder = PathText::parent(path);
    for (auto it = cachedEntries_.begin(); it != cachedEntries_.end();) {
        const std::string folder = keyFolder(it->first);
        const bool stale = PathText::isSameOrInside(folder, path) || folder == holder ||
                           (PathText::isSameOrInside(path, folder) && !addArrived(it->second, folder, path, bytes));
        if (stale) {
            cachedScanDates_.erase(it->first);
            it = cachedEntries_.erase(it);
            continue;
        }
        ++it;
    }
    const auto& shown = currentDir_.get();
    if (isOverview_.get() || !shown) return true;
    const std::string folder = PathText::standardize(*shown);
    if (folder == path || !PathText::isSameOrInside(path, folder)) return true;
    auto rows = entries_.get();
    if (!addArrived(rows, folder, path, bytes)) return false;
    entries_.set(std::move(rows));
    return true;
}

void AnalyzeScanSession::preloadOverview() {
    const Date now = env_.now();
    const Date today = env_.startOfDay(now);
    if (const auto cached = cachedScanDates_.find(overviewKey); cached != cachedScanDates_.end() && cached->second >= today)
        return;
    const auto store = preferences();
    if (store) {
        if (const auto last = store->date(AppStorageKey::analyzeLastPreloadAt); last && *last >= today) return;
    }
    auto token = std::make_shared<DiskScanner::Token>();
    const auto id = env_.coordinator->begin(preloadTitle, WorkCoordinator::Kind::scan, [token] { token->cancel(); });
    if (!id) return;
    openActivities_.push_back(*id);
    if (store) store->set(AppStorageKey::analyzeLastPreloadAt, plist::Value(now));
    preloadWalk_ = token;

    startWorker([this, token, id = *id, overview = env_.scanner.volumeOverview] {
        auto recorder = std::make_shared<ScanCoverageRecorder>();
        auto rows = overview(token.get(), env_.cache, recorder.get());
        const Date time = env_.now();
        post([this, recorder, rows = std::move(rows), time, token, id]() mutable {
            if (preloadWalk_ == token) preloadWalk_.reset();
            // Prepared quietly: nothing shown changes.
            if (!token->isCancelled() && !rows.empty()) {
                cachedCoverage_[overviewKey] = recorder->snapshot();
                cachedEntries_[overviewKey] = std::move(rows);
                cachedScanDates_[overviewKey] = time;
            }
            std::erase(openActivities_, id);
            env_.coordinator->finish(id);
        });
    });
}

}  // namespace vantrel

/*
 * Tests AnalyzeScanSession, which lists the sizes inside a folder or across the volume through the
 * Scanner in its Environment. It runs each measurement under the WorkCoordinator and publishes
 * results, progress and partial rows through the MainQueue. Listings are cached under keys of the
 * form folder|hidden=setting, plus an overview key, and are reused instead of measuring again.
 * When items are removed or arrive, cached listings and ancestor sizes in the size cache are
 * adjusted or dropped. FakeDisk answers with numbered rows and can hold measurements at a gate,
 * ListedTree and HomeWithTrash return fixed listings, and SessionFixture wires a queue,
 * coordinator, size cache, preferences and a settable clock.
 */
#include "features/analyze/AnalyzeScanSession.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "core/AppDefaults.hpp"
#include "core/PathText.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Entry = DiskScanner::Entry;
using Date = AnalyzeScanSession::Date;

// Builds a navigable folder row. The name is the text after the last slash, or the whole path when
// there is none, since npos plus one wraps to 0.
Entry rowFor(const std::string& path, int64_t bytes) {
    Entry e;
    e.id = path;
    e.url = path;
    e.name = path.substr(path.rfind('/') + 1);
    e.sizeBytes = bytes;
    e.isDirectory = true;
    e.isNavigable = true;
    return e;
}

// Measures that answer at once, or wait at a gate the test opens, and count their calls.
struct FakeDisk {
    // Guards gated, waiting and scanned, which both the measurement threads and the test thread
    // touch.
    std::mutex lock;
    std::condition_variable changed;
    // While true, every measurement stops in waitAtGate until open() is called.
    bool gated = false;
    // When set, a measurement held at the gate also ends once its token is cancelled, as a real walk
    // stops at its next entry; the token has no way to wake the gate, so the gate looks at it.
    bool releasesOnCancel = false;
    // Number of measurements held at the gate right now, which waitForWaiters waits on.
    int waiting = 0;
    // Call counters, atomic because measurements increment them on their own threads; the rows
    // FakeDisk answers are numbered from them.
    std::atomic<int> scans{0}, overviews{0};
    std::vector<std::pair<std::string, bool>> scanned;  // folder and hidden setting
    // What volumeInfo answers; a test sets it empty to show the session keeps its default volume
    // name.
    std::optional<DiskScanner::VolumeInfo> volume = DiskScanner::VolumeInfo{"Data", 1000, 400};

    // Reports progress before blocking, so the session's progress path is set while the
    // measurement is held. The notify after counting lets waitForWaiters see the new waiter.
    void waitAtGate(DiskScanner::Token* token, const std::string& progress) {
        if (token) token->report(progress);
        std::unique_lock guard(lock);
        ++waiting;
        changed.notify_all();
        const auto released = [&] { return !gated || (releasesOnCancel && token && token->isCancelled()); };
        // Rechecks every millisecond, so a cancelled measurement leaves within about that long.
        if (releasesOnCancel) {
            while (!released()) changed.wait_for(guard, 1ms);
        } else {
            changed.wait(guard, released);
        }
        --waiting;
    }
    // No notify is needed here: nothing waits for the gate to close.
    void close() {
        std::lock_guard guard(lock);
        gated = true;
    }
    void open() {
        std::lock_guard guard(lock);
        gated = false;
        changed.notify_all();
    }
    // Gives false after 10 seconds, so a measurement that never starts fails the test instead of
    // hanging it.
    bool waitForWaiters(int count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 10s, [&] { return waiting >= count; });
    }

    // The nth scan call answers one row named child, plus -all when hidden is set, plus n, sized
    // 100 × n. A first scan of /Users/a with hidden items gives /Users/a/child-all1 of 100 bytes;
    // a second scan of /p without them gives /p/child2. It also records the folder in the coverage
    // it was handed.
    AnalyzeScanSession::Scanner scanner() {
        AnalyzeScanSession::Scanner s;
        s.scan = [this](const std::string& folder, bool hidden, DiskScanner::Token* token, DiskScanner::SizeCache*,
                        ScanCoverageRecorder* coverage) {
            const int n = ++scans;
            {
                std::lock_guard guard(lock);
                scanned.emplace_back(folder, hidden);
            }
            waitAtGate(token, folder + "/inside");
            coverage->checked(folder);
            return std::vector<Entry>{rowFor(folder + "/child" + (hidden ? "-all" : "") + std::to_string(n), 100 * n)};
        };
        // The nth overview call answers one /Users row of 10 × n bytes and passes through the same
        // gate.
        s.volumeOverview = [this](DiskScanner::Token* token, DiskScanner::SizeCache*, ScanCoverageRecorder*) {
            const int n = ++overviews;
            waitAtGate(token, "/Users");
            return std::vector<Entry>{rowFor("/Users", 10 * n)};
        };
        s.volumeInfo = [this] { return volume; };
        return s;
    }
};

struct SessionFixture {
    MainQueue queue;
    WorkCoordinator coordinator{queue};
    // Shared with the session, so tests can record sizes and see which ones the session drops.
    DiskScanner::SizeCache cache;
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    FakeDisk disk;
    Date now = Date(std::chrono::hours(24 * 20000) + 10h);  // ten in the morning, UTC

    AnalyzeScanSession::Environment environment() {
        AnalyzeScanSession::Environment e;
        e.queue = &queue;
        e.coordinator = &coordinator;
        e.cache = &cache;
        e.preferences = [this] { return preferences; };
        e.scanner = disk.scanner();
        e.now = [this] { return now; };
        // Floors to whole days, so with now at 10:00 adding one hour keeps the same day and adding
        // 24 hours moves to the next.
        e.startOfDay = [](Date t) { return std::chrono::floor<std::chrono::days>(t); };
        return e;
    }
    // Runs the queue until the coordinator is idle again (the measurement has reported back).
    bool settle() {
        // runUntil gives false at its 10 second limit. After it succeeds, drain runs whatever was
        // queued with the finish, such as observer updates, and the comma makes the whole
        // expression true.
        return queue.runUntil([&] { return !coordinator.isBusy(); }, 10s) && (queue.drain(), true);
    }
};

TEST(AnalyzeScanSession, StartsEmptyWithTheStoredHiddenSetting) {
    struct Case {
        std::optional<plist::Value> stored;
        bool expected;
    };
    // The stored setting is used only when it is a boolean: nothing stored and a string both give
    // true.
    for (const Case& c : {Case{std::nullopt, true}, Case{plist::Value(false), false}, Case{plist::Value(true), true},
                          Case{plist::Value(std::string("no")), true}}) {
        SessionFixture f;
        f.preferences->set(AnalyzeScanSession::showHiddenKey, c.stored);
        AnalyzeScanSession session(f.environment());
        EXPECT_EQ(session.showHidden().get(), c.expected);
        EXPECT_TRUE(session.entries().get().empty());
        EXPECT_FALSE(session.hasResults());
        EXPECT_FALSE(session.canNavigateUp());
        EXPECT_FALSE(session.isScanning().get());
        EXPECT_FALSE(session.isOverview().get());
        // Before any volume information has been read, the name is the built-in "Macintosh HD".
        EXPECT_EQ(session.volumeName().get(), "Macintosh HD");
        EXPECT_EQ(session.scanToken(), 0u);
        EXPECT_EQ(session.activeWalk(), nullptr);
    }
}

TEST(AnalyzeScanSession, AFolderScanRunsUnderTheCoordinatorAndIsShownAndCached) {
    SessionFixture f;
    AnalyzeScanSession session(f.environment());
    f.disk.close();
    session.scan("/Users/a", true);
    // Waits until the measurement is held at the closed gate, so the checks below see the scan
    // running.
    ASSERT_TRUE(f.disk.waitForWaiters(1));
    EXPECT_TRUE(session.isScanning().get());
    ASSERT_TRUE(f.coordinator.activity.get());
    EXPECT_EQ(f.coordinator.activity.get()->title, "Measuring storage");
    EXPECT_EQ(f.coordinator.activity.get()->kind, WorkCoordinator::Kind::scan);
    EXPECT_NE(session.activeWalk(), nullptr);
    f.queue.drain();
    EXPECT_EQ(session.progressPath().get(), "/Users/a/inside") << "progress arrives through the queue";

    f.disk.open();
    // Opening the gate lets the measurement return; settle then runs the queue until the
    // coordinator is idle, by which time the results are shown.
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(session.isScanning().get());
    EXPECT_EQ(session.progressPath().get(), std::nullopt);
    EXPECT_EQ(session.activeWalk(), nullptr);
    ASSERT_EQ(session.entries().get().size(), 1u);
    EXPECT_EQ(session.entries().get()[0].url, "/Users/a/child-all1");
    EXPECT_EQ(session.currentDir().get(), "/Users/a");
    EXPECT_EQ(session.lastScanAt().get(), f.now);
    EXPECT_EQ(session.coverage().get().checkedPaths, std::vector<std::string>{"/Users/a"});
    EXPECT_TRUE(session.canNavigateUp());
    // The listing and its measurement date are both cached under folder|hidden=setting.
    EXPECT_EQ(session.cachedEntries().count("/Users/a|hidden=true"), 1u);
    EXPECT_EQ(session.cachedScanDates().at("/Users/a|hidden=true"), f.now);

    // From the cache: no new measurement, no coordinator activity.
    session.scan("/Users/b", true);
    ASSERT_TRUE(f.settle());
    session.scan("/Users/a", true);
    EXPECT_FALSE(f.coordinator.isBusy());
    EXPECT_EQ(f.disk.scans.load(), 2);
    EXPECT_EQ(session.entries().get()[0].url, "/Users/a/child-all1");
}

TEST(AnalyzeScanSession, ALaterScanNeverShowsTheEarlierResult) {
    SessionFixture f;
    AnalyzeScanSession session(f.environment());
    f.disk.close();
    session.scan("/first", true);
    ASSERT_TRUE(f.disk.waitForWaiters(1));
    // The coordinator already runs the first measurement, so this one never starts and the shown
    // folder stays /first.
    session.scan("/second", true);  // refused while the first runs
    EXPECT_EQ(session.currentDir().get(), "/first");
    EXPECT_EQ(f.disk.scans.load(), 1);

    // Cancelled from the coordinator: the first walk's late result is neither shown nor kept.
    const uint64_t before = session.scanToken();
    // Cancelling through the coordinator ends the session's scanning state at once and raises
    // scanToken. The first walk's result, released next, is then dropped.
    f.coordinator.cancel();
    EXPECT_FALSE(session.isScanning().get());
    EXPECT_GT(session.scanToken(), before);
    f.disk.open();
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(session.entries().get().empty());
    EXPECT_TRUE(session.cachedEntries().empty());

    session.scan("/second", true);
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(session.entries().get().size(), 1u);
    // The fake's counter is now 2, hence child-all2.
    EXPECT_EQ(session.entries().get()[0].url, "/second/child-all2");
    session.cancelScan();  // nothing running: nothing changes
    EXPECT_EQ(session.entries().get()[0].url, "/second/child-all2");
}

TEST(AnalyzeScanSession, ARescanDropsTheListingsThatContainTheFolder) {
    SessionFixture f;
    AnalyzeScanSession session(f.environment());
    // Caches four folders. Later steps add both hidden settings of Documents2 and the overview,
    // and show Documents from the cache before it is rescanned.
    for (const char* folder : {"/Users/a", "/Users/a/Documents", "/Users/a/Documents/x", "/Users/a/Documents2"}) {
        session.scan(folder, true);
        ASSERT_TRUE(f.settle());
    }
    session.setShowHidden(false);  // lists /Users/a/Documents2 without hidden items too
    ASSERT_TRUE(f.settle());
    session.scanVolumeOverview(true);
    ASSERT_TRUE(f.settle());
    f.cache.record("/Users/a", 9'000'000);
    f.cache.record("/Users/a/Documents2", 9'000'000);
    session.setShowHidden(true);  // in the overview: nothing listed again
    ASSERT_FALSE(f.coordinator.isBusy());
    session.scan("/Users/a/Documents", true);  // from the cache
    ASSERT_FALSE(f.coordinator.isBusy());

    // Rescanning /Users/a/Documents drops its ancestor /Users/a, its descendant Documents/x and
    // the overview, then measures Documents again. /Users/a/Documents2 stays because it is a
    // sibling that only shares a text prefix. The size cache likewise loses /Users/a and keeps
    // Documents2.
    session.rescanCurrent();
    ASSERT_TRUE(f.settle());
    std::vector<std::string> keys;
    for (const auto& [key, _] : session.cachedEntries()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"/Users/a/Documents2|hidden=false", "/Users/a/Documents2|hidden=true",
                                              "/Users/a/Documents|hidden=true"}));
    EXPECT_EQ(f.cache.size("/Users/a"), std::nullopt);
    EXPECT_EQ(f.cache.size("/Users/a/Documents2"), 9'000'000);
    EXPECT_EQ(f.disk.scanned.back(), std::make_pair(std::string("/Users/a/Documents"), true));
}

TEST(AnalyzeScanSession, NavigatingUpListsTheParentOrShowsTheOverview) {
    struct Case {
        const char* from;
        std::optional<std::string> shown;  // none: the overview
    };
    // Going up from a folder directly under / shows the overview rather than listing /, and so
    // does going up from / itself; from /Users/a it lists /Users.
    for (const Case& c : {Case{"/Applications", std::nullopt}, Case{"/Users/a", "/Users"}, Case{"/", std::nullopt}}) {
        SessionFixture f;
        AnalyzeScanSession session(f.environment());
        session.scan(c.from, true);
        ASSERT_TRUE(f.settle());
        session.navigateUp();
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(session.currentDir().get(), c.shown) << c.from;
        EXPECT_EQ(session.isOverview().get(), !c.shown.has_value()) << c.from;
        EXPECT_FALSE(session.isScanning().get());
        if (!c.shown) {
            // The overview reads volume information, so the name becomes the fake's "Data" and
            // there is nowhere further up.
            EXPECT_EQ(session.volumeName().get(), "Data");
            EXPECT_FALSE(session.canNavigateUp());
        }
    }
    SessionFixture f;
    AnalyzeScanSession session(f.environment());
    session.navigateUp();  // nothing shown yet
    EXPECT_FALSE(f.coordinator.isBusy());
    EXPECT_FALSE(session.isOverview().get());
}

TEST(AnalyzeScanSession, TheHiddenSettingIsStoredAndListsTheFolderAgain) {
    SessionFixture f;
    AnalyzeScanSession session(f.environment());
    session.scan("/p", true);
    ASSERT_TRUE(f.settle());
    session.setShowHidden(false);
    // The setting is stored at once, before the new listing arrives.
    EXPECT_EQ(f.preferences->boolean(AnalyzeScanSession::showHiddenKey), false);
    ASSERT_TRUE(f.settle());
    // The folder is listed again without hidden items as the second scan, hence /p/child2.
    EXPECT_EQ(f.disk.scanned.back(), std::make_pair(std::string("/p"), false));
    EXPECT_EQ(session.entries().get()[0].url, "/p/child2");
    session.setShowHidden(true);  // the other setting's listing is cached
    EXPECT_FALSE(f.coordinator.isBusy());
    EXPECT_EQ(session.entries().get()[0].url, "/p/child-all1");
    EXPECT_EQ(f.disk.scans.load(), 2);
}

TEST(AnalyzeScanSession, AFreshOverviewForgetsEverySizeButKeepsCoverage) {
    SessionFixture f;
    AnalyzeScanSession session(f.environment());
    session.scan("/p", true);
    ASSERT_TRUE(f.settle());
    f.cache.record("/p", 9'000'000);
    // Before the overview even runs, every cached listing and every recorded size is dropped,
    // while the coverage of earlier scans is kept.
    session.scanVolumeOverview(false);
    EXPECT_EQ(f.cache.size("/p"), std::nullopt);
    EXPECT_TRUE(session.cachedEntries().empty());
    EXPECT_EQ(session.cachedCoverage().count("/p|hidden=true"), 1u);
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(session.isOverview().get());
    EXPECT_EQ(session.currentDir().get(), std::nullopt);
    EXPECT_EQ(session.volumeName().get(), "Data");
    EXPECT_EQ(session.entries().get()[0].url, "/Users");
    // The overview is cached under its own key rather than a folder key.
    EXPECT_EQ(session.cachedEntries().count("__overview__"), 1u);

    // markStale drops listings, coverage and dates alike, so no overview is left to adopt.
    session.markStale();
    EXPECT_TRUE(session.cachedEntries().empty());
    EXPECT_TRUE(session.cachedCoverage().empty());
    EXPECT_TRUE(session.cachedScanDates().empty());
    EXPECT_FALSE(session.adoptCacheIfAvailable());
}

TEST(AnalyzeScanSession, APreparedOverviewIsAdoptedWithoutMeasuring) {
    SessionFixture f;
    f.disk.volume = std::nullopt;
    AnalyzeScanSession session(f.environment());
    // Preparing runs under the coordinator with its own title but only fills the cache: nothing is
    // shown and scanToken stays 0.
    session.preloadOverview();
    ASSERT_TRUE(f.coordinator.activity.get());
    EXPECT_EQ(f.coordinator.activity.get()->title, "Preparing storage overview");
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(session.entries().get().empty()) << "preparing shows nothing";
    EXPECT_FALSE(session.isOverview().get());
    EXPECT_EQ(session.scanToken(), 0u);

    session.scan("/p", true);
    ASSERT_TRUE(f.settle());
    const uint64_t generation = session.scanToken();
    // Adopting shows the prepared overview without measuring and without raising scanToken. With
    // no volume information, the name stays the default.
    EXPECT_TRUE(session.adoptCacheIfAvailable());
    EXPECT_TRUE(session.isOverview().get());
    EXPECT_EQ(session.currentDir().get(), std::nullopt);
    EXPECT_EQ(session.entries().get()[0].url, "/Users");
    EXPECT_EQ(session.lastScanAt().get(), f.now);
    EXPECT_EQ(session.volumeName().get(), "Macintosh HD") << "no volume information: the name stays";
    EXPECT_EQ(session.scanToken(), generation);
    EXPECT_EQ(f.disk.overviews.load(), 1);
}

TEST(AnalyzeScanSession, TheOverviewIsPreparedOncePerDay) {
    SessionFixture f;
    AnalyzeScanSession session(f.environment());
    f.disk.close();
    session.preloadOverview();
    EXPECT_EQ(f.preferences->date(AppStorageKey::analyzeLastPreloadAt), f.now) << "noted before the work starts";
    session.preloadOverview();  // refused: the first one runs
    f.disk.open();
    ASSERT_TRUE(f.settle());
    session.preloadOverview();  // the overview of today is cached
    f.now += 1h;
    session.markStale();
    session.preloadOverview();  // the stored date says today
    EXPECT_FALSE(f.coordinator.isBusy());
    // Three of the four calls started nothing, so the overview was measured only once.
    EXPECT_EQ(f.disk.overviews.load(), 1);

    // A day later the stored date is no longer today, so the overview is prepared again.
    f.now += 24h;
    session.preloadOverview();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.disk.overviews.load(), 2);

    // A preparation cancelled through the coordinator keeps nothing.
    f.now += 24h;
    session.markStale();
    f.disk.close();
    session.preloadOverview();
    ASSERT_TRUE(f.disk.waitForWaiters(1));
    // The preparation is cancelled while held at the gate, so its result, released next, is not
    // cached.
    f.coordinator.cancel();
    f.disk.open();
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(session.cachedEntries().empty());
}

TEST(AnalyzeScanSession, EndingWhileAMeasurementRunsLeavesTheCoordinatorFree) {
    SessionFixture f;
    {
        AnalyzeScanSession session(f.environment());
        f.disk.close();
        // The gate stays shut, so only the token's cancellation can release the measurement.
        f.disk.releasesOnCancel = true;
        session.scan("/slow", true);
        ASSERT_TRUE(f.disk.waitForWaiters(1));
        EXPECT_TRUE(f.coordinator.isBusy());
        // Ending the session cancels the measurement, which then ends without the gate opening.
    }
    // The measurement's end reaches the coordinator through the queue, so the queue is drained
    // before checking.
    f.queue.drain();
    EXPECT_FALSE(f.coordinator.isBusy());
    // gated and waiting were written by the measurement thread, so they are read under the lock.
    std::lock_guard guard(f.disk.lock);
    EXPECT_TRUE(f.disk.gated) << "the measurement ended through its cancellation";
    EXPECT_EQ(f.disk.waiting, 0);
}

// A small tree, its listings written out by hand: /r holds a (folder), b (file) and .h (hidden
// folder); /r/a holds x (folder) and y; /r/a/x holds f and g.
struct ListedTree {
    // A folder row with a child count, which removals and arrivals adjust.
    static Entry folder(const std::string& path, int64_t bytes, int64_t children) {
        Entry e = rowFor(path, bytes);
        e.childCount = children;
        return e;
    }
    static Entry file(const std::string& path, int64_t bytes) {
        Entry e = rowFor(path, bytes);
        e.isDirectory = false;
        e.isNavigable = false;
        return e;
    }
    // The row a listing without hidden items shows in their place, built from DiskScanner's id and
    // name, carrying the hidden items' total size and count.
    static Entry hidden(const std::string& folder, int64_t bytes, int64_t count) {
        Entry e;
        e.id = DiskScanner::hiddenItemsID;
        e.url = folder + "/Hidden Items";
        e.name = DiskScanner::hiddenItemsName;
        e.sizeBytes = bytes;
        e.childCount = count;
        return e;
    }
    // Keys are built as folderKey builds them. /r without hidden items folds .h into a Hidden
    // Items row of 200 bytes and one item.
    std::map<std::string, std::vector<Entry>> listings{
        {"/r|hidden=true", {folder("/r/a", 1000, 2), file("/r/b", 300), folder("/r/.h", 200, 2)}},
        {"/r|hidden=false", {folder("/r/a", 1000, 2), file("/r/b", 300), hidden("/r", 200, 1)}},
        {"/r/a|hidden=true", {folder("/r/a/x", 600, 2), file("/r/a/y", 400)}},
        {"/r/a/x|hidden=true", {file("/r/a/x/g", 350), file("/r/a/x/f", 250)}},
    };
    std::atomic<int> measures{0};
    AnalyzeScanSession::Scanner scanner() {
        AnalyzeScanSession::Scanner s;
        s.scan = [this](const std::string& folder, bool hidden, DiskScanner::Token*, DiskScanner::SizeCache*,
                        ScanCoverageRecorder*) {
            ++measures;
            // map::at throws std::out_of_range for any folder not written out here, so an
            // unexpected measurement does not pass unnoticed.
            return listings.at(AnalyzeScanSession::folderKey(folder, hidden));
        };
        s.volumeOverview = [this](DiskScanner::Token*, DiskScanner::SizeCache*, ScanCoverageRecorder*) {
            ++measures;
            return std::vector<Entry>{folder("/r", 1500, 3)};
        };
        // No volume information, so the volume name is left as it is.
        s.volumeInfo = [] { return std::optional<DiskScanner::VolumeInfo>(); };
        return s;
    }
};

// Reduces rows to url and size in their order, so comparisons check sorting and sizes and nothing
// else.
std::vector<std::pair<std::string, int64_t>> sizes(const std::vector<Entry>& rows) {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const auto& e : rows) out.emplace_back(e.url, e.sizeBytes);
    return out;
}

TEST(AnalyzeScanSession, ARemovedItemLeavesEveryListingAboveItWithoutMeasuringAgain) {
    SessionFixture f;
    ListedTree tree;
    auto environment = f.environment();
    environment.scanner = tree.scanner();
    AnalyzeScanSession session(environment);
    for (const char* folder : {"/r", "/r/a", "/r/a/x"}) {
        session.scan(folder, true);
        ASSERT_TRUE(f.settle());
    }
    f.cache.record("/r/a", 9'000'000);
    f.cache.record("/r/b2", 9'000'000);
    session.scanVolumeOverview(true);
    ASSERT_TRUE(f.settle());
    session.scan("/r/a/x", true);  // from the cache
    ASSERT_TRUE(f.settle());
    // Three folder scans and one overview; the last scan came from the cache.
    ASSERT_EQ(tree.measures.load(), 4);

    // Removing g (350 bytes) from /r/a/x takes its row out of x's listing. In /r/a, x falls from
    // 600 to 250 with one child and sorts below y at 400. In /r, a falls from 1000 to 650. Rows
    // stay sorted largest first.
    session.itemRemoved("/r/a/x/g", 350);
    f.queue.drain();
    using Sizes = std::vector<std::pair<std::string, int64_t>>;
    EXPECT_EQ(sizes(session.entries().get()), (Sizes{{"/r/a/x/f", 250}})) << "the listing shown follows";
    EXPECT_EQ(sizes(session.cachedEntries().at("/r/a/x|hidden=true")), (Sizes{{"/r/a/x/f", 250}}));
    // x lost 350 bytes and one child, and now sorts below y.
    const auto& a = session.cachedEntries().at("/r/a|hidden=true");
    EXPECT_EQ(sizes(a), (Sizes{{"/r/a/y", 400}, {"/r/a/x", 250}}));
    EXPECT_EQ(a[1].childCount, 1);
    const auto& r = session.cachedEntries().at("/r|hidden=true");
    EXPECT_EQ(sizes(r), (Sizes{{"/r/a", 650}, {"/r/b", 300}, {"/r/.h", 200}}));
    EXPECT_EQ(r[0].childCount, 2) << "only the item's own folder loses a child";
    // The overview is dropped rather than adjusted. Only ancestor sizes leave the size cache:
    // /r/b2 lies off the path and keeps its size.
    EXPECT_EQ(session.cachedEntries().count(AnalyzeScanSession::overviewKey), 0u);
    EXPECT_EQ(f.cache.size("/r/a"), std::nullopt) << "a stale ancestor size is never served";
    EXPECT_EQ(f.cache.size("/r/b2"), 9'000'000);

    // Going up shows the adjusted listings from the cache, with no new measurement.
    session.scan("/r/a", true);
    f.queue.drain();
    EXPECT_EQ(sizes(session.entries().get()), (Sizes{{"/r/a/y", 400}, {"/r/a/x", 250}}));

    // Removing a folder drops the listings of it and below it.
    session.itemRemoved("/r/a/x", 250);
    EXPECT_EQ(session.cachedEntries().count("/r/a/x|hidden=true"), 0u);
    EXPECT_EQ(sizes(session.entries().get()), (Sizes{{"/r/a/y", 400}}));
    EXPECT_EQ(sizes(session.cachedEntries().at("/r|hidden=true")),
              (Sizes{{"/r/a", 400}, {"/r/b", 300}, {"/r/.h", 200}}));
    EXPECT_EQ(tree.measures.load(), 4) << "nothing was measured again";
}

TEST(AnalyzeScanSession, ARemovedHiddenItemComesOffTheHiddenItemsRow) {
    struct Case {
        std::string removed;
        int64_t bytes;
        std::vector<std::pair<std::string, int64_t>> expected;  // the folded listing of /r
        int64_t hiddenCount;                                    // of the hidden row, when it stays
    };
    // With hidden items off, /r shows a Hidden Items row of 200 bytes for .h. Removing 50 bytes
    // deep inside .h leaves the row at 150 with one item still; removing .h itself empties the
    // row, which disappears; removing b leaves the row alone.
    const std::vector<Case> cases{
        {"/r/.h/deep", 50, {{"/r/a", 1000}, {"/r/b", 300}, {"/r/Hidden Items", 150}}, 1},
        {"/r/.h", 200, {{"/r/a", 1000}, {"/r/b", 300}}, 0},
        {"/r/b", 300, {{"/r/a", 1000}, {"/r/Hidden Items", 200}}, 1},
    };
    for (const auto& c : cases) {
        SessionFixture f;
        f.preferences->set(AnalyzeScanSession::showHiddenKey, plist::Value(false));
        ListedTree tree;
        auto environment = f.environment();
        environment.scanner = tree.scanner();
        AnalyzeScanSession session(environment);
        // The stored setting is off, so /r is listed without hidden items and shows the folded
        // row.
        session.scan("/r", true);
        ASSERT_TRUE(f.settle());
        session.itemRemoved(c.removed, c.bytes);
        EXPECT_EQ(sizes(session.entries().get()), c.expected) << c.removed;
        // Checked only when the hidden row survives; when it goes, the loop finds nothing to
        // check.
        for (const auto& e : session.entries().get()) {
            if (e.id == DiskScanner::hiddenItemsID) {
                EXPECT_EQ(e.childCount, c.hiddenCount) << c.removed;
            }
        }
    }
}

// A home whose Trash lies inside it, its listings written out by hand: /h holds Downloads, .local
// (the Trash's way), notes and a link; /o lies outside it.
struct HomeWithTrash {
    using T = ListedTree;
    // A link row counts only the link's own bytes; nothing that arrives below its path is added to
    // it.
    static Entry link(const std::string& path, int64_t bytes) {
        Entry e = T::file(path, bytes);
        e.isSymbolicLink = true;
        return e;
    }
    // /h totals 1610 (1000 + 500 + 100 + 10), as the overview row says. Its Trash sits at
    // .local/share/Trash with 480 bytes in files and 20 in info.
    std::map<std::string, std::vector<Entry>> listings{
        {"/h|hidden=true",
         {T::folder("/h/Downloads", 1000, 2), T::folder("/h/.local", 500, 1), T::file("/h/notes", 100),
          link("/h/link", 10)}},
        {"/h|hidden=false",
         {T::folder("/h/Downloads", 1000, 2), T::hidden("/h", 500, 1), T::file("/h/notes", 100), link("/h/link", 10)}},
        {"/h/Downloads|hidden=true", {T::file("/h/Downloads/big.iso", 700), T::file("/h/Downloads/small", 300)}},
        {"/h/.local|hidden=true", {T::folder("/h/.local/share", 500, 1)}},
        {"/h/.local/share|hidden=true", {T::folder("/h/.local/share/Trash", 500, 2)}},
        {"/h/.local/share/Trash|hidden=true",
         {T::folder("/h/.local/share/Trash/files", 480, 1), T::folder("/h/.local/share/Trash/info", 20, 1)}},
        {"/h/.local/share/Trash/files|hidden=true", {T::file("/h/.local/share/Trash/files/old", 480)}},
        {"/o|hidden=true", {T::file("/o/x", 50)}},
    };
    std::atomic<int> measures{0};
    AnalyzeScanSession::Scanner scanner() {
        AnalyzeScanSession::Scanner s;
        s.scan = [this](const std::string& folder, bool hidden, DiskScanner::Token*, DiskScanner::SizeCache*,
                        ScanCoverageRecorder*) {
            ++measures;
            return listings.at(AnalyzeScanSession::folderKey(folder, hidden));
        };
        s.volumeOverview = [this](DiskScanner::Token*, DiskScanner::SizeCache*, ScanCoverageRecorder*) {
            ++measures;
            return std::vector<Entry>{T::folder("/h", 1610, 4)};
        };
        s.volumeInfo = [] { return std::optional<DiskScanner::VolumeInfo>(); };
        return s;
    }
};

TEST(AnalyzeScanSession, BytesArrivingInATrashGrowEveryListingAboveItWithoutMeasuringAgain) {
    using Sizes = std::vector<std::pair<std::string, int64_t>>;
    const std::string trashed = "/h/.local/share/Trash/files/big.iso";
    const std::string files = "/h/.local/share/Trash/files|hidden=true";
    // Each case lists folders in order after an overview, reports bytes arriving at a path, and
    // states what itemArrived returns and what the cache holds afterwards.
    struct Case {
        std::string what;
        bool showHidden;
        std::vector<std::string> listed;  // measured in this order; the last one is shown
        std::string arrived;
        int64_t bytes;
        bool shownFollows;                     // what itemArrived answers
        std::map<std::string, Sizes> expected;  // cached listings after it
        std::vector<std::string> dropped;       // listings no longer cached
    };
    // In the first case 700 bytes arrive in the Trash's files folder. The files listing is
    // dropped; Trash's files row grows from 480 to 1180 and gains a child; share, .local and /h's
    // .local row each grow from 500 to 1200, so .local sorts above Downloads. When the folder
    // holding the item is shown, or the shown parent has no row on the path, itemArrived returns
    // false and the shown listing stays. Below a link, /h is unchanged and it returns true.
    const std::vector<Case> cases{
        {"the Trash under the folder shown",
         true,
         {"/h/.local/share/Trash/files", "/h/.local/share/Trash", "/h/.local/share", "/h/.local", "/h/Downloads", "/h"},
         trashed,
         700,
         true,
         {{"/h|hidden=true", {{"/h/.local", 1200}, {"/h/Downloads", 1000}, {"/h/notes", 100}, {"/h/link", 10}}},
          {"/h/.local|hidden=true", {{"/h/.local/share", 1200}}},
          {"/h/.local/share|hidden=true", {{"/h/.local/share/Trash", 1200}}},
          {"/h/.local/share/Trash|hidden=true",
           {{"/h/.local/share/Trash/files", 1180}, {"/h/.local/share/Trash/info", 20}}},
          {"/h/Downloads|hidden=true", {{"/h/Downloads/big.iso", 700}, {"/h/Downloads/small", 300}}}},
         {files}},
        {"the Trash outside every folder listed",
         true,
         {"/h/Downloads", "/o"},
         trashed,
         700,
         true,
         {{"/h/Downloads|hidden=true", {{"/h/Downloads/big.iso", 700}, {"/h/Downloads/small", 300}}},
          {"/o|hidden=true", {{"/o/x", 50}}}},
         {}},
        {"the Trash folded into the hidden-items row",
         false,
         {"/h"},
         trashed,
         700,
         true,
         {{"/h|hidden=false", {{"/h/Hidden Items", 1200}, {"/h/Downloads", 1000}, {"/h/notes", 100}, {"/h/link", 10}}}},
         {}},
        {"the folder holding the item shown",
         true,
         {"/h", "/h/.local/share/Trash/files"},
         trashed,
         700,
         false,
         {{"/h|hidden=true", {{"/h/.local", 1200}, {"/h/Downloads", 1000}, {"/h/notes", 100}, {"/h/link", 10}}}},
         {files}},
        {"a folder the listing has no row for",
         true,
         {"/h/Downloads", "/h"},
         "/h/.trash/files/big.iso",
         700,
         false,
         {{"/h/Downloads|hidden=true", {{"/h/Downloads/big.iso", 700}, {"/h/Downloads/small", 300}}}},
         {"/h|hidden=true"}},
        {"beyond a link, which counts only itself",
         true,
         {"/h"},
         "/h/link/files/big.iso",
         700,
         true,
         {{"/h|hidden=true", {{"/h/Downloads", 1000}, {"/h/.local", 500}, {"/h/notes", 100}, {"/h/link", 10}}}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionFixture f;
        f.preferences->set(AnalyzeScanSession::showHiddenKey, plist::Value(c.showHidden));
        HomeWithTrash tree;
        auto environment = f.environment();
        environment.scanner = tree.scanner();
        AnalyzeScanSession session(environment);
        // Each case starts from an overview, so the test can check that the overview is dropped
        // every time.
        session.scanVolumeOverview(true);
        ASSERT_TRUE(f.settle());
        for (const auto& folder : c.listed) {
            session.scan(folder, true);
            ASSERT_TRUE(f.settle());
        }
        // One size on the arrival's path and one off it, to see which sizes the arrival clears.
        f.cache.record("/h/.local/share", 9'000'000);
        f.cache.record("/o", 9'000'000);
        const int measured = tree.measures.load();
        const auto shownBefore = session.entries().get();
        const std::string shownKey = AnalyzeScanSession::folderKey(c.listed.back(), c.showHidden);

        // itemArrived answers whether the listing shown could follow its adjusted cached copy.
        EXPECT_EQ(session.itemArrived(c.arrived, c.bytes), c.shownFollows);
        f.queue.drain();
        for (const auto& [key, expected] : c.expected) {
            ASSERT_EQ(session.cachedEntries().count(key), 1u) << key;
            EXPECT_EQ(sizes(session.cachedEntries().at(key)), expected) << key;
        }
        for (const auto& key : c.dropped) EXPECT_EQ(session.cachedEntries().count(key), 0u) << key;
        // In every case the cached overview is dropped, even when no listing changed.
        EXPECT_EQ(session.cachedEntries().count(AnalyzeScanSession::overviewKey), 0u);
        // No listing other than the expected ones is left in the cache.
        EXPECT_EQ(session.cachedEntries().size(), c.expected.size());
        // The listing shown follows its cached copy, or stays as it was when it cannot.
        if (c.shownFollows) {
            EXPECT_EQ(sizes(session.entries().get()), c.expected.at(shownKey));
        } else {
            EXPECT_EQ(session.entries().get(), shownBefore);
        }
        if (PathText::isSameOrInside(c.arrived, "/h/.local/share")) {
            EXPECT_EQ(f.cache.size("/h/.local/share"), std::nullopt) << "a stale ancestor size is never served";
        }
        EXPECT_EQ(f.cache.size("/o"), 9'000'000);
        EXPECT_EQ(tree.measures.load(), measured) << "nothing was measured again";
        // The Trash's files folder gained a child, the hidden-items row did not.
        if (const auto trash = session.cachedEntries().find("/h/.local/share/Trash|hidden=true");
            trash != session.cachedEntries().end()) {
            // files gained the arrived item and info did not.
            for (const auto& e : trash->second) EXPECT_EQ(e.childCount, e.url.ends_with("/files") ? 2 : 1) << e.url;
        }
        // With hidden items off, the folded row grows in size but keeps its single item.
        if (!c.showHidden) {
            EXPECT_EQ(session.entries().get().front().childCount, 1);
        }
    }
}

TEST(AnalyzeScanSession, AnItemMovedIntoATrashInsideTheHomeLeavesTheHomeTotalAsItWas) {
    SessionFixture f;
    HomeWithTrash tree;
    auto environment = f.environment();
    environment.scanner = tree.scanner();
    AnalyzeScanSession session(environment);
    for (const char* folder : {"/h", "/h/.local", "/h/Downloads"}) {
        session.scan(folder, true);
        ASSERT_TRUE(f.settle());
    }
    const auto total = [](const std::vector<Entry>& rows) {
        int64_t sum = 0;
        for (const auto& e : rows) sum += e.sizeBytes;
        return sum;
    };
    // 1000 + 500 + 100 + 10.
    ASSERT_EQ(total(session.cachedEntries().at("/h|hidden=true")), 1610);

    // 700 bytes leave Downloads and 700 arrive under .local/share/Trash, so Downloads falls to 300
    // and .local rises to 1200. itemArrived returns true while Downloads, off the arrival's path,
    // is shown.
    session.itemRemoved("/h/Downloads/big.iso", 700);
    ASSERT_TRUE(session.itemArrived("/h/.local/share/Trash/files/big.iso", 700));
    using Sizes = std::vector<std::pair<std::string, int64_t>>;
    EXPECT_EQ(sizes(session.entries().get()), (Sizes{{"/h/Downloads/small", 300}}));
    EXPECT_EQ(sizes(session.cachedEntries().at("/h/.local|hidden=true")), (Sizes{{"/h/.local/share", 1200}}));

    // Up in the home, from the cache: the bytes moved from one row to the other.
    session.scan("/h", true);
    f.queue.drain();
    EXPECT_EQ(sizes(session.entries().get()),
              (Sizes{{"/h/.local", 1200}, {"/h/Downloads", 300}, {"/h/notes", 100}, {"/h/link", 10}}));
    EXPECT_EQ(total(session.entries().get()), 1610);
    // Three folder scans and no overview, so the count stays at 3.
    EXPECT_EQ(tree.measures.load(), 3) << "nothing was measured again";
}

TEST(AnalyzeScanSession, RowsMeasuredSoFarArriveWhileTheMeasurementRunsAndGoWhenItEnds) {
    SessionFixture f;
    auto environment = f.environment();
    std::mutex lock;
    std::condition_variable changed;
    bool release = false, reported = false;
    // Replaces only scan: it reports two partial rows through the token, blocks until released,
    // then returns both rows as the final listing.
    environment.scanner.scan = [&](const std::string& folder, bool, DiskScanner::Token* token, DiskScanner::SizeCache*,
                                   ScanCoverageRecorder*) {
        // The first row is handed over at once (no earlier batch), the second waits for its batch.
        token->rowMeasured(rowFor(folder + "/first", 10));
        token->rowMeasured(rowFor(folder + "/second", 20));
        std::unique_lock guard(lock);
        reported = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
        return std::vector<Entry>{rowFor(folder + "/second", 20), rowFor(folder + "/first", 10)};
    };
    AnalyzeScanSession session(environment);
    session.scan("/m", true);
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return reported; }));
    }
    // Draining delivers the rows handed over so far, only the first, while entries stays empty.
    f.queue.drain();
    ASSERT_EQ(session.measuredSoFar().get().size(), 1u);
    EXPECT_EQ(session.measuredSoFar().get()[0].url, "/m/first");
    EXPECT_TRUE(session.entries().get().empty());
    {
        std::lock_guard guard(lock);
        release = true;
        changed.notify_all();
    }
    ASSERT_TRUE(f.settle());
    // Once the measurement ends, the partial rows are cleared and the final listing is shown.
    EXPECT_TRUE(session.measuredSoFar().get().empty());
    EXPECT_EQ(session.entries().get().size(), 2u);
}

}  // namespace
}  // namespace vantrel

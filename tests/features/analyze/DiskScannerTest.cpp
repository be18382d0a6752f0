/*
 * Checks DiskScanner's listings, large-file search, size cache, cancellation token and volume
 * overview against independent measures taken with the file system layer and the `find` program,
 * on trees built under temporary folders. Each case builds a small or generated tree with
 * TreeBuilder, runs one or more scanner calls, and compares sizes, flags, order and recorded
 * coverage. Cache cases show that scan and subtreeSize share a SizeCache, and token cases drive a
 * Token with a frozen or stepped clock so progress throttling and row batching can be checked
 * exactly. Unprivileged and mount cases run code in a restricted process or skip when a mount
 * can't be made.
 */
#include "features/analyze/DiskScanner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/ProcessRunner.hpp"
#include "core/ScanCoverage.hpp"
#include "platform/FileSystem.hpp"
#include "support/FixtureHome.hpp"
#include "support/ScopedMount.hpp"
#include "support/TreeBuilder.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

using Entry = DiskScanner::Entry;
using test::TemporaryFolder;
using test::TreeBuilder;

// Gives each case its own ScanCoverageRecorder, built with a callback that always returns false,
// whose snapshot is read afterwards for issues and checked paths.
ScanCoverageRecorder quietRecorder() {
    return ScanCoverageRecorder([] { return false; });
}

// Dereferences the status result unchecked, so the path must exist; used as the reference size for
// single files and links.
int64_t allocatedOf(const std::string& path) { return FileSystem::status(path)->allocatedBytes; }

// Linear search returning the first row with that name, or nullptr when none matches; callers
// assert non-null before reading fields.
const Entry* row(const std::vector<Entry>& rows, std::string_view name) {
    for (const auto& r : rows)
        if (r.name == name) return &r;
    return nullptr;
}

// A generated tree of folders of random depth and width with files of random sizes, plus links,
// a hard link and a hidden folder.
void buildRandomTree(TreeBuilder& tree) {
    // A fixed seed makes the generated tree identical on every run, so a failing size comparison
    // reproduces.
    std::mt19937 random(2024);
    for (int child = 0; child < 8; ++child) {
        // Each child gets 1 to 12 folder paths; since depth segments come from only three names,
        // several paths can land in the same folder.
        const int folders = 1 + static_cast<int>(random() % 12);
        for (int f = 0; f < folders; ++f) {
            std::string folder = "child" + std::to_string(child);
            // Zero to three extra levels, each named d0, d1 or d2.
            for (int depth = static_cast<int>(random() % 4); depth > 0; --depth) folder += "/d" + std::to_string(random() % 3);
            // Counts down to zero inclusive, so every folder path gets 1 to 6 files, sized 0 to
            // 299,999 bytes, which includes empty files.
            for (int file = static_cast<int>(random() % 6); file >= 0; --file)
                tree.fileOfSize(folder + "/file" + std::to_string(f) + "-" + std::to_string(file),
                                static_cast<int64_t>(random() % 300'000));
        }
    }
    // A regular file at the top gives the listing a non-directory row.
    tree.fileOfSize("top-level-file", 123'456);
    tree.fileOfSize(".hidden-folder/inside", 70'000);
    // A relative link from child0 to its sibling exercises how the walk treats links to folders.
    tree.symlink("child0/link-to-child1", "../child1");
    // The same data under a second name, one at the top and one inside child2.
    tree.hardLink("child2/second-name", "top-level-file");
    // A named pipe: a non-regular entry that still appears in the listing.
    tree.fifo("child3/pipe");
}

// With hidden items shown, the listing has one row per directory entry, each sized like the
// find-based reference.
TEST(DiskScannerScan, EachChildMeasuresWhatFindCountsOnItsVolume) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    buildRandomTree(tree);
    auto recorder = quietRecorder();
    const auto rows = DiskScanner::scan(tmp.path(), true, nullptr, nullptr, &recorder);
    const auto children = FileSystem::listDirectory(tmp.path());
    ASSERT_TRUE(children.hasValue());
    ASSERT_EQ(rows.size(), children->size());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.id, tmp / r.name);
        EXPECT_EQ(r.url, tmp / r.name);
        // Folders are compared with the sum find reports for their regular files; every other
        // entry with its own allocated size.
        const int64_t expected = r.isDirectory ? test::findAllocatedBytesOfRegularFiles(r.url, true) : allocatedOf(r.url);
        EXPECT_EQ(r.sizeBytes, expected);
        EXPECT_EQ(r.isNavigable, r.isDirectory);
        // childCount is the number of direct entries in the folder, hidden ones included.
        if (r.isDirectory) EXPECT_EQ(r.childCount, static_cast<int64_t>(FileSystem::listDirectory(r.url)->size()));
    }
    // Rows come largest first.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                               [](const Entry& a, const Entry& b) { return a.sizeBytes > b.sizeBytes; }));
    EXPECT_TRUE(recorder.snapshot().issues.empty());
    // Only the scanned root is recorded as checked, not each child folder.
    EXPECT_EQ(recorder.snapshot().checkedPaths, std::vector<std::string>{tmp.path()});
}

TEST(DiskScannerLargeFiles, AreTheTopOfFindsListInOrder) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    buildRandomTree(tree);
    // The %b directive prints allocated 512-byte blocks, so multiplying by 512 gives bytes
    // comparable to the scanner's allocated sizes.
    const auto find = ProcessRunner::runBlocking("/usr/bin/find", {tmp.path(), "-type", "f", "-printf", "%b %p\n"}, 60);
    ASSERT_TRUE(find.succeeded());
    std::vector<std::pair<int64_t, std::string>> reference;
    std::istringstream lines(find.stdout);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first space: block count before it, path after, so paths containing spaces
        // stay whole.
        const auto space = line.find(' ');
        reference.emplace_back(std::stoll(line.substr(0, space)) * 512, line.substr(space + 1));
    }
    // Largest first; only sizes are compared by index below, so the order among equal sizes does
    // not matter.
    std::stable_sort(reference.begin(), reference.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Limits below and far above the file count; the tree holds at most 8 × 12 × 6 generated files
    // plus three more regular files, so 1000 expects every file, hidden and hard-linked ones
    // included.
    for (int limit : {1, 3, 10, 1000}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const auto rows = DiskScanner::largeFiles(tmp.path(), limit);
        // The result is capped at the limit or the number of regular files, whichever is smaller.
        ASSERT_EQ(rows.size(), std::min<size_t>(static_cast<size_t>(limit), reference.size()));
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].sizeBytes, reference[i].first) << i;
            EXPECT_FALSE(rows[i].isNavigable);
            EXPECT_FALSE(rows[i].isDirectory);
            EXPECT_EQ(allocatedOf(rows[i].url), rows[i].sizeBytes);
        }
    }
    // A zero or negative limit, or a missing root, yields an empty list rather than an error.
    EXPECT_TRUE(DiskScanner::largeFiles(tmp.path(), 0).empty());
    EXPECT_TRUE(DiskScanner::largeFiles(tmp.path(), -4).empty());
    EXPECT_TRUE(DiskScanner::largeFiles(tmp / "absent", 5).empty());
}

TEST(DiskScannerLargeFiles, ACancelledTokenGivesNothing) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    // 600 files, so a cancelled search has plenty of work it could otherwise finish.
    for (int i = 0; i < 600; ++i) tree.fileOfSize("many/f" + std::to_string(i), 100);
    DiskScanner::Token token;
    EXPECT_EQ(DiskScanner::largeFiles(tmp.path(), 3, &token).size(), 3u);
    token.cancel();
    // Once cancelled, the same call returns nothing at all, not a partial top three.
    EXPECT_TRUE(DiskScanner::largeFiles(tmp.path(), 3, &token).empty());
}

TEST(DiskScannerScan, HiddenChildrenAreFoldedIntoOneRowUnlessWanted) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("project/.git/objects", 5000);
    tree.fileOfSize("project/readme", 100);
    const std::string project = tmp / "project";
    const int64_t gitSize = allocatedOf(tmp / "project/.git/objects");

    // With hidden items not shown, .git is folded into a synthetic row instead of listed.
    const auto folded = DiskScanner::scan(project, false);
    ASSERT_EQ(folded.size(), 2u);
    const Entry* hidden = row(folded, "Hidden Items");
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->id, "synthetic://Hidden Items");
    EXPECT_EQ(hidden->url, project + "/Hidden Items");
    EXPECT_EQ(hidden->sizeBytes, gitSize);
    // childCount here counts the hidden children folded in, one in this case.
    EXPECT_EQ(hidden->childCount, 1);
    EXPECT_FALSE(hidden->isDirectory);
    EXPECT_FALSE(hidden->isNavigable);
    EXPECT_EQ(row(folded, ".git"), nullptr);
    // The 5000-byte hidden content outweighs the 100-byte readme, so the folded row sorts first.
    EXPECT_EQ(folded.front().name, "Hidden Items") << "the hidden row takes its place by size";

    // With hidden items shown, .git is a normal, navigable folder row of the same size.
    const auto shown = DiskScanner::scan(project, true);
    EXPECT_EQ(row(shown, "Hidden Items"), nullptr);
    ASSERT_NE(row(shown, ".git"), nullptr);
    EXPECT_EQ(row(shown, ".git")->sizeBytes, gitSize);
    EXPECT_TRUE(row(shown, ".git")->isNavigable);

    // Hidden children of no size add no row.
    tree.folder("bare/.empty");
    tree.fileOfSize("bare/visible", 10);
    // The only hidden child measures zero, so no folded row is added and just the visible file
    // remains.
    const auto bare = DiskScanner::scan(tmp / "bare", false);
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].name, "visible");
}

// A link to a 3,000,000-byte folder is listed with the link's own allocated size, is not a
// directory and cannot be opened.
TEST(DiskScannerScan, ALinkToALargeFolderIsListedWithItsOwnSize) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("big/data", 3'000'000);
    tree.symlink("list/shortcut", "../big");
    const auto rows = DiskScanner::scan(tmp / "list", true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "shortcut");
    EXPECT_EQ(rows[0].sizeBytes, allocatedOf(tmp / "list/shortcut"));
    EXPECT_LT(rows[0].sizeBytes, 3'000'000);
    EXPECT_FALSE(rows[0].isDirectory);
    EXPECT_FALSE(rows[0].isNavigable);
    EXPECT_EQ(rows[0].childCount, 0);
}

// A folder the user opens through a link (Documents kept on a second disk) is listed and searched
// where it leads, its rows named through the link; a link inside keeps its own small size and is
// not searched.
TEST(DiskScannerScan, AFolderNamedThroughALinkIsListedAndSearchedWhereItLeads) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("disk/Documents/projects/a.bin", 400'000);
    tree.fileOfSize("disk/Documents/movie.mkv", 900'000);
    tree.symlink("disk/Documents/shortcut", "../../outside");
    tree.fileOfSize("outside/huge.bin", 2'000'000);
    tree.symlink("home/Documents", "../disk/Documents");
    const std::string linked = tmp / "home/Documents";

    auto recorder = quietRecorder();
    const auto rows = DiskScanner::scan(linked, true, nullptr, nullptr, &recorder);
    // Three rows: projects, movie.mkv and shortcut.
    ASSERT_EQ(rows.size(), 3u);
    const Entry* projects = row(rows, "projects");
    ASSERT_NE(projects, nullptr);
    // Rows are named through the link path the caller passed, not the resolved location.
    EXPECT_EQ(projects->url, linked + "/projects");
    EXPECT_TRUE(projects->isDirectory);
    // projects is measured where it really lives, matching find run on the real folder.
    EXPECT_EQ(projects->sizeBytes, test::findAllocatedBytesOfRegularFiles(tmp / "disk/Documents/projects"));
    const Entry* shortcut = row(rows, "shortcut");
    ASSERT_NE(shortcut, nullptr);
    EXPECT_FALSE(shortcut->isDirectory);
    // The inner link is not followed, so the 2,000,000-byte file outside is not counted.
    EXPECT_LT(shortcut->sizeBytes, 2'000'000);
    ASSERT_NE(row(rows, "movie.mkv"), nullptr);
    EXPECT_TRUE(recorder.snapshot().issues.empty());
    // The checked path is recorded as given, through the link.
    EXPECT_EQ(recorder.snapshot().checkedPaths, std::vector<std::string>{linked});

    const auto large = DiskScanner::largeFiles(linked, 10);
    std::vector<std::string> urls;
    for (const auto& r : large) urls.push_back(r.url);
    // Only the two regular files under the real folder are found, largest first (900,000 then
    // 400,000 bytes), both named through the link; the file behind the inner link is not reached.
    EXPECT_EQ(urls, (std::vector<std::string>{linked + "/movie.mkv", linked + "/projects/a.bin"}));
}

TEST(DiskScannerScan, UnreadableFoldersGiveAnEmptyListingOrAreRecordedAndNotCached) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("parent/locked/big", 8'500'000);
    tree.fileOfSize("parent/open/big", 8'500'000);
    // Mode 0700 leaves the folder usable only by its owner, so the unprivileged run below cannot
    // read it.
    tree.chmod("parent/locked", 0700);
    const std::string parent = tmp / "parent";
    auto recorder = quietRecorder();
    // A missing root gives an empty listing and exactly one issue, of kind missing.
    EXPECT_TRUE(DiskScanner::scan(tmp / "absent", true, nullptr, nullptr, &recorder).empty());
    ASSERT_EQ(recorder.snapshot().issues.size(), 1u);
    EXPECT_EQ(recorder.snapshot().issues[0].kind, ScanCoverage::Kind::missing);

    // Runs the lambda in a restricted process and brings back a string, so results are serialised
    // into out.
    const auto r = test::runUnprivileged([&] {
        DiskScanner::SizeCache cache;
        ScanCoverageRecorder inner([] { return false; });
        const auto rows = DiskScanner::scan(parent, true, nullptr, &cache, &inner);
        std::string out;
        // Records only whether each row has a positive size, in listing order.
        for (const auto& e : rows) out += e.name + "=" + std::to_string(e.sizeBytes > 0) + ";";
        out += std::string("locked cached=") + (cache.size(parent + "/locked") ? "yes" : "no");
        out += std::string(";open cached=") + (cache.size(parent + "/open") ? "yes" : "no");
        for (const auto& issue : inner.snapshot().issues) out += ";" + issue.path;
        return out;
    });
    ASSERT_TRUE(r.completed) << r.output;
    // open (8,500,000 bytes, above the 8,000,000 threshold) lists first and is cached; locked
    // lists with zero size, is not cached, and is the only issue recorded.
    EXPECT_EQ(r.output, "open=1;locked=0;locked cached=no;open cached=yes;" + parent + "/locked");
}

TEST(DiskScannerCache, KeepsOnlyFoldersFromEightMillionBytes) {
    DiskScanner::SizeCache cache;
    // The threshold is inclusive: 7,999,999 is dropped, 8,000,000 kept.
    cache.record("/a/small", 7'999'999);
    cache.record("/a/exact", 8'000'000);
    // Keys are normalised: this path with its /private prefix and trailing slash is read back as
    // /tmp/x.
    cache.record("/private/tmp/x/", 9'000'000);
    EXPECT_EQ(cache.size("/a/small"), std::nullopt);
    EXPECT_EQ(cache.size("/a/exact"), 8'000'000);
    EXPECT_EQ(cache.size("/tmp/x"), 9'000'000) << "keys are normalised paths";

    // The walk records every complete folder it measures, from the threshold up.
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("top/inner/big", 8'200'000);
    tree.fileOfSize("top/small/little", 4096);
    DiskScanner::SizeCache walked;
    // subtreeSize returns the bytes and whether the walk completed, recording every complete
    // folder at or above the threshold into the cache.
    const auto [bytes, complete] = DiskScanner::subtreeSize(tmp / "top", nullptr, &walked, nullptr);
    EXPECT_TRUE(complete);
    EXPECT_EQ(walked.size(tmp / "top"), bytes);
    // inner holds the 8,200,000-byte file, so it is cached with just that file's allocation;
    // small, at 4096, is not.
    EXPECT_EQ(walked.size(tmp / "top/inner"), allocatedOf(tmp / "top/inner/big"));
    EXPECT_EQ(walked.size(tmp / "top/small"), std::nullopt);

    // A listing reads its children's sizes from the cache: opening a measured folder's subfolder
    // shows what was measured before.
    walked.record(tmp / "top/inner", 12'345'678);
    const auto rows = DiskScanner::scan(tmp / "top", true, nullptr, &walked);
    ASSERT_NE(row(rows, "inner"), nullptr);
    EXPECT_EQ(row(rows, "inner")->sizeBytes, 12'345'678);
    // small has no cache entry, so it is measured fresh.
    EXPECT_EQ(row(rows, "small")->sizeBytes, allocatedOf(tmp / "top/small/little"));
}

TEST(DiskScannerCache, InvalidationReachesUpAndDownButNotSiblings) {
    DiskScanner::SizeCache cache;
    for (const char* path : {"/Users/a", "/Users/a/Documents", "/Users/a/Documents/x", "/Users/a/Downloads",
                             "/Users/a/Documents2", "/Users/b"})
        cache.record(path, 10'000'000);
    // Invalidating a folder drops its ancestors and descendants; the trailing slash is normalised
    // away.
    cache.invalidate("/Users/a/Documents/");
    struct Case {
        const char* path;
        bool kept;
    };
    // Documents2 survives because matching goes by whole path components, not by string prefix.
    for (const Case& c : {Case{"/Users/a", false}, Case{"/Users/a/Documents", false}, Case{"/Users/a/Documents/x", false},
                          Case{"/Users/a/Downloads", true}, Case{"/Users/a/Documents2", true}, Case{"/Users/b", true}})
        EXPECT_EQ(cache.size(c.path).has_value(), c.kept) << c.path;
    // Every path lies below the root, so invalidating it empties the cache.
    cache.invalidate("/");
    EXPECT_EQ(cache.size("/Users/b"), std::nullopt) << "everything lies below the root";
    cache.record("/x", 10'000'000);
    cache.removeAll();
    EXPECT_EQ(cache.size("/x"), std::nullopt);
}

TEST(DiskScannerToken, ReportsAtMostEveryFifthOfASecondAndNeverUnderItsLock) {
    // An injected clock starting at a zero time point lets the case step time exactly.
    DiskScanner::Token::Clock::time_point now{};
    std::vector<std::string> reported;
    DiskScanner::Token* self = nullptr;
    // First argument is the progress callback, second the clock source.
    DiskScanner::Token token(
        [&](const std::string& path) {
            reported.push_back(path);
            // The callback cancels its own token, so report must call it without holding the
            // token's lock.
            self->cancel();  // would deadlock if the lock were held
        },
        [&] { return now; });
    self = &token;
    // At 0 ms /a goes through; /b at 199 ms is dropped; /c at 200 ms goes through; /d, 0 ms after
    // /c, is dropped, so the interval is 200 ms inclusive.
    token.report("/a");  // the first report always goes through
    now += std::chrono::milliseconds(199);
    token.report("/b");
    now += std::chrono::milliseconds(1);
    token.report("/c");
    token.report("/d");
    EXPECT_EQ(reported, (std::vector<std::string>{"/a", "/c"}));
    EXPECT_TRUE(token.isCancelled());
    // A default token has no callback; reporting does nothing and leaves it uncancelled.
    DiskScanner::Token silent;
    silent.report("/x");  // without a callback: nothing to do
    EXPECT_FALSE(silent.isCancelled());
}

TEST(DiskScannerToken, ACancelledMeasureListsNothingAndCachesNothing) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("a/big", 8'100'000);
    tree.fileOfSize("b/file", 100);
    DiskScanner::Token token;
    DiskScanner::SizeCache cache;
    token.cancel();
    // A token cancelled beforehand makes scan return nothing and subtreeSize return zero,
    // incomplete, with nothing cached though a holds 8,100,000 bytes.
    EXPECT_TRUE(DiskScanner::scan(tmp.path(), true, &token, &cache).empty());
    EXPECT_EQ(DiskScanner::subtreeSize(tmp / "a", &token, &cache, nullptr), std::make_pair(int64_t{0}, false));
    EXPECT_EQ(cache.size(tmp / "a"), std::nullopt);

    // Cancelled from the progress callback during the walk: the measure is incomplete and not kept.
    DiskScanner::Token* self = nullptr;
    // Uses the real clock; the first report always goes through, so the walk is cancelled at its
    // first progress report.
    DiskScanner::Token during([&](const std::string&) { self->cancel(); });
    self = &during;
    const auto [bytes, complete] = DiskScanner::subtreeSize(tmp / "a", &during, &cache, nullptr);
    EXPECT_FALSE(complete);
    EXPECT_EQ(cache.size(tmp / "a"), std::nullopt);
    (void)bytes;
}

TEST(DiskScannerScan, CloudFoldersAreNeverEntered) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("home/Library/CloudStorage/Drive/file", 500'000);
    tree.fileOfSize("home/Library/Mobile Documents/doc", 500'000);
    tree.fileOfSize("home/Library/Preferences/p", 4096);
    // home holds only Library, and the two cloud folders inside it are skipped, leaving Library
    // sized by Preferences alone.
    const auto rows = DiskScanner::scan(tmp / "home", true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sizeBytes, allocatedOf(tmp / "home/Library/Preferences/p"));
    // Measuring a cloud folder directly counts nothing yet reports the walk complete.
    EXPECT_EQ(DiskScanner::subtreeSize(tmp / "home/Library/CloudStorage", nullptr, nullptr, nullptr),
              std::make_pair(int64_t{0}, true));
    EXPECT_EQ(DiskScanner::directorySize(tmp / "home/Library"),
              test::findAllocatedBytesOfRegularFiles(tmp / "home/Library/Preferences"));
}

TEST(DiskScannerCounts, ChildrenAndOwnSizes) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.file("f/a");
    tree.file("f/.b");
    tree.folder("f/c");
    tree.symlink("f/d", "nowhere");
    // Hidden entries count only when asked for; the dangling link counts as a child.
    EXPECT_EQ(DiskScanner::countChildren(tmp / "f", true), 4);
    EXPECT_EQ(DiskScanner::countChildren(tmp / "f", false), 3);
    // A missing path or a regular file has no children.
    EXPECT_EQ(DiskScanner::countChildren(tmp / "absent", true), 0);
    EXPECT_EQ(DiskScanner::countChildren(tmp / "f/a", true), 0);
    tree.fileOfSize("g", 10'000);
    EXPECT_EQ(DiskScanner::allocatedSize(tmp / "g"), allocatedOf(tmp / "g"));
    // A missing path measures zero.
    EXPECT_EQ(DiskScanner::allocatedSize(tmp / "absent"), 0);
}

// Wraps fixed roots and volume info so the overview can run without the real startup volume; the
// lambda returns a copy of the captured info.
DiskScanner::OverviewSource overviewOf(std::vector<std::string> roots, std::optional<DiskScanner::VolumeInfo> info) {
    return DiskScanner::OverviewSource{std::move(roots), [info] { return info; }};
}

// Measured roots largest first, then one row for the used space they don't cover, then free space.
TEST(DiskScannerOverview, RootsBySizeThenTheUnmeasuredRestThenFree) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("Applications/app", 300'000);
    tree.fileOfSize("Users/a/doc", 900'000);
    // Empty Library measures zero, opt is a file and absent doesn't exist; none of the three gets
    // a row.
    tree.folder("Library");  // measures nothing: no row
    tree.file("opt", "not a folder");
    const int64_t apps = test::findAllocatedBytesOfRegularFiles(tmp / "Applications");
    const int64_t users = test::findAllocatedBytesOfRegularFiles(tmp / "Users");
    const std::vector<std::string> roots{tmp / "Applications", tmp / "Users", tmp / "Library", tmp / "opt",
                                         tmp / "absent"};

    auto recorder = quietRecorder();
    const auto rows = DiskScanner::volumeOverview(
        nullptr, nullptr, &recorder, overviewOf(roots, DiskScanner::VolumeInfo{"Data", 10'000'000, 4'000'000}));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].url, tmp / "Users");
    EXPECT_EQ(rows[0].sizeBytes, users);
    // Users has one direct entry, a.
    EXPECT_EQ(rows[0].childCount, 1);
    EXPECT_TRUE(rows[0].isNavigable);
    EXPECT_EQ(rows[1].url, tmp / "Applications");
    EXPECT_EQ(rows[1].sizeBytes, apps);
    EXPECT_EQ(rows[2].id, "synthetic://System & unmeasured");
    EXPECT_EQ(rows[2].url, "/System & unmeasured");
    EXPECT_EQ(rows[2].sizeBytes, 6'000'000 - apps - users);
    EXPECT_FALSE(rows[2].isNavigable);
    EXPECT_EQ(rows[3].id, "synthetic://Free");
    EXPECT_EQ(rows[3].name, "Free");
    EXPECT_EQ(rows[3].url, "/Free");
    EXPECT_EQ(rows[3].sizeBytes, 4'000'000);
    EXPECT_TRUE(recorder.snapshot().issues.empty()) << "a root this system lacks is not a problem";
    // Three of the five roots are recorded as checked.
    EXPECT_EQ(recorder.snapshot().checkedPaths.size(), 3u);

    // Roots measuring more than the volume uses: no unmeasured row, free space still last.
    const auto full = DiskScanner::volumeOverview(
        nullptr, nullptr, nullptr, overviewOf(roots, DiskScanner::VolumeInfo{"Data", 1'100'000, 1'000'000}));
    ASSERT_EQ(full.size(), 3u);
    EXPECT_EQ(full.back().id, "synthetic://Free");
    EXPECT_EQ(full.back().sizeBytes, 1'000'000);

    // A cancelled token gives no rows, not even Free.
    DiskScanner::Token token;
    token.cancel();
    EXPECT_TRUE(DiskScanner::volumeOverview(&token, nullptr, nullptr,
                                            overviewOf(roots, DiskScanner::VolumeInfo{"Data", 10'000'000, 1}))
                    .empty());
}

TEST(DiskScannerOverview, TheStartupVolumeIsTheRootFileSystem) {
    // The startup volume's totals come from the volume holding /, and its name is the volume label
    // or a fixed fallback.
    const auto info = DiskScanner::startupVolumeInfo();
    ASSERT_TRUE(info.has_value());
    const auto volume = FileSystem::volumeOf("/");
    ASSERT_TRUE(volume.hasValue());
    EXPECT_EQ(info->totalBytes, volume->capacityBytes);
    EXPECT_GT(info->totalBytes, 0);
    // Free space lies between zero and the total.
    EXPECT_GE(info->freeBytes, 0);
    EXPECT_LE(info->freeBytes, info->totalBytes);
    EXPECT_EQ(info->name, FileSystem::volumeLabel(*volume).value_or("Macintosh HD"));
}

TEST(DiskScannerScan, MarksLinksAndMountedFoldersAndStaysOnTheVolumeWhenAsked) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("top/plain/data", 40'000);
    tree.symlink("top/shortcut", "plain");
    tree.folder("top/mounted");
    // Mounts a tmpfs inside the tree; the case is skipped when the mount can't be made.
    auto mount = test::ScopedMount::tmpfs(tmp / "top/mounted");
    if (!mount.mounted()) GTEST_SKIP() << mount.error();
    // Written after mounting, so the file lands on the mounted volume, not the parent's.
    TreeBuilder(tmp / "top/mounted").fileOfSize("other-volume-file", 500'000);

    const auto measured = DiskScanner::scan(tmp / "top", true);
    // Same listing, but told not to enter mount points.
    const auto stayed = DiskScanner::scan(tmp / "top", true, nullptr, nullptr, nullptr,
                                          DiskScanner::MountPoints::notEntered);
    // Link and mount flags and the plain folder's size are the same in both modes.
    for (const auto* rows : {&measured, &stayed}) {
        ASSERT_EQ(rows->size(), 3u);
        EXPECT_TRUE(row(*rows, "shortcut")->isSymbolicLink);
        EXPECT_FALSE(row(*rows, "shortcut")->isMountPoint);
        EXPECT_FALSE(row(*rows, "plain")->isSymbolicLink);
        EXPECT_FALSE(row(*rows, "plain")->isMountPoint);
        EXPECT_TRUE(row(*rows, "mounted")->isMountPoint);
        EXPECT_TRUE(row(*rows, "mounted")->isDirectory);
        EXPECT_EQ(row(*rows, "plain")->sizeBytes, test::findAllocatedBytesOfRegularFiles(tmp / "top/plain"));
    }
    // The analyzer's listing measures the mounted folder on its own volume and lets it be opened.
    EXPECT_EQ(row(measured, "mounted")->sizeBytes, test::findAllocatedBytesOfRegularFiles(tmp / "top/mounted"));
    EXPECT_GT(row(measured, "mounted")->sizeBytes, 0);
    EXPECT_TRUE(row(measured, "mounted")->isNavigable);
    EXPECT_EQ(row(measured, "mounted")->childCount, 1);
    // Staying on the volume: listed, nothing counted, not to be opened.
    EXPECT_EQ(row(stayed, "mounted")->sizeBytes, 0);
    EXPECT_FALSE(row(stayed, "mounted")->isNavigable);
    EXPECT_EQ(row(stayed, "mounted")->childCount, 0);
}

TEST(DiskScannerToken, CountsTheItemsWalkedAndHandsOverRowsInBatches) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("a/one", 1000);
    tree.fileOfSize("a/deeper/two", 1000);
    tree.fileOfSize("b", 1000);
    tree.fileOfSize("c", 1000);
    // Every entry below the folder: a, a/one, a/deeper, a/deeper/two, b, c.
    const int64_t entries = std::stoll(test::runProgram("/bin/sh", {"-c", "find '" + tmp.path() + "' -mindepth 1 | wc -l"}).out);

    DiskScanner::Token::Clock::time_point now{};
    std::vector<std::vector<std::string>> batches;
    // No progress callback, and a clock that only moves when the case advances it.
    DiskScanner::Token token({}, [&] { return now; });
    // Rows arrive in batches, handed over by value.
    token.onRows([&](std::vector<Entry> rows) {
        std::vector<std::string> names;
        for (const auto& r : rows) names.push_back(r.name);
        batches.push_back(names);
    });
    const auto rows = DiskScanner::scan(tmp.path(), true, &token);
    ASSERT_EQ(rows.size(), 3u);
    // Every walked item counts, folders and files at all depths, not just the three top-level
    // rows.
    EXPECT_EQ(token.itemsCounted(), entries);
    // The clock stands still: the first row goes at once, the rest wait for the next batch.
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].size(), 1u);
    // After 200 ms a manually measured row flushes the two held rows along with itself.
    now += std::chrono::milliseconds(200);
    Entry late;
    late.name = "late";
    token.rowMeasured(late);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].size(), 3u) << "the two held back and the new one";
}

}  // namespace
}  // namespace vantrel

// Duplicate and large-file search on fixture homes: the walk (hidden files, packages, hard links,
// scan folders from the settings, missing folders, cancellation), grouping (size limit, partial and
// full hashes, keeper order, group order, progress), files that change under the search, the plans
// handed to the deleter, and an independent check of the groups against sha256sum.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "core/AppDefaults.hpp"
#include "core/ScanCoverage.hpp"
#include "features/duplicates/DuplicateFinder.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Sha256.hpp"
#include "support/DeleterFixture.hpp"
#include "support/FileDates.hpp"
#include "support/FixtureDeleter.hpp"
#include "support/FixtureHome.hpp"
#include "support/RandomBytes.hpp"
#include "support/ScopedHome.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

using Clock = std::chrono::system_clock;
using Group = DuplicateFinder::DuplicateGroup;
using Entry = DuplicateFinder::FileEntry;
constexpr std::chrono::hours day{24};

std::vector<std::string> pathsOf(const std::vector<Entry>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.id);
    return out;
}

std::vector<std::string> sortedPaths(const std::vector<Entry>& files) {
    auto out = pathsOf(files);
    std::sort(out.begin(), out.end());
    return out;
}

// Installs a preference store (and optionally a home folder) for the current-user paths of one test.
class ScopedUser {
public:
    explicit ScopedUser(std::optional<std::string> home = std::nullopt)
        : previous_(AppDefaults::store()), store_(std::make_shared<InMemoryPreferenceStore>()) {
        AppDefaults::setStore(store_);
        if (home) home_.emplace(*home);
    }
    ~ScopedUser() { AppDefaults::setStore(previous_); }
    InMemoryPreferenceStore& store() { return *store_; }

private:
    std::shared_ptr<PreferenceStore> previous_;
    std::shared_ptr<InMemoryPreferenceStore> store_;
    std::optional<test::ScopedHome> home_;  // HOME and the XDG homes inside it
};

TEST(DuplicateFinder, IdenticalFilesFormOneGroupNewestFirstWithTheirContentHash) {
    test::FixtureHome home;
    const std::string content = test::randomBytes(2'000'000, 1);
    const auto older = home.tree().file("Downloads/report.pdf", content);
    const auto newer = home.tree().file("Documents/report copy.pdf", content);
    const auto middle = home.tree().file("Desktop/sub/report (2).pdf", content);
    home.tree().file("Documents/other.bin", test::randomBytes(2'000'000, 2));  // same size, other content
    const auto now = Clock::now();
    test::setModificationTime(older, now - 3 * day);
    test::setModificationTime(middle, now - 2 * day);
    test::setModificationTime(newer, now - day);

    const auto groups = DuplicateFinder::findDuplicates(home.path());
    ASSERT_EQ(groups.size(), 1u);
    const Group& g = groups[0];
    EXPECT_EQ(g.id, Sha256::hexDigest(content));
    EXPECT_EQ(g.id.size(), 64u);
    EXPECT_EQ(g.sizeBytes, 2'000'000);
    EXPECT_EQ(pathsOf(g.files), (std::vector<std::string>{newer, middle, older}));
    EXPECT_EQ(g.keeper()->id, newer);
    EXPECT_EQ(g.reclaimableBytes(), 4'000'000);
}

TEST(DuplicateFinder, OnlyFilesOfAtLeastOneMillionBytesAreGrouped) {
    struct Case {
        int64_t size;
        size_t groups;
    };
    for (const Case c : {Case{999'999, 0}, Case{1'000'000, 1}}) {
        test::FixtureHome home;
        const std::string content = test::randomBytes(static_cast<size_t>(c.size), 3);
        home.tree().file("Downloads/a", content);
        home.tree().file("Documents/b", content);
        EXPECT_EQ(DuplicateFinder::findDuplicates(home.path()).size(), c.groups) << c.size;
    }
}

TEST(DuplicateFinder, FilesThatDifferBeyondThePartialBlocksAreNotDuplicates) {
    test::FixtureHome home;
    // Same first and last 64 KiB, different middle: the partial hashes agree, the full ones do not.
    std::string a = test::randomBytes(5'000'000, 4);
    std::string b = a;
    b[2'500'000] ^= 0x5A;
    home.tree().file("Downloads/a.mov", a);
    home.tree().file("Downloads/b.mov", b);
    ASSERT_EQ(DuplicateFinder::partialHash(home / "Downloads/a.mov", 5'000'000, nullptr),
              DuplicateFinder::partialHash(home / "Downloads/b.mov", 5'000'000, nullptr));
    // Same first 64 KiB only, and 100 KiB files whose second block differs.
    std::string c = test::randomBytes(1'200'000, 5);
    std::string d = c;
    d[1'199'999] ^= 1;
    home.tree().file("Documents/c", c);
    home.tree().file("Documents/d", d);
    EXPECT_TRUE(DuplicateFinder::findDuplicates(home.path()).empty());
}

// The first file of a bucket is compared with the others a few dozen at a time. Here every file of
// the first batch differs from it early on, and its only copy comes in a later batch: the copy must
// still be found, and the files that differed still group among themselves.
TEST(DuplicateFinder, ACopyBeyondTheFirstBatchOfNearMissesIsStillFound) {
    test::FixtureHome home;
    const std::string original = test::randomBytes(2'200'000, 21);
    std::string nearMiss = original;
    nearMiss[100'000] ^= 0x33;  // past the first partial block, inside the first full chunk
    // Downloads is walked before Documents, and Documents before Desktop.
    const auto first = home.tree().file("Downloads/original.iso", original);
    std::vector<std::string> misses;
    for (int i = 0; i < 40; ++i)
        misses.push_back(home.tree().file("Documents/miss" + std::to_string(i) + ".iso", nearMiss));
    const auto copy = home.tree().file("Desktop/copy.iso", original);

    const auto groups = DuplicateFinder::findDuplicates(home.path());
    ASSERT_EQ(groups.size(), 2u);
    std::sort(misses.begin(), misses.end());
    EXPECT_EQ(sortedPaths(groups[0].files), misses);
    std::vector<std::string> pair = {first, copy};
    std::sort(pair.begin(), pair.end());
    EXPECT_EQ(sortedPaths(groups[1].files), pair);
    EXPECT_EQ(groups[1].id, Sha256::hexDigest(original));
}

TEST(DuplicateFinder, PartialHashCoversTheFirstAndLastBlock) {
    test::TemporaryFolder dir;
    test::TreeBuilder tree(dir.path());
    struct Case {
        size_t size;
        size_t secondOffset;  // where the second block starts; 0 when there is none
    };
    for (const Case c : {Case{1000, 0}, Case{65'536, 0}, Case{100'000, 65'536}, Case{131'072, 65'536},
                         Case{300'000, 300'000 - 65'536}}) {
        const std::string content = test::randomBytes(c.size, static_cast<uint32_t>(c.size));
        const auto path = tree.file("f" + std::to_string(c.size), content);
        std::string expected = content.substr(0, 65'536);
        if (c.secondOffset) expected += content.substr(c.secondOffset, 65'536);
        EXPECT_EQ(DuplicateFinder::partialHash(path, static_cast<int64_t>(c.size), nullptr),
                  Sha256::hexDigest(expected))
            << c.size;
    }
}

TEST(DuplicateFinder, WalkListsVisibleRegularFilesOnceAndNothingInsidePackages) {
    test::FixtureHome home;
    auto& t = home.tree();
    const auto file = t.file("Documents/notes.txt", "notes");
    t.hardLink("Documents/notes link.txt", "Documents/notes.txt");
    t.hardLink("Desktop/notes elsewhere.txt", "Documents/notes.txt");
    t.file("Documents/.hidden", "secret");
    t.file("Documents/.config/settings", "x");
    t.file("Documents/empty", "");
    t.symlink("Documents/link", file);
    t.file("Downloads/Tool.app/Contents/MacOS/tool", "binary");
    t.file("Pictures/Holiday.PhotosLibrary/database", "db");
    t.file("Documents/Essay.rtfd/TXT.rtf", "text");
    const auto kept = t.file("Pictures/2024/beach.jpg", "jpeg");
    t.fifo("Downloads/pipe");

    const auto report = DuplicateFinder::walkReport(home.path());
    const auto paths = sortedPaths(report.files);
    ASSERT_EQ(paths.size(), 2u) << ::testing::PrintToString(paths);
    // One of the three names of the linked file, whichever the walk met first.
    EXPECT_THAT(paths[0], ::testing::AnyOf(home / "Documents/notes.txt", home / "Documents/notes link.txt",
                                           home / "Desktop/notes elsewhere.txt"));
    EXPECT_EQ(paths[1], kept);
    EXPECT_EQ(report.skippedCloudOnly, 0);  // Linux has no cloud-only files
    EXPECT_TRUE(report.coverage.issues.empty());
    EXPECT_EQ(report.coverage.checkedPaths.size(), 5u);
    for (const auto& f : report.files) EXPECT_TRUE(f.modified.has_value());
}

// A Documents folder moved to a second disk and linked into the home is walked like the real
// one, its files named through the home; a link inside it is not followed, so a copy reachable
// only through that link is not found.
TEST(DuplicateFinder, ALinkedScanFolderIsWalkedButLinksInsideAreNot) {
    test::FixtureHome home;
    test::TemporaryFolder disk;
    test::TreeBuilder d(disk.path());
    const std::string content = test::randomBytes(2'000'000, 7);
    d.file("Documents/thesis.pdf", content);
    d.file("Documents/disk image.iso", test::randomBytes(3'000'000, 8));
    d.file("elsewhere/thesis again.pdf", content);
    d.symlink("Documents/shortcut", "../elsewhere");
    test::removeFixtureTree(home / "Documents");
    home.tree().symlink("Documents", disk / "Documents");
    const auto copy = home.tree().file("Downloads/thesis.pdf", content);

    const auto report = DuplicateFinder::walkReport(home.path());
    EXPECT_TRUE(report.coverage.issues.empty()) << report.coverage.issues.front().detail;
    EXPECT_EQ(sortedPaths(report.files),
              (std::vector<std::string>{home / "Documents/disk image.iso", home / "Documents/thesis.pdf", copy}));
    const auto groups = DuplicateFinder::findDuplicates(home.path(), report.files);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(sortedPaths(groups[0].files), (std::vector<std::string>{home / "Documents/thesis.pdf", copy}));
    EXPECT_EQ(pathsOf(DuplicateFinder::findLargeFiles(home.path(), report.files, 2'500'000)),
              std::vector<std::string>{home / "Documents/disk image.iso"});
}

TEST(DuplicateFinder, MissingScanFolderIsOneCoverageIssueAndTheWalkGoesOn) {
    test::FixtureHome home;
    test::removeFixtureTree(home / "Movies");
    const auto kept = home.tree().file("Pictures/a.png", "png");
    const auto report = DuplicateFinder::walkReport(home.path());
    EXPECT_EQ(pathsOf(report.files), std::vector<std::string>{kept});
    ASSERT_EQ(report.coverage.issues.size(), 1u);
    EXPECT_EQ(report.coverage.issues[0].path, home / "Movies");
    EXPECT_EQ(report.coverage.issues[0].kind, ScanCoverage::Kind::missing);
    EXPECT_EQ(report.coverage.checkedPaths.size(), 4u);
}

TEST(DuplicateFinder, ScanFoldersFromTheSettingAreAddedOnceAndOnlyForTheCurrentUser) {
    test::FixtureHome home;
    test::TemporaryFolder extra;
    test::TreeBuilder extraTree(extra.path());
    const auto inExtra = extraTree.file("projects/big.bin", "data");
    const auto inDocuments = home.tree().file("Documents/letter.txt", "letter");
    ScopedUser user(home.path());
    user.store().set(AppStorageKey::fileScanFolders,
                     plist::Value::strings({home / "Documents", extra.path(), extra.path() + "/", "relative/folder",
                                            home / "Documents/sub"}));

    const auto paths = DuplicateFinder::scanPaths();
    EXPECT_EQ(paths, (std::vector<std::string>{home / "Downloads", home / "Documents", home / "Desktop",
                                               home / "Pictures", home / "Movies", extra.path(),
                                               home / "Documents/sub"}));
    // The nested folder adds no second listing of its files.
    home.tree().file("Documents/sub/inner.txt", "inner");
    std::vector<std::string> expected = {inDocuments, home / "Documents/sub/inner.txt", inExtra};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortedPaths(DuplicateFinder::walk()), expected);
    // An explicit home ignores the setting.
    EXPECT_EQ(DuplicateFinder::scanPaths(home.path()).size(), 5u);
}

TEST(DuplicateFinder, WalkStopsWithWhatItHasWhenCancelledAndReportsProgressEvery256Entries) {
    test::FixtureHome home;
    for (int i = 0; i < 600; ++i) home.tree().file("Documents/f" + std::to_string(i), "x");
    std::vector<int64_t> progress;
    std::stop_source source;
    const auto report = DuplicateFinder::walkReport(home.path(), nullptr, [&](int64_t n) {
        progress.push_back(n);
        source.request_stop();  // seen at the next multiple of 256
    }, source.get_token());
    EXPECT_EQ(progress, std::vector<int64_t>{256});
    EXPECT_EQ(report.files.size(), 511u);  // entries 1..511 are listed; the 512th ends the walk
}

// The scan folders are walked side by side; what comes back must still be one folder after the
// other in scan-path order, each in the order of a plain walk of it, with progress reported on the
// caller's thread in rising multiples of 256 and a cancellation from the callback seen within the
// next 256 entries.
TEST(DuplicateFinder, FoldersWalkedSideBySideJoinInScanPathOrder) {
    test::FixtureHome home;
    const std::vector<std::string> folders = {"Downloads", "Documents", "Desktop", "Pictures", "Movies"};
    for (size_t f = 0; f < folders.size(); ++f)
        for (int i = 0; i < 150 + 40 * static_cast<int>(f); ++i)
            home.tree().file(folders[f] + "/d" + std::to_string(i % 7) + "/f" + std::to_string(i), "x");

    std::vector<std::string> expected;
    for (const auto& folder : folders) {
        FileSystem::WalkOptions options;
        options.skipHidden = true;
        ASSERT_TRUE(FileSystem::walkTree(
            home / folder, options,
            [&](const FileSystem::WalkEntry& entry) {
                if (entry.kind != FileSystem::EntryKind::directory) expected.emplace_back(entry.path);
                return FileSystem::WalkAction::proceed;
            },
            [](std::string_view, const Error&) { return true; }));
    }

    const auto caller = std::this_thread::get_id();
    std::vector<int64_t> progress;
    bool otherThread = false;
    const auto report = DuplicateFinder::walkReport(home.path(), nullptr, [&](int64_t n) {
        progress.push_back(n);
        otherThread |= std::this_thread::get_id() != caller;
    });
    EXPECT_EQ(pathsOf(report.files), expected);
    EXPECT_EQ(report.coverage.checkedPaths.size(), 5u);
    EXPECT_FALSE(otherThread);
    // 1,150 files in 35 sub-folders: 1,185 entries.
    EXPECT_EQ(progress, (std::vector<int64_t>{256, 512, 768, 1024}));

    std::stop_source source;
    const auto cut = DuplicateFinder::walkReport(home.path(), nullptr, [&](int64_t) { source.request_stop(); },
                                                 source.get_token());
    EXPECT_LT(cut.files.size(), 512u);
    EXPECT_GT(cut.files.size(), 200u);
}

TEST(DuplicateFinder, ProgressCountsEveryFileToHashInOrderAndCancellationGivesNothing) {
    test::FixtureHome home;
    const std::string a = test::randomBytes(1'500'000, 6);
    const std::string b = test::randomBytes(1'000'000, 7);
    for (int i = 0; i < 3; ++i) home.tree().file("Documents/a" + std::to_string(i), a);
    for (int i = 0; i < 2; ++i) home.tree().file("Downloads/b" + std::to_string(i), b);
    home.tree().file("Downloads/lonely", test::randomBytes(1'700'000, 8));  // alone in its size: never read
    home.tree().file("Downloads/small", test::randomBytes(1000, 9));

    std::vector<std::pair<int64_t, int64_t>> calls;
    const auto groups = DuplicateFinder::findDuplicates(home.path(), std::nullopt, nullptr,
                                                        [&](int64_t done, int64_t total) { calls.emplace_back(done, total); });
    EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].reclaimableBytes(), 3'000'000);  // largest reclaimable first
    EXPECT_EQ(groups[1].reclaimableBytes(), 1'000'000);

    std::stop_source source;
    calls.clear();
    const auto cancelled = DuplicateFinder::findDuplicates(
        home.path(), DuplicateFinder::walk(home.path()), nullptr,
        [&](int64_t done, int64_t total) {
            calls.emplace_back(done, total);
            if (done == 3) source.request_stop();
        },
        source.get_token());
    EXPECT_TRUE(cancelled.empty());
    EXPECT_EQ(calls.size(), 3u);
}

TEST(DuplicateFinder, FileShortenedAfterTheWalkIsRecordedAndLeftOut) {
    test::FixtureHome home;
    const std::string content = test::randomBytes(5'000'000, 10);
    for (const char* name : {"Documents/a", "Documents/b", "Documents/c"}) home.tree().file(name, content);
    const auto files = DuplicateFinder::walk(home.path());
    ASSERT_EQ(::truncate((home / "Documents/b").c_str(), 70'000), 0);
    // One whose first block reads back empty.
    ASSERT_EQ(::truncate((home / "Documents/c").c_str(), 0), 0);

    ScanCoverageRecorder recorder;
    const auto groups = DuplicateFinder::findDuplicates(home.path(), files, &recorder);
    EXPECT_TRUE(groups.empty());  // one file is left, which is no group
    const auto coverage = recorder.snapshot();
    ASSERT_EQ(coverage.issues.size(), 2u);
    EXPECT_EQ(coverage.issues[0].path, home / "Documents/b");
    EXPECT_EQ(coverage.issues[0].kind, ScanCoverage::Kind::unavailable);
    EXPECT_EQ(coverage.issues[0].detail, "The file changed during comparison.");
    EXPECT_EQ(coverage.issues[1].path, home / "Documents/c");
    EXPECT_EQ(coverage.issues[1].detail, "The file changed or could not be read completely.");
}

TEST(DuplicateFinder, AFileThatCannotBeOpenedDropsOutOfItsGroup) {
    // Gone before the search, a file drops out at the partial blocks. The walk's first file is the
    // one the others are compared with in full: removed after the partial blocks were read (from the
    // last progress call, when its own blocks were long taken), the others still group.
    for (const bool reference : {false, true}) {
        SCOPED_TRACE(reference ? "the reference is gone before the full comparison" : "a file is gone before the search");
        test::FixtureHome home;
        const std::string content = test::randomBytes(1'100'000, 11);
        for (const char* name : {"Documents/a", "Documents/b", "Documents/c"}) home.tree().file(name, content);
        const auto files = DuplicateFinder::walk(home.path());
        ASSERT_EQ(files.size(), 3u);
        const std::string gone = reference ? files.front().url : files.back().url;
        if (!reference) test::removeFixtureTree(gone);
        ScanCoverageRecorder recorder;
        const auto groups =
            DuplicateFinder::findDuplicates(home.path(), files, &recorder, [&](int64_t done, int64_t total) {
                if (reference && done == total) test::removeFixtureTree(gone);
            });
        ASSERT_EQ(groups.size(), 1u);
        std::vector<std::string> expected;
        for (const auto& f : files)
            if (f.url != gone) expected.push_back(f.url);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sortedPaths(groups[0].files), expected);
        EXPECT_EQ(groups[0].id, Sha256::hexDigest(content));
        const auto coverage = recorder.snapshot();
        ASSERT_EQ(coverage.issues.size(), 1u);
        EXPECT_EQ(coverage.issues[0].path, gone);
        EXPECT_EQ(coverage.issues[0].kind, ScanCoverage::Kind::missing);
    }
}

TEST(DuplicateFinder, KeepingAndRemovingFiles) {
    Group g;
    g.id = "abc";
    g.sizeBytes = 10;
    g.files = {Entry("/a", 10, std::nullopt), Entry("/b", 10, std::nullopt), Entry("/c", 10, std::nullopt)};
    EXPECT_EQ(pathsOf(g.keeping("/c").files), (std::vector<std::string>{"/c", "/a", "/b"}));
    EXPECT_EQ(g.keeping("/a"), g);
    EXPECT_EQ(g.keeping("/elsewhere"), g);
    const auto rest = g.removing({"/b"});
    ASSERT_TRUE(rest);
    EXPECT_EQ(pathsOf(rest->files), (std::vector<std::string>{"/a", "/c"}));
    EXPECT_EQ(rest->id, "abc");
    EXPECT_EQ(rest->reclaimableBytes(), 10);
    EXPECT_FALSE(g.removing({"/a", "/b"}));
    EXPECT_EQ(Group{}.reclaimableBytes(), 0);
    EXPECT_FALSE(Group{}.keeper());
}

TEST(DuplicateFinder, LargeFileThresholdIsDecimalMegabytesWithOneHundredForUnusableValues) {
    ScopedUser user;
    struct Case {
        std::optional<int64_t> stored;
        int64_t bytes;
    };
    for (const Case c : {Case{std::nullopt, 100'000'000}, Case{0, 100'000'000}, Case{-5, 100'000'000},
                         Case{250, 250'000'000}}) {
        user.store().set(AppStorageKey::largeFileThresholdMB,
                         c.stored ? std::optional<plist::Value>(plist::Value(*c.stored)) : std::nullopt);
        EXPECT_EQ(DuplicateFinder::largeFileThreshold(), c.bytes);
    }
    const std::vector<Entry> files = {Entry("/small", 2'999'999, std::nullopt), Entry("/exact", 3'000'000, std::nullopt),
                                      Entry("/big", 9'000'000, std::nullopt), Entry("/exact2", 3'000'000, std::nullopt)};
    EXPECT_EQ(pathsOf(DuplicateFinder::findLargeFiles(std::nullopt, files, 3'000'000)),
              (std::vector<std::string>{"/big", "/exact", "/exact2"}));
}

TEST(DuplicateFinder, PlanSkipsGroupsWhoseKeeperChangedAndFilesThatChanged) {
    test::FixtureHome home;
    test::FixtureDeleter deleter(home.path());
    const std::string one = test::randomBytes(1'000'000, 12), two = test::randomBytes(1'000'000, 13);
    const auto now = Clock::now();
    std::vector<std::string> first, second;
    for (int i = 0; i < 3; ++i) {
        first.push_back(home.tree().file("Documents/one" + std::to_string(i), one));
        test::setModificationTime(first.back(), now - (i + 1) * day);
        second.push_back(home.tree().file("Downloads/two" + std::to_string(i), two));
        test::setModificationTime(second.back(), now - (i + 1) * day);
    }
    const auto groups = DuplicateFinder::findDuplicates(home.path());
    ASSERT_EQ(groups.size(), 2u);
    // The keeper of the first group (its newest file) is touched; one non-keeper of the second changes.
    test::setModificationTime(first[0], now);
    test::setModificationTime(second[2], now);
    const auto plan = DuplicateFinder::duplicatePlan(groups, deleter);
    std::vector<std::string> ids;
    for (const auto& item : plan.items) {
        ids.push_back(item.id);
        EXPECT_EQ(item.category, SafeFileDeleter::Category::duplicate);
    }
    EXPECT_EQ(ids, std::vector<std::string>{second[1]});
    EXPECT_FALSE(DuplicateFinder::stillValid(groups[0].files[0].id == first[0] ? groups[0] : groups[1]));

    const auto large = DuplicateFinder::largeFilePlan({Entry(first[1], 1'000'000, std::nullopt)}, deleter);
    ASSERT_EQ(large.items.size(), 1u);
    EXPECT_EQ(large.items[0].category, SafeFileDeleter::Category::largeFile);
}

// Between the walk and the plan a folder on a listed file's way is swapped for a link to a folder
// elsewhere holding a file of the same name, size and date: the path now leads to another file, which
// is not the one listed, so the plan does not offer it.
TEST(DuplicateFinder, APathThatNoLongerLeadsToTheFileTheWalkFoundIsNotOffered) {
    test::FixtureHome home;
    test::FixtureDeleter deleter(home.path());
    test::TemporaryFolder elsewhere("vantrel-elsewhere");
    const std::string content = test::randomBytes(1'200'000, 21);
    const auto when = Clock::now() - 3 * day;
    const std::string listed = home.tree().file("Documents/proj/big.bin", content);
    const std::string keeper = home.tree().file("Downloads/big.bin", content);
    test::setModificationTime(keeper, Clock::now() - day);
    const std::string outside = test::TreeBuilder(elsewhere.path()).file("proj/big.bin", content);
    for (const auto& path : {listed, outside}) test::setModificationTime(path, when);

    const auto large = DuplicateFinder::findLargeFiles(home.path(), std::nullopt, 1'000'000);
    const auto groups = DuplicateFinder::findDuplicates(home.path());
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].files.size(), 2u);
    ASSERT_EQ(groups[0].files[1].url, listed);
    ASSERT_TRUE(std::filesystem::remove_all(home / "Documents/proj"));
    std::filesystem::create_directory_symlink(elsewhere / "proj", home / "Documents/proj");

    const struct {
        const char* name;
        SafeFileDeleter::Plan plan;
    } cases[] = {
        {"large files", DuplicateFinder::largeFilePlan(large, deleter)},
        {"duplicates", DuplicateFinder::duplicatePlan(groups, deleter)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& item : c.plan.items) EXPECT_NE(item.url, listed) << "offered though it leads elsewhere";
        EXPECT_EQ(std::count_if(c.plan.missingItems.begin(), c.plan.missingItems.end(),
                                [&](const auto& item) { return item.url == listed; }),
                  1);
    }
}

TEST(DuplicateFinder, ExecutingThePlanTrashesEveryCopyButTheKeeper) {
    test::DeleterFixture f;
    for (const char* folder : {"Documents", "Downloads", "Desktop"}) f.homeTree.folder(folder);
    const std::string content = test::randomBytes(1'300'000, 14);
    const auto now = Clock::now();
    const auto keeper = f.homeTree.file("Documents/photo.raw", content);
    const auto copy1 = f.homeTree.file("Downloads/photo.raw", content);
    const auto copy2 = f.homeTree.file("Desktop/photo copy.raw", content);
    test::setModificationTime(keeper, now);
    test::setModificationTime(copy1, now - day);
    test::setModificationTime(copy2, now - 2 * day);

    const auto groups = DuplicateFinder::findDuplicates(f.home);
    ASSERT_EQ(groups.size(), 1u);
    const auto plan = DuplicateFinder::duplicatePlan(groups, f.deleter);
    const auto session = Uuid::random();
    const auto result = f.deleter.execute(plan, SafeFileDeleter::Mode::trash, false, "duplicates", session);
    EXPECT_EQ(result.succeeded, 2);
    EXPECT_EQ(result.failed, 0);

    std::ifstream in(keeper, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
    EXPECT_FALSE(std::ifstream(copy1).good());
    EXPECT_FALSE(std::ifstream(copy2).good());
    const auto entries = f.entries(session);
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
        EXPECT_EQ(e.action, "duplicates");
        EXPECT_EQ(e.outcome, OperationLog::Outcome::success);
        ASSERT_TRUE(e.trashedPath);
        std::ifstream trashed(*e.trashedPath, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(trashed), {}), content) << *e.trashedPath;
    }
    EXPECT_EQ((std::set<std::string>{entries[0].path, entries[1].path}), (std::set<std::string>{copy1, copy2}));
}

// The groups agree with an independent computation: sha256sum over every visible file of at least
// 1,000,000 bytes outside packages, grouped by digest in a short shell pipeline.
TEST(DuplicateFinder, GroupsAgreeWithSha256sum) {
    test::FixtureHome home;
    auto& t = home.tree();
    std::mt19937 random(15);
    const char* folders[] = {"Downloads", "Documents/a", "Documents/b/c", "Desktop", "Pictures/2023", "Movies"};
    std::vector<std::string> contents;
    for (uint32_t i = 0; i < 6; ++i) contents.push_back(test::randomBytes(1'000'000 + (i % 3) * 65'536, 100 + i));
    // Same size as a duplicate but different in the middle only.
    std::string nearMiss = contents[0];
    nearMiss[600'000] ^= 0x11;
    int n = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string folder = folders[random() % 6];
        const std::string& content = contents[random() % contents.size()];
        t.file(folder + "/file" + std::to_string(n++) + ".bin", content);
    }
    t.file("Documents/near-miss.bin", nearMiss);
    t.file("Documents/.hidden-copy.bin", contents[0]);
    t.file("Documents/.cache/copy.bin", contents[0]);
    t.file("Documents/Thing.bundle/copy.bin", contents[0]);
    t.file("Downloads/tiny-1", "same");
    t.file("Downloads/tiny-2", "same");

    const auto groups = DuplicateFinder::findDuplicates(home.path());
    std::set<std::set<std::string>> ours;
    for (const auto& g : groups) {
        const auto paths = pathsOf(g.files);
        ours.insert(std::set<std::string>(paths.begin(), paths.end()));
    }

    const std::string script =
        "cd '" + home.path() +
        "' && find Downloads Documents Desktop Pictures Movies \\( -name '.*' -o -name '*.bundle' \\) -prune "
        "-o -type f -size +999999c -print0 | xargs -0 sha256sum | sort";
    const auto r = test::runProgram("/bin/sh", {"-c", script});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::set<std::string>> byDigest;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        ASSERT_GT(line.size(), 66u);
        byDigest[line.substr(0, 64)].insert(home.path() + "/" + line.substr(66));
    }
    std::set<std::set<std::string>> theirs;
    for (const auto& [digest, members] : byDigest)
        if (members.size() > 1) theirs.insert(members);
    EXPECT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
    for (const auto& g : groups) EXPECT_TRUE(byDigest.contains(g.id)) << g.id;
}

}  // namespace
}  // namespace vantrel

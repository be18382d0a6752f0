/*
 * Tests FileSizing::allocatedSize, which totals the allocated blocks of the regular files under a
 * path, and FileSizing::fileSize, which picks one size from a file's properties. Trees built with
 * TreeBuilder are checked against a find-based reference total. Unreadable, missing or vanishing
 * folders are reported through an optional ScanCoverageRecorder, some runs through runUnprivileged
 * so that folder permissions take effect. An optional callback or stop token is consulted every
 * 512 entries, and the walk ends early when the callback returns false or the token has been
 * stopped.
 */
#include "core/FileSizing.hpp"

#include <atomic>
#include <random>
#include <stop_token>
#include <string>

#include <gtest/gtest.h>

#include "core/ScanCoverage.hpp"
#include "support/ScopedMount.hpp"
#include "support/TreeBuilder.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

using test::TemporaryFolder;
using test::TreeBuilder;

// The recorder's callback always returns false; each test that reads issues takes a fresh recorder
// from here.
ScanCoverageRecorder quietRecorder() {
    return ScanCoverageRecorder([] { return false; });
}

// A failed status gives -1, so a lookup that fails cannot be mistaken for a real size of zero.
int64_t allocatedOf(const std::string& path) {
    auto info = FileSystem::status(path);
    return info ? info->allocatedBytes : -1;
}

// A tree of every kind of entry the walk meets, with awkward names.
void buildMixedTree(TreeBuilder& tree) {
    // The fixed seed gives the same file sizes, and so the same reference total, on every run.
    std::mt19937 random(7);
    for (int folder = 0; folder < 12; ++folder) {
        // Folders 0, 3, 6 and 9 get their files two levels deeper, so the walk must descend nested
        // folders. There are 180 files in all.
        const std::string base = "f" + std::to_string(folder) + (folder % 3 == 0 ? "/deeper/still" : "");
        for (int file = 0; file < 15; ++file)
            tree.fileOfSize(base + "/file" + std::to_string(file), static_cast<int64_t>(random() % 20000));
    }
    tree.fileOfSize("Tool.app/Contents/MacOS/tool", 70000);  // a package folder is measured like any folder
    tree.fileOfSize(".hidden/inside", 5000);
    tree.sparseFile("sparse.img", 256 * 1024 * 1024);
    tree.fileOfSize("line\nbreak/file\nname", 3000);
    tree.fileOfSize(std::string("bad\xff" "utf8/\xfe\xfe"), 9000);
    // The name is 255 characters long, the longest single name most Linux file systems allow.
    tree.fileOfSize(std::string(255, 'L'), 12000);
    tree.fileOfSize("empty-file", 0);
    tree.folder("empty-folder");
    tree.fifo("pipe");
    tree.fileOfSize("hard/original", 40000);
    tree.hardLink("hard/second-name", "hard/original");  // one more path to the same data: counted again
    tree.symlink("link-to-file", "f1/file1");
    // These two links point at each other, the next one points back up through a folder, and the
    // last points at nothing. A walk that followed links would loop forever or fail on these.
    tree.symlink("link-loop-a", "link-loop-b");
    tree.symlink("link-loop-b", "link-loop-a");
    tree.symlink("f0/deeper/up", "../..");  // a loop through a folder link
    tree.symlink("dangling", "nowhere");
}

TEST(FileSizingTree, EqualsTheAllocatedBlocksOfItsRegularFiles) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    buildMixedTree(tree);
    // The reference comes from find and counts regular files only.
    const int64_t reference = test::findAllocatedBytesOfRegularFiles(tmp.path());
    ASSERT_GT(reference, 0);
    auto recorder = quietRecorder();
    // The tree must produce no issues. The same total must come with or without a recorder, and
    // with a trailing slash on the path.
    EXPECT_EQ(FileSizing::allocatedSize(tmp.path(), &recorder), reference);
    EXPECT_TRUE(recorder.snapshot().issues.empty());
    EXPECT_EQ(FileSizing::allocatedSize(tmp.path()), reference);
    EXPECT_EQ(FileSizing::allocatedSize(tmp.path() + "/"), reference);
    // Sparse files count what they occupy, not their length.
    EXPECT_LT(FileSizing::allocatedSize(tmp / "sparse.img"), 256 * 1024 * 1024);
    // The package folder measures exactly its one file, so the folders along the way add no blocks
    // of their own.
    EXPECT_EQ(FileSizing::allocatedSize(tmp / "Tool.app"), allocatedOf(tmp / "Tool.app/Contents/MacOS/tool"));
}

TEST(FileSizingLinks, ALinkCountsNothingWhereverItPoints) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("big/data", 2'000'000);
    tree.symlink("holder/link-to-big", "../big");
    tree.symlink("holder/link-to-data", "../big/data");
    tree.fileOfSize("holder/own", 1000);
    // Links measure zero even when sized directly, whether they point to a folder or to a file.
    // The holder folder counts only its own file, and a device or a fifo also measures zero.
    EXPECT_EQ(FileSizing::allocatedSize(tmp / "holder/link-to-big"), 0);
    EXPECT_EQ(FileSizing::allocatedSize(tmp / "holder/link-to-data"), 0);
    EXPECT_EQ(FileSizing::allocatedSize(tmp / "holder"), allocatedOf(tmp / "holder/own"));
    EXPECT_EQ(FileSizing::allocatedSize("/dev/null"), 0);
    EXPECT_EQ(FileSizing::allocatedSize(tree.fifo("pipe")), 0);
}

TEST(FileSizingVolumes, OtherVolumesAndBindMountsInsideAFolderAreNotEntered) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("outer/a", 10000);
    tree.folder("outer/volume");
    tree.folder("outer/bound");
    tree.fileOfSize("elsewhere/b", 300000);
    auto volume = test::ScopedMount::tmpfs(tmp / "outer/volume");
    // The test is skipped, not failed, when this environment forbids mounting.
    if (!volume.mounted()) GTEST_SKIP() << "mounting is not permitted here, so no volume can be nested: " << volume.error();
    tree.fileOfSize("outer/volume/on-the-other-volume", 500000);
    auto bound = test::ScopedMount::bind(tmp / "elsewhere", tmp / "outer/bound");
    ASSERT_TRUE(bound.mounted()) << bound.error();

    const int64_t outerOnly = allocatedOf(tmp / "outer/a");
    // Neither the tmpfs nor the bind mount inside outer is entered. Only outer/a is counted,
    // although the bound folder holds 300000 bytes and the volume holds 500000.
    EXPECT_EQ(FileSizing::allocatedSize(tmp / "outer"), outerOnly);
    // find without -xdev does enter the mounts: they really hold data that was left out.
    EXPECT_GT(test::findAllocatedBytesOfRegularFiles(tmp / "outer"), outerOnly + 500000);
    // Sizing the mount point itself measures that volume.
    EXPECT_EQ(FileSizing::allocatedSize(tmp / "outer/volume"), allocatedOf(tmp / "outer/volume/on-the-other-volume"));
}

TEST(FileSizingCoverage, AnUnreadableSubFolderIsRecordedAndTheRestCounted) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("readable/one", 20000);
    tree.fileOfSize("readable/deeper/two", 30000);
    tree.fileOfSize("locked/three", 40000);
    tree.fileOfSize("locked/inner/four", 50000);
    tree.fileOfSize("top", 1000);
    // Mode 0700 leaves the folder readable by its owner alone; the sizing below runs inside
    // runUnprivileged.
    tree.chmod("locked", 0700);
    const int64_t everything = test::findAllocatedBytesOfRegularFiles(tmp.path());
    const int64_t lockedPart = test::findAllocatedBytesOfRegularFiles(tmp / "locked");
    ASSERT_GT(lockedPart, 0);
    const std::string root = tmp.path();
    // The owner's name is read here so the expected detail text can be built; "?" stands in if
    // that lookup fails.
    const std::string owner = FileSystem::ownerAccountName(tmp / "locked").value_or("?");

    const auto r = test::runUnprivileged([&] {
        ScanCoverageRecorder recorder([] { return false; });
        const int64_t total = FileSizing::allocatedSize(root, &recorder);
        std::string out = std::to_string(total);
        for (const auto& issue : recorder.snapshot().issues)
            out += "\n" + issue.path + "|" + std::string(ScanCoverage::text(issue.kind)) + "|" + issue.detail;
        return out;
    });
    ASSERT_TRUE(r.completed) << r.output;
    // The expected total is everything except the locked folder's files, with exactly one issue:
    // the locked folder itself, of kind restricted.
    EXPECT_EQ(r.output, std::to_string(everything - lockedPart) + "\n" + (tmp / "locked") +
                            "|restricted|Readable only by its owner (" + owner + "). No setting can change this.");
}

TEST(FileSizingCoverage, AFolderThatCannotBeOpenedIsClassifiedByItsErrorAsInsideATree) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("closed/x", 1000);
    tree.chmod("closed", 0700);
    const std::string closed = tmp / "closed";
    const std::string owner = FileSystem::ownerAccountName(closed).value_or("?");
    const auto r = test::runUnprivileged([&] {
        std::string out;
        // Measured itself, and measured as part of the folder above it: the same issue either way.
        for (const std::string& measured : {closed, tmp.path()}) {
            ScanCoverageRecorder recorder([] { return false; });
            out += std::to_string(FileSizing::allocatedSize(measured, &recorder));
            for (const auto& issue : recorder.snapshot().issues)
                out += "|" + issue.path + "|" + std::string(ScanCoverage::text(issue.kind)) + "|" + issue.detail;
            out += "\n";
        }
        return out;
    });
    ASSERT_TRUE(r.completed) << r.output;
    const std::string issue =
        "|" + closed + "|restricted|Readable only by its owner (" + owner + "). No setting can change this.\n";
    EXPECT_EQ(r.output, "0" + issue + "0" + issue);
}

TEST(FileSizingCoverage, AMissingPathMeasuresZeroAndIsRecordedMissing) {
    TemporaryFolder tmp;
    auto recorder = quietRecorder();
    EXPECT_EQ(FileSizing::allocatedSize(tmp / "absent", &recorder), 0);
    const auto s = recorder.snapshot();
    ASSERT_EQ(s.issues.size(), 1u);
    EXPECT_EQ(s.issues[0].path, tmp / "absent");
    EXPECT_EQ(s.issues[0].kind, ScanCoverage::Kind::missing);
    // A missing path is recorded, yet it does not make the result partial.
    EXPECT_FALSE(s.isPartial());
    EXPECT_EQ(FileSizing::allocatedSize(tmp / "absent"), 0);  // without a recorder nothing is recorded
}

TEST(FileSizingCoverage, AFolderVanishingDuringTheWalkGivesAConsistentTotal) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    // Ten small folders among a thousand files, all removed at the 512th entry: the walk has by then
    // measured some and not yet reached others, whatever order the file system lists them in (all
    // ten before the middle would be a one-in-a-thousand listing). Each one is either measured in
    // full or recorded missing, and the total is exactly what was measured.
    constexpr int victims = 10;
    // Each victim folder holds one 50000-byte file. The callback fires at the 512th entry, deletes
    // every victim at once and returns true, so the walk carries on.
    for (int v = 0; v < victims; ++v) tree.fileOfSize("big/victim" + std::to_string(v) + "/inside", 50000);
    for (int i = 0; i < 1000; ++i) tree.fileOfSize("big/f" + std::to_string(i), 100);
    const int64_t withVictims = test::findAllocatedBytesOfRegularFiles(tmp.path());
    const int64_t victimSize = allocatedOf(tmp / "big/victim0/inside");
    auto recorder = quietRecorder();
    const int64_t total = FileSizing::allocatedSize(tmp.path(), &recorder, [&] {
        for (int v = 0; v < victims; ++v) test::removeFixtureTree(tmp / ("big/victim" + std::to_string(v)));
        return true;
    });
    const auto issues = recorder.snapshot().issues;
    int missing = 0;
    for (int v = 0; v < victims; ++v) {
        const std::string victim = tmp / ("big/victim" + std::to_string(v));
        int recorded = 0;
        for (const auto& issue : issues) {
            // The match must end at the victim's end or at a '/', so no other entry that merely
            // starts with the same text can match.
            if (issue.path.rfind(victim, 0) == 0 && (issue.path.size() == victim.size() || issue.path[victim.size()] == '/')) {
                EXPECT_EQ(issue.kind, ScanCoverage::Kind::missing) << issue.path;
                ++recorded;
            }
        }
        // A victim that vanished is reported once, as missing; one measured before the removal is
        // not reported at all.
        EXPECT_LE(recorded, 1) << victim;
        missing += recorded;
    }
    EXPECT_EQ(static_cast<int>(issues.size()), missing);  // nothing else is reported
    EXPECT_GE(missing, 1) << "every folder had been measured before it went: the vanished case never ran";
    // All victims share one file size, so, for example, 3 missing victims make the total
    // withVictims minus 3 × victimSize.
    EXPECT_EQ(total, withVictims - missing * victimSize);
}

TEST(FileSizingCancellation, StopsAtTheFiveHundredTwelfthEntry) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    for (int i = 0; i < 1300; ++i) tree.fileOfSize("many/f" + std::to_string(i), 10);
    const int64_t each = allocatedOf(tmp / "many/f0");
    ASSERT_GT(each, 0);
    int calls = 0;
    const int64_t stopped = FileSizing::allocatedSize(tmp / "many", nullptr, [&] {
        ++calls;
        return false;
    });
    // The first check comes at the 512th entry, which is not counted, so 511 files are measured.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stopped, 511 * each);

    int asked = 0;
    const int64_t full = FileSizing::allocatedSize(tmp / "many", nullptr, [&] {
        ++asked;
        return true;
    });
    // Returning true lets the walk go on. It is asked at entries 512 and 1024, giving 1300 / 512 =
    // 2 calls.
    EXPECT_EQ(asked, 1300 / 512);
    EXPECT_EQ(full, 1300 * each);

    std::stop_source source;
    EXPECT_EQ(FileSizing::allocatedSize(tmp / "many", nullptr, source.get_token()), 1300 * each);
    source.request_stop();
    // A token stopped beforehand still lets 511 entries through, so it is checked at the same
    // point as the callback.
    EXPECT_EQ(FileSizing::allocatedSize(tmp / "many", nullptr, source.get_token()), 511 * each);
}

TEST(FileSizingValues, PrefersTotalThenAllocatedThenLogicalSize) {
    using V = FileSizing::Values;
    struct Case {
        const char* name;
        std::optional<V> values;
        std::optional<int64_t> size;
    };
    // A folder or an unknown kind gives no size, even when sizes are known. For a file, the first
    // size (total) wins, then the second (allocated), then the third (logical), and 0 if none is
    // known.
    const std::vector<Case> cases{
        {"no properties", std::nullopt, std::nullopt},
        {"folder", V{true, false, false, false, 4096, 4096, 4096}, std::nullopt},
        {"unknown kind", V{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 10, 10, 10}, std::nullopt},
        {"total", V{false, false, false, true, 8192, 4096, 100}, 8192},
        {"allocated only", V{false, false, false, true, std::nullopt, 4096, 100}, 4096},
        {"logical only", V{false, false, false, true, std::nullopt, std::nullopt, 100}, 100},
        {"nothing known", V{false, false, false, true, std::nullopt, std::nullopt, std::nullopt}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(FileSizing::fileSize(c.values), c.size) << c.name;

    auto device = FileSystem::status("/dev/null");
    ASSERT_TRUE(device.hasValue());
    // A device's properties give no size, so allocatedSize counts it as 0.
    EXPECT_EQ(FileSizing::fileSize(FileSizing::values(*device)), std::nullopt);
    EXPECT_EQ(FileSizing::allocatedSize("/dev/null"), 0);
}

}  // namespace
}  // namespace vantrel

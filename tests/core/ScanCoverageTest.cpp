/*
 * Exercises the scan-coverage recorder and the two access checks it depends on. Most tests build a
 * recorder with an injected full-disk-access probe and owner lookup, feed it issues, checked
 * paths, cloud skips or errors, and compare what snapshot() returns. Error classification is
 * table-driven: the error's domain, its code and the error directly beneath it decide the kind and
 * the detail text. Tests that depend on real permissions build a temporary tree and run the check
 * inside runUnprivileged, then compare the string that check returns.
 */
#include "core/ScanCoverage.hpp"

#include <cerrno>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/FullDiskAccessCheck.hpp"
#include "core/ProtectedFolderAccessCheck.hpp"
#include "platform/FileSystem.hpp"
#include "support/TreeBuilder.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

using Kind = ScanCoverage::Kind;
using test::TemporaryFolder;
using test::TreeBuilder;

// The access probe returns granted and, when probes is non-null, counts its own calls. The owner
// lookup always answers "root", which the owner-only detail texts below expect.
ScanCoverageRecorder recorderWithAccess(bool granted, int* probes = nullptr) {
    return ScanCoverageRecorder(
        [granted, probes] {
            if (probes) ++*probes;
            return granted;
        },
        [](const std::string&) { return std::optional<std::string>("root"); });
}

// Only 200 issues are kept. Beyond that, denied and unavailable kinds are still tallied in
// additionalIssueCount, while missing and restricted ones are dropped.
TEST(ScanCoverageRecord, KeepsTwoHundredIssuesAndCountsOnlyPartialKindsBeyond) {
    auto denied = recorderWithAccess(false);
    for (int i = 0; i < 250; ++i) denied.record("/folder" + std::to_string(i), Kind::denied, "no");
    const auto d = denied.snapshot();
    EXPECT_EQ(d.issues.size(), 200u);
    EXPECT_EQ(d.additionalIssueCount, 50);
    // unavailableCount includes denied issues and counts past the cap: 200 kept plus 50 tallied
    // gives 250.
    EXPECT_EQ(d.unavailableCount(), 250);
    EXPECT_TRUE(d.isPartial());

    auto missing = recorderWithAccess(false);
    for (int i = 0; i < 250; ++i) missing.record("/gone" + std::to_string(i), Kind::missing, "gone");
    for (int i = 0; i < 5; ++i) missing.record("/closed" + std::to_string(i), Kind::restricted, "closed");
    const auto m = missing.snapshot();
    EXPECT_EQ(m.issues.size(), 200u);
    EXPECT_EQ(m.additionalIssueCount, 0);
    // The five restricted records arrive after the cap is full, so they are neither kept nor
    // tallied. restrictedCount stays 0 and the coverage is not partial.
    EXPECT_EQ(m.missingCount(), 200);
    EXPECT_EQ(m.restrictedCount(), 0);
    EXPECT_FALSE(m.isPartial());

    missing.record("/late", Kind::unavailable, "late");
    EXPECT_TRUE(missing.snapshot().isPartial());
    // The late issue lies past the cap, so it shows up only through the tally, and that alone
    // makes the snapshot partial.
    EXPECT_EQ(missing.snapshot().unavailableCount(), 1);
}

// Issues are deduplicated on the exact path and kind, the first detail is kept, and paths compare
// case-sensitively.
TEST(ScanCoverageRecord, FirstDetailWinsPerPathAndKind) {
    auto recorder = recorderWithAccess(false);
    recorder.record("/a", Kind::unavailable, "first");
    recorder.record("/a", Kind::unavailable, "second");
    recorder.record("/a", Kind::denied, "third");
    recorder.record("/A", Kind::denied, "other letter case, other path");
    const auto s = recorder.snapshot();
    ASSERT_EQ(s.issues.size(), 3u);
    // Snapshots order issues by path byte by byte, so "/A" comes before "/a".
    EXPECT_EQ(s.issues[0].detail, "other letter case, other path");
    EXPECT_EQ(s.issues[1], (ScanCoverage::Issue{"/a", Kind::unavailable, "first"}));
    EXPECT_EQ(s.issues[2], (ScanCoverage::Issue{"/a", Kind::denied, "third"}));
    // id() joins the path and the kind's text with no separator.
    EXPECT_EQ(s.issues[1].id(), "/aunavailable");
    EXPECT_EQ(s.restrictedCount(), 0);
    // One unavailable issue plus two denied ones gives 3, because denied issues count toward
    // unavailableCount.
    EXPECT_EQ(s.unavailableCount(), 3);
}

TEST(ScanCoverageRecord, SnapshotSortsPathsAndKeepsRecordingOrderPerPath) {
    auto recorder = recorderWithAccess(false);
    recorder.record("b", Kind::missing, "b1");
    recorder.record("a", Kind::denied, "a1");
    recorder.record("b", Kind::restricted, "b2");
    recorder.checked("/z");
    recorder.checked("/a");
    recorder.checked("/z");
    recorder.cloudSkipped();
    recorder.cloudSkipped();
    const auto s = recorder.snapshot();
    ASSERT_EQ(s.issues.size(), 3u);
    EXPECT_EQ(s.issues[0].detail, "a1");
    EXPECT_EQ(s.issues[1].detail, "b1");
    EXPECT_EQ(s.issues[2].detail, "b2");
    // Checked paths are deduplicated and sorted: "/z" twice and "/a" once give {"/a", "/z"}.
    EXPECT_EQ(s.checkedPaths, (std::vector<std::string>{"/a", "/z"}));
    EXPECT_EQ(s.skippedCloudOnly, 2);
    // Recording after a snapshot changes later snapshots only.
    recorder.record("c", Kind::missing, "c");
    // The earlier snapshot is a separate value, so its issues stay at 3.
    EXPECT_EQ(s.issues.size(), 3u);
    EXPECT_EQ(recorder.snapshot().issues.size(), 4u);
    EXPECT_NE(recorder.snapshot(), s);
}

TEST(ScanCoverageKinds, TextFormsRoundTrip) {
    for (Kind kind : {Kind::denied, Kind::unavailable, Kind::missing, Kind::restricted})
        EXPECT_EQ(ScanCoverage::kindFromText(ScanCoverage::text(kind)), kind);
    EXPECT_EQ(ScanCoverage::text(Kind::restricted), "restricted");
    // kindFromText only accepts the exact lowercase text; other casing and the empty string give
    // no value.
    EXPECT_FALSE(ScanCoverage::kindFromText("Denied").has_value());
    EXPECT_FALSE(ScanCoverage::kindFromText("").has_value());
}

TEST(ScanCoverageFailed, ClassifiesByDomainCodeAndUnderlyingError) {
    const std::string ownerText = "Readable only by its owner (root). No setting can change this.";
    struct Case {
        const char* name;
        Error error;
        bool fullDiskAccess;
        Kind kind;
        std::string detail;  // empty: the error's own description
    };
    // The table encodes these rules. File codes 4 and 260 mean missing, even over EACCES. Code 257
    // over EPERM is restricted when full disk access is granted and denied otherwise. EACCES, on
    // its own or under 257, is restricted with the owner text. ENOENT, on its own or one level
    // under any domain, is missing. Code 257 alone or over EIO is denied. Anything else is
    // unavailable.
    const std::vector<Case> cases{
        {"file 4", Error(Error::fileDomain, 4, "desc"), false, Kind::missing, ""},
        {"file 260 over EACCES", Error::file(260, EACCES, "desc"), true, Kind::missing, ""},
        {"read error over EPERM, access granted", Error::file(257, EPERM, "desc"), true, Kind::restricted,
         "Protected by the system (a security policy or a file flag); no setting can change this."},
        {"read error over EPERM, no access", Error::file(257, EPERM, "desc"), false, Kind::denied, ""},
        {"POSIX EPERM itself", Error::posix(EPERM), false, Kind::denied, ""},
        {"POSIX EACCES", Error::posix(EACCES), false, Kind::restricted, ownerText},
        {"read error over EACCES", Error::file(257, EACCES, "desc"), true, Kind::restricted, ownerText},
        {"POSIX ENOENT", Error::posix(ENOENT), false, Kind::missing, ""},
        {"other domain over ENOENT", Error("Other", 9, "desc", std::make_shared<Error>(Error::posix(ENOENT))), false,
         Kind::missing, ""},
        {"read error 257 over EIO", Error::file(257, EIO, "desc"), false, Kind::denied, ""},
        {"read error 257 alone", Error(Error::fileDomain, 257, "desc"), false, Kind::denied, ""},
        {"POSIX EIO", Error::posix(EIO), false, Kind::unavailable, ""},
        {"file 256 over ELOOP", Error::file(256, ELOOP, "desc"), false, Kind::unavailable, ""},
        {"unrelated", Error::message("odd"), false, Kind::unavailable, ""},
        // An underlying error two levels down is not consulted.
        {"nested twice", Error("A", 1, "desc", std::make_shared<Error>(Error("B", 2, "x", std::make_shared<Error>(Error::posix(EACCES))))),
         false, Kind::unavailable, ""},
    };
    for (const auto& c : cases) {
        auto recorder = recorderWithAccess(c.fullDiskAccess);
        recorder.failed("/item", c.error);
        const auto s = recorder.snapshot();
        ASSERT_EQ(s.issues.size(), 1u) << c.name;
        EXPECT_EQ(s.issues[0].kind, c.kind) << c.name;
        // An empty detail in the table stands for the error's own description.
        EXPECT_EQ(s.issues[0].detail, c.detail.empty() ? c.error.description : c.detail) << c.name;
        EXPECT_EQ(s.issues[0].path, "/item") << c.name;
    }
}

TEST(ScanCoverageFailed, AsksForFullDiskAccessOnceAndNamesAnUnknownOwnerAnotherAccount) {
    int probes = 0;
    auto recorder = recorderWithAccess(true, &probes);
    for (int i = 0; i < 5; ++i) recorder.failed("/p" + std::to_string(i), Error::file(257, EPERM, "d"));
    // The access answer is cached: five EPERM failures with access granted probe only once.
    EXPECT_EQ(probes, 1);

    // When the owner lookup yields nothing, the owner text names another account instead.
    ScanCoverageRecorder unknownOwner([] { return false; }, [](const std::string&) { return std::nullopt; });
    unknownOwner.failed("/x", Error::posix(EACCES));
    EXPECT_EQ(unknownOwner.snapshot().issues.at(0).detail,
              "Readable only by its owner (another account). No setting can change this.");
}

TEST(ScanCoverageFailed, NamesTheRealOwnerOfAnUnreadableItem) {
    // The default owner lookup reads the item's owner from the file system.
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    // A 0700 folder can be listed only by its owner, so the unprivileged run below is refused.
    tree.folder("private", 0700);
    tree.file("private/secret");
    const std::string privateFolder = tmp / "private";
    // The owner is read while still privileged; "?" appears only if that lookup fails, and it
    // would then fail the comparison.
    const auto expectedOwner = FileSystem::ownerAccountName(privateFolder).value_or("?");
    const auto r = test::runUnprivileged([&] {
        ScanCoverageRecorder recorder([] { return false; });
        auto listing = FileSystem::listDirectory(privateFolder);
        // If the unprivileged listing succeeds, "listed" is returned and the expectation below
        // fails.
        if (listing) return std::string("listed");
        recorder.failed(privateFolder, listing.error());
        const auto s = recorder.snapshot();
        return std::string(ScanCoverage::text(s.issues.at(0).kind)) + "|" + s.issues.at(0).detail;
    });
    ASSERT_TRUE(r.completed) << r.output;
    EXPECT_EQ(r.output, "restricted|Readable only by its owner (" + expectedOwner + "). No setting can change this.");
}

TEST(ScanCoverageRecorderThreads, RecordsFromManyThreadsWithoutLosingAnything) {
    auto recorder = recorderWithAccess(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&recorder, t] {
            for (int i = 0; i < 100; ++i) {
                const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                recorder.checked(path);
                recorder.checked("/shared");
                recorder.record(path, i % 2 ? Kind::denied : Kind::unavailable, "d");
                recorder.failed(path + "x", Error::posix(EIO));
                recorder.cloudSkipped();
            }
        });
    }
    for (auto& t : threads) t.join();
    const auto s = recorder.snapshot();
    // Eight threads each add 100 distinct paths, and all of them add "/shared" once it is
    // deduplicated: 8 × 100 + 1 = 801.
    EXPECT_EQ(s.checkedPaths.size(), 801u);
    EXPECT_EQ(s.issues.size(), 200u);
    // Each iteration adds two issues on distinct paths, one recorded and one from EIO classified
    // as unavailable: 8 × 100 × 2 = 1600. Of these, 200 are kept and 1400 tallied, and all of them
    // count as unavailable.
    EXPECT_EQ(s.additionalIssueCount, 1400);
    EXPECT_EQ(s.unavailableCount(), 1600);
    EXPECT_EQ(s.skippedCloudOnly, 800);
}

TEST(FullDiskAccess, ReadableProbeFileGrantsAndMissingOrClosedOnesDoNot) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    const std::string open = tree.file("open.db", "x", 0644);
    const std::string closed = tree.file("closed.db", "x", 0600);
    // probe(paths) grants as soon as any listed file can be read; paths that do not exist count as
    // no.
    EXPECT_FALSE(FullDiskAccessCheck::probe({tmp / "none1", tmp / "none2"}));
    EXPECT_TRUE(FullDiskAccessCheck::probe({tmp / "none1", open}));
    const auto r = test::runUnprivileged([&] {
        // Unprivileged, the 0600 file cannot be read, so probing it alongside a missing file
        // yields "0". Adding the 0644 file yields "1".
        return std::to_string(FullDiskAccessCheck::probe({closed, tmp / "none"})) +
               std::to_string(FullDiskAccessCheck::probe({closed, open}));
    });
    ASSERT_TRUE(r.completed) << r.output;
    EXPECT_EQ(r.output, "01");

    // The default probe list holds the system TCC database, then a path containing Safari's
    // CloudTabs.db.
    const auto paths = FullDiskAccessCheck::probePaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], "/Library/Application Support/com.apple.TCC/TCC.db");
    EXPECT_NE(paths[1].find("/Library/Safari/CloudTabs.db"), std::string::npos);
    // This system has no such gate, whatever the probe files say: the privilege counts as granted.
    EXPECT_TRUE(FullDiskAccessCheck::probe());
    // openSystemSettings returns false here.
    EXPECT_FALSE(FullDiskAccessCheck::openSystemSettings());
}

// deniedFolders looks at Desktop, Documents and Downloads under home. It reports, in that order,
// only those that exist but cannot be listed, and it follows symlinks to their targets.
TEST(ProtectedFolders, ListsExistingFoldersThatCannotBeListed) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.folder("home/Desktop", 0700);
    tree.folder("elsewhere/docs");
    tree.symlink("home/Documents", "../elsewhere/docs");
    // Downloads is missing: nothing to report.
    const std::string home = tmp / "home";
    // Running as the owning account, every folder can be listed, so nothing is denied and probe
    // passes.
    EXPECT_TRUE(ProtectedFolderAccessCheck::deniedFolders(home).empty());
    EXPECT_TRUE(ProtectedFolderAccessCheck::probe(home));
    const auto r = test::runUnprivileged([&] {
        std::string out;
        for (const auto& name : ProtectedFolderAccessCheck::deniedFolders(home)) out += name + ";";
        return out + (ProtectedFolderAccessCheck::probe(home) ? "ok" : "closed");
    });
    ASSERT_TRUE(r.completed) << r.output;
    // Desktop at 0700 is refused, Documents resolves to a still-readable target, and Downloads is
    // absent. probe returns false because one folder is denied.
    EXPECT_EQ(r.output, "Desktop;closed");

    tree.folder("home/Downloads", 0700);
    // Closing the symlink's target makes Documents denied too, and the new 0700 Downloads is
    // refused as well.
    tree.chmod("elsewhere/docs", 0700);
    const auto all = test::runUnprivileged([&] {
        std::string out;
        for (const auto& name : ProtectedFolderAccessCheck::deniedFolders(home)) out += name + ";";
        return out;
    });
    ASSERT_TRUE(all.completed) << all.output;
    EXPECT_EQ(all.output, "Desktop;Documents;Downloads;");
}

}  // namespace
}  // namespace vantrel

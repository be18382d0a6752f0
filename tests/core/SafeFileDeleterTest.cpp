/*
 * Exercises SafeFileDeleter through its public surface with gtest. It covers Plan arithmetic, name
 * round-trips for categories and modes, and how preview sorts candidates into items, protected
 * entries and missing entries. It also covers how execute chooses between the trash and permanent
 * removal, with its rechecks, dry runs, cancellation and logging, plus failure classification and
 * put-back with its refusal cases. Most tests build a DeleterFixture, which supplies a temporary
 * home, a data tree, a trash folder, an exclusion list and an operation log whose entries are read
 * back by session. The usual order is preview to get a Plan, then execute with a session Uuid,
 * then a check of the result counts, the file tree and f.entries(session). Tests that need an
 * ordinary user run their body through test::runUnprivileged and pass their findings back as one
 * string.
 */
#include "core/SafeFileDeleter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <stop_token>

#include "core/FileSizing.hpp"
#include "core/ScanCoverage.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Log.hpp"
#include "support/DeleterFixture.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

using Category = SafeFileDeleter::Category;
using Item = SafeFileDeleter::Item;
using Mode = SafeFileDeleter::Mode;
using Plan = SafeFileDeleter::Plan;
using Progress = SafeFileDeleter::Progress;
using PutBackError = SafeFileDeleter::PutBackError;
using Outcome = OperationLog::Outcome;
using test::DeleterFixture;

// Asserts whether a path still exists, or no longer exists, after an operation.
bool present(const std::string& path) { return FileSystem::exists(path); }

// Uses lstat, so a symbolic link is measured itself rather than its target. Returns 0 when lstat
// fails, so a comparison with a real inode simply fails. Comparing inodes before and after shows
// that an item was renamed rather than copied or recreated.
uint64_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Builds an Item whose path is also its id, with the trailing Item flag always false and cache as
// the default category.
Item item(const std::string& path, int64_t size, Category category = Category::cache) {
    return Item(path, size, category, false);
}

// ---- Plans ---------------------------------------------------------------------------------------

TEST(SafeFileDeleterPlan, NarrowingAndMergingKeepOrderAndRecomputeTotals) {
    // The constructor takes items, protected items and missing items in that order. Only the first
    // list counts toward the total: 10 + 20 + 30 = 60.
    const Plan a({item("/d/a", 10), item("/d/b", 20), item("/d/c", 30)}, {item("/d/p", 0)}, {item("/d/m", 0)});
    EXPECT_EQ(a.totalReclaimable, 60);
    EXPECT_FALSE(a.isEmpty());

    // keeping returns items in the plan's own order, not the argument's order, and ignores ids the
    // plan lacks. It keeps a and c, 10 + 30 = 40, carries the protected and missing lists over
    // unchanged and gets a fresh id.
    const Plan kept = a.keeping({"/d/c", "/d/a", "/d/unknown"});
    ASSERT_EQ(kept.items.size(), 2u);
    EXPECT_EQ(kept.items[0].id, "/d/a");
    EXPECT_EQ(kept.items[1].id, "/d/c");
    EXPECT_EQ(kept.totalReclaimable, 40);
    EXPECT_EQ(kept.protectedItems, a.protectedItems);
    EXPECT_EQ(kept.missingItems, a.missingItems);
    EXPECT_NE(kept.id, a.id);

    // Dropping /d/b leaves a and c, so the total is again 40 and c moves to index 1.
    const Plan removed = a.removing({"/d/b"});
    ASSERT_EQ(removed.items.size(), 2u);
    EXPECT_EQ(removed.items[1].id, "/d/c");
    EXPECT_EQ(removed.totalReclaimable, 40);
    EXPECT_NE(removed.id, a.id);

    // b repeats /d/b with a different size, adds the new id /d/e, and repeats the protected /d/p.
    const Plan b({item("/d/b", 99), item("/d/e", 5)}, {item("/d/p", 0)}, {});
    // The merge keeps the first plan's order and appends only unseen ids: a, b, c from the first
    // plan, then e. The total is 10 + 20 + 30 + 5 = 65, because b's 99-byte /d/b is dropped.
    const Plan merged = Plan::merged({a, b});
    std::vector<std::string> ids;
    for (const auto& i : merged.items) ids.push_back(i.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"/d/a", "/d/b", "/d/c", "/d/e"}));
    EXPECT_EQ(merged.items[1].sizeBytes, 20) << "the first item of an id wins";
    EXPECT_EQ(merged.totalReclaimable, 65);
    EXPECT_EQ(merged.protectedItems.size(), 2u) << "protected items are concatenated, not de-duplicated";
    EXPECT_EQ(merged.missingItems.size(), 1u);

    // Each call to Plan::empty makes a plan with its own new id, so two empty plans differ by id.
    EXPECT_TRUE(Plan::empty().isEmpty());
    EXPECT_EQ(Plan::empty().totalReclaimable, 0);
    EXPECT_NE(Plan::empty().id, Plan::empty().id);
    // A plan holding only a missing entry is not empty, so isEmpty looks past the items list.
    EXPECT_FALSE(Plan({}, {}, {item("/x", 0)}).isEmpty());
}

TEST(SafeFileDeleterPlan, TotalsBeyondTheRangeStopAtTheLargestValue) {
    // big + 10 + 1 would overflow int64_t. The total must saturate at the maximum instead of
    // wrapping to a negative number.
    const int64_t big = std::numeric_limits<int64_t>::max() - 5;
    const Plan plan({item("/a", big), item("/b", 10), item("/c", 1)}, {}, {});
    EXPECT_EQ(plan.totalReclaimable, std::numeric_limits<int64_t>::max());
}

TEST(SafeFileDeleterNames, ModesAndCategoriesUseTheirStoredTexts) {
    // The order here must match allCategories() index by index. Each text must round-trip through
    // toString and categoryFromString.
    const std::vector<std::string> expected = {"cache",    "log",       "trash",     "leftover", "artifact",
                                               "app",      "installer", "duplicate", "largeFile"};
    ASSERT_EQ(SafeFileDeleter::allCategories().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(SafeFileDeleter::toString(SafeFileDeleter::allCategories()[i]), expected[i]);
        EXPECT_EQ(SafeFileDeleter::categoryFromString(expected[i]), SafeFileDeleter::allCategories()[i]);
    }
    // Parsing is case-sensitive: a capitalised name yields an empty optional, as does an unknown
    // mode text.
    EXPECT_FALSE(SafeFileDeleter::categoryFromString("Cache"));
    EXPECT_STREQ(SafeFileDeleter::toString(Mode::trash), "trash");
    EXPECT_STREQ(SafeFileDeleter::toString(Mode::permanent), "permanent");
    EXPECT_EQ(SafeFileDeleter::modeFromString("permanent"), Mode::permanent);
    EXPECT_FALSE(SafeFileDeleter::modeFromString("delete"));
}

// ---- preview -------------------------------------------------------------------------------------

TEST(SafeFileDeleterPreview, SortsCandidatesIntoItemsProtectedAndMissing) {
    DeleterFixture f;
    // fileOfSize writes the given number of bytes, so the allocated size checked below is at least
    // 20000.
    const std::string a = f.data.fileOfSize("Caches/a.bin", 20000);
    const std::string folder = f.data.folder("Caches/folder");
    f.data.fileOfSize("Caches/folder/inner", 9000);
    const std::string missing = f.data.path("Caches/gone");
    // The fixture's Library/Caches folder itself counts as protected, while folders created inside
    // it under the data tree do not.
    const std::string caches = f.home + "/Library/Caches";  // the folder itself is protected
    const std::string excluded = f.data.file("Keep/notes.txt", "n");
    // The exclusion is added before preview, so the excluded file is sorted as protected at
    // preview time.
    f.exclusions.add(f.data.path("Keep"));

    ScanCoverageRecorder coverage([] { return false; });
    // The input holds a duplicate of a, a path that does not exist, the protected Caches folder,
    // an excluded file and a relative path. The expected split is two items, three protected
    // entries and one missing entry.
    const Plan plan = f.deleter.preview({a, folder, a, missing, caches, excluded, "relative/path"}, Category::cache,
                                        &coverage);
    ASSERT_EQ(plan.items.size(), 2u) << "the repeated path gives one item";
    EXPECT_EQ(plan.items[0].url, a);
    // Item sizes come from FileSizing::allocatedSize, not from the byte count written.
    EXPECT_EQ(plan.items[0].sizeBytes, FileSizing::allocatedSize(a));
    EXPECT_GE(plan.items[0].sizeBytes, 20000);
    EXPECT_EQ(plan.items[1].url, folder);
    // The folder's size is its allocated total, which includes the 9000-byte inner file.
    EXPECT_EQ(plan.items[1].sizeBytes, FileSizing::allocatedSize(folder));
    EXPECT_EQ(plan.totalReclaimable, plan.items[0].sizeBytes + plan.items[1].sizeBytes);

    // Protected entries keep the input order and carry size 0, so they never add to
    // totalReclaimable.
    ASSERT_EQ(plan.protectedItems.size(), 3u);
    EXPECT_EQ(plan.protectedItems[0].url, caches);
    EXPECT_EQ(plan.protectedItems[1].url, excluded);
    EXPECT_EQ(plan.protectedItems[2].url, "relative/path") << "a location that cannot be placed is never touched";
    for (const auto& p : plan.protectedItems) {
        EXPECT_TRUE(p.isProtected);
        EXPECT_EQ(p.sizeBytes, 0);
    }
    ASSERT_EQ(plan.missingItems.size(), 1u);
    EXPECT_EQ(plan.missingItems[0].url, missing);
    EXPECT_FALSE(plan.missingItems[0].isProtected);

    const ScanCoverage snapshot = coverage.snapshot();
    // Only inputs that became plan items are recorded as checked; the missing, protected and
    // repeated inputs are not.
    EXPECT_EQ(snapshot.checkedPaths, (std::vector<std::string>{a, folder}));
    EXPECT_TRUE(snapshot.issues.empty()) << "a missing item is not a coverage problem";
}

TEST(SafeFileDeleterPreview, OneLocationWithAndWithoutTrailingSlashesIsOneItem) {
    DeleterFixture f;
    const std::string folder = f.data.folder("Caches/app");
    f.data.fileOfSize("Caches/app/blob", 9000);
    // One and two trailing slashes normalise to the same location. The three spellings give one
    // item whose url and id are the bare folder path, so the folder's size is counted once.
    const Plan plan = f.deleter.preview({folder, folder + "/", folder + "//"}, Category::cache);
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].url, folder);
    EXPECT_EQ(plan.items[0].id, folder);
    EXPECT_EQ(plan.totalReclaimable, FileSizing::allocatedSize(folder)) << "counted once";

    // Executing the normalised plan moves the folder once, and removedIDs holds that single id.
    const auto result = f.deleter.execute(plan, Mode::trash, false, "clean", Uuid::random());
    EXPECT_EQ(result.succeeded, 1);
    EXPECT_EQ(result.failed, 0) << (result.errors.empty() ? "" : result.errors[0]);
    EXPECT_EQ(result.removedIDs, (std::set<std::string>{folder}));

    // Plans made elsewhere meet on the same location too; the first spelling stays.
    const Plan merged = Plan::merged({Plan({item("/d/x/", 5)}, {}, {}), Plan({item("/d/x", 7)}, {}, {})});
    // Merging compares locations, not raw texts: "/d/x/" and "/d/x" meet as one item.
    ASSERT_EQ(merged.items.size(), 1u);
    // The id keeps the first plan's spelling with its slash, and the second plan's 7 bytes are
    // dropped from the total.
    EXPECT_EQ(merged.items[0].id, "/d/x/");
    EXPECT_EQ(merged.totalReclaimable, 5);
}

TEST(SafeFileDeleterPreview, AnUnreadableCandidateIsMissingAndRecorded) {
    DeleterFixture f;
    // The 0700 folder belongs to the fixture's own user, so the unprivileged child cannot enter it
    // to read the file inside.
    const std::string closed = f.data.folder("closed", 0700);
    const std::string inside = f.data.file("closed/item", "x");
    auto r = test::runUnprivileged([&] {
        test::PlainDeleter d(f.home, "/nonexistent-log-folder/operations.log");
        // The second callback names "root" as the owner of any path asked about. The issue kinds
        // are printed by their text.
        ScanCoverageRecorder coverage([] { return false; }, [](const std::string&) { return std::string("root"); });
        const Plan plan = d.deleter.preview({inside}, Category::cache, &coverage);
        const auto snap = coverage.snapshot();
        // The child's findings cross back as text: item count, "/", missing count, then one
        // issue-kind text per coverage issue.
        std::string out = std::to_string(plan.items.size()) + "/" + std::to_string(plan.missingItems.size());
        for (const auto& issue : snap.issues) out += " " + std::string(ScanCoverage::text(issue.kind));
        return out;
    });
    ASSERT_TRUE(r.completed) << r.output;
    // The unreadable candidate is counted as missing rather than as an item, and it raises exactly
    // one restricted issue. The file itself is untouched.
    EXPECT_EQ(r.output, "0/1 restricted");
    EXPECT_TRUE(present(inside));
    (void)closed;
}

TEST(SafeFileDeleterPreview, StopsWhenTheCallerIsCancelled) {
    DeleterFixture f;
    const std::string a = f.data.file("a", "1");
    std::stop_source stop;
    // The stop is requested before preview starts, so the plan comes back empty rather than partly
    // filled.
    stop.request_stop();
    const Plan plan = f.deleter.preview({a}, Category::cache, nullptr, stop.get_token());
    EXPECT_TRUE(plan.isEmpty());
}

// ---- execute -------------------------------------------------------------------------------------

TEST(SafeFileDeleterExecute, MovesItemsToTheTrashAndLogsEachOne) {
    DeleterFixture f;
    const std::string a = f.data.file("Caches/com.example.viewer/db", "viewer data");
    const std::string folder = f.data.path("Caches/com.example.viewer");
    const std::string b = f.data.file("Logs/app.log", "log lines");
    const std::string caches = f.home + "/Library/Caches";
    // The folder holds db, and caches is protected, so the plan has two items plus one protected
    // entry.
    const Plan plan = f.deleter.preview({folder, b, caches}, Category::cache);
    ASSERT_EQ(plan.items.size(), 2u);
    // The inode is taken before the run to prove that the folder is renamed into the trash, not
    // copied.
    const uint64_t folderInode = inodeOf(folder);

    std::vector<Progress> progress;
    const Uuid session = Uuid::random();
    const auto result = f.deleter.execute(plan, Mode::trash, false, "clean", session,
                                          [&](const Progress& p) { progress.push_back(p); });

    EXPECT_EQ(result.succeeded, 2);
    EXPECT_EQ(result.failed, 0);
    // skipped counts the plan's protected entry. recoverable counts the items that went to the
    // trash, here both of them.
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(result.recoverable, 2);
    EXPECT_EQ(result.freedBytes, plan.totalReclaimable);
    EXPECT_EQ(result.removedIDs, (std::set<std::string>{folder, b}));
    EXPECT_FALSE(result.cancelled);
    EXPECT_FALSE(result.dryRun);
    // Each progress report gives completed, total and the path about to be handled. A closing
    // {total, total, ""} report follows the last item.
    EXPECT_EQ(progress, (std::vector<Progress>{{0, 2, folder}, {1, 2, b}, {2, 2, ""}}));

    EXPECT_FALSE(present(folder));
    EXPECT_FALSE(present(b));
    EXPECT_TRUE(present(caches));
    // The trashed copy keeps the last path component as its name and the same inode.
    EXPECT_EQ(inodeOf(f.trashFolder + "/com.example.viewer"), folderInode);
    EXPECT_TRUE(present(f.trashFolder + "/com.example.viewer/db"));
    EXPECT_TRUE(present(f.trashFolder + "/app.log"));
    (void)a;

    // The log holds one entry per item and one per protected entry, in plan order.
    const auto entries = f.entries(session);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, folder);
    EXPECT_EQ(entries[0].outcome, Outcome::success);
    EXPECT_EQ(entries[0].mode, OperationLog::Mode::trash);
    EXPECT_EQ(entries[0].action, "clean");
    EXPECT_EQ(entries[0].sizeBytes, plan.items[0].sizeBytes);
    EXPECT_EQ(entries[0].trashedPath, f.trashFolder + "/com.example.viewer");
    // trashedFileNumber records the item's inode, which put-back later uses to recognise the item.
    EXPECT_EQ(entries[0].trashedFileNumber, folderInode);
    EXPECT_FALSE(entries[0].detail);
    EXPECT_FALSE(entries[0].dryRun);
    EXPECT_EQ(entries[1].trashedPath, f.trashFolder + "/app.log");
    EXPECT_EQ(entries[2].path, caches);
    EXPECT_EQ(entries[2].outcome, Outcome::skipped);
    // A skipped protected entry carries the detail text and size 0 rather than its real size.
    EXPECT_EQ(entries[2].detail, std::string("Protected path"));
    EXPECT_EQ(entries[2].sizeBytes, 0);
    // The log's chain check must still pass after these writes.
    EXPECT_TRUE(f.log.verifyChain().isIntact());
}

TEST(SafeFileDeleterExecute, OnlyWhatLiesInATrashIsRemovedForGood) {
    // Each case gives where the file sits, its category, the requested mode and the way the log
    // must record the removal.
    struct Case {
        const char* name;
        bool insideTrash;
        Category category;
        Mode mode;
        OperationLog::Mode expectedWay;
    };
    // Removal for good happens only when the item already lies inside a trash. Outside one,
    // neither permanent mode nor the trash category stops it from being moved to the trash.
    const std::vector<Case> cases = {
        {"outside, permanent mode", false, Category::cache, Mode::permanent, OperationLog::Mode::trash},
        {"outside, trash category", false, Category::trash, Mode::permanent, OperationLog::Mode::trash},
        {"in the Trash, trash category, trash mode", true, Category::trash, Mode::trash, OperationLog::Mode::permanent},
        {"in the Trash, permanent mode", true, Category::cache, Mode::permanent, OperationLog::Mode::permanent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleterFixture f;
        // Inside-trash cases place the file in the home's .Trash folder; the others use
        // data/big.zip.
        const std::string path = c.insideTrash ? f.homeTree.file(".Trash/old.zip", "zip") : f.data.file("big.zip", "zip");
        const uint64_t inode = inodeOf(path);
        const Plan plan = f.deleter.preview({path}, c.category);
        const Uuid session = Uuid::random();
        const auto result = f.deleter.execute(plan, c.mode, false, "clean", session);
        EXPECT_EQ(result.succeeded, 1);
        const auto entries = f.entries(session);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].mode, c.expectedWay);
        EXPECT_FALSE(present(path));
        if (c.expectedWay == OperationLog::Mode::trash) {
            EXPECT_EQ(result.recoverable, 1);
            // Only the outside cases expect the trash way, and those all use big.zip, so checking
            // this name in the trash folder is valid for every case that reaches this line.
            EXPECT_EQ(inodeOf(f.trashFolder + "/big.zip"), inode) << "moved, not removed";
            EXPECT_TRUE(entries[0].trashedPath);
        } else {
            // A permanent removal is not recoverable and logs neither a trashed path nor a file
            // number.
            EXPECT_EQ(result.recoverable, 0);
            EXPECT_FALSE(entries[0].trashedPath);
            EXPECT_FALSE(entries[0].trashedFileNumber);
        }
    }
}

TEST(SafeFileDeleterExecute, AnItemInTheTrashTrashedAgainStaysPut) {
    DeleterFixture f;
    // The item is already in a trash, but its category is duplicate and the mode is trash, so
    // permanent removal is not chosen.
    const std::string path = f.homeTree.file(".Trash/report.pdf", "pdf");
    const uint64_t inode = inodeOf(path);
    const Uuid session = Uuid::random();
    const auto result = f.deleter.execute(f.deleter.preview({path}, Category::duplicate), Mode::trash, false,
                                          "duplicates", session);
    EXPECT_EQ(result.succeeded, 1);
    // The inode at the same path is unchanged: the item is neither moved nor deleted. It still
    // counts as a success, and the logged trashed path is where it already lay.
    EXPECT_EQ(inodeOf(path), inode);
    EXPECT_EQ(f.entries(session).at(0).trashedPath, path);
}

TEST(SafeFileDeleterExecute, ATrashThatIsALinkToAnOrdinaryFolderIsNoTrash) {
    DeleterFixture f;
    // The real trash folder is removed and replaced by a link to an ordinary folder, so paths
    // spelled under the trash name resolve into Ordinary.
    test::removeFixtureTree(f.trashFolder);
    const std::string ordinary = f.data.folder("Ordinary");
    const std::string document = f.data.file("Ordinary/thesis.tex", "chapter one");
    f.homeTree.symlink(".local/share/Trash/files", ordinary);
    const std::string viaLink = f.trashFolder + "/thesis.tex";
    // The trash test resolves links. A path reached through the link is therefore not inside a
    // trash, and an Item for it is not marked for permanent removal, even with the trash category.
    EXPECT_FALSE(SafeFileDeleter::isInsideTrash(viaLink));
    EXPECT_FALSE(Item(viaLink, 1, Category::trash, false).isPermanentRemoval());

    const Uuid session = Uuid::random();
    const auto result =
        f.deleter.execute(f.deleter.preview({viaLink}, Category::trash), Mode::permanent, false, "clean", session);
    EXPECT_EQ(result.succeeded, 0);
    EXPECT_EQ(result.failed, 1);
    // The link itself must survive the run and still point at Ordinary.
    EXPECT_EQ(FileSystem::readLink(f.trashFolder).valueOr(""), ordinary);
    ASSERT_TRUE(present(document)) << "an ordinary folder's file must never be removed for good";
    const auto entries = f.entries(session);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].mode, OperationLog::Mode::trash);
    EXPECT_EQ(entries[0].outcome, Outcome::failed);
}

TEST(SafeFileDeleterExecute, APathThatBecameProtectedAfterPreviewIsSkipped) {
    DeleterFixture f;
    const std::string excludedLater = f.data.file("Projects/app/build/out.o", "object");
    const std::string swapped = f.data.folder("Swap/cache");
    f.data.file("Swap/cache/x", "x");
    const std::string keychain = f.homeTree.file("Library/Keychains/login.keychain-db", "secrets");
    // Both paths are ordinary and unexcluded at preview time, so both become plan items.
    const Plan plan = f.deleter.preview({excludedLater, swapped}, Category::artifact);
    ASSERT_EQ(plan.items.size(), 2u);

    // After the preview: a new exclusion, and a folder replaced by a link into a protected place.
    f.exclusions.add(f.data.path("Projects"));
    // The folder is renamed aside and its path is reused for a link into Library/Keychains.
    // present(swapped) then holds through that link, while the folder's real content sits under
    // Swap/aside.
    ASSERT_EQ(::rename(swapped.c_str(), f.data.path("Swap/aside").c_str()), 0);
    f.data.symlink("Swap/cache", f.home + "/Library/Keychains");

    const Uuid session = Uuid::random();
    const auto result = f.deleter.execute(plan, Mode::trash, false, "purge", session);
    // Execute rechecks protection for each item right before acting, so both items are skipped and
    // nothing reached through the link is touched.
    EXPECT_EQ(result.skipped, 2);
    EXPECT_EQ(result.succeeded, 0);
    EXPECT_TRUE(result.removedIDs.empty());
    EXPECT_TRUE(present(excludedLater));
    EXPECT_TRUE(present(swapped));
    EXPECT_TRUE(present(keychain));
    // Items refused at the recheck are logged just like protected entries from preview: detail
    // "Protected path" and size 0.
    for (const auto& e : f.entries(session)) {
        EXPECT_EQ(e.outcome, Outcome::skipped);
        EXPECT_EQ(e.detail, std::string("Protected path"));
        EXPECT_EQ(e.sizeBytes, 0);
    }
}

// A folder that holds endpoint-security software is refused as a whole: at the preview, and again
// right before the move when the software arrived after the preview.
TEST(SafeFileDeleterExecute, AnItemHoldingEndpointSecuritySoftwareIsRefusedAtPreviewAndAtTheRecheck) {
    DeleterFixture f;
    const std::string guarded = f.data.folder("Caches/guarded");
    // This marker file's name is what makes preview protect the whole folder.
    f.data.file("Caches/guarded/com.crowdstrike.falcon.plist", "<plist/>");
    const std::string later = f.data.folder("Caches/later");
    f.data.file("Caches/later/readme.txt", "plain");
    const Plan plan = f.deleter.preview({guarded, later}, Category::cache);
    ASSERT_EQ(plan.protectedItems.size(), 1u);
    EXPECT_EQ(plan.protectedItems[0].url, guarded);
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].url, later);

    // The agent is installed into the other folder after the preview.
    f.data.file("Caches/later/com.sentinelone.agent/agent.bin", "agent");
    const Uuid session = Uuid::random();
    const auto result = f.deleter.execute(plan, Mode::trash, false, "clean", session);
    EXPECT_EQ(result.succeeded, 0);
    // Both entries count as skipped: the one protected at preview and the one refused at the
    // recheck.
    EXPECT_EQ(result.skipped, 2);
    EXPECT_TRUE(present(guarded + "/com.crowdstrike.falcon.plist"));
    EXPECT_TRUE(present(later + "/com.sentinelone.agent/agent.bin"));
    const auto entries = f.entries(session);
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
        EXPECT_EQ(e.outcome, Outcome::skipped) << e.path;
        EXPECT_EQ(e.detail, std::string("Protected path")) << e.path;
    }
}

TEST(SafeFileDeleterExecute, ADryRunChangesNothingAndReportsAsARealRunWould) {
    DeleterFixture f;
    const std::string a = f.data.fileOfSize("a.bin", 8192);
    const std::string b = f.data.file("dir/b", "b");
    const std::string folder = f.data.path("dir");
    const std::string inTrash = f.homeTree.file(".Trash/old", "old");
    const Plan plan = Plan::merged({f.deleter.preview({a, folder}, Category::cache),
                                    f.deleter.preview({inTrash, f.home + "/Library"}, Category::trash)});
    // Snapshots of the data tree and the trash tree show that the dry run writes nothing in
    // either.
    const auto before = test::snapshotTree(f.root.path() + "/data");
    const auto trashBefore = test::snapshotTree(f.trashFolder);

    const Uuid drySession = Uuid::random();
    const auto dry = f.deleter.execute(plan, Mode::trash, true, "clean", drySession);
    EXPECT_EQ(test::snapshotTree(f.root.path() + "/data"), before);
    EXPECT_EQ(test::snapshotTree(f.trashFolder), trashBefore);
    EXPECT_TRUE(dry.dryRun);
    EXPECT_TRUE(dry.removedIDs.empty());
    const auto dryEntries = f.entries(drySession);
    ASSERT_EQ(dryEntries.size(), 4u);
    EXPECT_EQ(dryEntries[0].outcome, Outcome::dryRun);
    EXPECT_TRUE(dryEntries[0].dryRun);
    EXPECT_EQ(dryEntries[0].mode, OperationLog::Mode::trash);
    // Entry 2 is the file already in the trash, so the dry run records the permanent way that a
    // real run would take.
    EXPECT_EQ(dryEntries[2].mode, OperationLog::Mode::permanent) << "the way it would take";
    EXPECT_FALSE(dryEntries[0].trashedPath);
    // Entry 3 is the protected Library entry. It is still skipped, and it is flagged as part of a
    // dry run.
    EXPECT_EQ(dryEntries[3].outcome, Outcome::skipped);
    EXPECT_TRUE(dryEntries[3].dryRun);

    // A real run over the same plan must match the dry run's counts. Three items succeed, and two
    // are recoverable because the trashed file is removed for good.
    const auto real = f.deleter.execute(plan, Mode::trash, false, "clean", Uuid::random());
    EXPECT_EQ(dry.freedBytes, real.freedBytes);
    EXPECT_EQ(dry.succeeded, real.succeeded);
    EXPECT_EQ(dry.recoverable, real.recoverable);
    EXPECT_EQ(dry.skipped, real.skipped);
    EXPECT_EQ(real.succeeded, 3);
    EXPECT_EQ(real.recoverable, 2);
    (void)b;
}

TEST(SafeFileDeleterExecute, CancellingAfterTheFirstOfThreeItems) {
    // The synchronous and the async entry points are run through the same expectations.
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "executeAsync" : "execute");
        DeleterFixture g;
        const Plan p = g.deleter.preview({g.data.file("a", "a"), g.data.file("b", "b"), g.data.file("c", "c"),
                                          g.home + "/Library"},
                                         Category::cache);
        ASSERT_EQ(p.items.size(), 3u);
        std::vector<Progress> progress;
        SafeFileDeleter::ExecutionResult result;
        if (!async) {
            int polls = 0;
            result = g.deleter.execute(p, Mode::trash, false, "clean", Uuid::random(),
                                       [&](const Progress& pr) { progress.push_back(pr); },
                                       [&] { return ++polls > 1; });
        } else {
            std::stop_source stop;
            // The caller cancels while the first item is being handled; the item still completes.
            result = g.deleter
                         .executeAsync(p, Mode::trash, false, "clean",
                                       [&](const Progress& pr) {
                                           progress.push_back(pr);
                                           // The first report ({0, 3, a}) arrives as item a is
                                           // about to be handled. Stopping there still lets a
                                           // complete.
                                           if (pr.completed == 0) stop.request_stop();
                                       },
                                       stop.get_token())
                         .get();
        }
        EXPECT_TRUE(result.cancelled);
        EXPECT_EQ(result.succeeded, 1);
        EXPECT_EQ(result.skipped, 1) << "the plan's protected item is still logged";
        EXPECT_FALSE(present(g.data.path("a")));
        EXPECT_TRUE(present(g.data.path("b")));
        EXPECT_TRUE(present(g.data.path("c")));
        // Only two reports appear: the start of a and the closing report, which still reads 3 of 3
        // although one item was handled.
        ASSERT_EQ(progress.size(), 2u);
        EXPECT_EQ(progress.back(), (Progress{3, 3, ""}));
        // Called without a session, entries returns the whole log. The protected entry is still
        // written after cancellation, in the same session as a.
        const auto entries = g.entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].path, g.data.path("a"));
        EXPECT_EQ(entries[1].path, g.home + "/Library");
        EXPECT_EQ(entries[1].outcome, Outcome::skipped);
        EXPECT_EQ(entries[0].sessionID, entries[1].sessionID);
    }
}

TEST(SafeFileDeleterExecute, EachAsyncRunIsANewSession) {
    DeleterFixture f;
    // No session is passed, so executeAsync creates one for each run.
    const auto first = f.deleter.executeAsync(f.deleter.preview({f.data.file("x", "x")}, Category::log), Mode::trash,
                                              false, "clean")
                           .get();
    const auto second = f.deleter.executeAsync(f.deleter.preview({f.data.file("y", "y")}, Category::log), Mode::trash,
                                               false, "clean")
                            .get();
    EXPECT_EQ(first.succeeded + second.succeeded, 2);
    const auto entries = f.entries();
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_TRUE(entries[0].sessionID && entries[1].sessionID);
    // The two runs must log under different session ids.
    EXPECT_NE(*entries[0].sessionID, *entries[1].sessionID);
}

TEST(SafeFileDeleterExecute, ALockedFileInTheTrashIsUnlockedAndRemovedOnTheSecondAttempt) {
    DeleterFixture f;
    // The locked file sits in a folder inside the fixture's trash folder, so the folder as a whole
    // is a trash item.
    const std::string locked = f.homeTree.file(".local/share/Trash/files/Old Folder/locked.txt", "l");
    const std::string folder = f.trashFolder + "/Old Folder";
    auto set = FileSystem::setUserLocked(locked, true);
    // Some file systems cannot set the lock flag; the test is then skipped rather than failed.
    if (!set) GTEST_SKIP() << "the file system here cannot lock files: " << set.error().description;

    const Uuid session = Uuid::random();
    // The folder lies inside a trash, so it is expected to be removed for good and logged as
    // permanent, lock and all.
    const auto result =
        f.deleter.execute(f.deleter.preview({folder}, Category::trash), Mode::trash, false, "clean", session);
    EXPECT_EQ(result.succeeded, 1) << (result.errors.empty() ? "" : result.errors[0]);
    EXPECT_FALSE(present(folder));
    EXPECT_EQ(f.entries(session).at(0).mode, OperationLog::Mode::permanent);
}

// ---- Failures ------------------------------------------------------------------------------------

TEST(SafeFileDeleterFailures, ClassificationOfRemovalErrors) {
    DeleterFixture f;
    const std::string mine = f.data.file("mine", "m");
    const std::string theirs = f.data.file("theirs", "t");
    // theirs is given to the unprivileged user. If that is also the current user, the ownership
    // difference disappears, so the test skips.
    f.data.chown("theirs", test::unprivilegedUserID(), test::unprivilegedGroupID());
    if (Trash::currentUserID() == test::unprivilegedUserID()) GTEST_SKIP() << "needs an owner other than this user";

    const std::string owned =
        "Owned by another user (usually installed by a package or the App Store) \u2014 needs an administrator to remove.";
    const std::string denied = "Permission denied \u2014 the system blocked access to this item.";
    struct Case {
        std::string path;
        Error error;
        std::string reason;
        bool needsAdministrator;
    };
    // The reason follows the path's owner and the error. EACCES or EPERM on another user's path
    // gives the owner text with needsAdministrator set. The same errors on one's own path, or on a
    // path whose owner cannot be read, give the denied text. ENOENT gives "No longer exists.", and
    // any other error keeps its own description.
    const std::vector<Case> cases = {
        {mine, Error::fromWriting(EACCES, mine), denied, false},
        {mine, Error::posix(EPERM), denied, false},
        {mine, Error::fromReading(EACCES, mine), denied, false},
        {theirs, Error::fromWriting(EPERM, theirs), owned, true},
        {theirs, Error::posix(EACCES), owned, true},
        {f.data.path("gone"), Error::fromWriting(EACCES, "gone"), denied, false},  // owner unreadable
        {mine, Error::fromWriting(ENOENT, mine), "No longer exists.", false},
        {mine, Error::fromWriting(ENOSPC, mine), Error::fromWriting(ENOSPC, mine).description, false},
        {theirs, Error::message("Something odd."), "Something odd.", false},
    };
    for (const auto& c : cases) {
        const auto failure = SafeFileDeleter::failure(c.path, c.error);
        EXPECT_EQ(failure.reason, c.reason) << c.path << " " << c.error.description;
        EXPECT_EQ(failure.needsAdministrator, c.needsAdministrator) << c.path;
        // A failure's id is its path.
        EXPECT_EQ(failure.id(), c.path);
    }

    // In the Trash, also when the folder in the Trash that held the item is gone by now.
    for (const std::string& inTrash : {f.trashFolder + "/x", f.trashFolder + "/Gone Folder/deeper/x"})
        EXPECT_EQ((SafeFileDeleter::Failure{inTrash, "r", false}).recoverySuggestion(),
                  "Open the Trash in your file manager and choose Empty Trash. Items Vantrel cannot remove belong "
                  "to another account and need an administrator.")
            << inTrash;
    // Outside a trash, the advice is to move the item to the Trash by hand.
    EXPECT_EQ((SafeFileDeleter::Failure{mine, "r", false}).recoverySuggestion(),
              "Move this item to the Trash in your file manager; if it belongs to another account, an administrator "
              "has to move it.");
}

// Run as an ordinary user: the process is root in CI, and root may move anything.
TEST(SafeFileDeleterFailures, ARootOwnedItemNeedsAnAdministrator) {
    DeleterFixture f;
    // The unprivileged user owns this folder, which becomes the deleter's home.
    const std::string userHome = f.data.folder("user");
    f.data.chown("user", test::unprivilegedUserID(), test::unprivilegedGroupID());
    // Mode 0777 lets the unprivileged child write the operation log here.
    const std::string logs = f.data.folder("user-logs", 0777);
    // The app bundle and its folders stay with the running user, not the child's user.
    const std::string app = f.data.file("Applications/Installed.app/Contents/Info.plist", "app");  // root's
    const std::string appPath = f.data.path("Applications/Installed.app");
    // The user owns this file, but its parent folder does not belong to the user, so the move is
    // refused as permission denied rather than as another owner's item.
    const std::string ownFile = f.data.file("Applications/own-notes.txt", "mine");  // user's file, root's folder
    f.data.chown("Applications/own-notes.txt", test::unprivilegedUserID(), test::unprivilegedGroupID());

    auto r = test::runUnprivileged([&] {
        test::PlainDeleter d(userHome, logs + "/operations.log");
        // Captures log records so that lines can be matched by channel and text.
        ScopedLogCapture capture;
        const auto result = d.deleter.execute(d.deleter.preview({appPath, ownFile}, Category::app), Mode::trash, false,
                                              "uninstall", Uuid::random());
        // The log is flushed before the child returns so that the file read below holds every
        // entry.
        d.log.flush();
        std::string out = std::to_string(result.failed);
        for (const auto& failure : result.failures)
            out += "\n" + std::string(failure.needsAdministrator ? "admin" : "user") + "|" + failure.reason;
        // Lines on the deletion channel show the path as <private> in their redacted form.
        for (const auto& record : capture.sink().matching("deletion", "could not remove"))
            out += "\n" + record.redacted();
        return out;
    });
    ASSERT_TRUE(r.completed) << r.output;
    // The expected output is the failed count, then each failure as admin or user with its reason,
    // then the two redacted log lines in the same order.
    EXPECT_EQ(r.output,
              "2\n"
              "admin|Owned by another user (usually installed by a package or the App Store) \u2014 needs an "
              "administrator to remove.\n"
              "user|Permission denied \u2014 the system blocked access to this item.\n"
              "uninstall: could not remove <private>: Owned by another user (usually installed by a package or the "
              "App Store) \u2014 needs an administrator to remove.\n"
              "uninstall: could not remove <private>: Permission denied \u2014 the system blocked access to this item.");
    EXPECT_TRUE(present(app));
    EXPECT_TRUE(present(ownFile));

    // The failures went into the user's log too.
    std::vector<OperationLog::Entry> entries;
    // Reads back the log the child wrote; lines that do not decode are dropped.
    for (const auto& line : OperationLog::tailLines(logs + "/operations.log"))
        if (auto e = OperationLog::decodeLine(line)) entries.push_back(*e);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].outcome, Outcome::failed);
    EXPECT_EQ(entries[0].detail, std::string("Owned by another user (usually installed by a package or the App "
                                             "Store) \u2014 needs an administrator to remove."));
}

TEST(SafeFileDeleterFailures, AnOrdinaryUserCannotUnlockAndTheFirstErrorStands) {
    DeleterFixture f;
    const std::string userHome = f.data.folder("user");
    // The locked file sits in the .Trash folder of the user's home.
    const std::string locked = f.data.file("user/.Trash/locked.txt", "l");
    // The user owns the home, the trash folder and the file. The lock, though, was set by the
    // privileged process before the child runs.
    for (const char* p : {"user", "user/.Trash", "user/.Trash/locked.txt"})
        f.data.chown(p, test::unprivilegedUserID(), test::unprivilegedGroupID());
    const std::string logs = f.data.folder("user-logs", 0777);
    auto set = FileSystem::setUserLocked(locked, true);
    if (!set) GTEST_SKIP() << "the file system here cannot lock files: " << set.error().description;

    auto r = test::runUnprivileged([&] {
        test::PlainDeleter d(userHome, logs + "/operations.log");
        const auto result = d.deleter.execute(d.deleter.preview({locked}, Category::trash), Mode::trash, false,
                                              "clean", Uuid::random());
        return std::to_string(result.failed) + "|" + (result.failures.empty() ? "" : result.failures[0].reason);
    });
    ASSERT_TRUE(r.completed) << r.output;
    // The child reports one failure whose reason is the removal's permission error, and the file
    // stays in place.
    EXPECT_EQ(r.output, "1|Permission denied \u2014 the system blocked access to this item.");
    EXPECT_TRUE(present(locked));
}

TEST(SafeFileDeleterFailures, AnItemGoneSincePreviewNoLongerExists) {
    DeleterFixture f;
    const std::string a = f.data.file("a", "a");
    const Plan plan = f.deleter.preview({a}, Category::cache);
    // The file disappears between preview and execute.
    ASSERT_EQ(::unlink(a.c_str()), 0);
    ScopedLogCapture capture;
    const auto result = f.deleter.execute(plan, Mode::trash, false, "clean", Uuid::random());
    EXPECT_EQ(result.failed, 1);
    // errors holds "path: reason" texts, and failures the same information in structured form.
    EXPECT_EQ(result.errors, (std::vector<std::string>{a + ": No longer exists."}));
    EXPECT_EQ(result.failures, (std::vector<SafeFileDeleter::Failure>{{a, "No longer exists.", false}}));

    const auto failures = capture.sink().matching("deletion", "could not remove");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].level, LogLevel::error);
    // full() includes the path, while redacted() replaces it with <private>; both are logged at
    // error level.
    EXPECT_EQ(failures[0].full(), "clean: could not remove " + a + ": No longer exists.");
    EXPECT_EQ(failures[0].redacted(), "clean: could not remove <private>: No longer exists.");
}

TEST(SafeFileDeleterExecute, TheSummaryLineOnTheDeletionChannel) {
    struct Case {
        bool dryRun;
        bool cancel;
        std::string suffix;
    };
    // The suffixes stack in a fixed order: " (simulated)" first, then " (cancelled)".
    for (const auto& c : std::vector<Case>{{false, false, ""},
                                           {true, false, " (simulated)"},
                                           {true, true, " (simulated) (cancelled)"},
                                           {false, true, " (cancelled)"}}) {
        DeleterFixture f;
        const std::string a = f.data.fileOfSize("a", 4096);
        const std::string b = f.data.file("b", "b");
        // Library is protected, so every summary reports 1 skipped.
        const Plan plan = f.deleter.preview({a, b, f.home + "/Library"}, Category::cache);
        ScopedLogCapture capture;
        int polls = 0;
        const auto result = f.deleter.execute(plan, Mode::trash, c.dryRun, "clean", Uuid::random(), {},
                                              [&] { return c.cancel && ++polls > 1; });
        const auto lines = capture.sink().matching("deletion", " removed, ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, LogLevel::info);
        // The summary gives the removed count, failed count, skipped count and freed bytes, at
        // info level, with the suffix appended.
        EXPECT_EQ(lines[0].redacted(), "clean: " + std::to_string(result.succeeded) + " removed, 0 failed, 1 skipped, " +
                                           std::to_string(result.freedBytes) + " bytes" + c.suffix);
        EXPECT_EQ(result.succeeded, c.cancel ? 1 : 2);
    }
}

// ---- Put-back ------------------------------------------------------------------------------------

TEST(SafeFileDeleterPutBack, MovesTheItemBackAndLogsIt) {
    DeleterFixture f;
    // The item sits two folders deep, and both folders are deleted before put-back.
    const std::string original = f.data.file("Deep/Folder/report.pdf", "pdf bytes");
    const Uuid session = Uuid::random();
    const auto result =
        f.deleter.execute(f.deleter.preview({original}, Category::largeFile), Mode::trash, false, "largeFiles", session);
    ASSERT_EQ(result.succeeded, 1);
    const auto trashed = f.entries(session).at(0);
    // The original folders went away too: put-back recreates them.
    test::removeFixtureTree(f.data.path("Deep"));

    // canPutBack takes the trashed path, the original path and the optional file number recorded
    // at trashing.
    EXPECT_TRUE(f.deleter.canPutBack(*trashed.trashedPath, original, trashed.trashedFileNumber));
    // Passing the session makes put-back log its entry under that session.
    auto back = f.deleter.putBack(*trashed.trashedPath, original, trashed.trashedFileNumber, session);
    ASSERT_TRUE(back) << back.error().description;
    EXPECT_EQ(test::snapshotTree(f.data.path("Deep")).at("Folder/report.pdf").content, "pdf bytes");
    EXPECT_FALSE(present(*trashed.trashedPath));
    // The item's .trashinfo record in the Trash's info folder is removed along with the item.
    EXPECT_FALSE(present(f.home + "/.local/share/Trash/info/report.pdf.trashinfo")) << "the record goes with the item";

    const auto entries = f.entries(session);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].action, "putBack");
    EXPECT_EQ(entries[1].path, original);
    // The put-back entry carries size 0, trash mode, and neither a trashed path nor a detail.
    EXPECT_EQ(entries[1].sizeBytes, 0);
    EXPECT_EQ(entries[1].mode, OperationLog::Mode::trash);
    EXPECT_EQ(entries[1].outcome, Outcome::success);
    EXPECT_FALSE(entries[1].trashedPath);
    EXPECT_FALSE(entries[1].detail);
}

TEST(SafeFileDeleterPutBack, ProblemsThatPreventAPutBack) {
    DeleterFixture f;
    const std::string original = f.data.file("photo.jpg", "jpg");
    const Uuid session = Uuid::random();
    ASSERT_EQ(f.deleter.execute(f.deleter.preview({original}, Category::duplicate), Mode::trash, false, "duplicates",
                                session)
                  .succeeded,
              1);
    const auto trashed = f.entries(session).at(0);
    const std::string inTrash = *trashed.trashedPath;
    const auto number = trashed.trashedFileNumber;
    // The file number must be present so that a mismatching number can be tried below.
    ASSERT_TRUE(number);

    // A dangling link now sits where the item was.
    f.data.symlink("photo.jpg", f.data.path("nowhere"));
    // A dangling link counts as occupying the location: the check looks at the link itself, not at
    // its missing target.
    EXPECT_EQ(f.deleter.putBackProblem(inTrash, original, number), PutBackError::originalLocationOccupied);
    auto occupied = f.deleter.putBack(inTrash, original, number);
    ASSERT_FALSE(occupied);
    EXPECT_EQ(SafeFileDeleter::putBackError(occupied.error()), PutBackError::originalLocationOccupied);
    EXPECT_EQ(occupied.error().description, "Something else now exists at the original location.");
    // A refused put-back leaves the item in the trash.
    EXPECT_TRUE(present(inTrash));
    // Removing the link frees the location for the checks that follow.
    ASSERT_EQ(::unlink(original.c_str()), 0);

    // Another file number: what lies there now is not the trashed item.
    EXPECT_EQ(f.deleter.putBackProblem(inTrash, original, *number + 1), PutBackError::noLongerInTrash);
    // With a different file number, whatever lies at the trashed path is taken not to be the
    // trashed item.
    EXPECT_EQ(f.deleter.putBack(inTrash, original, *number + 1).error().description,
              "This item is no longer in the Trash.");
    EXPECT_FALSE(present(original));
    // Gone from the Trash altogether, or a path outside any Trash.
    EXPECT_EQ(f.deleter.putBackProblem(f.trashFolder + "/other.jpg", original, std::nullopt),
              PutBackError::noLongerInTrash);
    const std::string outside = f.data.file("outside.jpg", "o");
    // A path outside any trash, even an existing file, is reported the same way.
    EXPECT_EQ(f.deleter.putBackProblem(outside, original, std::nullopt), PutBackError::noLongerInTrash);

    // The original location is now excluded.
    f.exclusions.add(f.data.root());
    EXPECT_EQ(f.deleter.putBackProblem(inTrash, original, number), PutBackError::protectedLocation);
    EXPECT_EQ(f.deleter.putBack(inTrash, original, number).error().description,
              "The original location is protected or excluded.");
    // Clearing the exclusions lets both checks below pass, with and without a file number.
    f.exclusions.clear();

    EXPECT_TRUE(f.deleter.canPutBack(inTrash, original, number));
    EXPECT_TRUE(f.deleter.canPutBack(inTrash, original, std::nullopt));
    // Only the trashing entry is in the log; none of the refused put-backs wrote one.
    EXPECT_EQ(f.entries(session).size(), 1u) << "failed put-backs are reported, not logged";
}

TEST(SafeFileDeleterPutBack, AFolderSwappedForALinkIntoAProtectedPlaceIsRefused) {
    DeleterFixture f;
    // A 0700 .ssh folder with a key file serves as the protected place.
    const std::string ssh = f.homeTree.folder(".ssh", 0700);
    f.homeTree.file(".ssh/id_ed25519", "key");
    const std::string original = f.homeTree.file("Library/Caches/pb/deep/authorized_keys", "attacker key");
    const Uuid session = Uuid::random();
    ASSERT_EQ(
        f.deleter.execute(f.deleter.preview({original}, Category::cache), Mode::trash, false, "clean", session).succeeded,
        1);
    const auto trashed = f.entries(session).at(0);
    ASSERT_TRUE(trashed.trashedPath);
    // The snapshot proves that put-back writes nothing into .ssh.
    const auto before = test::snapshotTree(ssh);

    // The item's former parent folder becomes a link into .ssh, so the original path now resolves
    // inside the protected folder.
    test::removeFixtureTree(f.homeTree.path("Library/Caches/pb/deep"));
    f.homeTree.symlink("Library/Caches/pb/deep", ssh);
    // putBackProblem follows links in the parent chain and judges the resolved location as
    // protected.
    EXPECT_EQ(f.deleter.putBackProblem(*trashed.trashedPath, original, trashed.trashedFileNumber),
              PutBackError::protectedLocation);
    auto back = f.deleter.putBack(*trashed.trashedPath, original, trashed.trashedFileNumber, session);
    ASSERT_FALSE(back);
    EXPECT_EQ(SafeFileDeleter::putBackError(back.error()), PutBackError::protectedLocation);
    EXPECT_EQ(test::snapshotTree(ssh), before) << "nothing may be written into the protected folder";
    EXPECT_TRUE(present(*trashed.trashedPath));
    // The refused put-back leaves both the item and its .trashinfo record in the trash.
    EXPECT_TRUE(present(f.home + "/.local/share/Trash/info/authorized_keys.trashinfo"));

    // A link deeper down, to a place that does not exist yet, is judged by where it leads as well.
    test::removeFixtureTree(f.homeTree.path("Library/Caches/pb"));
    // pb now links to a .ssh/new folder that does not exist. Recreating the missing folders would
    // create them inside .ssh, so this is refused too.
    f.homeTree.symlink("Library/Caches/pb", ssh + "/new");
    EXPECT_EQ(f.deleter.putBackProblem(*trashed.trashedPath, original, trashed.trashedFileNumber),
              PutBackError::protectedLocation);
    EXPECT_FALSE(f.deleter.putBack(*trashed.trashedPath, original, trashed.trashedFileNumber));
    EXPECT_EQ(test::snapshotTree(ssh), before);
    // Still one entry: neither refused put-back was logged.
    EXPECT_EQ(f.entries(session).size(), 1u);
}

TEST(SafeFileDeleterPutBack, ErrorsKeepTheirCaseThroughTheErrorValue) {
    for (auto e : {PutBackError::noLongerInTrash, PutBackError::originalLocationOccupied,
                   PutBackError::protectedLocation}) {
        // Each put-back case turns into an Error that maps back to the same case and whose
        // description is the case's own text.
        const Error error = SafeFileDeleter::error(e);
        EXPECT_EQ(SafeFileDeleter::putBackError(error), e);
        EXPECT_EQ(error.description, SafeFileDeleter::description(e));
    }
    // An ordinary posix error does not map to any put-back case.
    EXPECT_FALSE(SafeFileDeleter::putBackError(Error::posix(ENOENT)));
}

}  // namespace
}  // namespace vantrel

/*
 * Tests CleanupRecovery, which takes a cleanup session read back from the operation log, marks
 * each entry as restorable or gives the reason it is not, and puts restorable items back. Each
 * test builds a DeleterFixture, makes files, and moves them into the fixture's Trash with
 * SafeFileDeleter::executeAsync. It then flushes the log so cleanupSessions can rebuild the
 * session, calls preview to get one item per entry, and calls restore, which works asynchronously
 * and returns one result per restorable item. The cases cover byte-exact round trips including
 * names that are not UTF-8, the reason for each kind of entry, changes between preview and
 * restore, failed moves and cancellation through a stop token.
 */
#include "core/CleanupRecovery.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <stop_token>

#include "platform/FileSystem.hpp"
#include "support/DeleterFixture.hpp"
#include "support/OperationLogFixture.hpp"

namespace vantrel {
namespace {

using Category = SafeFileDeleter::Category;
using Mode = SafeFileDeleter::Mode;
using test::DeleterFixture;

// Exact user-facing texts; the tests compare whole strings, so any change in wording has to be
// made here too.
const std::string notRemoved = "This item was not removed.";
const std::string permanentlyRemoved = "Permanently removed \u2014 cannot be restored.";
const std::string noLongerInTrash = "This item is no longer in the Trash.";
const std::string occupied = "Something else now exists at the original location.";

// Runs a cleanup of `paths` and answers the newest session rebuilt from the log.
CleanupSession cleanUp(DeleterFixture& f, const std::vector<std::string>& paths, Category category = Category::cache,
                       Mode mode = Mode::trash) {
    // The "clean" argument becomes the session's action, which RoundTripRestoresTheTreeByteForByte
    // checks; get() blocks until the whole plan has run.
    const auto result = f.deleter.executeAsync(f.deleter.preview(paths, category), mode, false, "clean").get();
    EXPECT_EQ(result.failed, 0);
    // Written entries are flushed before cleanupSessions reads them back.
    f.log.flush();
    auto sessions = f.log.cleanupSessions(1);
    EXPECT_EQ(sessions.size(), 1u);
    // An empty session on failure keeps the test running after the EXPECT failures instead of
    // calling front() on an empty vector.
    return sessions.empty() ? CleanupSession{} : sessions.front();
}

// Turns items into their reasons, with "available" for items that have none, so a single vector
// comparison checks every item.
std::vector<std::string> reasons(const std::vector<CleanupRecovery::Item>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.unavailableReason.value_or("available"));
    return out;
}

TEST(CleanupRecovery, RoundTripRestoresTheTreeByteForByte) {
    DeleterFixture f;
    f.data.file("Project/src/main.c", "int main(void) { return 0; }\n");
    f.data.file("Project/src/empty", "");
    f.data.folder("Project/build/empty folder");
    f.data.fileOfSize("Project/build/out.o", 70000);
    // A name with spaces, an ampersand and a non-ASCII letter, holding content with NUL and 0xFF
    // bytes; the length of 10 keeps the embedded NULs.
    f.data.file("Project/name with spaces & \u00e9.txt", std::string("\0\1\2binary\xff", 10));
    // Two symlinks, one pointing at an existing file and one pointing at nothing; the final
    // snapshot comparison expects both to return.
    f.data.symlink("Project/link-to-main", f.data.path("Project/src/main.c"));
    f.data.symlink("Project/dangling", f.data.path("Project/nothing"));
    f.data.file("Project/private.key", "k", 0600);
    f.data.file("Loose/notes.md", "# notes");
    f.data.file("Loose/same.txt", "first");
    f.data.file("Other/same.txt", "second");  // the same name in the Trash: stored as "same 2.txt"
    // Taken before cleanup, then compared against the tree after restore.
    const auto before = test::snapshotTree(f.data.root());

    const auto session = cleanUp(f, {f.data.path("Project/src"), f.data.path("Project/build"),
                                     f.data.path("Project/name with spaces & \u00e9.txt"),
                                     f.data.path("Project/link-to-main"), f.data.path("Project/dangling"),
                                     f.data.path("Project/private.key"), f.data.path("Loose/notes.md"),
                                     f.data.path("Loose/same.txt"), f.data.path("Other/same.txt")});
    // Nine paths give nine entries; each folder counts as a single entry.
    ASSERT_EQ(session.entries.size(), 9u);
    EXPECT_EQ(session.action(), "clean");
    // The tree changed, which shows the items really left their places.
    EXPECT_NE(test::snapshotTree(f.data.root()), before);
    // The second "same.txt" got a numbered name in the Trash.
    EXPECT_TRUE(FileSystem::exists(f.trashFolder + "/same 2.txt"));

    const auto items = CleanupRecovery::preview(session, f.deleter);
    ASSERT_EQ(items.size(), 9u);
    for (const auto& item : items) EXPECT_TRUE(item.isAvailable()) << item.entry.path << ": " << *item.unavailableReason;

    // Only items previewed as available are restored, and results come back in item order.
    const auto results = CleanupRecovery::restore(items, f.deleter).get();
    ASSERT_EQ(results.size(), 9u);
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_TRUE(results[i].restored) << results[i].path << ": " << results[i].message;
        EXPECT_EQ(results[i].message, "Restored");
        EXPECT_EQ(results[i].id, items[i].id());
        EXPECT_EQ(results[i].path, items[i].entry.path);
    }
    // The data tree matches the original snapshot exactly, and the Trash is left empty.
    EXPECT_EQ(test::snapshotTree(f.data.root()), before) << "the tree is not what it was";
    EXPECT_TRUE(test::snapshotTree(f.trashFolder).empty());

    // The put-backs are logged under the session's identifier but never join the session.
    f.log.flush();
    const auto again = f.log.cleanupSessions(10);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].entries.size(), 9u);
    int putBacks = 0;
    // Each of the nine items produced one "putBack" entry under the session's identifier.
    for (const auto& e : f.entries(session.id)) putBacks += e.action == "putBack";
    EXPECT_EQ(putBacks, 9);
    // The log's chain check still passes after the put-back entries were appended.
    EXPECT_TRUE(f.log.verifyChain().isIntact());

    // Now nothing is in the Trash any more.
    EXPECT_EQ(reasons(CleanupRecovery::preview(again[0], f.deleter)), std::vector<std::string>(9, noLongerInTrash));
}

TEST(CleanupRecovery, NamesThatAreNotUTF8GoBackToTheirExactBytes) {
    // Linux file names are bytes; an older character set leaves names like these behind.
    DeleterFixture f;
    // A lone high byte that is not valid UTF-8.
    const std::string latin1 = "caf\xE9.txt";
    f.data.file("Latin/" + latin1, "latin-1 name");
    f.data.file("Latin/r\xE9sum\xE9s/100%/note", "inside");
    f.data.file("Latin/caf\xC3\xA9.txt", "the UTF-8 twin");  // shows the same, is another file
    const auto before = test::snapshotTree(f.data.root());

    // A file and a folder, both with non-UTF-8 names; the folder's inner path also contains a
    // percent sign.
    const auto session = cleanUp(f, {f.data.path("Latin/" + latin1), f.data.path("Latin/r\xE9sum\xE9s")});
    ASSERT_EQ(session.entries.size(), 2u);
    // The log keeps each path's exact bytes.
    EXPECT_EQ(session.entries[0].path, f.data.path("Latin/" + latin1));
    EXPECT_EQ(session.entries[1].path, f.data.path("Latin/r\xE9sum\xE9s"));
    EXPECT_TRUE(f.log.verifyChain().isIntact());

    const auto items = CleanupRecovery::preview(session, f.deleter);
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items) EXPECT_TRUE(item.isAvailable()) << *item.unavailableReason;
    const auto results = CleanupRecovery::restore(items, f.deleter).get();
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) EXPECT_TRUE(r.restored) << r.message;
    EXPECT_EQ(test::snapshotTree(f.data.root()), before);

    // Exported JSON Lines keep the exact bytes; CSV shows the readable text.
    const std::string jsonl = f.root / "export.jsonl";
    const std::string csv = f.root / "export.csv";
    ASSERT_TRUE(f.log.exportLog(jsonl, OperationLog::ExportFormat::jsonl));
    ASSERT_TRUE(f.log.exportLog(csv, OperationLog::ExportFormat::csv));
    const auto lines = OperationLog::tailLines(jsonl);
    ASSERT_FALSE(lines.empty());
    // Decoding the JSON Lines export gives back the raw path bytes.
    EXPECT_EQ(OperationLog::decodeLine(lines.front()).value().path, f.data.path("Latin/" + latin1));
    const std::string csvText = test::readFileBytes(csv);
    // CSV holds a substituted readable form, and the raw byte never appears in it.
    EXPECT_NE(csvText.find("caf\xEF\xBF\xBD.txt"), std::string::npos);
    EXPECT_EQ(csvText.find("caf\xE9"), std::string::npos);
}

// One entry of each outcome comes from a real run; the others are hand-made copies of a successful
// entry, each with one field changed.
TEST(CleanupRecovery, EachEntryKindHasItsReason) {
    DeleterFixture f;
    const std::string gone = f.data.file("gone.txt", "g");
    // An item already in the Trash, planned with the trash category; its reason is "permanently
    // removed".
    const std::string inTrash = f.homeTree.file(".Trash/old.zip", "zip");
    const std::string trashed = f.data.file("cache.db", "c");
    // Merging the three plans makes one execution, so all three entries land in a single session
    // in plan order.
    const SafeFileDeleter::Plan plan = SafeFileDeleter::Plan::merged(
        {f.deleter.preview({gone}, Category::cache), f.deleter.preview({inTrash}, Category::trash),
         f.deleter.preview({trashed}, Category::cache)});
    ASSERT_EQ(::unlink(gone.c_str()), 0);  // fails at execution: "No longer exists."
    f.deleter.executeAsync(plan, Mode::trash, false, "clean").get();
    f.log.flush();
    const auto sessions = f.log.cleanupSessions(5);
    ASSERT_EQ(sessions.size(), 1u);
    const auto items = CleanupRecovery::preview(sessions[0], f.deleter);
    EXPECT_EQ(reasons(items), (std::vector<std::string>{notRemoved, permanentlyRemoved, "available"}));

    // Hand-made entries: what an older version or the helper may have written.
    OperationLog::Entry base = sessions[0].entries[2];
    // Copies of the successful third entry, each changed in exactly one field.
    OperationLog::Entry noNumber = base, noLocation = base, simulated = base, skipped = base;
    noNumber.trashedFileNumber.reset();
    noLocation.trashedPath.reset();
    // A dry run and a skipped outcome both give notRemoved.
    simulated.dryRun = true;
    skipped.outcome = OperationLog::Outcome::skipped;
    // A session built in memory with a fresh identifier, never read from the log.
    const CleanupSession handMade{Uuid::random(), {noNumber, noLocation, simulated, skipped}};
    EXPECT_EQ(reasons(CleanupRecovery::preview(handMade, f.deleter)),
              (std::vector<std::string>{"File identity was not recorded. Check the Trash in your file manager.",
                                        "A Trash location was not recorded. Check the Trash in your file manager.", notRemoved,
                                        notRemoved}));
    // A wrong file number makes the item someone else's.
    OperationLog::Entry wrongNumber = base;
    // A file number that no longer matches what lies at the trashed path reads as no longer in the
    // Trash.
    wrongNumber.trashedFileNumber = *base.trashedFileNumber + 7;
    EXPECT_EQ(reasons(CleanupRecovery::preview(CleanupSession{Uuid::random(), {wrongNumber}}, f.deleter)),
              std::vector<std::string>{noLongerInTrash});

    // Only available items are restored; the others give no result at all.
    const auto results = CleanupRecovery::restore(items, f.deleter).get();
    // Of the three items only the third was available, so exactly one result comes back.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].path, trashed);
    EXPECT_TRUE(results[0].restored);
    EXPECT_TRUE(FileSystem::exists(trashed));
}

TEST(CleanupRecovery, AnItemThatBecameUnavailableAfterPreviewIsReportedNotRestored) {
    DeleterFixture f;
    const std::string a = f.data.file("a.txt", "a");
    const std::string b = f.data.file("b.txt", "b");
    const auto session = cleanUp(f, {a, b});
    const auto items = CleanupRecovery::preview(session, f.deleter);
    ASSERT_EQ(reasons(items), (std::vector<std::string>{"available", "available"}));

    // Something new now sits at the first original location; the second was emptied from the Trash.
    f.data.file("a.txt", "a new file");
    // The entry's recorded Trash location; removing it there imitates emptying the Trash.
    const std::string trashedB = *session.entries[1].trashedPath;
    test::removeFixtureTree(trashedB);

    // restore checks each item again when it reaches it instead of trusting the earlier preview.
    const auto results = CleanupRecovery::restore(items, f.deleter).get();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].restored);
    EXPECT_EQ(results[0].message, occupied);
    EXPECT_FALSE(results[1].restored);
    EXPECT_EQ(results[1].message, noLongerInTrash);
    // The new file at the original place is left untouched.
    EXPECT_EQ(test::snapshotTree(f.data.root()).at("a.txt").content, "a new file");
    EXPECT_TRUE(FileSystem::exists(*session.entries[0].trashedPath)) << "the trashed item stays in the Trash";
}

TEST(CleanupRecovery, AFailedMoveGivesTheFileSystemsMessage) {
    DeleterFixture f;
    const std::string a = f.data.file("Folder/a.txt", "a");
    const auto session = cleanUp(f, {a});
    // The original folder is now a file, so it cannot be recreated.
    test::removeFixtureTree(f.data.path("Folder"));
    f.data.file("Folder", "a file where the folder was");
    const auto results = CleanupRecovery::restore(CleanupRecovery::preview(session, f.deleter), f.deleter).get();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].restored);
    // The text comes from the file system, so only its presence and that it differs from
    // "Restored" are checked.
    EXPECT_FALSE(results[0].message.empty());
    EXPECT_NE(results[0].message, "Restored");
    EXPECT_TRUE(FileSystem::exists(*session.entries[0].trashedPath));
}

TEST(CleanupRecovery, CancellingDuringARestoreReturnsTheResultsSoFar) {
    DeleterFixture f;
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) paths.push_back(f.data.file("item" + std::to_string(i), std::to_string(i)));
    const auto session = cleanUp(f, paths);
    const auto items = CleanupRecovery::preview(session, f.deleter);
    ASSERT_EQ(items.size(), 5u);

    // Cancel while the second item is being put back: the caller's cancellation is seen before the
    // third. The protection check that every put-back starts with is where we hook in.
    std::stop_source stop;
    const std::string first = paths[0];
    // A deleter with the fixture's Trash and log, but a protection check that requests a stop once
    // the first item is back.
    SafeFileDeleter watching(
        Trash(f.home, Trash::currentUserID()),
        PathProtection(
            f.home,
            [&stop, first] {
                // At the first item's check paths[0] is still in the Trash; at the second item's
                // check it exists, so the stop comes then, the second item still completes, and
                // the third is never started.
                if (FileSystem::exists(first)) stop.request_stop();
                // No protected paths, so the hook never blocks a put-back.
                return std::vector<std::string>{};
            },
            [] { return std::vector<std::string>{}; }),
        f.log);
    const auto results = CleanupRecovery::restore(items, watching, stop.get_token()).get();
    // Two results: the items restored before the cancellation was seen.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].restored);
    EXPECT_TRUE(results[1].restored);
    EXPECT_TRUE(FileSystem::exists(paths[1]));
    EXPECT_FALSE(FileSystem::exists(paths[2]));

    // Cancelled before it starts: nothing at all.
    std::stop_source already;
    // A stop requested before restore begins gives an empty result list and moves nothing.
    already.request_stop();
    EXPECT_TRUE(CleanupRecovery::restore(items, f.deleter, already.get_token()).get().empty());
    EXPECT_FALSE(FileSystem::exists(paths[2]));
}

}  // namespace
}  // namespace vantrel

/*
 * Tests SecureMove, which takes an item's identity (its own file number, never a link target's)
 * and later moves it by rename only, checking the name, the folders on both paths and that the
 * identity still matches. Each test builds a tree inside a temporary folder with TreeBuilder,
 * takes an identity, and calls move() or moveToTrash(). It then compares the returned error text
 * and looks on disk to see that a refusal moved nothing. One test swaps a folder for a symbolic
 * link from a second thread while items are checked and moved. Another opens a user Trash once and
 * shows that later moves keep using that opened folder.
 */
#include "core/SecureMove.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

#include "core/HelperPolicy.hpp"
#include "platform/FileSystem.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

// Collapses success and every failure into one string, so a single EXPECT_EQ checks the exact
// outcome and a mismatch prints the error description.
std::string reasonOf(const Expected<void>& result) { return result ? "ok" : result.error().description; }

// Gives 0 when status fails, so a missing path yields 0 instead of stopping the test.
uint64_t inodeOf(const std::string& path) {
    auto info = FileSystem::status(path);
    return info ? info->inode : 0;
}

class SecureMoveTest : public ::testing::Test {
protected:
    // tree is built from folder.path(). This works because folder is declared first and so is
    // constructed first, whatever order an initializer list shows.
    SecureMoveTest() : tree(folder.path()) {}
    test::TemporaryFolder folder{"vantrel-secure-move"};
    test::TreeBuilder tree;
};

// A link's identity is the link's own inode, so it differs from its target's; a missing path gives
// no identity at all.
TEST_F(SecureMoveTest, IdentityIsTheItemItselfNeverALinkTarget) {
    const std::string file = tree.file("a/file", "x");
    const std::string link = tree.symlink("a/link", file);
    auto fileID = SecureMove::identity(file);
    auto linkID = SecureMove::identity(link);
    ASSERT_TRUE(fileID);
    ASSERT_TRUE(linkID);
    EXPECT_EQ(fileID->fileNumber, inodeOf(file));
    EXPECT_EQ(linkID->fileNumber, inodeOf(link));
    EXPECT_NE(*fileID, *linkID);
    EXPECT_FALSE(SecureMove::identity(folder / "missing"));
}

TEST_F(SecureMoveTest, MovesByRenameKeepingTheSameItem) {
    const std::string app = tree.file("Applications/Foo.app/Contents/Info.plist", "<plist/>");
    const std::string source = folder / "Applications/Foo.app";
    const std::string trash = tree.folder("home/.Trash", 0700);
    auto id = SecureMove::identity(source);
    ASSERT_TRUE(id);
    // The identity taken before the move equals the one found at the new name, so the item was
    // renamed, not copied, and its contents came along under the new name.
    ASSERT_EQ(reasonOf(SecureMove::move(source, trash, "Foo 2.app", *id)), "ok");
    EXPECT_FALSE(FileSystem::exists(source));
    EXPECT_EQ(SecureMove::identity(trash + "/Foo 2.app"), id);
    EXPECT_TRUE(FileSystem::exists(trash + "/Foo 2.app/Contents/Info.plist"));
}

TEST_F(SecureMoveTest, RefusalsLeaveEverythingInPlace) {
    const std::string item = tree.file("src/item", "original");
    const std::string trash = tree.folder("trash");
    tree.file("trash/taken", "someone else's");
    tree.symlink("trashLink", trash);
    tree.folder("real/inner");
    tree.symlink("linked", folder / "real");
    tree.file("real/inner/other", "x");
    // The identity of src/item serves every row, including rows that name other sources, so each
    // refusal must come from the reason in its row rather than from an identity mismatch.
    const auto id = *SecureMove::identity(item);

    // Each row pairs move() arguments with the exact text expected. An empty name, a name with a
    // slash, "..", a source with a trailing slash, the root and a relative source all count as
    // invalid names. When a path crosses a link, a missing folder or a file, the first component
    // that is not a real folder is named. A vanished source and a name already present in the
    // destination each have their own text.
    struct Case {
        std::string source, directory, name, reason;
    } cases[] = {
        {item, trash, "", "Invalid name."},
        {item, trash, "a/b", "Invalid name."},
        {item, trash, "..", "Invalid name."},
        {item + "/", trash, "x", "Invalid name."},
        {"/", trash, "x", "Invalid name."},
        {"src/item", trash, "x", "Invalid name."},
        {item, folder / "trashLink", "x", "trashLink is not a real folder."},
        {item, folder / "nothing/here", "x", "nothing is not a real folder."},
        {folder / "linked/inner/other", trash, "x", "linked is not a real folder."},
        {folder / "src/gone", trash, "x", "No longer exists."},
        {item, trash, "taken", "An item with that name is already in the Trash."},
        {item, trash + "/taken", "x", "taken is not a real folder."},
    };
    for (const auto& c : cases) {
        // Streaming the source and directory tells which row failed.
        EXPECT_EQ(reasonOf(SecureMove::move(c.source, c.directory, c.name, id)), c.reason) << c.source << " → " << c.directory;
    }
    // After every refusal the item keeps its inode, the file already at trash/taken is still a
    // regular file rather than being replaced, and the file reachable through the linked folder
    // was not moved.
    EXPECT_EQ(inodeOf(item), id.fileNumber);
    auto taken = FileSystem::status(trash + "/taken");
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->isRegularFile());
    EXPECT_TRUE(FileSystem::exists(folder / "real/inner/other"));
}

TEST_F(SecureMoveTest, AnItemReplacedAfterItsIdentityWasTakenIsNotMoved) {
    const std::string item = tree.file("src/item", "checked");
    const std::string trash = tree.folder("trash");
    const auto id = *SecureMove::identity(item);
    // Replaced by another file of the same name: the checked one is kept elsewhere so its inode
    // cannot be reused by the replacement.
    ASSERT_EQ(std::rename(item.c_str(), (folder / "kept").c_str()), 0);
    tree.file("src/item", "replacement");
    // The path now holds a different inode from the one in id, so move refuses and neither the
    // replacement nor the Trash changes.
    EXPECT_EQ(reasonOf(SecureMove::move(item, trash, "item", id)), "The item changed after it was checked.");
    EXPECT_TRUE(FileSystem::exists(item));
    EXPECT_FALSE(FileSystem::exists(trash + "/item"));

    // A link planted under the checked name is not the item either.
    ASSERT_EQ(::unlink(item.c_str()), 0);
    // The link points at kept, which still has the checked inode. move still refuses because, as
    // the identity test shows, the link's own inode is what gets compared.
    tree.symlink("src/item", folder / "kept");
    EXPECT_EQ(reasonOf(SecureMove::move(item, trash, "item", id)), "The item changed after it was checked.");
}

TEST_F(SecureMoveTest, NeverCopiesAcrossVolumes) {
    // /dev/shm is its own file system here; a rename cannot leave it, and nothing may be copied.
    auto shm = FileSystem::status("/dev/shm");
    auto here = FileSystem::status(folder.path());
    // Skips when /dev/shm is missing, lies on the same device as the test folder, or is not
    // writable by this process, since then no cross-volume rename can be tried.
    if (!shm || !here || shm->device == here->device || ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable volume at /dev/shm";
    }
    // mkdtemp fills in the XXXXXX of pattern in place, so pattern then holds the path it created.
    char pattern[] = "/dev/shm/vantrel-secure-move-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string other = pattern;
    test::TreeBuilder away(other);
    const std::string item = away.file("item", "data");
    const std::string trash = tree.folder("trash");
    auto result = SecureMove::move(item, trash, "item", *SecureMove::identity(item));
    // The text is the system's message for a rename across devices (EXDEV), so the rename's own
    // failure is returned as is and no copy is tried.
    EXPECT_EQ(reasonOf(result), "Invalid cross-device link");
    EXPECT_TRUE(FileSystem::exists(item));
    EXPECT_FALSE(FileSystem::exists(trash + "/item"));
    // The folder made by mkdtemp lies outside the fixture's temporary folder, so it is removed
    // here.
    test::removeFixtureTree(other);
}

// A folder on the path is swapped for a symbolic link to a look-alike folder, over and over, while
// items are validated and moved. Whatever the interleaving, only items of the allowed folder may
// ever reach the Trash, and every item of the look-alike folder stays where it is.
TEST_F(SecureMoveTest, FolderSwappedForALinkDuringTheMoveNeverRedirectsIt) {
    // Many items give the swapping thread many chances to meet both a check and a move.
    constexpr int items = 400;
    const std::string lib = tree.folder("Library");
    const std::string daemons = tree.folder("Library/LaunchDaemons");
    const std::string outside = tree.folder("Sensitive/LaunchDaemons");
    const std::string trash = tree.folder("Trash");
    // allowedInodes tells by inode whether a Trash entry came from Library. outsideInodes keeps
    // each Sensitive item's original inode to prove none was moved or replaced.
    std::map<uint64_t, int> allowedInodes;
    std::map<int, uint64_t> outsideInodes;
    for (int k = 0; k < items; ++k) {
        const std::string name = "com.example.job" + std::to_string(k) + ".plist";
        allowedInodes[inodeOf(tree.file("Library/LaunchDaemons/" + name, "allowed"))] = k;
        outsideInodes[k] = inodeOf(tree.file("Sensitive/LaunchDaemons/" + name, "sensitive"));
    }
    PathProtection protection("/var/empty", [] { return std::vector<std::string>{}; },
                              [] { return std::vector<std::string>{}; });

    std::atomic<bool> stop{false};
    // Loops until stop: it parks the real folder under another name, puts a link to the Sensitive
    // folder at its path, yields, then removes the link and puts the real folder back.
    std::thread attacker([&] {
        const std::string parked = lib + "/LaunchDaemons.real";
        while (!stop) {
            // If the rename fails, the loop simply tries again on its next pass.
            if (std::rename(daemons.c_str(), parked.c_str()) != 0) continue;
            (void)::symlink(outside.c_str(), daemons.c_str());
            std::this_thread::yield();
            (void)::unlink(daemons.c_str());
            (void)std::rename(parked.c_str(), daemons.c_str());
            std::this_thread::yield();
        }
    });

    int moved = 0, raceRefusals = 0;
    // At most 20 passes over all names, ending early once every item has moved; a name already
    // moved is skipped at the validation or identity step.
    for (int round = 0; round < 20 && moved < items; ++round) {
        for (int k = 0; k < items; ++k) {
            const std::string name = "com.example.job" + std::to_string(k) + ".plist";
            const std::string path = daemons + "/" + name;
            // The path is checked the way a removal would be checked before the move. A refusal
            // because a link lies on the path counts as the swap having been met.
            auto kind = HelperPolicy::validateRemoval(path, folder / "Applications", lib, protection);
            if (!kind) {
                if (kind.error().description == "Path goes through a symbolic link.") ++raceRefusals;
                continue;
            }
            auto id = SecureMove::identity(path);
            if (!id) continue;
            auto result = SecureMove::move(path, trash, name, *id);
            // "No longer exists." is left out of the count because it also comes from the moment
            // the real folder is parked and no link yet stands in its place.
            if (result) ++moved;
            else if (result.error().description != "No longer exists.") ++raceRefusals;
        }
    }
    // Joining after stop lets the thread finish its current pass, which ends by putting the real
    // folder back, before anything is checked.
    stop = true;
    attacker.join();

    for (int k = 0; k < items; ++k) {
        const std::string name = "com.example.job" + std::to_string(k) + ".plist";
        // Every Sensitive item must still sit at its path with its original inode.
        EXPECT_EQ(inodeOf(outside + "/" + name), outsideInodes[k]) << name;
        if (FileSystem::exists(trash + "/" + name)) {
            EXPECT_TRUE(allowedInodes.count(inodeOf(trash + "/" + name))) << name << " came from outside";
        }
    }
    // Nothing but the allowed items reached the Trash.
    auto listing = FileSystem::listDirectory(trash);
    ASSERT_TRUE(listing);
    // The Trash holds exactly as many entries as moves reported success, and each entry's inode
    // must come from Library.
    EXPECT_EQ(static_cast<int>(listing->size()), moved);
    for (const auto& entry : *listing) {
        EXPECT_TRUE(allowedInodes.count(inodeOf(trash + "/" + entry.name))) << entry.name;
    }
    // What must hold was checked above whatever the scheduler did. Whether both sides of the race
    // were met depends on it: say so rather than fail when one never was.
    if (moved == 0 || raceRefusals == 0) {
        GTEST_SKIP() << "the scheduler never produced both outcomes (" << moved << " moved, " << raceRefusals
                     << " refused during a swap); the invariants held but the race was not exercised";
    }
}


TEST_F(SecureMoveTest, TheFreeNameInAUsersTrashIsChosenInsideTheOpenedTrash) {
    const uid_t me = ::geteuid();
    const gid_t group = ::getegid();
    const std::string trashFolder = tree.folder("home/.local/share/Trash", 0700);
    tree.file("home/.local/share/Trash/files/Foo.app", "older");
    tree.file("home/.local/share/Trash/info/Foo.app.trashinfo", "[Trash Info]\nPath=/old/Foo.app\n");
    tree.file("home/.local/share/Trash/files/Foo 2.app", "without a record");
    tree.file("home/.local/share/Trash/info/notes.trashinfo", "a record whose item is still on its way");
    // The Trash is opened once here for the effective user and group, and every move below goes
    // through this opened folder.
    auto trash = SecureMove::openUserTrash(trashFolder, me, group);
    ASSERT_TRUE(trash) << trash.error().description;

    const std::string foo = tree.file("Applications/Foo.app", "new");
    const std::string notes = tree.file("Applications/notes", "n");
    // Foo.app and Foo 2.app are both taken in files, so the name becomes Foo 3.app. notes is free
    // in files, but info already has notes.trashinfo, so it becomes notes 2: a name counts as
    // taken if either folder holds it.
    auto moved = SecureMove::moveToTrash(foo, *trash, *SecureMove::identity(foo));
    ASSERT_TRUE(moved) << moved.error().description;
    EXPECT_EQ(*moved, trashFolder + "/files/Foo 3.app");
    auto movedNotes = SecureMove::moveToTrash(notes, *trash, *SecureMove::identity(notes));
    ASSERT_TRUE(movedNotes);
    EXPECT_EQ(*movedNotes, trashFolder + "/files/notes 2");
    EXPECT_FALSE(FileSystem::exists(trashFolder + "/info/Foo 2.app.trashinfo")) << "a skipped name's record is taken back";
    EXPECT_TRUE(FileSystem::exists(trashFolder + "/info/Foo 3.app.trashinfo"));

    // The Trash is swapped for a link to a folder the user cannot read: the open Trash is still the
    // one used, and nothing in the other folder is looked at or touched (its Foo.app would have made
    // the name "Foo 2.app").
    const std::string hidden = tree.folder("root-only", 0700);
    tree.file("root-only/Foo.app", "secret");
    // The opened Trash is renamed to .old and a link to root-only takes its path. The third
    // Foo.app lands in .old as Foo 4.app, because Foo.app, Foo 2.app and Foo 3.app are all taken
    // there, and root-only keeps only its own file.
    ASSERT_EQ(::rename(trashFolder.c_str(), (trashFolder + ".old").c_str()), 0);
    tree.symlink("home/.local/share/Trash", hidden);
    const std::string another = tree.file("Applications/Other/Foo.app", "third");
    auto third = SecureMove::moveToTrash(another, *trash, *SecureMove::identity(another));
    ASSERT_TRUE(third) << third.error().description;
    EXPECT_TRUE(FileSystem::exists(trashFolder + ".old/files/Foo 4.app"));
    auto listing = FileSystem::listDirectory(hidden);
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->size(), 1u);
    EXPECT_EQ(listing->front().name, "Foo.app");

    // Opening refuses a Trash that is a link, and one that is someone else's.
    auto viaLink = SecureMove::openUserTrash(trashFolder, me, group);
    ASSERT_FALSE(viaLink);
    EXPECT_EQ(viaLink.error().description, "Trash is not a real folder.");
    // Passing an owner one above the effective user makes the same real folder count as someone
    // else's.
    auto notMine = SecureMove::openUserTrash(trashFolder + ".old", me + 1, group);
    ASSERT_FALSE(notMine);
    EXPECT_EQ(notMine.error().description, "The Trash belongs to another user.");
}

}  // namespace
}  // namespace vantrel

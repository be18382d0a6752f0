/*
 * Exercises the Trash component against real folders built under a temporary root: moving items
 * into a home Trash or a per-volume Trash, choosing free numbered names, writing and removing
 * .trashinfo records, removing items for good, clearing user locks and putting items back. Small
 * helpers read entries with lstat so links are never followed, read whole files and list folder
 * names. HomeFixture and VolumeFixture build the layouts the tests start from. Most tests check
 * both the returned result and that nothing outside the expected place changed, by comparing
 * inodes, contents and folder listings. Several tests skip themselves when a second mount or a
 * lock-capable file system is not available.
 */
#include "platform/Trash.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/FileSystem.hpp"
#include "platform/TrashInfo.hpp"
#include "support/ScopedMount.hpp"
#include "support/TreeBuilder.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

using test::TemporaryFolder;
using test::TreeBuilder;

// Returns the lstat result for the path itself rather than a link's target. If lstat fails, st_ino
// is forced to 0, so callers comparing inodes see a missing path as inode 0.
struct stat lstatOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) st.st_ino = 0;
    return st;
}

// True for any entry that exists, including a dangling link, because lstat does not follow the
// final link.
bool present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Reads the whole file in binary mode. A path that cannot be opened yields an empty string rather
// than an error, so comparisons against expected text fail instead of crashing.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Used by tests that swap entries in the middle of an operation. A failed rename records a
// non-fatal failure with the errno text, so the test keeps running and its later checks show the
// consequence.
void renamed(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) ADD_FAILURE() << "rename " << from << ": " << std::strerror(errno);
}

// Collects a folder's entry names into a sorted set. A folder that cannot be listed yields an
// empty set, so checks such as "nothing was copied here" also hold when the folder was never made.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    auto listing = FileSystem::listDirectory(folder);
    if (listing)
        for (const auto& e : *listing) names.insert(e.name);
    return names;
}

// A temporary root with a home folder and a data folder on the same volume.
struct HomeFixture {
    // Members are built in declaration order: tree needs root's path, and trash needs home.
    // Reordering these fields would read members that have not been built yet.
    TemporaryFolder root{"vantrel-trash"};
    TreeBuilder tree{root.path()};
    std::string home = tree.folder("home");
    // The Trash acts for the process's effective user id, the same user the permission checks
    // below run as.
    Trash trash{home, static_cast<unsigned>(::geteuid())};
    std::string homeTrash = home + "/.local/share/Trash";
    // Ends with a slash so tests can append a bare item name, as in files + "cache.db".
    std::string files = homeTrash + "/files/";
};

// The record of the trashed item `trashedPath` (in some Trash's files/), parsed.
std::optional<TrashInfo::Parsed> recordOf(const std::string& trashedPath) {
    // Example: for .../Trash/files/a 2.txt, files is .../Trash/files, trash is .../Trash, name is
    // "a 2.txt" and record is .../Trash/info/a 2.txt.trashinfo. Only the last path step is used,
    // so this maps top-level items in files/ only.
    const std::string files = trashedPath.substr(0, trashedPath.find_last_of('/'));
    const std::string trash = files.substr(0, files.find_last_of('/'));
    const std::string name = trashedPath.substr(trashedPath.find_last_of('/') + 1);
    const std::string record = trash + "/info/" + name + ".trashinfo";
    // A missing record gives no value rather than a parse of empty text.
    if (!present(record)) return std::nullopt;
    return TrashInfo::parse(contents(record));
}

// The number goes before the last extension, and 1 means the plain name. A leading dot (.profile)
// or a trailing dot counts as no extension, so the number goes at the end. In "a.b c" the last dot
// starts the extension ".b c".
TEST(TrashNames, CandidateNamesKeepTheExtensionAndFitTheNameLimit) {
    struct Case {
        std::string name;
        int n;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"report.pdf", 1, "report.pdf"},     {"report.pdf", 2, "report 2.pdf"},
        {"Photos.app", 3, "Photos 3.app"},   {".profile", 2, ".profile 2"},
        {"notes", 12, "notes 12"},           {"archive.tar.gz", 2, "archive.tar 2.gz"},
        {"trailing.", 2, "trailing. 2"},     {"a.b c", 2, "a 2.b c"},
    };
    for (const auto& c : cases) EXPECT_EQ(Trash::candidateName(c.name, c.n), c.expected) << c.name << " " << c.n;

    // A 250-byte stem plus " 7.txt" would be 256 bytes. The stem must lose one byte so the result
    // is exactly 255 while still ending in the number and the extension.
    const std::string longStem(250, 'x');
    const std::string shortened = Trash::candidateName(longStem + ".txt", 7);
    EXPECT_EQ(shortened.size(), 255u);
    EXPECT_EQ(shortened.substr(shortened.size() - 6), " 7.txt");

    // Two-byte characters are never cut in half.
    std::string wide;
    // 127 two-byte characters make 254 bytes, and adding " 2" would reach 256. Cutting one byte
    // would split a character, so the stem must drop to 252 bytes, giving 254 in all.
    for (int i = 0; i < 127; ++i) wide += "\xC3\xA9";  // é
    const std::string cut = Trash::candidateName(wide, 2);
    EXPECT_LE(cut.size(), 255u);
    EXPECT_EQ(cut.substr(cut.size() - 2), " 2");
    // cut.size() - 2 is the stem's length. An odd stem length would mean half a character was
    // left.
    EXPECT_EQ((cut.size() - 2) % 2, 0u) << "a character was split";
}

// A file on the home's volume must be renamed into files/. Every missing Trash folder must be made
// with mode 0700, and a 0600 record must be written.
TEST(Trash, MovesByRenameIntoANewPrivateHomeTrash) {
    HomeFixture f;
    const std::string item = f.tree.file("data/cache.db", "payload");
    // Captured before the move, while the item is still at its original path.
    const ino_t inode = lstatOf(item).st_ino;

    auto moved = f.trash.moveToTrash(item);
    ASSERT_TRUE(moved) << moved.error().description;
    EXPECT_EQ(*moved, f.files + "cache.db");
    EXPECT_FALSE(present(item));
    // The same inode proves the item was renamed, not copied.
    EXPECT_EQ(lstatOf(*moved).st_ino, inode);
    EXPECT_EQ(contents(*moved), "payload");
    // Every folder the move had to make, from .local down to files and info, must be private, not
    // only the Trash itself.
    for (const char* folder : {"/.local", "/.local/share", "/.local/share/Trash", "/.local/share/Trash/files",
                               "/.local/share/Trash/info"})
        EXPECT_EQ(lstatOf(f.home + folder).st_mode & 07777, 0700u) << folder;
    // fileNumber reports that same inode as an unsigned 64-bit value.
    EXPECT_EQ(Trash::fileNumber(*moved), std::optional<std::uint64_t>(inode));
    EXPECT_FALSE(present(f.home + "/.Trash")) << "the older Trash is no longer made";

    // The record says where the item was and when it went, in local time.
    const std::string recordText = contents(f.homeTrash + "/info/cache.db.trashinfo");
    // rfind starting at 0 can only match at position 0, so this asserts that the record begins
    // with the header line followed directly by the Path key.
    EXPECT_EQ(recordText.rfind("[Trash Info]\nPath=", 0), 0u) << recordText;
    const auto record = TrashInfo::parse(recordText);
    ASSERT_TRUE(record) << recordText;
    EXPECT_EQ(record->path, item);
    // Whole seconds with no zone suffix and no fraction.
    EXPECT_THAT(record->deletionDate, testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"));
    EXPECT_EQ(lstatOf(f.homeTrash + "/info/cache.db.trashinfo").st_mode & 07777, 0600u);
}

// A fourth constructor argument names the data folder, and the home Trash becomes <data>/Trash
// instead of living under home/.local/share.
TEST(Trash, TheDataFolderFromTheEnvironmentHoldsTheHomeTrash) {
    HomeFixture f;
    const std::string data = f.tree.folder("elsewhere/data");
    const std::string item = f.tree.file("data/odd name%.txt", "x");
    Trash trash(f.home, static_cast<unsigned>(::geteuid()), {}, data);
    EXPECT_EQ(trash.homeTrash(), data + "/Trash");
    auto moved = trash.moveToTrash(item);
    ASSERT_TRUE(moved) << moved.error().description;
    EXPECT_EQ(*moved, data + "/Trash/files/odd name%.txt");
    // The trashed file keeps its raw name, but the record's Path is percent-encoded: the space
    // becomes %20 and the percent sign %25. The match must start right after the 13-byte header
    // line, so Path is the first key.
    EXPECT_EQ(contents(data + "/Trash/info/odd name%.txt.trashinfo").find("Path=" + f.root.path() + "/data/odd%20name%25.txt"),
              std::string("[Trash Info]\n").size());
}

// Three files named a.txt from different folders must land as a.txt, a 2.txt and a 3.txt. Each
// keeps its own contents and has a record that points back to its own source.
TEST(Trash, TakenNamesGetANumberAndNothingIsReplaced) {
    HomeFixture f;
    std::vector<std::string> results;
    for (int i = 0; i < 3; ++i) {
        const std::string item = f.tree.file("data" + std::to_string(i) + "/a.txt", "content " + std::to_string(i));
        auto moved = f.trash.moveToTrash(item);
        ASSERT_TRUE(moved) << moved.error().description;
        results.push_back(*moved);
    }
    const std::string t = f.files;
    EXPECT_EQ(results, (std::vector<std::string>{t + "a.txt", t + "a 2.txt", t + "a 3.txt"}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(contents(results[i]), "content " + std::to_string(i));
        const auto record = recordOf(results[i]);
        ASSERT_TRUE(record) << results[i];
        EXPECT_EQ(record->path, f.tree.path("data" + std::to_string(i) + "/a.txt"));
    }

    // A folder with an extension-like name.
    f.tree.file("x/Tool.app/Contents/Info.plist", "one");
    f.tree.file("y/Tool.app/Contents/Info.plist", "two");
    // A folder named Tool.app is numbered as if .app were an extension, giving "Tool 2.app", and
    // the first folder's contents stay untouched.
    ASSERT_TRUE(f.trash.moveToTrash(f.tree.path("x/Tool.app")));
    auto second = f.trash.moveToTrash(f.tree.path("y/Tool.app"));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, t + "Tool 2.app");
    EXPECT_EQ(contents(t + "Tool.app/Contents/Info.plist"), "one");
    EXPECT_EQ(contents(t + "Tool 2.app/Contents/Info.plist"), "two");
}

// Six threads each move 15 files, and all 90 files share the name same.log. Every file holds a
// unique "t:i" text, so counting distinct contents afterwards detects any overwrite.
TEST(Trash, ConcurrentMovesOfTheSameNameNeverOverwrite) {
    HomeFixture f;
    constexpr int threads = 6;
    constexpr int perThread = 15;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i)
            f.tree.file("src" + std::to_string(t) + "-" + std::to_string(i) + "/same.log",
                        std::to_string(t) + ":" + std::to_string(i));
    std::vector<std::thread> workers;
    std::vector<int> failures(threads, 0);
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                if (!f.trash.moveToTrash(f.tree.path("src" + std::to_string(t) + "-" + std::to_string(i) + "/same.log")))
                    ++failures[t];
        });
    for (auto& w : workers) w.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], 0);

    std::set<std::string> seen;
    for (const auto& name : namesIn(f.files)) {
        seen.insert(contents(f.files + name));
        EXPECT_TRUE(recordOf(f.files + name)) << name;
    }
    // 90 distinct contents means every file survived under a name of its own.
    EXPECT_EQ(seen.size(), static_cast<size_t>(threads * perThread)) << "an item was overwritten";
    // An equal count in info/ shows that no name claimed and then abandoned left a stray record
    // behind.
    EXPECT_EQ(namesIn(f.homeTrash + "/info").size(), static_cast<size_t>(threads * perThread)) << "a record too many";
}

// With a.txt, a 2.txt and a 3.txt taken, a record with no item (a 4) and an item with no record (a
// 5) must both be passed over, so the next move lands at a 6.txt.
TEST(Trash, ANameTakenByAnotherItemOrRecordIsSkippedWithoutTouchingIt) {
    HomeFixture f;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.trash.moveToTrash(f.tree.file("d" + std::to_string(i) + "/a.txt", "mine")));
    // Another program claimed "a 4.txt" with a record only (its move is still on the way) and left
    // "a 5.txt" without a record; neither may be replaced, and both names are passed over.
    f.tree.file("home/.local/share/Trash/info/a 4.txt.trashinfo", "[Trash Info]\nPath=/x/a.txt\n");
    f.tree.file("home/.local/share/Trash/files/a 5.txt", "orphan");
    auto moved = f.trash.moveToTrash(f.tree.file("d9/a.txt", "ninth"));
    ASSERT_TRUE(moved) << moved.error().description;
    EXPECT_EQ(*moved, f.files + "a 6.txt");
    EXPECT_EQ(contents(f.files + "a 5.txt"), "orphan");
    EXPECT_EQ(contents(f.homeTrash + "/info/a 4.txt.trashinfo"), "[Trash Info]\nPath=/x/a.txt\n");
    EXPECT_FALSE(present(f.homeTrash + "/info/a 5.txt.trashinfo")) << "the record of a skipped name is taken back";
    // Once the plain name is free again it is used first.
    ASSERT_TRUE(Trash::removeForGood(f.files + "a.txt"));
    auto again = f.trash.moveToTrash(f.tree.file("d10/a.txt", "tenth"));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, f.files + "a.txt");
}

// Moving a symbolic link must rename the link entry itself and leave the file it points to
// untouched.
TEST(Trash, ALinkIsMovedItselfAndItsTargetStays) {
    HomeFixture f;
    const std::string target = f.tree.file("data/real.txt", "keep me");
    const std::string link = f.tree.symlink("data/link.txt", target);
    auto moved = f.trash.moveToTrash(link);
    ASSERT_TRUE(moved) << moved.error().description;
    EXPECT_TRUE(S_ISLNK(lstatOf(*moved).st_mode));
    EXPECT_EQ(contents(target), "keep me");
    EXPECT_FALSE(present(link));
}

TEST(Trash, RefusesAHomeTrashThatIsALinkOrAFile) {
    // Each pass builds a fresh fixture, so the link case and the plain-file case do not affect
    // each other.
    for (bool asLink : {true, false}) {
        HomeFixture f;
        const std::string elsewhere = f.tree.folder("ordinary");
        if (asLink) f.tree.symlink("home/.local/share/Trash", elsewhere);
        else f.tree.file("home/.local/share/Trash", "not a folder");
        const std::string item = f.tree.file("data/item", "x");
        auto moved = f.trash.moveToTrash(item);
        // In both cases the move must fail with "is not a folder", the item must stay, and nothing
        // may be written into the folder the link points to.
        ASSERT_FALSE(moved) << (asLink ? "link" : "file");
        EXPECT_NE(moved.error().description.find("is not a folder"), std::string::npos) << moved.error().description;
        EXPECT_TRUE(present(item));
        EXPECT_TRUE(namesIn(elsewhere).empty());
    }
}

// The home path does not exist. The move must fail, and must not fall back to making a per-user
// Trash at the root of the tree.
TEST(Trash, WithoutAHomeFolderNothingMoves) {
    TemporaryFolder root("vantrel-trash");
    TreeBuilder tree(root.path());
    const std::string item = tree.file("data/item", "x");
    auto moved = Trash(root.path() + "/no-home", static_cast<unsigned>(::geteuid())).moveToTrash(item);
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().description.find("could not be found"), std::string::npos);
    EXPECT_TRUE(present(item));
    EXPECT_FALSE(present(root.path() + "/.Trash-" + std::to_string(::geteuid())));
}

// A missing item is reported in the file domain with the no-such-file code, so callers can tell it
// apart from refusals that only carry a description.
TEST(Trash, MissingItemIsANoSuchFileError) {
    HomeFixture f;
    auto moved = f.trash.moveToTrash(f.root.path() + "/data/none");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().domain, Error::fileDomain);
    EXPECT_EQ(moved.error().code, Error::fileNoSuchFile);
}

// Trashing the home folder would move the Trash into itself. The move is refused, and what is
// already in the Trash stays.
TEST(Trash, AFolderHoldingTheTrashCannotGoIntoIt) {
    HomeFixture f;
    f.tree.file("home/.local/share/Trash/files/old", "x");
    auto moved = f.trash.moveToTrash(f.home);
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().description.find("holds the Trash"), std::string::npos);
    EXPECT_TRUE(present(f.files + "old"));

    // An item already in its Trash stays where it is.
    auto inPlace = f.trash.moveToTrash(f.files + "old");
    ASSERT_TRUE(inPlace);
    EXPECT_EQ(*inPlace, f.files + "old");
}

// Another volume: a small memory file system mounted inside the fixture folder.
struct VolumeFixture {
    TemporaryFolder root{"vantrel-trash-volume"};
    std::string home = TreeBuilder(root.path()).folder("home");
    std::string volume = TreeBuilder(root.path()).folder("volume");
    // The tmpfs mount makes the volume a different device from home. Declared last, it is
    // destroyed first, so it is unmounted before the temporary root is removed. Mounting may fail
    // without privileges, so tests check mounted() and skip.
    test::ScopedMount mount = test::ScopedMount::tmpfs(volume);
};

// An item on the mounted volume must be renamed into <volume>/.Trash-<uid>, which is created with
// mode 0700. The home Trash must not be made.
TEST(Trash, ItemsOnAnotherVolumeGoToThatVolumesPerUserTrash) {
    VolumeFixture v;
    if (!v.mount.mounted()) GTEST_SKIP() << v.mount.error();
    TreeBuilder tree(v.volume);
    const std::string item = tree.file("projects/build.o", "object");
    const ino_t inode = lstatOf(item).st_ino;
    const unsigned uid = static_cast<unsigned>(::geteuid());
    // mountPointOf finds the tmpfs folder as the item's mount point.
    EXPECT_EQ(Trash::mountPointOf(item), std::optional<std::string>(v.volume));

    auto moved = Trash(v.home, uid).moveToTrash(item);
    ASSERT_TRUE(moved) << moved.error().description;
    const std::string own = v.volume + "/.Trash-" + std::to_string(uid);
    EXPECT_EQ(*moved, own + "/files/build.o");
    EXPECT_EQ(lstatOf(*moved).st_ino, inode);
    EXPECT_EQ(lstatOf(own).st_mode & 07777, 0700u);
    // Records on a volume name the item relative to the volume's top, so they survive another mount point.
    const auto record = recordOf(*moved);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, "projects/build.o");
    EXPECT_FALSE(present(v.home + "/.local")) << "the home Trash is for the home's volume only";
    // volumeHasTrash is per user: the folder just made counts for uid but not for uid + 1.
    EXPECT_TRUE(Trash::volumeHasTrash(v.volume, uid));
    EXPECT_FALSE(Trash::volumeHasTrash(v.volume, uid + 1));
}

// A shared .Trash at the volume's top is used, through a <uid> subfolder, only when it has the
// sticky bit (01777). Without the sticky bit the move falls back to .Trash-<uid>, and no <uid>
// folder appears inside .Trash.
TEST(Trash, AnAdministratorsSharedVolumeTrashIsUsedOnlyWithTheStickyBit) {
    const unsigned uid = static_cast<unsigned>(::geteuid());
    for (const bool sticky : {true, false}) {
        VolumeFixture v;
        if (!v.mount.mounted()) GTEST_SKIP() << v.mount.error();
        TreeBuilder tree(v.volume);
        tree.folder(".Trash", sticky ? 01777 : 0777);
        // chmod sets the exact mode, whatever mode folder() actually ended up applying when it
        // made the folder.
        ASSERT_EQ(::chmod((v.volume + "/.Trash").c_str(), sticky ? 01777 : 0777), 0);
        const std::string item = tree.file("doc.txt", "d");
        auto moved = Trash(v.home, uid).moveToTrash(item);
        ASSERT_TRUE(moved) << moved.error().description;
        const std::string expected = sticky ? v.volume + "/.Trash/" + std::to_string(uid) + "/files/doc.txt"
                                            : v.volume + "/.Trash-" + std::to_string(uid) + "/files/doc.txt";
        EXPECT_EQ(*moved, expected) << (sticky ? "sticky" : "not sticky");
        EXPECT_TRUE(recordOf(*moved));
        EXPECT_EQ(present(v.volume + "/.Trash/" + std::to_string(uid)), sticky);
    }
}

// When rename(2) cannot reach the chosen Trash, the move must fail with EXDEV and must not copy
// the item. The 100000-byte payload is checked to be intact at its source.
TEST(Trash, AnItemThatCannotBeRenamedIntoItsTrashStaysWhereItIs) {
    VolumeFixture v;
    if (!v.mount.mounted()) GTEST_SKIP() << v.mount.error();
    const std::string payload(100000, 'z');
    const unsigned uid = static_cast<unsigned>(::geteuid());

    // A finder that names a folder on the home's volume: the Trash is on another device.
    const std::string onVolume = TreeBuilder(v.volume).file("big.iso", payload);
    const std::string wrong = TreeBuilder(v.root.path()).folder("wrong");
    // The third constructor argument replaces the mount-point lookup. This one returns a folder on
    // the home's device for every item, so the Trash it picks is on another device.
    Trash misled(v.home, uid, [wrong](const std::string&) { return std::optional<std::string>(wrong); });
    auto moved = misled.moveToTrash(onVolume);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().posixNumber(), EXDEV);
    EXPECT_EQ(contents(onVolume), payload);
    // namesIn also gives an empty set when the per-user Trash was never made, so this check holds
    // either way.
    EXPECT_TRUE(namesIn(wrong + "/.Trash-" + std::to_string(uid) + "/files").empty()) << "nothing may be copied";

    // A bind mount: the same device as the home, but rename(2) cannot cross it.
    TreeBuilder tree(v.root.path());
    const std::string source = tree.folder("source");
    tree.file("source/big.iso", payload);
    const std::string bound = tree.folder("bound");
    auto bind = test::ScopedMount::bind(source, bound);
    // Bind mounts may also need privileges, so this half is skipped if the bind fails.
    if (!bind.mounted()) GTEST_SKIP() << bind.error();
    auto acrossBind = Trash(v.home, uid).moveToTrash(bound + "/big.iso");
    ASSERT_FALSE(acrossBind);
    EXPECT_EQ(acrossBind.error().posixNumber(), EXDEV);
    EXPECT_EQ(contents(bound + "/big.iso"), payload);
    // Nothing may reach the home Trash either, even though source and home are on the same device.
    EXPECT_TRUE(namesIn(v.home + "/.local/share/Trash/files").empty()) << "nothing may be copied";
}

// A .Trash-<uid> whose name matches our uid but which is owned by another user must be refused,
// and the item must stay.
TEST(Trash, APerUserTrashOfAnotherUserIsRefused) {
    VolumeFixture v;
    if (!v.mount.mounted()) GTEST_SKIP() << v.mount.error();
    const unsigned uid = static_cast<unsigned>(::geteuid());
    // If the tests already run as that user, the chown would change nothing and the test would
    // prove nothing.
    if (uid == test::unprivilegedUserID()) GTEST_SKIP() << "already running as the unprivileged user";
    TreeBuilder tree(v.volume);
    tree.folder(".Trash-" + std::to_string(uid), 0700);
    tree.chown(".Trash-" + std::to_string(uid), test::unprivilegedUserID(), test::unprivilegedGroupID());
    const std::string item = tree.file("secret.txt", "mine");
    auto moved = Trash(v.home, uid).moveToTrash(item);
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().description.find("belongs to another user"), std::string::npos);
    EXPECT_TRUE(present(item));
}

// The move runs as an unprivileged user on an item inside a folder that user cannot write. rename
// needs write access to that folder, so EACCES is expected and the item remains.
TEST(Trash, OrdinaryUserCannotMoveARootOwnedItem) {
    HomeFixture f;
    const std::string userHome = f.tree.folder("userhome", 0755);
    f.tree.chown("userhome", test::unprivilegedUserID(), test::unprivilegedGroupID());
    const std::string item = f.tree.file("system/Installed.app", "binary");  // root-owned folder 0755
    // The lambda's returned string comes back in r.output. The error number is turned into text so
    // it can be compared with EACCES.
    auto r = test::runUnprivileged([&] {
        Trash trash(userHome, test::unprivilegedUserID());
        auto moved = trash.moveToTrash(item);
        if (moved) return std::string("moved");
        return std::to_string(moved.error().posixNumber());
    });
    ASSERT_TRUE(r.completed) << r.output;
    EXPECT_EQ(r.output, std::to_string(EACCES));
    EXPECT_TRUE(present(item));
}

// removeForGood refuses a path that is outside every Trash and leaves it in place.
TEST(TrashRemoval, OnlyItemsInATrashAreRemovedForGood) {
    HomeFixture f;
    const std::string outside = f.tree.file("data/keep.txt", "keep");
    auto refused = Trash::removeForGood(outside);
    ASSERT_FALSE(refused);
    EXPECT_EQ(contents(outside), "keep");

    // A ".Trash" that is a link to an ordinary folder is no Trash.
    const std::string ordinary = f.tree.folder("ordinary");
    const std::string inOrdinary = f.tree.file("ordinary/doc.txt", "doc");
    // home/.Trash is a link to an ordinary folder. Judged by its real place, a path through it is
    // not in a Trash.
    f.tree.symlink("home/.Trash", ordinary);
    EXPECT_FALSE(Trash::isInTrashFolder(f.home + "/.Trash/doc.txt"));
    EXPECT_FALSE(Trash::removeForGood(f.home + "/.Trash/doc.txt"));
    EXPECT_EQ(contents(inOrdinary), "doc");
}

// Links inside the trashed folder point at a real folder and a real file outside the Trash.
// Removal must delete the links themselves and never descend through them.
TEST(TrashRemoval, RemovesAFolderInTheTrashWithoutFollowingLinksOut) {
    HomeFixture f;
    const std::string precious = f.tree.file("data/precious/photo.jpg", "pixels");
    f.tree.file("home/.Trash/Old Project/src/main.c", "int main;");
    f.tree.file("home/.Trash/Old Project/notes.txt", "n");
    f.tree.symlink("home/.Trash/Old Project/photos", f.tree.path("data/precious"));
    f.tree.symlink("home/.Trash/Old Project/src/photo", precious);

    ASSERT_TRUE(Trash::isInTrashFolder(f.home + "/.Trash/Old Project"));
    auto removed = Trash::removeForGood(f.home + "/.Trash/Old Project");
    ASSERT_TRUE(removed) << removed.error().description;
    EXPECT_FALSE(present(f.home + "/.Trash/Old Project"));
    EXPECT_EQ(contents(precious), "pixels");
}

// One locked file sits deep inside a folder in the Trash and one sits outside. The outside one
// checks that clearUserLocks never acts beyond a Trash.
TEST(TrashRemoval, ALockedFileInTheTrashIsUnlockedOnlyThere) {
    HomeFixture f;
    const std::string locked = f.tree.file("home/.Trash/Folder/inner/locked.txt", "l");
    const std::string outside = f.tree.file("data/locked-outside.txt", "o");
    // If either file cannot be locked, the whole test is skipped, because the checks below need
    // both locked.
    for (const auto& p : {locked, outside}) {
        auto set = FileSystem::setUserLocked(p, true);
        if (!set) GTEST_SKIP() << "this file system or user cannot lock files: " << set.error().description;
    }
    auto first = Trash::removeForGood(f.home + "/.Trash/Folder");
    ASSERT_FALSE(first);
    // The locked file makes removal fail with EPERM and stay in place.
    EXPECT_EQ(first.error().posixNumber(), EPERM);
    EXPECT_TRUE(present(locked));

    EXPECT_FALSE(Trash::clearUserLocks(outside)) << "outside a Trash nothing is unlocked";
    EXPECT_EQ(FileSystem::isUserLocked(outside).valueOr(false), true);

    // The first call reports that a lock was cleared. The second returns false because none are
    // left, so true means "something was cleared".
    EXPECT_TRUE(Trash::clearUserLocks(f.home + "/.Trash/Folder"));
    EXPECT_FALSE(Trash::clearUserLocks(f.home + "/.Trash/Folder")) << "nothing left to clear";
    ASSERT_TRUE(Trash::removeForGood(f.home + "/.Trash/Folder"));
    EXPECT_FALSE(present(f.home + "/.Trash/Folder"));
    (void)FileSystem::setUserLocked(outside, false);
}

// The Trash folder is made world-writable so that folder permissions do not stop the unprivileged
// user. Only the lock itself decides the outcome, and the lock must stay.
TEST(TrashRemoval, AnOrdinaryUserCannotClearALock) {
    HomeFixture f;
    const std::string locked = f.tree.file("home/.Trash/locked.txt", "l");
    f.tree.chmod("home/.Trash", 0777);
    auto set = FileSystem::setUserLocked(locked, true);
    if (!set) GTEST_SKIP() << "this file system cannot lock files: " << set.error().description;
    auto r = test::runUnprivileged([&] {
        const bool cleared = Trash::clearUserLocks(locked);
        return std::string(cleared ? "cleared" : "kept");
    });
    ASSERT_TRUE(r.completed) << r.output;
    EXPECT_EQ(r.output, "kept");
    EXPECT_EQ(FileSystem::isUserLocked(locked).valueOr(false), true);
}

// fileNumber reads the link's own inode, which differs from its target's. It fails for a missing
// path and succeeds for a dangling link.
TEST(Trash, FileNumberDoesNotFollowLinks) {
    HomeFixture f;
    const std::string target = f.tree.file("data/t", "t");
    const std::string link = f.tree.symlink("data/l", target);
    ASSERT_TRUE(Trash::fileNumber(link));
    EXPECT_EQ(*Trash::fileNumber(link), lstatOf(link).st_ino);
    EXPECT_NE(*Trash::fileNumber(link), *Trash::fileNumber(target));
    EXPECT_FALSE(Trash::fileNumber(f.tree.path("data/none")));
    const std::string dangling = f.tree.symlink("data/dangling", f.tree.path("data/none"));
    EXPECT_TRUE(Trash::fileNumber(dangling));
}


// isInTrashFolder must accept items beneath each known layout: the home Trash's files/,
// home/.Trash, .Trash-<uid>/files, .Trash/<uid>/files and .Trashes/<uid>. It must reject the Trash
// folders themselves, records, look-alike names and paths reached through a link.
TEST(TrashFolders, TheShapesOfTrashFoldersAreRecognisedOnTheTextAndTheRealPlace) {
    HomeFixture f;
    const std::string r = f.root.path();
    f.tree.folder("home/.local/share/Trash/files/Project");
    f.tree.folder("home/.Trash");
    f.tree.folder("vol/.Trash-1000/files");
    f.tree.folder("vol/.Trash/1000/files");
    f.tree.folder("vol/.Trashes/1000");
    f.tree.folder("docs/Trash/files");
    f.tree.folder("docs/.Trash-x/files");
    // alias is a link to the home Trash's files/ folder. Paths reached through it must still count
    // as outside.
    f.tree.symlink("alias", f.homeTrash + "/files");
    struct Case {
        std::string path;
        bool inside;
    };
    const std::vector<Case> cases = {
        {f.files + "a.txt", true},
        {f.files + "Project/inner.txt", true},
        // The folder in the Trash that held the item is gone: still in the Trash.
        {f.files + "Gone/deeper/x", true},
        {f.home + "/.Trash/old.zip", true},
        {r + "/vol/.Trash-1000/files/a", true},
        {r + "/vol/.Trash/1000/files/a", true},
        {r + "/vol/.Trashes/1000/a", true},
        // The Trash folders themselves and the records are not items in the Trash.
        {f.homeTrash + "/files", false},
        {f.homeTrash + "/info/a.txt.trashinfo", false},
        {r + "/vol/.Trash-1000/info/a.trashinfo", false},
        {f.home + "/.Trash", false},
        // Folders that merely look a little like a Trash.
        {r + "/docs/Trash/files/a", false},
        {r + "/docs/.Trash-x/files/a", false},
        // A link that points into the Trash does not make a Trash.
        {r + "/alias/a.txt", false},
        {"relative/.Trash/a", false},
    };
    // Each case's path is printed on failure, so one wrong answer points to its layout.
    for (const auto& c : cases) EXPECT_EQ(Trash::isInTrashFolder(c.path), c.inside) << c.path;
}

TEST(TrashFolders, TheUsersTrashFoldersNameEveryLayoutThatExists) {
    HomeFixture f;
    const unsigned uid = 1000;
    Trash trash(f.home, uid);
    const std::string r = f.root.path();
    using Folder = Trash::Folder;
    // Nothing exists yet: only the home Trash and the older one are named, for the caller to record.
    EXPECT_TRUE(trash.userTrashFolders({}).empty());
    // With true as the second argument, folders that do not exist yet are also named. These are
    // the home Trash, the older home .Trash (with no info folder) and .Trash-1000 on each given
    // volume, whose top is the third field ("" for the home ones).
    EXPECT_EQ(trash.userTrashFolders({r + "/empty"}, true),
              (std::vector<Folder>{{f.homeTrash + "/files", f.homeTrash + "/info", ""},
                                   {f.home + "/.Trash", "", ""},
                                   {r + "/empty/.Trash-1000/files", r + "/empty/.Trash-1000/info", r + "/empty"}}));
    f.tree.folder("home/.local/share/Trash/files");
    f.tree.folder("vol/.Trash/1000/files");
    f.tree.folder("vol/.Trash-1000/files");
    f.tree.folder("vol/.Trashes/1000");
    f.tree.folder("vol/.Trash-1001/files");
    // Without that flag only existing layouts are listed, in this order. .Trash-1001 belongs to
    // another uid and home/.Trash was never made, so neither appears. .Trashes has no info folder.
    EXPECT_EQ(trash.userTrashFolders({r + "/vol"}),
              (std::vector<Folder>{{f.homeTrash + "/files", f.homeTrash + "/info", ""},
                                   {r + "/vol/.Trash/1000/files", r + "/vol/.Trash/1000/info", r + "/vol"},
                                   {r + "/vol/.Trash-1000/files", r + "/vol/.Trash-1000/info", r + "/vol"},
                                   {r + "/vol/.Trashes/1000", "", r + "/vol"}}));
}

// A folder in the Trash keeps its record until removing it for good has fully succeeded, and the
// record then goes with it.
TEST(TrashRemoval, RemovingAnItemForGoodRemovesItsRecordOnlyOnceItIsGone) {
    HomeFixture f;
    auto moved = f.trash.moveToTrash(f.tree.file("data/Folder/locked.txt", "l"));
    ASSERT_TRUE(f.trash.moveToTrash(f.tree.path("data/Folder")));
    const std::string folder = f.files + "Folder";
    const std::string record = f.homeTrash + "/info/Folder.trashinfo";
    ASSERT_TRUE(present(record));

    // A part that cannot go keeps the record, so what is left stays listed.
    if (FileSystem::setUserLocked(folder + "/locked.txt", true)) {
        EXPECT_FALSE(Trash::removeForGood(folder));
        EXPECT_TRUE(present(record));
        (void)FileSystem::setUserLocked(folder + "/locked.txt", false);
    }
    // While the item is there, its record is never forgotten.
    Trash::forgetRecord(folder);
    // The record still exists after forgetRecord because the folder is still in the Trash.
    EXPECT_TRUE(present(record));
    ASSERT_TRUE(Trash::removeForGood(folder));
    EXPECT_FALSE(present(folder));
    // After a successful removal, both the folder and its record are gone.
    EXPECT_FALSE(present(record));

    // A trashed folder that happens to hold files/ and info/ of its own: removing something inside
    // it touches nothing else in it.
    const std::string nested = f.files + "Backup/Trash";
    f.tree.file("home/.local/share/Trash/files/Backup/Trash/files/x", "x");
    f.tree.file("home/.local/share/Trash/files/Backup/Trash/info/x.trashinfo", "keep");
    // x sits in files/ of a folder that is itself a trashed item. Removing it must leave the
    // look-alike record beside it untouched.
    ASSERT_TRUE(Trash::removeForGood(nested + "/files/x"));
    EXPECT_EQ(contents(nested + "/info/x.trashinfo"), "keep");
}

// moveBack must recreate the missing a/b folders, ask the judge about the real destination, and
// delete the record once the item is back.
TEST(TrashPutBack, MovesBackIntoNewFoldersAndRemovesTheRecord) {
    HomeFixture f;
    const std::string original = f.tree.file("data/a/b/report.pdf", "pdf");
    auto moved = f.trash.moveToTrash(original);
    ASSERT_TRUE(moved);
    // The original folders are removed so that the put-back has to make them again.
    test::removeFixtureTree(f.tree.path("data/a"));
    std::vector<std::string> judged;
    // Returning no Error from the judge allows the step. Each call also records the path it was
    // asked about.
    auto back = Trash::moveBack(*moved, original, [&](const std::string& real) {
        judged.push_back(real);
        return std::optional<Error>();
    });
    ASSERT_TRUE(back) << back.error().description;
    EXPECT_EQ(contents(original), "pdf");
    EXPECT_FALSE(present(f.homeTrash + "/info/report.pdf.trashinfo"));
    // Judged before a folder was made and again right before the move.
    EXPECT_EQ(judged, (std::vector<std::string>{original, original}));

    // Something at the original place is never replaced, and the record stays with the item.
    auto again = f.trash.moveToTrash(original);
    ASSERT_TRUE(again);
    f.tree.file("data/a/b/report.pdf", "newer");
    // An occupied destination gives EEXIST. The newer file keeps its contents, and the record
    // stays with the item in the Trash.
    auto occupied = Trash::moveBack(*again, original);
    ASSERT_FALSE(occupied);
    EXPECT_EQ(occupied.error().posixNumber(), EEXIST);
    EXPECT_EQ(contents(original), "newer");
    EXPECT_TRUE(present(f.homeTrash + "/info/report.pdf.trashinfo"));
}

TEST(TrashPutBack, AFolderSwappedForALinkAfterTheCheckIsNotFollowed) {
    HomeFixture f;
    const std::string secret = f.tree.folder("home/.ssh", 0700);
    const std::string original = f.tree.file("home/Library/Caches/pb/deep/item", "payload");
    auto moved = f.trash.moveToTrash(original);
    ASSERT_TRUE(moved);

    // A folder on the way that became a link since the item left is not followed at all, wherever
    // it points: the put-back stops before anything is judged or made.
    renamed(f.tree.path("home/Library/Caches/pb/deep"), f.tree.path("home/Library/Caches/pb/deep.old"));
    f.tree.symlink("home/Library/Caches/pb/deep", secret);
    std::vector<std::string> judged;
    auto refused = Trash::moveBack(*moved, original, [&](const std::string& real) {
        judged.push_back(real);
        return std::optional<Error>();
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().posixNumber(), ELOOP);
    EXPECT_TRUE(judged.empty());
    EXPECT_TRUE(namesIn(secret).empty());
    EXPECT_TRUE(present(*moved)) << "the item stays in the Trash";

    // The link is swapped in after the last check: the move still lands in the folder that was judged.
    ASSERT_EQ(::unlink(f.tree.path("home/Library/Caches/pb/deep").c_str()), 0);
    renamed(f.tree.path("home/Library/Caches/pb/deep.old"), f.tree.path("home/Library/Caches/pb/deep"));
    auto back = Trash::moveBack(*moved, original, [&](const std::string& real) {
        // When the judge is asked about the final path, deep is swapped for the link. The item
        // must still end up in the real folder, which is now named deep.old.
        if (real == original) {
            renamed(f.tree.path("home/Library/Caches/pb/deep"), f.tree.path("home/Library/Caches/pb/deep.old"));
            f.tree.symlink("home/Library/Caches/pb/deep", secret);
        }
        return std::optional<Error>();
    });
    ASSERT_TRUE(back) << back.error().description;
    EXPECT_TRUE(namesIn(secret).empty()) << "nothing may be written through the link";
    EXPECT_EQ(contents(f.tree.path("home/Library/Caches/pb/deep.old/item")), "payload");
}

TEST(Trash, AnEntrySwappedInAsTheMoveHappensGoesStraightBack) {
    HomeFixture f;
    const std::string item = f.tree.file("data/listed/report.txt", "listed");
    const std::string other = f.tree.file("data/other.txt", "other");
    const ino_t seen = lstatOf(item).st_ino;
    // This overload takes the listing folder, the name, the expected path and a check that sees
    // the entry found. If the entry changes after the check, the move must fail, put the
    // swapped-in file back where it was found, and leave no item or record in the Trash.
    auto moved = f.trash.moveToTrash(f.tree.path("data/listed"), "report.txt", item,
                                     [&](const FileSystem::FileInfo& found) {
                                         // The check passes for the listed file, and at that very
                                         // moment another file takes its place.
                                         EXPECT_EQ(found.inode, seen);
                                         // The listed file goes aside to listed.old and other.txt
                                         // takes its name, so the entry at the checked path now
                                         // has a different inode.
                                         renamed(item, f.tree.path("data/listed.old"));
                                         renamed(other, item);
                                         return std::optional<Error>();
                                     });
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().description, "The item changed after it was checked.");
    EXPECT_EQ(contents(item), "other") << "the file swapped in went back where it was found";
    EXPECT_EQ(contents(f.tree.path("data/listed.old")), "listed");
    EXPECT_TRUE(namesIn(f.files).empty());
    EXPECT_TRUE(namesIn(f.homeTrash + "/info").empty()) << "no record without its item";
}

TEST(TrashRemoval, ATrashFolderOfAnotherUserIsNoTrashOfOurs) {
    // SCOPED_TRACE labels any failure with which folder was given to the other owner.
    for (const char* owned : {"home/.local/share/Trash", "home/.local/share/Trash/files"}) {
        SCOPED_TRACE(owned);
        HomeFixture f;
        const std::string item = f.tree.file("home/.local/share/Trash/files/old.txt", "old");
        f.tree.chown(owned, 65534, 65534);
        // Whether the Trash or its files/ folder belongs to another user, removal must fail with
        // EPERM and leave the file unchanged.
        auto refused = Trash::removeForGood(f.home + "/.local/share/Trash/files", "old.txt", {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().posixNumber(), EPERM);
        EXPECT_EQ(contents(item), "old");
    }
}

}  // namespace
}  // namespace vantrel
